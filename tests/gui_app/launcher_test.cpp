/*
 * Checks which command opens a terminal on each platform, then starts real shells through the
 * process launcher. The request builder gets its program lookup as a function, so both outcomes
 * can be tried on one machine. The launched shells report through files in a temporary working
 * folder, which the tests poll because launch does not wait for the program to end.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "app/launcher.h"
#include "test_support.h"

namespace {

using args = std::vector<std::string>;

TEST(launcher, terminal_request_per_platform) {
  const auto have_all = [](const std::string&) { return true; };
  const auto have_none = [](const std::string&) { return false; };

  // The lookup finds nothing here, yet the request is complete: on macOS the result does not
  // depend on it.
  const auto mac = gui::terminal_request(gui::platform::macos, "daemon.sh", "/data dir", have_none);
  EXPECT_EQ(mac.program, "/usr/bin/open");
  EXPECT_EQ(mac.args, (args{"-a", "Terminal.app", "daemon.sh"}));
  EXPECT_EQ(mac.working_dir, "/data dir");

  const auto debian = gui::terminal_request(gui::platform::linux_desktop, "daemon.sh", "/data dir", have_all);
  EXPECT_EQ(debian.program, "x-terminal-emulator");
  // The script gets a "./" prefix on Linux, so it is found in the working folder and not searched
  // for in PATH.
  EXPECT_EQ(debian.args, (args{"-e", "./daemon.sh"}));
  EXPECT_EQ(debian.working_dir, "/data dir");

  const auto plain = gui::terminal_request(gui::platform::linux_desktop, "daemon.sh", "/d", have_none);
  EXPECT_EQ(plain.program, "xterm");
  EXPECT_EQ(plain.args, (args{"-e", "./daemon.sh"}));
}

TEST(launcher, process_launcher_starts_in_the_working_folder_without_waiting) {
  gui_tests::temp_dir dir;
  gui::process_launcher launcher;
  // The program outlives the launch: it is still asleep when launch returns.
  ASSERT_TRUE(launcher.launch({"/bin/sh", {"-c", "sleep 0.3; pwd > where; echo \"$1\" > arg", "sh", "a b"}, dir.path()}));
  // The shell sleeps 0.3 seconds before it writes, so a file already present would mean that
  // launch had waited.
  EXPECT_FALSE(gui_tests::exists(dir.file("where")));
  // "arg" is written last, so once it is complete "where" is too. The content is polled, not mere
  // existence, because the redirection creates the file before echo fills it. "a b" arriving whole
  // shows that arguments are not split at spaces.
  ASSERT_TRUE(gui_tests::eventually([&] { return gui_tests::read_file(dir.file("arg")) == "a b\n"; }));
  EXPECT_EQ(gui_tests::read_file(dir.file("where")), dir.path() + "\n");
}

TEST(launcher, started_program_inherits_no_descriptor_of_the_application) {
  gui_tests::temp_dir dir;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // without close-on-exec
  // The launcher's status pipe comes above these two; a descriptor far above it must go too.
  const int high = 200;
  // dup2 would silently close whatever was open at this number, so it has to be free first.
  ASSERT_EQ(::fcntl(high, F_GETFD), -1) << "fd " << high << " already in use";
  ASSERT_EQ(::dup2(fds[0], high), high);
  std::string probe = "for fd in";
  // With pipe ends 5 and 6, for example, the script begins "for fd in 5 6 200".
  for (const int fd : {fds[0], fds[1], high}) probe += " " + std::to_string(fd);
  probe += "; do if [ -e /proc/self/fd/$fd ]; then echo open; else echo closed; fi; done > fds";
  gui::process_launcher launcher;
  ASSERT_TRUE(launcher.launch({"/bin/sh", {"-c", probe}, dir.path()}));
  const auto lines = [&] {
    const std::string text = gui_tests::read_file(dir.file("fds"));
    // The shell prints one line per descriptor, so three newlines mean that the loop has finished.
    return std::count(text.begin(), text.end(), '\n');
  };
  EXPECT_TRUE(gui_tests::eventually([&] { return lines() == 3; })) << gui_tests::read_file(dir.file("fds"));
  EXPECT_EQ(gui_tests::read_file(dir.file("fds")), "closed\nclosed\nclosed\n") << "fds " << fds[0] << ", " << fds[1]
                                                                              << " and " << high;
  ::close(fds[0]);
  ::close(fds[1]);
  ::close(high);
}

TEST(launcher, a_program_that_cannot_run_is_reported) {
  gui::process_launcher launcher;
  // Both the failed exec and, in the next call, the working folder that cannot be entered must
  // come back to the caller as false.
  EXPECT_FALSE(launcher.launch({"/nonexistent/program", {}, ""}));
  EXPECT_FALSE(launcher.launch({"/bin/sh", {"-c", "true"}, "/nonexistent/folder"}));
  EXPECT_TRUE(gui::found_in_path("sh"));
  EXPECT_FALSE(gui::found_in_path("no-such-program-here"));
}

}  // namespace
