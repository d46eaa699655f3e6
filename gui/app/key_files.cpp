/*
 * Copies key files by loading them whole into memory and saving them with owner-only access.
 * Export is a single load and save. Import orders its steps so that the present keys are replaced
 * only after the new ones have been read and, when replacing, any old ones have been backed up and
 * checked.
 */
#include "app/key_files.h"

#include <unistd.h>

#include <algorithm>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cctype>

#include "app/data_folder.h"
#include "file_io_utils.h"

namespace gui {

namespace fio = keel::file_io_utils;

namespace {

constexpr unsigned keys_mode = 0600;

}  // namespace

export_result export_keys(const std::string& keys_path, const std::string& destination, bool replace) {
  if (!replace && file_exists(destination)) return export_result::exists;
  std::string bytes;
  if (!fio::load_file_to_string(keys_path, bytes)) return export_result::failed;
  if (!fio::save_string_to_file(destination, bytes, keys_mode, !replace)) {
    // The destination may have appeared since the first check, so it is looked for again to tell
    // that case from other failures.
    return !replace && file_exists(destination) ? export_result::exists : export_result::failed;
  }
  return export_result::done;
}

std::string backup_keys_name() {
  std::string text = boost::uuids::to_string(boost::uuids::random_generator()());
  // Taking unsigned char keeps the argument in the range that toupper accepts.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text + ".keys";
}

import_result import_keys(const std::string& data_dir, const std::string& chosen, bool replacing, std::string* backup) {
  const std::string keys_path = in_folder(data_dir, keys_file_name);
  std::string new_keys;
  // Read first, so an unreadable choice fails before any file is written.
  if (!fio::load_file_to_string(chosen, new_keys)) return import_result::failed;

  if (replacing && file_exists(keys_path)) {
    std::string old_keys;
    if (!fio::load_file_to_string(keys_path, old_keys)) return import_result::failed;
    const std::string backup_path = in_folder(data_dir, backup_keys_name());
    if (!fio::save_string_to_file(backup_path, old_keys, keys_mode, true)) return import_result::failed;
    std::string check;
    if (!fio::load_file_to_string(backup_path, check) || check != old_keys) {
      ::unlink(backup_path.c_str());
      return import_result::failed;
    }
    // Set before the new keys are saved, so the caller learns of the backup even if that save
    // fails.
    if (backup) *backup = backup_path;
  }

  if (!fio::save_string_to_file(keys_path, new_keys, keys_mode, !replacing)) return import_result::failed;
  // Done last: if the save fails, the old keys keep their matching cache and address file.
  if (replacing) {
    // The old wallet's cache and address would not match the new keys.
    ::unlink(in_folder(data_dir, wallet_file_name).c_str());
    ::unlink(in_folder(data_dir, address_file_name).c_str());
  }
  return import_result::done;
}

}  // namespace gui
