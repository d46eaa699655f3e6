// Time texts and the millisecond tick count.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace keel {
namespace misc_utils {

// Local time as "%Y_%m_%d %H_%M_%S"; "[wrong_time: <hex>]" when it cannot be converted.
std::string get_time_str_v2(time_t time);

// "d<days>.h<hours>.m<minutes>.s<seconds>"; parts of a negative count are negative.
std::string get_time_interval_string(int64_t seconds);

// Milliseconds of the monotonic clock since boot; only differences of two readings mean anything.
uint64_t get_tick_count();
// The same count in 32 bits; it wraps, so compare readings by unsigned difference.
inline uint32_t tick_count_ms() { return static_cast<uint32_t>(get_tick_count()); }

}  // namespace misc_utils
}  // namespace keel
