// A fresh folder under the system's temporary folder, removed with everything in it.
#pragma once

#include <boost/filesystem.hpp>
#include <string>

// Makes the folder on construction and deletes the whole tree on destruction, ignoring errors
// there. A copy would hold the same path, and whichever object went first would remove the folder
// for both.
struct temp_dir {
  temp_dir() : path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("dvh-test-%%%%-%%%%-%%%%")) {
    boost::filesystem::create_directories(path);
  }
  ~temp_dir() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  std::string str() const { return path.string(); }
  // Counts direct entries only; what lies inside a subfolder is not included.
  size_t entry_count() const {
    size_t n = 0;
    for (auto it = boost::filesystem::directory_iterator(path); it != boost::filesystem::directory_iterator(); ++it) ++n;
    return n;
  }

  boost::filesystem::path path;
};
