/*
 * Keeps one logger for the process, along with its settings. Static calls fetch the logger through
 * get_set_instance_internal, which creates it on first use; the logger then holds its own lock
 * while it works on its streams, journal or thread prefixes. Levels, flags and the error count are
 * separate atomics that need no logger. When the last log_initializer is destroyed the logger is
 * deleted, and while the uninitialized flag stays set, later messages are dropped.
 */
#include <boost/date_time/posix_time/posix_time.hpp>

#include "misc_log.h"
#include "string_tools.h"

namespace keel {
namespace log_space {

namespace {
std::atomic<int> g_log_level{1};
std::atomic<int> g_time_level{0};
std::atomic<bool> g_need_thread_id{false};
std::atomic<uint64_t> g_err_count{0};
std::atomic<bool> g_uninitialized{false};
std::atomic<logger*> g_instance{nullptr};
std::atomic<int> g_initializer_count{0};

std::mutex& instance_lock() {
  // Never destroyed: finishers of other units may still reach it during exit.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// The calling thread's key in prefix maps. When a thread that set a prefix ends, its prefix
// goes from the process logger with it.
struct thread_slot {
  // A counter that starts at 1, not the system's thread id, which can be used again once a thread
  // has ended; a new thread therefore cannot pick up an old prefix.
  const uint64_t key = next_thread_key();
  bool has_prefix = false;

  ~thread_slot() {
    if (!has_prefix) return;
    // Held so that the exit-time finisher cannot delete the logger meanwhile.
    std::lock_guard<std::mutex> guard(instance_lock());
    // Lock order is instance lock first, then the logger's m_lock. Code that holds m_lock must not
    // wait for the instance lock.
    if (logger* instance = g_instance.load(std::memory_order_acquire)) instance->drop_thread_prefix(key);
  }

  static uint64_t next_thread_key() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
  }
};
thread_local thread_slot t_thread_slot;

std::string log_file_name_for(const std::string& module_name) {
  return string_tools::cut_off_extension(module_name) + ".log";
}
}  // namespace

logger::logger(const std::string& module_name, const std::string& module_folder)
    : m_default_log_folder(module_folder),
      m_default_log_file(log_file_name_for(module_name)),
      m_process_name(module_name) {}

bool logger::add_logger(int type, const char* file_name, const char* folder, int level_limit) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_streams.add_logger(type, file_name, folder, level_limit);
}

void logger::add_stream(std::unique_ptr<ibase_log_stream> stream, int level_limit) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_streams.add_stream(std::move(stream), level_limit);
}

void logger::do_log_message(const std::string& text, int level, int colour, bool keep_in_journal,
                            const char* log_name) {
  // Held while the streams write, so messages of different threads do not mix, and a slow stream
  // delays the other threads that log.
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_streams.do_log_message(text, level, colour, log_name);
  if (keep_in_journal) {
    // The journal takes the text even when the level limits kept it out of the streams.
    m_journal.push_back(text);
    // One text is added per call, so removing one from the front is enough to hold the size at
    // journal_limit.
    if (m_journal.size() > journal_limit) m_journal.pop_front();
  }
}

std::deque<std::string> logger::get_journal() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_journal;
}

void logger::set_thread_prefix(const std::string& prefix) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Tells the slot's destructor to remove the map entry at thread exit; without it, entries of
  // finished threads would pile up.
  t_thread_slot.has_prefix = true;
  m_thread_prefixes[t_thread_slot.key] = prefix;
  // An empty prefix is stored like any other, so it also sets the flag.
  m_has_prefixes.store(true, std::memory_order_release);
}

std::string logger::get_thread_prefix() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto it = m_thread_prefixes.find(t_thread_slot.key);
  return it == m_thread_prefixes.end() ? std::string() : it->second;
}

void logger::drop_thread_prefix(uint64_t thread_key) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_thread_prefixes.erase(thread_key);
  // Computed under the lock that guards the map, so the flag cannot miss a prefix another thread
  // has just added.
  m_has_prefixes.store(!m_thread_prefixes.empty(), std::memory_order_release);
}

// Stores only when need_set is true, then reads the value back; with several setters at once the
// result may be another thread's value. Relaxed order is enough because no other data is published
// through the level.
int log_singletone::get_set_log_detalisation_level(bool need_set, int level) {
  if (need_set) g_log_level.store(level, std::memory_order_relaxed);
  return g_log_level.load(std::memory_order_relaxed);
}

int log_singletone::get_set_time_level(bool need_set, int level) {
  if (need_set) g_time_level.store(level, std::memory_order_relaxed);
  return g_time_level.load(std::memory_order_relaxed);
}

bool log_singletone::get_set_need_thread_id(bool need_set, bool value) {
  if (need_set) g_need_thread_id.store(value, std::memory_order_relaxed);
  return g_need_thread_id.load(std::memory_order_relaxed);
}

