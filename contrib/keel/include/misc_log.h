// The process-wide logger and the log statements every subsystem writes through.
//
// A statement tests the current level first and builds nothing when the line is suppressed.
// Error statements are always built, carry the source path and line, and count in err_count.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "log_stream.h"

namespace keel {
namespace log_space {

// The one logger of a process: its streams, defaults and thread prefixes, under one recursive lock.
class logger {
public:
  // module_name and module_folder give the default log file (the name without its last
  // extension, plus ".log") and the default folder.
  logger(const std::string& module_name, const std::string& module_folder);

  bool add_logger(int type, const char* file_name, const char* folder, int level_limit);
  void do_log_message(const std::string& text, int level, int colour, bool keep_in_journal,
                      const char* log_name);
  // Sets the calling thread's prefix. The process logger forgets it when the thread ends.
  void set_thread_prefix(const std::string& prefix);
  // The calling thread's prefix, empty when it has none.
  std::string get_thread_prefix();
  // Forgets the prefix of the thread with this key; a thread that set one calls it as it ends.
  void drop_thread_prefix(uint64_t thread_key);
  bool has_thread_prefixes() const { return m_has_prefixes.load(std::memory_order_acquire); }
  // The most recent journaled (error) lines, oldest first; at most journal_limit are kept.
  std::deque<std::string> get_journal();
  // For tests: adds a stream made elsewhere.
  void add_stream(std::unique_ptr<ibase_log_stream> stream, int level_limit);

  const std::string& default_log_file() const { return m_default_log_file; }
  const std::string& default_log_folder() const { return m_default_log_folder; }
  const std::string& process_name() const { return m_process_name; }

  static constexpr size_t journal_limit = 100;

private:
  std::recursive_mutex m_lock;
  log_stream_splitter m_streams;
  std::string m_default_log_folder;
  std::string m_default_log_file;
  std::string m_process_name;
  // Keyed by a number given to each thread once: unlike std::thread::id it is never reused, so a
  // new thread cannot inherit a dead one's prefix.
  std::map<uint64_t, std::string> m_thread_prefixes;
  std::atomic<bool> m_has_prefixes{false};
  std::deque<std::string> m_journal;
};

// Static front of the logger. The settings are atomics: any thread reads them at any time.
class log_singletone {
public:
  static int get_set_log_detalisation_level(bool need_set = false, int level = 0);
  static int get_set_time_level(bool need_set = false, int level = 0);
  static bool get_set_need_thread_id(bool need_set = false, bool value = false);
  static uint64_t get_set_err_count(bool need_set = false, uint64_t value = 0);
  static void increment_err_count();
  // True once the exit-time finisher has run; lines are dropped from then on.
  static bool get_set_is_uninitialized(bool need_set = false, bool value = false);

  static bool add_logger(int type, const char* file_name, const char* folder, int level_limit = 4);
  static std::string get_prefix_entry();
  static bool do_log_message(const std::string& text, int level, int colour, bool keep_in_journal,
                             const char* log_name);
  static bool set_thread_log_prefix(const std::string& prefix);
  static std::string get_default_log_file();
  static std::string get_default_log_folder();

  // The logger, created on first use from the stored module name and folder; null once finished.
  static logger* get_set_instance_internal();
  // Deletes the logger and marks logging finished (the exit-time finisher calls it).
  static void un_init();
};

// Runs log_singletone::un_init when the last compilation unit's finisher is destroyed at exit.
class log_initializer {
public:
  log_initializer();
  ~log_initializer();
  log_initializer(const log_initializer&) = delete;
  log_initializer& operator=(const log_initializer&) = delete;
};
static log_initializer g_log_initializer;

// Scope trace: "-->>" name on entry and "<<--" name on exit, at the given level.
class log_frame {
public:
  log_frame(const std::string& name, int level = 1, const char* log_name = nullptr);
  ~log_frame();
  log_frame(const log_frame&) = delete;
  log_frame& operator=(const log_frame&) = delete;

private:
  std::string m_name;
  int m_level;
  const char* m_log_name;
};

inline bool level_enabled(int level) {
  return log_singletone::get_set_log_detalisation_level() >= level;
}

}  // namespace log_space
}  // namespace keel

