/*
 * Chooses the data folder from the environment or the given defaults, and builds and checks paths
 * in it.
 */
#include "app/data_folder.h"

#include <boost/filesystem.hpp>
#include <cstdlib>

namespace gui {

std::string data_folder(const std::string& application_support, const std::string& executable_name) {
  if (const char* v = std::getenv(data_folder_variable); v && *v) return v;
  return in_folder(application_support, executable_name);
}

bool ensure_folder(const std::string& path) noexcept {
  try {
    boost::system::error_code ec;
    boost::filesystem::create_directories(path, ec);
    // The folder is tested rather than the creation's result, which is also false when the folder
    // already existed.
    return boost::filesystem::is_directory(path, ec);
  } catch (...) {
    return false;
  }
}

std::string in_folder(const std::string& folder, const std::string& name) {
  // Avoids a doubled slash: "/a/" and "b" give "/a/b".
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool file_exists(const std::string& path) noexcept {
  boost::system::error_code ec;
  return boost::filesystem::exists(path, ec);
}

}  // namespace gui
