/*
 * Shows that a test program builds, links and runs.
 */
#include <gtest/gtest.h>
#include "string_tools.h"
TEST(smoke, builds) { EXPECT_EQ(keel::string_tools::num_to_string_fast(-5), "-5"); }
