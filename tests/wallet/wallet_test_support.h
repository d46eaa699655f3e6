// Helpers of the wallet tests: captured log lines and scratch folders.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "log_stream.h"
#include "misc_log.h"

namespace wallet_tests {

// Collects every log line written while an instance lives (one capture at a time). Raises the
// log level to `level` meanwhile.
class log_capture {
public:
  explicit log_capture(int level = 1) {
    install();
    std::lock_guard<std::mutex> guard(lock());
    buffer().clear();
    m_level = keel::log_space::log_singletone::get_set_log_detalisation_level();
    keel::log_space::log_singletone::get_set_log_detalisation_level(true, level);
  }
  ~log_capture() { keel::log_space::log_singletone::get_set_log_detalisation_level(true, m_level); }
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> guard(lock());
    return buffer();
  }
  bool contains(const std::string& text) const {
    for (const std::string& line : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // Every captured line joined, for searches across lines.
  std::string all() const {
    std::string text;
    for (const std::string& line : lines()) text += line;
    return text;
  }

private:
  struct stream : keel::log_space::ibase_log_stream {
    bool out_buffer(const char* text, int length, int, int, const char*) override {
      std::lock_guard<std::mutex> guard(lock());
      buffer().emplace_back(text, static_cast<size_t>(length));
      return true;
    }
    int get_type() const override { return 100; }
  };
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& buffer() {
    static std::vector<std::string> b;
    return b;
  }
  static void install() {
    static const bool installed = [] {
      keel::log_space::log_singletone::get_set_instance_internal()->add_stream(std::make_unique<stream>(), 4);
      return true;
    }();
    (void)installed;
  }
  int m_level;
};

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