#define KEEL_LOG_LINE(level, colour, log_name, message)                                          \
  do {                                                                                           \
    if (::keel::log_space::level_enabled(level)) {                                               \
      std::ostringstream keel_log_ss_;                                                           \
      keel_log_ss_ << ::keel::log_space::log_singletone::get_prefix_entry() << message << "\n";  \
      ::keel::log_space::log_singletone::do_log_message(keel_log_ss_.str(), level, colour, false, \
                                                        log_name);                               \
    }                                                                                            \
  } while (0)

#define LOG_PRINT_L0(message) KEEL_LOG_LINE(0, 0, nullptr, message)
#define LOG_PRINT_L1(message) KEEL_LOG_LINE(1, 0, nullptr, message)
#define LOG_PRINT_L2(message) KEEL_LOG_LINE(2, 0, nullptr, message)
#define LOG_PRINT_L3(message) KEEL_LOG_LINE(3, 0, nullptr, message)
#define LOG_PRINT_L4(message) KEEL_LOG_LINE(4, 0, nullptr, message)
#define LOG_PRINT(message, level) KEEL_LOG_LINE(level, 0, nullptr, message)
#define LOG_PRINT_COLOR(message, level, colour) KEEL_LOG_LINE(level, colour, nullptr, message)
#define LOG_PRINT_RED(message, level) LOG_PRINT_COLOR(message, level, ::keel::log_space::console_color_red)
#define LOG_PRINT_GREEN(message, level) \
  LOG_PRINT_COLOR(message, level, ::keel::log_space::console_color_green)
#define LOG_PRINT_BLUE(message, level) LOG_PRINT_COLOR(message, level, ::keel::log_space::console_color_blue)
#define LOG_PRINT_YELLOW(message, level) \
  LOG_PRINT_COLOR(message, level, ::keel::log_space::console_color_yellow)
#define LOG_PRINT_RED_L0(message) LOG_PRINT_RED(message, 0)
#define LOG_PRINT_NAMED(log_name, message, level) KEEL_LOG_LINE(level, 0, log_name, message)

#define LOG_ERROR(message)                                                                      \
  do {                                                                                          \
    std::ostringstream keel_log_ss_;                                                            \
    keel_log_ss_ << ::keel::log_space::log_singletone::get_prefix_entry() << "ERROR " << __FILE__ \
                 << ":" << __LINE__ << " " << message << "\n";                                  \
    ::keel::log_space::log_singletone::do_log_message(keel_log_ss_.str(), 0,                    \
                                                      ::keel::log_space::console_color_red, true, \
                                                      nullptr);                                 \
    ::keel::log_space::log_singletone::increment_err_count();                                   \
  } while (0)

#define LOG_FRAME(name, level) ::keel::log_space::log_frame keel_log_frame_(name, level)

// A check that fails logs an error line and returns from the calling function.
#define CHECK_AND_ASSERT_MES(expr, fail_ret_val, message) \
  do {                                                    \
    if (!(expr)) {                                        \
      LOG_ERROR(message);                                 \
      return fail_ret_val;                                \
    }                                                     \
  } while (0)

#define CHECK_AND_ASSERT_MES_NO_RET(expr, message) \
  do {                                             \
    if (!(expr)) {                                 \
      LOG_ERROR(message);                          \
      return;                                      \
    }                                              \
  } while (0)

// Like CHECK_AND_ASSERT_MES, but throws std::runtime_error with the message instead of returning.
#define CHECK_AND_ASSERT_THROW_MES(expr, message)            \
  do {                                                       \
    if (!(expr)) {                                           \
      std::ostringstream keel_throw_ss_;                     \
      keel_throw_ss_ << message;                             \
      LOG_ERROR(keel_throw_ss_.str());                       \
      throw std::runtime_error(keel_throw_ss_.str());        \
    }                                                        \
  } while (0)