// A set replaces the whole count, so increments made between a caller's read and its set are lost.
uint64_t log_singletone::get_set_err_count(bool need_set, uint64_t value) {
  if (need_set) g_err_count.store(value, std::memory_order_relaxed);
  return g_err_count.load(std::memory_order_relaxed);
}

void log_singletone::increment_err_count() { g_err_count.fetch_add(1, std::memory_order_relaxed); }

// Setting the flag does not remove an existing logger; it only keeps a new one from being created.
bool log_singletone::get_set_is_uninitialized(bool need_set, bool value) {
  if (need_set) g_uninitialized.store(value);
  return g_uninitialized.load();
}

logger* log_singletone::get_set_instance_internal() {
  // The common path takes no lock. The acquire load pairs with the release store below, so a
  // thread that sees the pointer also sees the finished object.
  logger* instance = g_instance.load(std::memory_order_acquire);
  if (instance) return instance;
  std::lock_guard<std::mutex> guard(instance_lock());
  // Checked again because two threads may both have found null; the second to get the lock must
  // use the first one's logger.
  instance = g_instance.load(std::memory_order_acquire);
  if (!instance && !g_uninitialized.load()) {
    instance = new logger(string_tools::get_current_module_name(),
                          string_tools::get_current_module_folder());
    g_instance.store(instance, std::memory_order_release);
  }
  return instance;
}

void log_singletone::un_init() {
  std::lock_guard<std::mutex> guard(instance_lock());
  // Raised under the lock that creation takes, so a late call cannot build a new logger after the
  // deletion. A second call deletes null, which does nothing.
  g_uninitialized.store(true);
  delete g_instance.exchange(nullptr);
}

bool log_singletone::add_logger(int type, const char* file_name, const char* folder,
                                int level_limit) {
  logger* instance = get_set_instance_internal();
  return instance && instance->add_logger(type, file_name, folder, level_limit);
}

std::string log_singletone::get_prefix_entry() {
  std::string prefix;
  // At the initial values, 1 >= 0, the time is printed. Raising the time level to 2 hides it until
  // the detail level is 2 or more.
  if (get_set_log_detalisation_level() >= get_set_time_level()) {
    prefix = boost::posix_time::to_simple_string(boost::posix_time::microsec_clock::local_time());
    prefix += ' ';
  }
  if (get_set_need_thread_id()) {
    std::ostringstream tid;
    tid << "tid:" << std::this_thread::get_id() << ' ';
    prefix += tid.str();
  }
  logger* instance = get_set_instance_internal();
  // Skips the locked lookup while no thread has a prefix.
  if (instance && instance->has_thread_prefixes()) prefix += instance->get_thread_prefix();
  return prefix;
}

bool log_singletone::do_log_message(const std::string& text, int level, int colour,
                                    bool keep_in_journal, const char* log_name) {
  if (logger* instance = get_set_instance_internal()) {
    instance->do_log_message(text, level, colour, keep_in_journal, log_name);
  }
  // True even when there was no logger to take the message, so the result does not show that
  // anything was written.
  return true;
}

bool log_singletone::set_thread_log_prefix(const std::string& prefix) {
  logger* instance = get_set_instance_internal();
  if (!instance) return false;
  instance->set_thread_prefix(prefix);
  return true;
}

std::string log_singletone::get_default_log_file() {
  logger* instance = get_set_instance_internal();
  return instance ? instance->default_log_file() : std::string();
}

std::string log_singletone::get_default_log_folder() {
  logger* instance = get_set_instance_internal();
  return instance ? instance->default_log_folder() : std::string();
}

log_initializer::log_initializer() { g_initializer_count.fetch_add(1); }

log_initializer::~log_initializer() {
  // fetch_sub returns the count before the subtraction: with two objects alive the destructors see
  // 2 and then 1, and the one that sees 1 shuts logging down.
  if (g_initializer_count.fetch_sub(1) == 1) log_singletone::un_init();
}

log_frame::log_frame(const std::string& name, int level, const char* log_name)
    : m_level(level), m_log_name(log_name) {
  if (level_enabled(level)) {
    // Copied only for an enabled level, so a disabled frame does not pay for the string.
    m_name = name;
    log_singletone::do_log_message(log_singletone::get_prefix_entry() + "-->>" + m_name + "\n",
                                   m_level, console_color_default, false, m_log_name);
  }
}

log_frame::~log_frame() {
  // Tested again at exit, so a level lowered in the meantime also silences the closing line.
  if (level_enabled(m_level)) {
    log_singletone::do_log_message(log_singletone::get_prefix_entry() + "<<--" + m_name + "\n",
                                   m_level, console_color_default, false, m_log_name);
  }
}

}  // namespace log_space
}  // namespace keel
