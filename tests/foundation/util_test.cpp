/*
 * Checks the helpers for the data folder, the system version text, creating folders and replacing
 * a file. File cases work in a temp_dir, and logged messages are read through log_capture.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "common/util.h"
#include "file_io_utils.h"
#include "log_capture.h"
#include "temp_dir.h"

TEST(util, default_data_dir_follows_home) {
  const char* saved = std::getenv("HOME");
  // Copied because setenv may invalidate the text that getenv returned.
  const std::string old = saved ? saved : "";
  setenv("HOME", "/home/alice", 1);
  EXPECT_EQ(tools::get_default_data_dir(), "/home/alice/.dravenholt");
  setenv("HOME", "", 1);
  // An empty HOME and a missing one both fall back to "/", and the added "/.dravenholt" gives the
  // double slash.
  EXPECT_EQ(tools::get_default_data_dir(), "//.dravenholt");
  unsetenv("HOME");
  EXPECT_EQ(tools::get_default_data_dir(), "//.dravenholt");
  if (saved) setenv("HOME", old.c_str(), 1);
}

// The system name, version and release, in this order, as uname(2) gives them here.
TEST(util, os_version_text) {
  utsname un;
  ASSERT_EQ(uname(&un), 0);
  const std::string expected = std::string(un.sysname) + " " + un.version + " " + un.release;
  const std::string text = tools::get_os_version_string();
  EXPECT_EQ(text, expected);
  EXPECT_EQ(tools::get_nix_version_display_string(), expected);
  EXPECT_EQ(text.rfind("Linux ", 0), 0u) << text;
}

TEST(util, create_directories_cases) {
  temp_dir dir;
  log_capture log(2);

  EXPECT_TRUE(tools::create_directories_if_necessary(dir.str()));
  EXPECT_EQ(log.text(), "");  // an existing folder logs nothing

  const std::string nested = dir / "a/b";
  EXPECT_TRUE(tools::create_directories_if_necessary(nested));
  EXPECT_TRUE(boost::filesystem::is_directory(nested));
  // Two folders were missing, but only the full path is logged, once.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Created directory: " + nested});

  log.clear();
  // The temporary stream is closed at the end of this statement, so the file exists before the
  // next call.
  std::ofstream(dir / "file") << "x";
  const std::string under_file = dir / "file/sub";
  EXPECT_FALSE(tools::create_directories_if_necessary(under_file));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("Can't create directory: " + under_file + ", err: ", 0), 0u) << log.text();
  // Some error text must follow the prefix; its wording is left to the system.
  EXPECT_GT(log.lines()[0].size(), ("Can't create directory: " + under_file + ", err: ").size());
}

TEST(util, replace_file_cases) {
  temp_dir dir;
  ASSERT_TRUE(keel::file_io_utils::save_string_to_file(dir / "from", "new"));
  ASSERT_TRUE(keel::file_io_utils::save_string_to_file(dir / "to", "old"));
  // The result is an error code, so false means success. The existing target is overwritten.
  EXPECT_FALSE(tools::replace_file(dir / "from", dir / "to"));
  std::string back;
  ASSERT_TRUE(keel::file_io_utils::load_file_to_string(dir / "to", back));
  EXPECT_EQ(back, "new");
  EXPECT_FALSE(keel::file_io_utils::is_file_exist(dir / "from"));

  // The source was moved away above, so this call must fail, and the target must keep its content.
  const std::error_code ec = tools::replace_file(dir / "from", dir / "to");
  EXPECT_EQ(ec.value(), ENOENT);
  EXPECT_EQ(ec.category(), std::system_category());
  ASSERT_TRUE(keel::file_io_utils::load_file_to_string(dir / "to", back));
  EXPECT_EQ(back, "new");
}
