/*
 * Runs key import and export against real files in temporary folders, then checks the result by
 * listing the folder and reading contents back. The fixture keeps a wallet folder apart from a
 * second folder that supplies files to import and receives exports. Success tests look for the new
 * keys in place and the old ones in a backup with a random name; failure tests compare the folder
 * with a listing taken before the call. Two process-wide settings, the sync call and the umask,
 * are changed by single tests, which put them back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <regex>
#include <set>

#include "app/key_files.h"
#include "file_io_utils.h"
#include "test_support.h"

namespace {

namespace fs = boost::filesystem;
using gui_tests::exists;
using gui_tests::read_file;
using gui_tests::write_file;

// Bare file names in a set, so two listings compare equal whatever order the directory iterator
// returns.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::vector<std::string> backups_in(const std::string& dir) {
  // regex_match has to cover the whole name, so wallet.keys or a backup name with a further suffix
  // does not count.
  static const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.keys");
  std::vector<std::string> found;
  for (const auto& n : names_in(dir))
    if (std::regex_match(n, uuid)) found.push_back(n);
  return found;
}

struct key_files : ::testing::Test {
  // GoogleTest builds a new fixture for each test, so both folders start empty and go away with
  // it.
  gui_tests::temp_dir data, elsewhere;
  std::string keys() const { return data.file("wallet.keys"); }
  // Lays down the keys file and the two files beside it, which a successful import is expected to
  // remove.
  void make_wallet(const std::string& content) {
    write_file(keys(), content);
    write_file(data.file("wallet"), "cache");
    write_file(data.file("wallet.address.txt"), "address");
  }
};

TEST_F(key_files, import_into_an_empty_folder_makes_no_backup) {
  write_file(elsewhere.file("saved.keys"), "new keys");
  std::string backup;
  EXPECT_EQ(gui::import_keys(data.path(), elsewhere.file("saved.keys"), false, &backup), gui::import_result::done);
  EXPECT_EQ(read_file(keys()), "new keys");
  EXPECT_TRUE(backup.empty());
  // Comparing the whole listing also catches a stray backup or temporary file.
  EXPECT_EQ(names_in(data.path()), (std::set<std::string>{"wallet.keys"}));
}

TEST_F(key_files, import_over_a_wallet_keeps_the_old_keys_and_removes_its_other_files) {
  make_wallet("old keys");
  write_file(elsewhere.file("saved.keys"), "new keys");
  std::string backup;
  ASSERT_EQ(gui::import_keys(data.path(), elsewhere.file("saved.keys"), true, &backup), gui::import_result::done);
  EXPECT_EQ(read_file(keys()), "new keys");
  EXPECT_FALSE(exists(data.file("wallet")));
  EXPECT_FALSE(exists(data.file("wallet.address.txt")));
  const auto backups = backups_in(data.path());
  // Stops the test here if the count is wrong, since the next line indexes the first element.
  ASSERT_EQ(backups.size(), 1u);
  // The path handed back is the full path of the backup, not just its name.
  EXPECT_EQ(data.file(backups[0]), backup);
  EXPECT_EQ(read_file(backup), "old keys");
  EXPECT_EQ(names_in(data.path()).size(), 2u) << "no temporary file is left behind";
}

// A disk that acknowledges a write it did not keep: every file saved reads back with its first
// byte changed.
int sync_after_a_bad_write(int fd) {
  const char bad = '#';
  // pwrite overwrites the byte at offset 0, so "old keys" becomes "#ld keys". The fsync result is
  // still returned, so the caller sees a sync that succeeded and can notice the damage only by
  // reading the file back.
  return ::pwrite(fd, &bad, 1, 0) == 1 ? ::fsync(fd) : -1;
}

// The backup is the only copy of the old keys once the new ones are in place: it must read back
// as written before anything else changes.
TEST_F(key_files, a_backup_that_reads_back_wrong_stops_the_import) {
  make_wallet("old keys");
  write_file(elsewhere.file("saved.keys"), "new keys");
  const auto before = names_in(data.path());
  const auto previous = keel::file_io_utils::set_sync_call(&sync_after_a_bad_write);
  std::string backup;
  const auto result = gui::import_keys(data.path(), elsewhere.file("saved.keys"), true, &backup);
  // Restored before the checks, so that nothing after the import runs with the damaging sync.
  keel::file_io_utils::set_sync_call(previous);
  EXPECT_EQ(result, gui::import_result::failed);
  EXPECT_TRUE(backup.empty());
  EXPECT_EQ(read_file(keys()), "old keys");
  EXPECT_EQ(names_in(data.path()), before) << "the bad backup is removed, the wallet's files stay";
}

TEST_F(key_files, two_imports_leave_two_distinct_backups) {
  make_wallet("first");
  write_file(elsewhere.file("a.keys"), "second");
  write_file(elsewhere.file("b.keys"), "third");
  // The first import backs up "first" and the second backs up "second", which leaves "third" as
  // the current keys. Passing nullptr means the caller does not want the backup's path.
  ASSERT_EQ(gui::import_keys(data.path(), elsewhere.file("a.keys"), true, nullptr), gui::import_result::done);
  ASSERT_EQ(gui::import_keys(data.path(), elsewhere.file("b.keys"), true, nullptr), gui::import_result::done);
  const auto backups = backups_in(data.path());
  ASSERT_EQ(backups.size(), 2u);
  // Random names say nothing about which backup is older, so the contents are compared as a set.
  std::set<std::string> contents = {read_file(data.file(backups[0])), read_file(data.file(backups[1]))};
  EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
  EXPECT_EQ(read_file(keys()), "third");
}

TEST_F(key_files, failed_import_leaves_the_present_wallet_untouched) {
  make_wallet("old keys");
  const auto before = names_in(data.path());
  // The chosen file cannot be read.
  EXPECT_EQ(gui::import_keys(data.path(), elsewhere.file("missing.keys"), true, nullptr), gui::import_result::failed);
  EXPECT_EQ(names_in(data.path()), before);
  EXPECT_EQ(read_file(keys()), "old keys");
  // Without the user's consent an existing keys file is never replaced.
  write_file(elsewhere.file("saved.keys"), "new keys");
  // The source is readable this time, so the false flag alone is what makes the import fail.
  EXPECT_EQ(gui::import_keys(data.path(), elsewhere.file("saved.keys"), false, nullptr), gui::import_result::failed);
  EXPECT_EQ(names_in(data.path()), before);
  EXPECT_EQ(read_file(keys()), "old keys");
}

TEST_F(key_files, importing_the_keys_file_over_itself_keeps_a_backup_and_the_keys) {
  make_wallet("same keys");
  // Source and destination are the same file, so the keys must survive their own replacement. As
  // the content does not change, the backup is what shows that the import ran.
  ASSERT_EQ(gui::import_keys(data.path(), keys(), true, nullptr), gui::import_result::done);
  EXPECT_EQ(read_file(keys()), "same keys");
  ASSERT_EQ(backups_in(data.path()).size(), 1u);
}

TEST_F(key_files, export_replaces_an_existing_file_only_when_asked) {
  write_file(keys(), "keys");
  const std::string dest = elsewhere.file("wallet.keys");
  write_file(dest, "someone else's file");
  // A destination that is already there has its own result, distinct from failed, so a caller can
  // ask and then repeat the call with true.
  EXPECT_EQ(gui::export_keys(keys(), dest, false), gui::export_result::exists);
  EXPECT_EQ(read_file(dest), "someone else's file");
  EXPECT_EQ(gui::export_keys(keys(), dest, true), gui::export_result::done);
  EXPECT_EQ(read_file(dest), "keys");
  EXPECT_EQ(gui::export_keys(keys(), elsewhere.file("fresh.keys"), false), gui::export_result::done);
  EXPECT_EQ(read_file(elsewhere.file("fresh.keys")), "keys");
}

TEST_F(key_files, export_failures_are_reported) {
  // No wallet was written yet, so the source is what is missing; in the second call the source
  // exists and the destination's folder does not.
  EXPECT_EQ(gui::export_keys(keys(), elsewhere.file("x.keys"), false), gui::export_result::failed);
  write_file(keys(), "keys");
  EXPECT_EQ(gui::export_keys(keys(), "/nonexistent/folder/x.keys", false), gui::export_result::failed);
}

unsigned mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so
  // a stray special bit would fail the comparison too.
  return st.st_mode & 07777;
}

// Every keys file these write is the owner's only, whatever the umask lets through: with a
// umask of 0 the mode given at creation is the mode the file gets.
TEST_F(key_files, every_keys_file_written_is_for_the_owner_only) {
  // The umask belongs to the whole process. The checks before it is restored are EXPECT, not
  // ASSERT, so a failing one cannot skip the restore.
  const mode_t old_umask = ::umask(0);
  // With no umask these files are created readable and writable by everybody, so a backup that
  // copied the mode of the old keys would be caught below.
  make_wallet("old keys");
  write_file(elsewhere.file("saved.keys"), "new keys");
  const std::string replaced = elsewhere.file("replaced.keys");
  // The file to be replaced starts as 0644; writing into it in place would keep that mode and fail
  // the check for 0600.
  write_file(replaced, "someone else's file");
  ::chmod(replaced.c_str(), 0644);
  std::string backup;
  EXPECT_EQ(gui::export_keys(keys(), elsewhere.file("fresh.keys"), false), gui::export_result::done);
  EXPECT_EQ(gui::export_keys(keys(), replaced, true), gui::export_result::done);
  EXPECT_EQ(gui::import_keys(data.path(), elsewhere.file("saved.keys"), true, &backup), gui::import_result::done);
  // A second, empty folder covers the import that has no old keys to replace.
  gui_tests::temp_dir empty;
  EXPECT_EQ(gui::import_keys(empty.path(), elsewhere.file("saved.keys"), false, nullptr), gui::import_result::done);
  ::umask(old_umask);
  for (const std::string& path : {elsewhere.file("fresh.keys"), replaced, backup, keys(), empty.file("wallet.keys")}) {
    EXPECT_EQ(0600u, mode_of(path)) << path;
  }
}

TEST_F(key_files, backup_names_are_upper_case_uuids) {
  const std::string a = gui::backup_keys_name(), b = gui::backup_keys_name();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.keys"))) << a;
  // Two calls in a row must differ, otherwise a later backup could land on an earlier one.
  EXPECT_NE(a, b);
}

}  // namespace
