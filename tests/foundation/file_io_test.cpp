#include <gtest/gtest.h>

#include <fstream>

#include "file_io_utils.h"
#include "temp_dir.h"

using namespace keel::file_io_utils;

TEST(file_io, load_missing_and_empty) {
  temp_dir dir;
  std::string out = "kept";
  EXPECT_FALSE(load_file_to_string(dir / "missing", out));
  EXPECT_EQ(out, "kept");
  std::ofstream(dir / "empty").close();
  EXPECT_TRUE(load_file_to_string(dir / "empty", out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(load_file_to_string(dir.str(), out));  // a folder is not a file
}

TEST(file_io, save_then_load_keeps_every_byte) {
  temp_dir dir;
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i * 7));
  bytes += "\r\n\0\x1a";
  ASSERT_TRUE(save_string_to_file(dir / "f.bin", bytes));
  std::string back;
  ASSERT_TRUE(load_file_to_string(dir / "f.bin", back));
  EXPECT_EQ(back, bytes);
}

TEST(file_io, save_replaces_without_leaving_temporary_files) {
  temp_dir dir;
  ASSERT_TRUE(save_string_to_file(dir / "state", std::string(10000, 'a')));
  ASSERT_TRUE(save_string_to_file(dir / "state", "short"));
  std::string back;
  ASSERT_TRUE(load_file_to_string(dir / "state", back));
  EXPECT_EQ(back, "short");
  EXPECT_EQ(dir.entry_count(), 1u);
}

TEST(file_io, failed_save_leaves_the_target_untouched) {
  temp_dir dir;
  EXPECT_FALSE(save_string_to_file(dir / "no-such-folder/file", "x"));
  // A target that is a folder cannot be replaced by a file: the folder stays, no temporary remains.
  boost::filesystem::create_directories(dir / "target");
  std::ofstream(dir / "target/inside") << "keep";
  EXPECT_FALSE(save_string_to_file(dir / "target", "x"));
  std::string back;
  ASSERT_TRUE(load_file_to_string(dir / "target/inside", back));
  EXPECT_EQ(back, "keep");
  EXPECT_EQ(dir.entry_count(), 1u);
}

TEST(file_io, is_file_exist) {
  temp_dir dir;
  EXPECT_FALSE(is_file_exist(dir / "a"));
  ASSERT_TRUE(save_string_to_file(dir / "a", "1"));
  EXPECT_TRUE(is_file_exist(dir / "a"));
}
