// The process-wide random generator.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/random.h"

namespace {

std::string draw(size_t n) {
  std::string out(n, '\0');
  crypto::generate_random_bytes(n, &out[0]);
  return out;
}

// Successive draws of the given sizes, concatenated in order.
std::string draws(std::initializer_list<size_t> sizes) {
  std::string out;
  for (size_t n : sizes) out += draw(n);
  return out;
}

std::string read_all(int fd) {
  std::string s;
  char buf[4096];
  ssize_t r;
  while ((r = read(fd, buf, sizeof(buf))) > 0) s.append(buf, static_cast<size_t>(r));
  return s;
}

// Runs the draws in a forked child, so several sequences start from the same generator state.
std::string in_child(const std::function<std::string()>& draws) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string s = draws();
    if (write(fds[1], s.data(), s.size()) != static_cast<ssize_t>(s.size())) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string s = read_all(fds[0]);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return s;
}

TEST(random, lengths_and_bounds) {
  std::lock_guard<std::mutex> lock(crypto::random_lock);
  for (size_t n : {0, 1, 136, 137, 1000}) {
    std::vector<uint8_t> buf(n + 16, 0xC3);
    crypto::generate_random_bytes(n, buf.data());
    for (size_t i = n; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xC3) << "written past " << n;
    if (n >= 32) {
      EXPECT_NE(std::set<uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n)).size(), 1u) << n;
    }
  }
  EXPECT_NE(draw(32), draw(32));
  EXPECT_NE(draw(1000), draw(1000));
}

// The permutation schedule, seen from draws that start from the same state: each call permutes
// first and hands out at most 136 bytes per permutation; a call of 0 bytes does nothing.
TEST(random, permutation_schedule) {
  std::lock_guard<std::mutex> lock(crypto::random_lock);
  draw(1);  // leave the seeded state behind, as any earlier test may have

  const std::string d137 = in_child([] { return draw(137); });
  EXPECT_EQ(d137.size(), 137u);
  EXPECT_EQ(d137, in_child([] { return draws({136, 1}); }));
  EXPECT_NE(d137.substr(136), in_child([] { return draw(137).substr(0, 1); }));

  const std::string two32 = in_child([] { return draws({32, 32}); });
  EXPECT_EQ(two32, in_child([] { return draws({0, 32, 0, 32}); }));
  EXPECT_EQ(two32, in_child([] { return draws({136, 32}).erase(32, 104); }));
  EXPECT_NE(two32, in_child([] { return draw(64); }));
  EXPECT_NE(two32.substr(0, 32), two32.substr(32));

  const std::string d1000 = in_child([] { return draw(1000); });
  EXPECT_EQ(d1000, in_child([] { return draws({136, 136, 136, 136, 136, 136, 136, 48}); }));
}

TEST(random, plain_values_under_the_lock) {
  // Eight threads drawing through the lock never see the same 64-bit value twice.
  std::vector<std::vector<uint64_t>> got(8);
  std::vector<std::thread> threads;
  for (auto& g : got)
    threads.emplace_back([&g] {
      for (int i = 0; i < 2000; ++i) g.push_back(crypto::rand<uint64_t>());
    });
  for (auto& t : threads) t.join();
  std::set<uint64_t> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  EXPECT_EQ(all.size(), 8u * 2000u);

  struct pair32 {
    uint32_t a, b;
  };
  const pair32 p = crypto::rand<pair32>();
  const pair32 q = crypto::rand<pair32>();
  EXPECT_FALSE(p.a == q.a && p.b == q.b);
}

// Without a readable /dev/urandom the program stops before main with status 1 and a line that
// starts with its name. The test program itself is rerun in a mount namespace where the device
// is missing, empty or a directory.
TEST(random, seeding_failure_ends_the_process) {
  struct failure_case {
    const char* setup;
    const char* message;
  };
  const failure_case cases[] = {
      {"missing", "crypto_tests: open /dev/urandom: No such file or directory\n"},
      {"empty", "crypto_tests: read /dev/urandom: end of file\n"},
      {"directory", "crypto_tests: read /dev/urandom: Is a directory\n"},
  };
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (len <= 0) GTEST_SKIP() << "no /proc/self/exe";
  self[len] = '\0';

  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      // Exit status 77 with the failed step on the pipe: the sandbox allows no such namespace.
      auto cannot = [](const char* step) {
        dprintf(STDERR_FILENO, "%s: %s", step, std::strerror(errno));
        _exit(77);
      };
      if (unshare(CLONE_NEWNS) != 0) cannot("unshare");
      if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) cannot("private /");
      // A fresh /dev holding no device, an empty file or a directory as "urandom".
      if (mount("none", "/dev", "tmpfs", 0, nullptr) != 0) cannot("tmpfs on /dev");
      const std::string what = c.setup;
      if (what == "empty") {
        const int fd = open("/dev/urandom", O_CREAT | O_WRONLY, 0600);
        if (fd < 0) cannot("create");
        close(fd);
      } else if (what == "directory" && mkdir("/dev/urandom", 0700) != 0) {
        cannot("mkdir");
      }
      execl(self, "crypto_tests", "--gtest_list_tests", static_cast<char*>(nullptr));
      _exit(78);
    }
    close(fds[1]);
    const std::string output = read_all(fds[0]);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here: " << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.setup;
    EXPECT_EQ(output, c.message) << c.setup;
  }
}

}  // namespace
