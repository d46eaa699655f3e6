// Collects what the process logger writes, without time prefixes, for the life of the object.
#pragma once

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "misc_log.h"

// Attaches one stream to the process logger and lets a test read what arrives there, as one text
// or split into lines. The constructor saves the logger's two level settings, puts its own in
// place and empties the buffer; the destructor restores both settings. All objects of the class
// share that one buffer, so two alive at once would see and clear each other's text.
class log_capture {
public:
  explicit log_capture(int level) {
    m_saved_level = keel::log_space::log_singletone::get_set_log_detalisation_level();
    m_saved_time_level = keel::log_space::log_singletone::get_set_time_level();
    keel::log_space::log_singletone::get_set_log_detalisation_level(true, level);
    keel::log_space::log_singletone::get_set_time_level(true, 1000);  // no time part
    // The stream outlives each capture, so text logged before this one began may still be in it.
    sink().clear();
  }
  ~log_capture() {
    keel::log_space::log_singletone::get_set_log_detalisation_level(true, m_saved_level);
    keel::log_space::log_singletone::get_set_time_level(true, m_saved_time_level);
  }
  std::string text() const { return sink().text(); }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    // The final newline adds no empty entry: "a\nb\n" gives two lines, and an empty text gives
    // none.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void clear() { sink().clear(); }

private:
  struct capture_stream : keel::log_space::ibase_log_stream {
    bool out_buffer(const char* buffer, int length, int, int, const char* log_name) override {
      // Lines meant for a named log are left out of the capture but still reported as written.
      if (log_name) return true;
      std::lock_guard<std::mutex> guard(m_lock);
      m_text.append(buffer, static_cast<size_t>(length));
      return true;
    }
    int get_type() const override { return 3; }
    std::string text() {
      std::lock_guard<std::mutex> guard(m_lock);
      return m_text;
    }
    void clear() {
      std::lock_guard<std::mutex> guard(m_lock);
      m_text.clear();
    }
    std::mutex m_lock;
    std::string m_text;
  };

  // Added once per process: streams are never removed from the logger.
  static capture_stream& sink() {
    static capture_stream* stream = [] {
      auto owned = std::make_unique<capture_stream>();
      // Taken before the move below hands ownership to the logger.
      capture_stream* raw = owned.get();
      keel::log_space::log_singletone::get_set_instance_internal()->add_stream(std::move(owned), 4);
      return raw;
    }();
    return *stream;
  }

  int m_saved_level;
  int m_saved_time_level;
};
