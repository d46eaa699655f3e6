#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include "file_io_utils.h"
#include "foundation/child_exit.h"
#include "temp_dir.h"

using namespace keel::file_io_utils;

namespace {

// What a save showed at the moment it asked for its data to reach the disk.
struct sync_watch {
  std::string target;
  bool fail = false;
  int calls = 0;
  off_t synced_size = -1;
  bool synced_the_target = false;
  std::string target_content;
};
sync_watch g_watch;

int watching_sync(int fd) {
  ++g_watch.calls;
  struct stat synced, target;
  g_watch.synced_size = ::fstat(fd, &synced) == 0 ? synced.st_size : -1;
  g_watch.synced_the_target = ::stat(g_watch.target.c_str(), &target) == 0 &&
                              target.st_dev == synced.st_dev && target.st_ino == synced.st_ino;
  g_watch.target_content.clear();
  load_file_to_string(g_watch.target, g_watch.target_content);
  if (g_watch.fail) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

// Puts watching_sync in place for the life of the object.
class sync_watch_scope {
public:
  sync_watch_scope(const std::string& target, bool fail) : m_saved(set_sync_call(&watching_sync)) {
    g_watch = sync_watch();
    g_watch.target = target;
    g_watch.fail = fail;
  }
  ~sync_watch_scope() { set_sync_call(m_saved); }

private:
  sync_call m_saved;
};

ino_t inode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs body in a child process and returns its wait status.
template <class F>
int status_of_child(F body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  EXPECT_TRUE(child_exited_within(pid, status)) << "the child did not end";
  return status;
}

}  // namespace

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

// The data reaches the disk before the rename makes it the target; a failed sync is a failed save.
TEST(file_io, save_syncs_the_whole_temporary_before_it_replaces_the_target) {
  struct sync_case {
    bool sync_fails;
    bool saved;
    const char* content_after;
  };
  const sync_case cases[] = {{false, true, "new content"}, {true, false, "old"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sync_fails ? "sync fails" : "sync succeeds");
    temp_dir dir;
    const std::string target = dir / "state";
    ASSERT_TRUE(save_string_to_file(target, "old"));
    {
      sync_watch_scope watch(target, c.sync_fails);
      EXPECT_EQ(save_string_to_file(target, "new content"), c.saved);
    }
    EXPECT_EQ(g_watch.calls, 1);
    EXPECT_EQ(g_watch.synced_size, 11);
    EXPECT_FALSE(g_watch.synced_the_target);
    EXPECT_EQ(g_watch.target_content, "old");
    std::string back;
    ASSERT_TRUE(load_file_to_string(target, back));
    EXPECT_EQ(back, c.content_after);
    EXPECT_EQ(dir.entry_count(), 1u);  // no temporary remains either way
  }
}

// The new content is a new file renamed over the target: a reader of the old file keeps all of it.
TEST(file_io, replacement_is_a_new_file_renamed_into_place) {
  temp_dir dir;
  const std::string target = dir / "state";
  const std::string old_content(5000, 'o');
  ASSERT_TRUE(save_string_to_file(target, old_content));
  const ino_t old_inode = inode_of(target);
  const int reader = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  ASSERT_TRUE(save_string_to_file(target, "new"));
  EXPECT_NE(inode_of(target), old_inode);
  std::string seen(old_content.size() + 1, '\0');
  const ssize_t n = ::pread(reader, &seen[0], seen.size(), 0);
  ::close(reader);
  ASSERT_GE(n, 0);
  seen.resize(static_cast<size_t>(n));
  EXPECT_EQ(seen, old_content);
  EXPECT_EQ(dir.entry_count(), 1u);
}

// A write that fails part way (the file-size limit stops it) fails the save and leaves the target
// as it was.
TEST(file_io, write_failing_part_way_keeps_the_old_content) {
  temp_dir dir;
  const std::string target = dir / "state";
  ASSERT_TRUE(save_string_to_file(target, "old"));
  const int status = status_of_child([&] {
    const rlimit limit{64 * 1024, 64 * 1024};
    std::signal(SIGXFSZ, SIG_IGN);  // the write reports EFBIG instead of killing the process
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    _exit(save_string_to_file(target, std::string(1 << 20, 'n')) ? 1 : 0);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save claimed success, 2: no file-size limit";
  std::string back;
  ASSERT_TRUE(load_file_to_string(target, back));
  EXPECT_EQ(back, "old");
  EXPECT_EQ(dir.entry_count(), 1u);
}

// A process killed at any moment of its saves leaves the old or the new content, never a part.
TEST(file_io, save_killed_part_way_leaves_old_or_new_content) {
  const std::string new_content(32 << 20, 'n');
  for (int delay_ms : {5, 20, 40}) {
    SCOPED_TRACE("killed after " + std::to_string(delay_ms) + " ms");
    temp_dir dir;
    const std::string target = dir / "state";
    ASSERT_TRUE(save_string_to_file(target, "old"));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      if (write(ready[1], "r", 1) != 1) _exit(2);
      for (;;) save_string_to_file(target, new_content);
    }
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;

    std::string back;
    ASSERT_TRUE(load_file_to_string(target, back));
    EXPECT_TRUE(back == "old" || back == new_content) << back.size() << " bytes";
  }
}
