/*
 * Follows a wallet through creation, opening, saving and closing, and checks the return values,
 * the exact printed text and the files left in a scratch folder. Most tests use a fixture with a
 * fake node, and some break the files on purpose between two calls. The last two tests use a port
 * where nothing listens to check the connection error. Output captures start after the setup calls
 * whose text is not under test.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <string>

#include "frontend_test_support.h"
#include "vedurorovora/simple_wallet.h"

using namespace frontend_tests;

namespace {

// Parentheses matter: they give 70 stars, while braces would make a string of the two characters
// 'F' (code 70) and '*'.
const std::string stars(70, '*');

// Members are built in this order and destroyed in reverse. The wallet takes the recorder's
// address and the node's address, so both must come before it, and they outlive it.
struct lifecycle_fixture : ::testing::Test {
  wallet_tests::fake_node node;
  wallet_tests::scratch_dir dir;
  event_recorder events;
  dravenholt::simple_wallet wallet{&events, node.address()};
  const std::string path = dir.path("wallet");
};

TEST_F(lifecycle_fixture, new_wallet_makes_the_three_files_and_prints_the_address_and_the_notice) {
  stdout_capture out;
  ASSERT_TRUE(wallet.new_wallet(path, "secret"));
  const std::string printed = out.take();
  const std::string address = wallet.get_address();
  // The result is dropped on purpose: the expectation inside parse_address checks that the printed
  // address decodes.
  parse_address(address);
  const std::string expected = "Generated new wallet: " + address + "\n" + stars + "\n" +
                               "Your wallet has been generated.\n"
                               "To start synchronizing with the daemon use \"refresh\" command.\n"
                               "Use \"help\" command to see the list of available commands.\n"
                               "Always use \"exit\" command when closing vedurorovora to save\n"
                               "current session's state. Otherwise, you will possibly need to synchronize \n"
                               "your wallet again. Your wallet key is NOT under risk anyway.\n" +
                               stars + "\n";
  EXPECT_EQ(expected, printed);
  // The whole listing is compared, so any extra file left in the folder fails the test too.
  EXPECT_EQ((std::vector<std::string>{"wallet", "wallet.address.txt", "wallet.keys"}), dir.names());
  // Initialised: the wallet reaches the node it was given.
  EXPECT_TRUE(wallet.try_connect_to_daemon());
}

TEST_F(lifecycle_fixture, new_wallet_over_an_existing_cache_file_fails_and_names_the_file) {
  ASSERT_TRUE(wallet.new_wallet(path, "secret"));
  const std::string first = wallet.get_address();
  // With the keys file gone, the cache file alone stands in the way, and the error must name that
  // path without ".keys".
  boost::filesystem::remove(path + ".keys");
  stdout_capture out;
  EXPECT_FALSE(wallet.new_wallet(path, "secret"));
  EXPECT_EQ("Error: failed to generate new wallet: file already exists \"" + path + "\"\n", out.take());
  // A fresh, empty wallet is installed in place of the first.
  EXPECT_NE(first, wallet.get_address());
}

TEST_F(lifecycle_fixture, open_wallet_with_the_right_password_gives_the_same_address) {
  ASSERT_TRUE(wallet.new_wallet(path, "secret"));
  const std::string address = wallet.get_address();
  // Closing writes the cache, so the files are complete before a second front end opens them.
  ASSERT_TRUE(wallet.close_wallet());
  dravenholt::simple_wallet other(&events, node.address());
  stdout_capture out;
  ASSERT_TRUE(other.open_wallet(path, "secret"));
  EXPECT_EQ("Opened wallet: " + address + "\n", out.take());
  EXPECT_EQ(address, other.get_address());
  EXPECT_TRUE(other.try_connect_to_daemon());
}

TEST_F(lifecycle_fixture, open_wallet_failures_print_the_library_text) {
  ASSERT_TRUE(wallet.new_wallet(path, "secret"));
  struct open_case {
    std::string path;
    std::string password;
    std::string text;
  };
  const open_case cases[] = {
      {path, "wrong", "invalid password"},
      {dir.path("none"), "secret", "file not found \"" + dir.path("none") + ".keys\""},
  };
  for (const open_case& c : cases) {
    SCOPED_TRACE(c.text);
    // Declared inside the loop so that each capture ends before the next begins; Google Test
    // allows only one capture of standard output at a time.
    stdout_capture out;
    EXPECT_FALSE(wallet.open_wallet(c.path, c.password));
    EXPECT_EQ("Error: failed to load wallet: " + c.text + "\n", out.take());
  }
}

TEST_F(lifecycle_fixture, save_and_close_report_a_cache_that_cannot_be_written) {
  ASSERT_TRUE(wallet.new_wallet(path, "secret"));
  {
    stdout_capture out;
    EXPECT_TRUE(wallet.save());
    EXPECT_EQ("Wallet data saved\n", out.take());
  }
  // A folder in the cache file's place: the store cannot rename its temporary file over it.
  boost::filesystem::remove(path);
  // Both the save and the close below must fail with the same text, because closing stores the
  // wallet first.
  boost::filesystem::create_directory(path);
  const std::string error = "Error: failed to save file \"" + path + "\"\n";
  {
    stdout_capture out;
    EXPECT_FALSE(wallet.save());
    EXPECT_EQ(error, out.take());
  }
  {
    stdout_capture out;
    EXPECT_FALSE(wallet.close_wallet());
    EXPECT_EQ(error, out.take());
  }
  // The wallet stays installed.
  boost::filesystem::remove(path);
  // The folder was empty, so remove could delete it and the path is free for the store. Success
  // here also shows that the failed close did not drop the wallet.
  EXPECT_TRUE(wallet.close_wallet());
}

TEST_F(lifecycle_fixture, close_then_open_serves_the_same_front_end_again) {
  ASSERT_TRUE(wallet.new_wallet(path, "secret"));
  const std::string address = wallet.get_address();
  ASSERT_TRUE(wallet.close_wallet());
  ASSERT_TRUE(wallet.open_wallet(path, "secret"));
  EXPECT_EQ(address, wallet.get_address());
}

using simple_wallet_connection_without_node = wallet_without_node;
// SetUp has already generated the wallet before the capture starts, so only the connection error
// is in the output.
TEST_F(simple_wallet_connection_without_node, no_node_listening_prints_the_address_between_the_parentheses) {
  stdout_capture out;
  EXPECT_FALSE(wallet.try_connect_to_daemon());
  EXPECT_EQ("Error: wallet failed to connect to daemon (" + port.address() +
                "). Daemon either is not started or passed wrong port. Please, make sure that daemon is running "
                "or restart the wallet with correct daemon address.\n",
            out.take());
}

TEST(simple_wallet_connection, the_empty_address_is_the_default_port_on_this_machine) {
  // Holding the default port bound (not listening) makes sure no node answers there.
  closed_port port(23081);
  // Whether the port is free depends on the machine, so a port in use skips the test instead of
  // failing it.
  if (!port.bound()) GTEST_SKIP() << "the default RPC port is in use here";
  wallet_tests::scratch_dir dir;
  event_recorder events;
  // No address is passed, and the error below therefore shows empty parentheses and not the
  // default address.
  dravenholt::simple_wallet wallet(&events);
  ASSERT_TRUE(wallet.new_wallet(dir.path("wallet"), "pw"));
  stdout_capture out;
  EXPECT_FALSE(wallet.try_connect_to_daemon());
  EXPECT_EQ("Error: wallet failed to connect to daemon (). Daemon either is not started or passed wrong port. "
            "Please, make sure that daemon is running or restart the wallet with correct daemon address.\n",
            out.take());
}

}  // namespace
