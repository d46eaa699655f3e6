/*
 * Checks that parse_hash256 takes exactly 64 hex digits in either case and, for the other texts
 * tried, complains on standard output rather than in the log and leaves the caller's hash as it
 * was.
 */
#include <gtest/gtest.h>

#include "dravenholt_core/parse_hash.h"
#include "test_support.h"

namespace {

TEST(parse_hash256, reads_64_hex_digits) {
  const std::string text = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  crypto::hash h{};
  testing::internal::CaptureStdout();
  EXPECT_TRUE(parse_hash256(text, h));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(keel::string_tools::pod_to_hex(h), "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
}

TEST(parse_hash256, refuses_other_texts_on_standard_output) {
  // The text ending in "zz" has the right length but bad digits; the one of 66 has good digits in
  // whole bytes, so only its length is wrong.
  const std::string cases[] = {std::string(63, 'a'), std::string(65, 'a'), std::string(62, 'a') + "zz",
                               std::string(66, 'a'), ""};
  for (const auto& text : cases) {
    crypto::hash h = test::filled<crypto::hash>(3);
    test::log_capture log;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(parse_hash256(text, h)) << text;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid hash format: <" + text + ">\n");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(h, test::filled<crypto::hash>(3));
  }
}

}  // namespace
