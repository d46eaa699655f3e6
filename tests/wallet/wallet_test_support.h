// Helpers of the wallet tests: captured log lines (the core tests' capture) and scratch folders.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "core/test_support.h"

namespace wallet_tests {

using test::log_capture;

// A fresh empty folder, removed with what it holds when the instance goes.
class scratch_dir {
public:
  scratch_dir() {
    m_path = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("wallet-test-%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(m_path);
  }
  ~scratch_dir() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(m_path, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  std::string path(const std::string& name) const { return (m_path / name).string(); }
  std::string folder() const { return m_path.string(); }
  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& entry : boost::filesystem::directory_iterator(m_path))
      result.push_back(entry.path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
  }

private:
  boost::filesystem::path m_path;
};

}  // namespace wallet_tests
