/*
 * Checks on real files in a scratch directory that a create-only save refuses an existing target,
 * and that a wallet is still generated when its address text cannot be written.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "file_io_utils.h"
#include "wallet/wallet2.h"
#include "wallet_test_support.h"

using namespace wallet_tests;

// The save that creates a wallet's keys file: never over an existing file, owner-only, and no
// temporary file left behind either way.
TEST(file_save, create_new_never_replaces_a_file) {
  scratch_dir dir;
  const std::string path = dir.path("k");
  // With umask 022 a file created with a default mode would be readable by others, so the 0600
  // found below has to come from the save itself.
  const mode_t old_umask = ::umask(022);
  EXPECT_TRUE(keel::file_io_utils::save_string_to_file(path, "first", 0600, true));
  EXPECT_FALSE(keel::file_io_utils::save_string_to_file(path, "second", 0600, true));
  ::umask(old_umask);
  std::string content;
  ASSERT_TRUE(keel::file_io_utils::load_file_to_string(path, content));
  EXPECT_EQ("first", content);
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(std::vector<std::string>{"k"}, dir.names());
  // The plain save still replaces.
  EXPECT_TRUE(keel::file_io_utils::save_string_to_file(path, "third"));
  ASSERT_TRUE(keel::file_io_utils::load_file_to_string(path, content));
  EXPECT_EQ("third", content);
}

TEST(file_save, address_file_failure_does_not_stop_generate) {
  scratch_dir dir;
  // A directory under the address file's name makes that one write fail, while the keys and cache
  // files can still be created.
  boost::filesystem::create_directory(dir.path("w.address.txt"));
  log_capture capture(0);
  tools::wallet2 w;
  ASSERT_NO_THROW(w.generate(dir.path("w"), "pw"));
  EXPECT_TRUE(capture.contains("String with address text not saved"));
  EXPECT_TRUE(boost::filesystem::exists(dir.path("w.keys")));
  EXPECT_TRUE(boost::filesystem::exists(dir.path("w")));
}
