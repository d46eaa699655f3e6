// Collects the miner's log lines for a test, and waits for lines that threads write later.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/time_scale.h"
#include "poolminer/log.h"

namespace poolminer_tests {

struct log_line {
  int priority;
  std::string text;
};

class log_capture {
public:
  log_capture() {
    poolminer::set_log_observer([this](int priority, const std::string& text) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lines.push_back({priority, text});
      m_cond.notify_all();
    });
  }
  ~log_capture() { poolminer::set_log_observer({}); }

  std::vector<log_line> lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  // How many lines contain the text.
  size_t count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const auto& l : m_lines) n += l.text.find(text) != std::string::npos;
    return n;
  }
  bool has(const std::string& text) const { return count(text) > 0; }
  bool has(int priority, const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& l : m_lines)
      if (l.priority == priority && l.text == text) return true;
    return false;
  }
  // Waits until at least n lines contain the text; false after the limit (longer under the
  // sanitizers).
  bool wait_for(const std::string& text, size_t n = 1, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, scaled(limit), [&] {
      size_t k = 0;
      for (const auto& l : m_lines) k += l.text.find(text) != std::string::npos;
      return k >= n;
    });
  }
  std::string all() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string out;
    for (const auto& l : m_lines) out += std::to_string(l.priority) + " " + l.text + "\n";
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
  }

private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<log_line> m_lines;
};

}  // namespace poolminer_tests
