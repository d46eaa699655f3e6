/*
 * Checks small helpers against fixed inputs and results: time texts, the tick counter, base64
 * decoding, an action run on leaving a scope, and a shell command with its output copied. Tests
 * that read standard output capture it around a single call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "call_befor_die.h"
#include "string_encoding.h"
#include "sys_cmd.h"
#include "time_helper.h"

using namespace keel;

TEST(time_helper, interval_text) {
  // 90061 is 86400 + 3600 + 60 + 1, one of each unit. For a negative interval each part carries
  // the sign, so -3661 gives -1 hour, -1 minute and -1 second.
  const std::pair<int64_t, std::string> cases[] = {
      {90061, "d1.h1.m1.s1"}, {0, "d0.h0.m0.s0"}, {59, "d0.h0.m0.s59"},
      {86400, "d1.h0.m0.s0"}, {-3661, "d0.h-1.m-1.s-1"}, {1000000, "d11.h13.m46.s40"}};
  for (const auto& c : cases) EXPECT_EQ(misc_utils::get_time_interval_string(c.first), c.second);
}

TEST(time_helper, local_time_text) {
  setenv("TZ", "UTC", 1);
  // Makes the C library read TZ again after the change.
  tzset();
  EXPECT_EQ(misc_utils::get_time_str_v2(0), "1970_01_01 00_00_00");
  EXPECT_EQ(misc_utils::get_time_str_v2(1798279200), "2026_12_26 10_00_00");
  // In this notation UTC+2 lies two hours west of UTC, so time 0 falls at 22:00 on the day before.
  setenv("TZ", "UTC+2", 1);
  tzset();
  EXPECT_EQ(misc_utils::get_time_str_v2(0), "1969_12_31 22_00_00");
}

TEST(time_helper, tick_count_moves_forward) {
  const uint64_t a = misc_utils::get_tick_count();
  const uint64_t b = misc_utils::get_tick_count();
  // Two calls may fall within the same tick, so equal values are allowed.
  EXPECT_GE(b, a);
  EXPECT_GT(a, 0u);
  EXPECT_EQ(misc_utils::tick_count_ms(), static_cast<uint32_t>(misc_utils::get_tick_count()));
}

TEST(string_encoding, base64_decode) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"TWE", "Ma"},                      // final group of three characters: two bytes
      {"TQ", "M"},                        // of two: one byte
      {"T", ""},                          // a single leftover gives nothing
      {"aGVsbG8gd29ybGQ=", "hello world"},
      {"TWFu TWFu", "Man"},               // stops at the first character outside the alphabet
      {"TW=Fu", "M"},                     // and at the first '='
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& c : cases) EXPECT_EQ(string_encoding::base64_decode(c.first), c.second) << c.first;
}

TEST(call_befor_die, runs_when_last_holder_goes) {
  int runs = 0;
  {
    auto guard = misc_utils::create_scope_leave_handler([&] { ++runs; });
    // Copies share one action: resetting the first holder runs nothing while this one lives.
    auto copy = guard;
    guard.reset();
    EXPECT_EQ(runs, 0);
  }
  EXPECT_EQ(runs, 1);
}

TEST(call_befor_die, runs_while_an_exception_unwinds) {
  int runs = 0;
  try {
    auto guard = misc_utils::create_scope_leave_handler([&] { ++runs; });
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
    // Unwinding destroys the guard before the catch body starts, so the action has already run
    // here.
    EXPECT_EQ(runs, 1);
  }
  EXPECT_EQ(runs, 1);
}

TEST(sys_cmd, copies_the_output_after_the_command_line) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(misc_utils::call_sys_cmd("printf 'one\\ntwo\\n'"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "# printf 'one\\ntwo\\n'\none\ntwo\n");
  testing::internal::CaptureStdout();
  // The result is 0 although the command exits with 3, so it does not tell the caller the
  // command's exit status.
  EXPECT_EQ(misc_utils::call_sys_cmd("exit 3"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "# exit 3\n");
}
