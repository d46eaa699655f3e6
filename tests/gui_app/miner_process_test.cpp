#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "app/miner_control.h"
#include "app/miner_process.h"
#include "poolminer/fake_pool.h"
#include "poolminer/state.h"
#include "test_support.h"

namespace {

using gui_tests::eventually;

// A child entry that writes what it was given to a file, then waits to be killed.
gui::miner_process::entry_fn recording_entry(const std::string& path) {
  return [path](int argc, char** argv) {
    std::string text = "run=" + std::to_string(poolminer::miner_run.load()) + "\n";
    for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + "\n";
    gui_tests::write_file(path + ".tmp", text);
    ::rename((path + ".tmp").c_str(), path.c_str());
    for (;;) ::pause();
    return 0;
  };
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(miner_process, child_runs_the_entry_with_miner_run_set_and_the_arguments) {
  gui_tests::temp_dir dir;
  poolminer::miner_run = 0;
  gui::miner_process miner(recording_entry(dir.file("first")));
  ASSERT_TRUE(miner.start({"poolminer", "-o", "stratum+tcp://127.0.0.1:1"}));
  const pid_t child = miner.pid();
  ASSERT_GT(child, 0);
  ASSERT_TRUE(eventually([&] { return gui_tests::exists(dir.file("first")); }));
  EXPECT_EQ(gui_tests::read_file(dir.file("first")), "run=1\npoolminer\n-o\nstratum+tcp://127.0.0.1:1\n");
  EXPECT_EQ(poolminer::miner_run.load(), 0) << "only the child's copy is set";

  miner.stop();
  EXPECT_TRUE(eventually([&] { return miner.pid() == 0; })) << "the pid is cleared once the child is reaped";
  EXPECT_TRUE(eventually([&] { return process_gone(child); }));
}

TEST(miner_process, start_stop_start_leaves_only_the_second_child) {
  gui_tests::temp_dir dir;
  std::string target = dir.file("child");
  int n = 0;
  gui::miner_process miner([&](int argc, char** argv) { return recording_entry(target + std::to_string(n))(argc, argv); });
  ASSERT_TRUE(miner.start({"poolminer"}));
  const pid_t first = miner.pid();
  ASSERT_TRUE(eventually([&] { return gui_tests::exists(target + "0"); }));
  miner.stop();
  ASSERT_TRUE(eventually([&] { return miner.pid() == 0; }));
  n = 1;
  ASSERT_TRUE(miner.start({"poolminer"}));
  const pid_t second = miner.pid();
  ASSERT_TRUE(eventually([&] { return gui_tests::exists(target + "1"); }));
  EXPECT_EQ(gui_tests::read_file(target + "1").substr(0, 6), "run=1\n");
  EXPECT_TRUE(process_gone(first));
  EXPECT_FALSE(process_gone(second));
}

TEST(miner_process, a_child_that_ended_by_itself_gets_no_signal) {
  gui::miner_process miner([](int, char**) { return 3; });
  ASSERT_TRUE(miner.start({"poolminer"}));
  ASSERT_TRUE(eventually([&] { return miner.pid() == 0; }));
  miner.stop();  // nothing to signal: must not reach a process that took over the id
  EXPECT_EQ(miner.pid(), 0);
}

// While the id is still given out the child must not be reaped yet: a reaped child's id may be
// taken by another process, which a stop would then kill. Whenever an id read before and after
// a look at the process is the same, the process (a zombie at least) was there to be seen.
TEST(miner_process, the_id_is_cleared_before_the_child_is_reaped) {
  gui::miner_process miner([](int, char**) { return 0; });
  std::atomic<bool> done{false};
  std::atomic<int> seen_reaped{0}, looks{0};
  auto probe = [&] {
    while (!done) {
      const pid_t before = miner.pid();
      if (before == 0) continue;
      const bool gone = process_gone(before);
      if (gone && miner.pid() == before) ++seen_reaped;
      ++looks;
    }
  };
  std::thread p1(probe), p2(probe);
  int reaped = 0;
  while (reaped < 50 && miner.start({"poolminer"}) && eventually([&] { return miner.pid() == 0; })) ++reaped;
  done = true;
  p1.join();
  p2.join();
  EXPECT_EQ(50, reaped);
  EXPECT_GT(looks.load(), 0);
  EXPECT_EQ(0, seen_reaped.load()) << "an id was given out after its child was reaped";
}

// The real miner in the child logs in to a pool on loopback with the wallet's address.
TEST(miner_process, pool_miner_child_logs_in_to_a_loopback_pool) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child forked from a threaded process";
#elif defined(__SANITIZE_ADDRESS__)
  // glibc's malloc takes its locks across fork; AddressSanitizer's allocator does not, so the
  // child can block on a lock that a thread of this process held at the fork.
  GTEST_SKIP() << "AddressSanitizer's allocator is not safe in a child forked from a threaded process";
#endif
  poolminer_tests::fake_stratum_pool pool([](size_t, const std::string&) { return std::vector<std::string>{}; });
  const std::string address = "1SK3hpHQE3qgpLD5jNq6y9Qv5RrmyFvPhbGv6RY8Aqiu8uiPnpp4LFGgGJMqRgHPGb2Wgf7ToHWHsNVu5rM1giYwAmYmbXJ";
  gui::miner_process miner;
  ASSERT_TRUE(miner.start(gui::miner_arguments(address, pool.url(), 1)));
  ASSERT_TRUE(eventually([&] { return pool.count("\"login\"") > 0; }));
  EXPECT_EQ(pool.count(address), pool.count("\"login\""));
  const pid_t child = miner.pid();
  miner.stop();
  EXPECT_TRUE(eventually([&] { return miner.pid() == 0 && process_gone(child); }));
}

}  // namespace
