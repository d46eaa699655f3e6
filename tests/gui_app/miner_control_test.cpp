/*
 * Checks the miner's command line, the decision taken when its button is pressed, the choice of
 * pool and the address check. The pool is read from an environment variable on each call, so the
 * test sets the variable, asks again and clears it at the end. No miner is started here.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/miner_control.h"
#include "app/network_params.h"

namespace {

using args = std::vector<std::string>;

TEST(miner_control, arguments_name_the_pool_user_and_thread_count) {
  const std::string url = "stratum+tcp://127.0.0.1:3333";
  const args base = {"poolminer", "-a", "cryptonight", "-u", "1addr", "-p", "x", "-o", url};
  EXPECT_EQ(gui::miner_arguments("1addr", url, 0), base);
  args four = base;
  // A positive count adds two arguments to the nine of the base, making 11; 0 and -1 add none and
  // leave 9.
  four.insert(four.end(), {"-t", "4"});
  EXPECT_EQ(gui::miner_arguments("1addr", url, 4), four);
  EXPECT_EQ(gui::miner_arguments("1addr", url, 1).size(), 11u);
  EXPECT_EQ(gui::miner_arguments("1addr", url, -1).size(), 9u);
}

TEST(miner_control, press_stops_a_running_miner_and_starts_one_only_with_an_open_wallet) {
  // A running miner is stopped whatever the wallet value. With none running, 0 and 1 give
  // no_address and 2 to 5 give start.
  for (long wallet = 0; wallet <= 5; ++wallet) {
    EXPECT_EQ(gui::miner_press_action(1, wallet), gui::miner_press::stop) << wallet;
    EXPECT_EQ(gui::miner_press_action(0, wallet), wallet <= 1 ? gui::miner_press::no_address : gui::miner_press::start)
        << wallet;
  }
}

TEST(miner_control, pool_is_on_loopback_unless_the_variable_names_another) {
  ::unsetenv(gui::pool_variable);
  const auto pool = gui::miner_pool();
  EXPECT_EQ(pool.host, "127.0.0.1");
  EXPECT_EQ(gui::pool_url(pool), "stratum+tcp://127.0.0.1:3333");
  EXPECT_EQ(gui::miner_window_title(pool), "Dravenholt Miner - 127.0.0.1");

  // A value that does not parse is dropped whole: "h:12x" gives the default host and port, not
  // host "h" with port 3333.
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:4444", "stratum+tcp://127.0.0.1:4444"},
      {"localhost:1", "stratum+tcp://localhost:1"},
      {"127.0.0.1", "stratum+tcp://127.0.0.1:3333"},        // no port: the default pool
      {"127.0.0.1:70000", "stratum+tcp://127.0.0.1:3333"},  // out of range
      {":4444", "stratum+tcp://127.0.0.1:3333"},
      {"h:12x", "stratum+tcp://127.0.0.1:3333"},
  };
  for (const auto& [value, url] : cases) {
    ::setenv(gui::pool_variable, value, 1);
    EXPECT_EQ(gui::pool_url(gui::miner_pool()), url) << value;
  }
  ::unsetenv(gui::pool_variable);
}

TEST(network_params, donation_address_parses_and_a_damaged_one_does_not) {
  EXPECT_TRUE(gui::is_valid_address(gui::donation_address));
  std::string damaged = gui::donation_address;
  // Picks a letter that differs from the one already there, so the address is damaged whatever
  // character it holds at index 50.
  damaged[50] = damaged[50] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(gui::is_valid_address(damaged));
  EXPECT_FALSE(gui::is_valid_address(""));
}

}  // namespace
