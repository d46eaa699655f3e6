// Captures the log lines written while a test runs, for the checks on error texts.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log_stream.h"
#include "misc_log.h"

namespace storage_tests {

class log_capture {
public:
  // Starts with no lines captured.
  log_capture() {
    std::lock_guard<std::mutex> guard(state().lock);
    state().lines.clear();
  }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().lines;
  }
  // Lines that hold "ERROR " (the error lines), in order.
  std::vector<std::string> error_lines() const {
    std::vector<std::string> result;
    for (const std::string& line : lines())
      if (line.find("ERROR ") != std::string::npos) result.push_back(line);
    return result;
  }
  // True when some captured line holds the text.
  bool contains(const std::string& text) const {
    for (const std::string& line : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

private:
  struct shared_state {
    std::mutex lock;
    std::vector<std::string> lines;
  };

  class capture_stream : public keel::log_space::ibase_log_stream {
  public:
    bool out_buffer(const char* buffer, int length, int, int, const char*) override {
      std::lock_guard<std::mutex> guard(state().lock);
      state().lines.emplace_back(buffer, static_cast<size_t>(length));
      return true;
    }
    int get_type() const override { return 100; }
  };

  static shared_state& state() {
    static shared_state* shared = [] {
      auto* s = new shared_state;
      keel::log_space::log_singletone::get_set_instance_internal()->add_stream(std::make_unique<capture_stream>(), 4);
      return s;
    }();
    return *shared;
  }
};

}  // namespace storage_tests
