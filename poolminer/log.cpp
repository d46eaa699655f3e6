/*
 * Formats each printf-style message into a string, then hands it to one of three sinks, tried in
 * this order: the observer, the system log, standard error. The sink settings are globals read
 * without the lock, which is why they have to be settled before threads log. The lock covers only
 * the observer call and the writing to standard error.
 */
#include "poolminer/log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace poolminer {

namespace {

std::mutex g_log_lock;  // innermost lock of the miner: taken with any other held
bool g_syslog = false;
log_observer g_observer;

std::string format_message(const char* format, va_list args) {
  // The first vsnprintf uses up its argument list, so measuring runs on a copy and args stays
  // fresh for the pass that writes the text.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::vector<char> text(static_cast<size_t>(length) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  return std::string(text.data(), static_cast<size_t>(length));
}

}  // namespace

void log_to_syslog(bool on) { g_syslog = on; }

void set_log_observer(log_observer observer) { g_observer = std::move(observer); }

void miner_log(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = format_message(format, args);
  va_end(args);

  if (g_observer) {
    std::lock_guard<std::mutex> lock(g_log_lock);
    g_observer(priority, message);
    return;
  }
  if (g_syslog) {
    ::syslog(priority, "%s", message.c_str());
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::lock_guard<std::mutex> lock(g_log_lock);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::fprintf(stderr, "[%d-%02d-%02d %02d:%02d:%02d] %s\n", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
               local.tm_hour, local.tm_min, local.tm_sec, message.c_str());
  std::fflush(stderr);
}

}  // namespace poolminer
