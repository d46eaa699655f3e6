/*
 * Checks the rules of the one wallet button, whose tag is the state everything else is derived
 * from. The keys file decides the first tag, a press maps the tag to an action, and the poller's
 * answer may replace the face. Tags 0 and 1 mean that no wallet is open, 2 to 5 that one is.
 */
#include <gtest/gtest.h>

#include "app/wallet_button.h"

namespace {

using gui::wallet_press;

TEST(wallet_button, first_state_follows_the_keys_file) {
  EXPECT_EQ(gui::launch_face(false).tag, 0);
  EXPECT_EQ(gui::launch_face(false).title, "Generate Wallet");
  EXPECT_EQ(gui::launch_face(true).tag, 1);
  EXPECT_EQ(gui::launch_face(true).title, "Open Wallet");
}

TEST(wallet_button, press_does_what_the_state_offers) {
  // Tags outside the known range, such as -1 and 6, do nothing instead of failing.
  const std::pair<long, wallet_press> cases[] = {
      {0, wallet_press::generate},   {1, wallet_press::open},    {2, wallet_press::nothing},
      {3, wallet_press::start_node}, {4, wallet_press::refresh}, {5, wallet_press::nothing},
      {6, wallet_press::nothing},    {-1, wallet_press::nothing},
  };
  for (const auto& [tag, press] : cases) EXPECT_EQ(gui::press_action(tag), press) << tag;
}

struct poll_case {
  long tag;
  bool answers;
  long new_tag;  // -1: nothing changes
  const char* title;
};

TEST(wallet_button, poller_moves_between_start_daemon_and_refresh_only_while_a_wallet_is_open) {
  // An unchanged state may still return a face: tag 4 with an answering node gives 4 again, not an
  // empty result.
  const poll_case cases[] = {
      {0, true, -1, ""},  {0, false, -1, ""},  // no wallet: the poller leaves the button alone
      {1, true, -1, ""},  {1, false, -1, ""},
      {2, true, 4, "Refresh"}, {2, false, 3, "Start Daemon"},
      {3, true, 4, "Refresh"}, {3, false, 3, "Start Daemon"},
      {4, true, 4, "Refresh"}, {4, false, 3, "Start Daemon"},
      {5, true, -1, ""},  {5, false, 3, "Start Daemon"},  // a refresh keeps its face while the node answers
  };
  for (const auto& c : cases) {
    const auto face = gui::poll_face(c.tag, c.answers);
    // An empty result has no tag or title to compare, so such a case ends here.
    if (c.new_tag < 0) {
      EXPECT_FALSE(face) << c.tag << " " << c.answers;
      continue;
    }
    ASSERT_TRUE(face) << c.tag << " " << c.answers;
    EXPECT_EQ(face->tag, c.new_tag) << c.tag << " " << c.answers;
    EXPECT_EQ(face->title, c.title) << c.tag << " " << c.answers;
  }
}

TEST(wallet_button, balance_falls_due_every_thousandth_block_of_a_refresh) {
  // The counter starts at 1 and is read before it is raised.
  uint64_t counter = 1;
  // Block 1000 passes the value 1000 and falls due; with a counter starting at 0 it would be block
  // 1001.
  std::vector<uint64_t> due;
  for (int block = 1; block <= 3000; ++block)
    if (gui::balance_update_due(counter++)) due.push_back(static_cast<uint64_t>(block));
  EXPECT_EQ(due, (std::vector<uint64_t>{1000, 2000, 3000}));
  // The largest 64-bit height must print in full; a signed conversion would turn it into -1.
  EXPECT_EQ(gui::height_title(18446744073709551615ull), "18446744073709551615");
}

TEST(wallet_button, a_wallet_is_open_in_states_two_to_five) {
  // The loop goes one past the known tags on both sides, so -1 and 6 must count as not open.
  for (long tag = -1; tag <= 6; ++tag) EXPECT_EQ(gui::wallet_is_open(tag), tag >= 2 && tag <= 5) << tag;
}

}  // namespace
