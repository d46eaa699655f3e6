// Helpers for the application's tests: a temporary folder, a main queue that the test drains
// itself, and a launcher that records what it was asked to start.
#pragma once

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch.h"
#include "app/launcher.h"
#include "foundation/time_scale.h"

namespace gui_tests {

class temp_dir {
public:
  temp_dir() {
    m_path = (boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("ksv-%%%%-%%%%-%%%%")).string();
    boost::filesystem::create_directories(m_path);
  }
  ~temp_dir() {
    boost::system::error_code ec;
    boost::filesystem::remove_all(m_path, ec);
  }
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
  std::string m_path;
};

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Waits until the predicate holds, polling; false after the limit.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + scaled(limit);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Holds posted tasks until the test runs them, as the main thread would, one at a time.
class manual_main_queue : public gui::i_main_queue {
public:
  manual_main_queue() { gui::set_main_queue(this); }
  ~manual_main_queue() override { gui::set_main_queue(nullptr); }

  void post(gui::task t) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.push_back(std::move(t));
    m_posted.notify_all();
  }
  // Runs the tasks posted so far; their count.
  size_t run_pending() {
    std::deque<gui::task> tasks;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      tasks.swap(m_tasks);
    }
    for (auto& t : tasks) gui::run_task(t);
    return tasks.size();
  }
  // Waits for a post, then runs what is pending; false after the limit.
  bool run_next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (!m_posted.wait_for(lock, limit, [this] { return !m_tasks.empty(); })) return false;
    }
    run_pending();
    return true;
  }
  // Drops what is pending without running it (its owner is gone).
  void drop_pending() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.clear();
  }
  size_t pending() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tasks.size();
  }

private:
  mutable std::mutex m_mutex;
  std::condition_variable m_posted;
  std::deque<gui::task> m_tasks;
};

class recording_launcher : public gui::i_launcher {
public:
  bool launch(const gui::launch_request& request) override {
    requests.push_back(request);
    return answer;
  }
  std::vector<gui::launch_request> requests;
  bool answer = true;
};

}  // namespace gui_tests
