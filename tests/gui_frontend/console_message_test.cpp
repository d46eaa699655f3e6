/*
 * Pins down what a console message prints, what it logs and when it does either. Each test
 * captures standard output, builds a message from a preset function, and lets it end or calls emit
 * on it. It then compares the exact text, line end included. Two of the tests also capture the log
 * at a chosen level.
 */
#include <gtest/gtest.h>

#include <string>

#include "frontend_test_support.h"
#include "vedurorovora/console_message.h"

using namespace frontend_tests;

namespace {

TEST(console_message, is_written_once_when_it_ends_with_its_prefix_and_a_line_end) {
  wallet_tests::log_capture log(2);
  stdout_capture out;
  {
    dravenholt::console_message m = dravenholt::message_failure();
    m << "bad " << 42;
    // Nothing may be logged while the message lives, hence the inner scope: its closing brace ends
    // the message before the checks.
    EXPECT_TRUE(log.lines().empty());
  }
  // Standard output in tests is no terminal: no colour and no reset sequence.
  EXPECT_EQ("Error: bad 42\n", out.take());
  EXPECT_TRUE(log.only_line_ends_with("Error: bad 42"));
}

TEST(console_message, emit_writes_now_and_the_end_writes_nothing_more) {
  stdout_capture out;
  {
    dravenholt::console_message m = dravenholt::message_success();
    m << "done";
    m.emit();
    m << " twice";
  }
  EXPECT_EQ("done\n", out.take());
}

TEST(console_message, presets_reach_the_log_only_at_their_level) {
  struct preset_case {
    const char* name;
    dravenholt::console_message (*make)();
    int log_level;
    const char* prefix;
  };
  const preset_case cases[] = {
      {"plain", dravenholt::message_plain, 2, ""},
      {"highlight", dravenholt::message_highlight, 2, ""},
      {"success", dravenholt::message_success, 2, ""},
      {"failure", dravenholt::message_failure, 0, "Error: "},
  };
  for (const preset_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int level : {0, 1, 2}) {
      wallet_tests::log_capture log(level);
      stdout_capture out;
      // The temporary ends with this statement, so its text is complete before take() reads it.
      c.make() << "text";
      const std::string expected = std::string(c.prefix) + "text";
      EXPECT_EQ(expected + "\n", out.take());
      // Failure, at level 0, must be logged in all three rounds, the other presets only at 2.
      if (level >= c.log_level)
        EXPECT_TRUE(log.only_line_ends_with(expected));
      else
        EXPECT_TRUE(log.lines().empty());
    }
  }
}

}  // namespace
