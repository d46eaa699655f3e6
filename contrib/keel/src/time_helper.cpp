/*
 * Formats times and intervals as text and reads a millisecond tick.
 */
#include "time_helper.h"

#include <cstdio>

namespace keel {
namespace misc_utils {

std::string get_time_str_v2(time_t time) {
  tm local;
  char text[64];
  // A time that cannot be broken down into local date fields is shown as its raw value in hex.
  if (!localtime_r(&time, &local) || !strftime(text, sizeof(text), "%Y_%m_%d %H_%M_%S", &local)) {
    char wrong[64];
    snprintf(wrong, sizeof(wrong), "[wrong_time: %llx]",
             static_cast<unsigned long long>(static_cast<int64_t>(time)));
    return wrong;
  }
  return text;
}

// For example, 90061 seconds give "d1.h1.m1.s1".
std::string get_time_interval_string(int64_t seconds) {
  // C++ division truncates toward zero, so a negative count gives negative parts.
  return "d" + std::to_string(seconds / 86400) + ".h" + std::to_string((seconds % 86400) / 3600) +
         ".m" + std::to_string((seconds % 3600) / 60) + ".s" + std::to_string(seconds % 60);
}

uint64_t get_tick_count() {
  timespec ts;
  // The monotonic clock does not jump when the system time is set; only differences between ticks
  // have a meaning.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace misc_utils
}  // namespace keel
