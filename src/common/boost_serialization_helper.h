// Whole objects to and from files as Boost binary archives. A failure of any kind, a throwing
// archive included, is reported as false; the object being loaded may then be partly filled.
#pragma once

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>

#include "common/util.h"
#include "misc_log.h"

namespace tools {

// Writes the object to the file (truncated first), flushes it and syncs it to the disk, so that
// a rename after success never exposes a file that a crash could still cut short.
template <class t_object>
bool serialize_obj_to_file(t_object& obj, const std::string& file_path) {
  try {
    std::ofstream data_file(file_path, std::ios_base::binary | std::ios_base::out | std::ios_base::trunc);
    if (!data_file) return false;
    {
      boost::archive::binary_oarchive a(data_file);
      a << obj;
    }
    data_file.flush();
    if (data_file.fail()) return false;
    data_file.close();
    if (data_file.fail()) return false;
    return sync_file(file_path);
  } catch (const std::exception& e) {
    LOG_ERROR("Exception at [" << "serialize_obj_to_file" << "], what=" << e.what());
    return false;
  } catch (...) {
    LOG_ERROR("Exception at [" << "serialize_obj_to_file" << "], generic exception \"...\"");
    return false;
  }
}

// Replaces the file with the object crash-safely: written whole and synced to path + ".tmp",
// renamed over path, the folder synced. False when any step fails; the old file is then intact
// and no temporary remains.
template <class t_object>
bool store_obj_to_file_safely(t_object& obj, const std::string& file_path) {
  const std::string temp_path = file_path + ".tmp";
  std::remove(temp_path.c_str());
  const size_t slash = file_path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file_path.substr(0, slash);
  const bool stored = serialize_obj_to_file(obj, temp_path) && !replace_file(temp_path, file_path) &&
                      sync_directory(folder);
  if (!stored) std::remove(temp_path.c_str());
  return stored;
}

// Writes the object as a Boost binary archive into bytes, for a file save that goes through a
// temporary file of its own. False, with an error line, when the archive throws.
template <class t_object>
bool serialize_obj_to_string(const t_object& obj, std::string& bytes) {
  try {
    std::ostringstream stream(std::ios_base::binary | std::ios_base::out);
    {
      boost::archive::binary_oarchive a(stream);
      a << obj;
    }
    if (stream.fail()) return false;
    bytes = stream.str();
    return true;
  } catch (const std::exception& e) {
    LOG_ERROR("Exception at [" << "serialize_obj_to_string" << "], what=" << e.what());
    return false;
  } catch (...) {
    LOG_ERROR("Exception at [" << "serialize_obj_to_string" << "], generic exception \"...\"");
    return false;
  }
}

// Reads the object back; false when the file cannot be opened (nothing logged) or the archive
// fails or throws.
template <class t_object>
bool unserialize_obj_from_file(t_object& obj, const std::string& file_path) {
  try {
    std::ifstream data_file(file_path, std::ios_base::binary | std::ios_base::in);
    if (!data_file) return false;
    boost::archive::binary_iarchive a(data_file);
    a >> obj;
    return !data_file.fail() && !data_file.bad();
  } catch (const std::exception& e) {
    LOG_ERROR("Exception at [" << "unserialize_obj_from_file" << "], what=" << e.what());
    return false;
  } catch (...) {
    LOG_ERROR("Exception at [" << "unserialize_obj_from_file" << "], generic exception \"...\"");
    return false;
  }
}

}  // namespace tools
