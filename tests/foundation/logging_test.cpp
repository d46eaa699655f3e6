/*
 * Tests the logger by three routes: through the standard output of a forked child, through streams
 * and loggers built directly in a test, and through log_capture on the logger all tests share. A
 * child is used where a test would change the shared logger for good, by adding a console stream
 * or ending it. One test goes further and starts this program again, with an environment variable
 * that makes the global test environment print the logger's defaults and exit before any test
 * runs.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include "file_io_utils.h"
#include "foundation/child_exit.h"
#include "log_capture.h"
#include "misc_log.h"
#include "string_tools.h"
#include "temp_dir.h"

using namespace keel::log_space;

namespace {

// Runs body in a child whose standard output is a pipe, and returns all the child wrote there.
template <class F>
std::string stdout_of_child(F body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // Buffered output of this process would otherwise be written a second time by the child.
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Descriptor 1 itself becomes the pipe, so it also stays in place when the body starts another
    // program.
    dup2(fds[1], 1);
    // A failed expectation in the body is not counted by the parent; its message goes into the
    // pipe and spoils the text the caller compares.
    body();
    std::cout.flush();
    // Leaves without the exit handlers and static destructors inherited from the parent, which is
    // why the flush before it is explicit.
    _exit(0);
  }
  // While the parent held a write end of its own, read would never report the end of the pipe and
  // the join below would wait for ever.
  close(fds[1]);
  std::string out;
  char buf[4096];
  // The pipe ends when the child does; a child that hangs is killed at the bound, which ends it too.
  std::thread reader([&] {
    // Reading goes on while the other thread waits for the child; otherwise a child that filled
    // the pipe would block in its write and never exit.
    for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
  });
  int status = 0;
  EXPECT_TRUE(child_exited_within(pid, status)) << "the child did not end";
  reader.join();
  close(fds[0]);
  // A child ended by a signal, or one that left with another code, fails the calling test even if
  // its output looks right.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

// Set in a fresh process of this program started by a test: it runs the fresh-process body, whose
// logger is made only there, before any test and exits.
const char* const fresh_process_variable = "DRAVENHOLT_LOGGING_FRESH_PROCESS";

// Google Test calls SetUp before the first test. In an ordinary run the variable is not set and
// nothing happens.
class fresh_process_body : public testing::Environment {
public:
  void SetUp() override {
    if (!std::getenv(fresh_process_variable)) return;
    // Must come before the first use of the logger, which takes its default file and folder from
    // this name when it is made.
    keel::string_tools::set_module_name_and_folder("/opt/dvh/dravenholtd.exe");
    // The newline in front puts the marker at the start of a line, whatever the test framework has
    // printed before it.
    std::cout << "\nlog defaults: " << log_singletone::get_default_log_file() << "|"
              << log_singletone::get_default_log_folder() << "\n";
    std::cout.flush();
    _exit(0);
  }
};
// Registered while statics are initialised, so it is in place before the tests start. Google Test
// takes ownership of the object.
testing::Environment* const g_fresh_process_body = testing::AddGlobalTestEnvironment(new fresh_process_body);

// Matches a time such as "2024-Jan-05 12:30:00 ", with six more digits after a dot if there is a
// fraction. The closing space belongs to the prefix.
const char* const time_re = R"(\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d{6})? )";

}  // namespace

TEST(logging, console_lines_on_a_pipe) {
  const std::string out = stdout_of_child([] {
    log_singletone::add_logger(console_stream_type, nullptr, nullptr, 4);
    log_singletone::get_set_log_detalisation_level(true, 1);
    LOG_PRINT_L2("suppressed");
    LOG_PRINT_L1("shown " << 42);
    // The console writes each of these two bytes as \^, so control bytes in a message do not reach
    // a terminal.
    LOG_PRINT_L0("bell\x07 and \x95");
    LOG_PRINT_NAMED("construct_tx.log", "only in the file", 0);
    // Level -1 stops even level 0 lines, while LOG_ERROR still gets through.
    log_singletone::get_set_log_detalisation_level(true, -1);
    LOG_PRINT_L0("silenced");
    LOG_ERROR("bad thing " << 7);
  });
  // Counts back to the LOG_ERROR statement above; a line added or removed between the two breaks
  // the match.
  const int error_line = __LINE__ - 2;
  const std::string expected = std::string("^") + time_re + "shown 42\n" + time_re + R"(bell\^ and \^\n)" +
                               "ERROR tests/foundation/logging_test\\.cpp:" + std::to_string(error_line) +
                               " bad thing 7\n$";
  EXPECT_TRUE(std::regex_match(out, std::regex(expected))) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);  // not a terminal: no colour sequences at all
}

TEST(logging, console_colours_on_a_terminal) {
  std::ostringstream out;
  // The second argument makes the stream behave as if it wrote to a terminal, so colours can be
  // checked in a string.
  console_output_stream console(out, true);
  // Level 0 selects the bright code, here 1;31. Green at level 1 below gets the normal 0;32.
  console.out_buffer("red\n", 4, 0, console_color_red, nullptr);
  console.out_buffer("plain\n", 6, 2, console_color_default, nullptr);
  console.out_buffer("green\n", 6, 1, console_color_green, nullptr);
  // Colour 9 has no code: the text goes out without a starting sequence, but the reset still
  // follows.
  console.out_buffer("odd\n", 4, 1, 9, nullptr);
  EXPECT_EQ(out.str(),
            "\x1b[1;31mred\n\x1b[0m"
            "\x1b[0mplain\n\x1b[0m"
            "\x1b[0;32mgreen\n\x1b[0m"
            "odd\n\x1b[0m");
}

TEST(logging, colour_table) {
  // Indexed by colour number. Colours 0 and 1 differ in the normal row but share one bright code.
  const char* const normal[] = {"[0m", "[0;37m", "[0;31m", "[0;32m", "[0;34m", "[0;36m", "[0;35m", "[0;33m"};
  const char* const bright[] = {"[1;37m", "[1;37m", "[1;31m", "[1;32m", "[1;34m", "[1;36m", "[1;35m", "[1;33m"};
  for (int c = 0; c < 8; ++c) {
    EXPECT_STREQ(console_color_code(c, false), normal[c]);
    EXPECT_STREQ(console_color_code(c, true), bright[c]);
  }
  // Numbers outside 0 to 7 give null, on either side of the range, so a caller has to check before
  // printing the result.
  EXPECT_EQ(console_color_code(8, false), nullptr);
  EXPECT_EQ(console_color_code(-1, true), nullptr);
}

TEST(logging, file_stream_lines_and_named_logs) {
  temp_dir dir;
  {
    // The inner block destroys the logger before the files are read back. The extension of the
    // program name gives way to .log.
    logger log("dravenholtd.bin", dir.str());
    EXPECT_EQ(log.default_log_file(), "dravenholtd.log");
    // The limit of 2 belongs to this stream: the level 2 lines below are written and the level 3
    // line is dropped.
    ASSERT_TRUE(log.add_logger(file_stream_type, log.default_log_file().c_str(), dir.str().c_str(), 2));
    // The fourth argument, true only here, also puts the line in the journal, so the journal ends
    // with one entry.
    log.do_log_message("first \x07\n", 0, console_color_red, true, nullptr);
    log.do_log_message("too detailed\n", 3, 0, false, nullptr);
    log.do_log_message("named\n", 2, 0, false, "construct_tx.log");
    log.do_log_message("second\n", 2, 0, false, nullptr);
    // Stream type 2 is refused, even with a usable name and folder.
    EXPECT_FALSE(log.add_logger(2, "x", dir.str().c_str(), 4));
    ASSERT_EQ(log.get_journal().size(), 1u);
    EXPECT_EQ(log.get_journal()[0], "first \x07\n");
  }
  std::string text;
  ASSERT_TRUE(keel::file_io_utils::load_file_to_string(dir / "dravenholtd.log", text));
  EXPECT_EQ(text, "first \x07\nsecond\n");  // the file keeps the bytes the console replaces
  ASSERT_TRUE(keel::file_io_utils::load_file_to_string(dir / "construct_tx.log", text));
  // The named line went to its own file alone; the default file checked above does not hold it.
  EXPECT_EQ(text, "named\n");
}

TEST(logging, file_that_cannot_open_loses_lines_quietly) {
  temp_dir dir;
  // The missing folder is not created and construction does not fail. The trouble shows only as
  // false from each write, for the default file and a named one alike.
  file_output_stream stream("x.log", dir / "missing-folder");
  EXPECT_FALSE(stream.out_buffer("a\n", 2, 0, 0, nullptr));
  EXPECT_FALSE(stream.out_buffer("a\n", 2, 0, 0, "other.log"));
}

TEST(logging, bare_program_name_gives_root_log_file) {
  logger log("", "");
  // An empty program name still gets the extension, which leaves just ".log".
  EXPECT_EQ(log.default_log_file(), ".log");
  EXPECT_EQ(log.default_log_folder(), "");
}

TEST(logging, file_rotation_when_a_limit_is_set) {
  temp_dir dir;
  {
    file_output_stream stream("node.log", dir.str());
    stream.set_max_logfile_size(10);
    testing::internal::CaptureStdout();
    // The line is 14 bytes against a limit of 10. It is written whole, and the same call reports
    // the rotation on standard output.
    EXPECT_TRUE(stream.out_buffer("0123456789abc\n", 14, 0, 0, nullptr));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("current_sz= 14 m_max_logfile_size= 10"),
              std::string::npos);
    EXPECT_TRUE(stream.out_buffer("next\n", 5, 0, 0, nullptr));
  }
  // One entry holds the long line under another name; the other is a new node.log with only the
  // second line.
  EXPECT_EQ(dir.entry_count(), 2u);
  std::string text;
  ASSERT_TRUE(keel::file_io_utils::load_file_to_string(dir / "node.log", text));
  EXPECT_EQ(text, "next\n");
}

TEST(logging, level_filter_and_error_count) {
  log_capture log(1);
  // The count belongs to the whole process and earlier tests may have raised it, so only the
  // difference is checked.
  const uint64_t errors = log_singletone::get_set_err_count();
  LOG_PRINT_L2("hidden");
  LOG_PRINT_L1("visible");
  // Red alone does not make a line an error: the count stays as it was.
  LOG_PRINT_RED("red but not an error", 0);
  EXPECT_EQ(log_singletone::get_set_err_count(), errors);
  log_singletone::get_set_log_detalisation_level(true, 2);
  LOG_PRINT_L2("now visible");
  // An error is both written and counted at this level, although an ordinary level 0 line is not
  // written.
  log_singletone::get_set_log_detalisation_level(true, -1);
  LOG_PRINT_L0("silenced");
  LOG_ERROR("counted");
  EXPECT_EQ(log_singletone::get_set_err_count(), errors + 1);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 4u) << log.text();
  EXPECT_EQ(lines[0], "visible");
  EXPECT_EQ(lines[1], "red but not an error");
  EXPECT_EQ(lines[2], "now visible");
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(ERROR tests/foundation/logging_test\.cpp:\d+ counted)")))
      << lines[3];
}

TEST(logging, suppressed_statements_build_nothing) {
  log_capture log(1);
  int evaluated = 0;
  auto costly = [&] { return ++evaluated; };
  // The macro tests the level before it evaluates the message, so an argument with a side effect
  // that must happen does not belong in a log statement.
  LOG_PRINT_L3("value " << costly());
  EXPECT_EQ(evaluated, 0);
  LOG_PRINT_L1("value " << costly());
  EXPECT_EQ(evaluated, 1);
}

TEST(logging, thread_prefixes_and_scope_frames) {
  log_capture log(3);
  std::thread([] {
    // The prefix belongs to the calling thread; the "main" line logged after the join carries
    // none.
    log_singletone::set_thread_log_prefix("[miner 1]");
    LOG_PRINT_L0("found");
  }).join();
  LOG_PRINT_L0("main");
  {
    // A frame logs once on entry and once when its scope ends, so its closing line comes after
    // "inside".
    LOG_FRAME("handle_request", 3);
    LOG_PRINT_L3("inside");
  }
  {
    // Level 4 is above the level of 3 set for this test, so neither the entry nor the exit line
    // appears.
    LOG_FRAME("too_deep", 4);
  }
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[miner 1]found", "main", "-->>handle_request", "inside",
                                                   "<<--handle_request"}));
}

TEST(logging, lines_from_many_threads_never_interleave) {
  log_capture log(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) LOG_PRINT_L0("thread " << t << " line " << i << " end");
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = log.lines();
  // Eight threads with 200 lines each give 1600. The count shows that none was lost or split, and
  // the pattern that none was mixed with another; their order is left open.
  ASSERT_EQ(lines.size(), 1600u);
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, std::regex(R"(thread \d line \d+ end)"))) << line;
}

TEST(logging, lines_after_the_finisher_are_dropped) {
  const std::string out = stdout_of_child([] {
    log_singletone::add_logger(console_stream_type, nullptr, nullptr, 4);
    // Takes the time prefix off the level 0 line, so the output can be compared as plain text.
    log_singletone::get_set_time_level(true, 100);
    LOG_PRINT_L0("before");
    // Ends the logger for the rest of the process: adding a stream afterwards is refused. The
    // other tests keep theirs because this happens in the child.
    log_singletone::un_init();
    LOG_PRINT_L0("after");
    EXPECT_FALSE(log_singletone::add_logger(console_stream_type, nullptr, nullptr, 4));
  });
  EXPECT_EQ(out, "before\n");
}

// The logger takes its defaults when it is made, and here it exists already: this runs in a fresh
// process of this program.
TEST(logging, default_log_file_comes_from_the_module_name) {
  // Reached in the fresh process only if its body did not run; starting another would never end.
  ASSERT_EQ(std::getenv(fresh_process_variable), nullptr);
  const std::string out = stdout_of_child([] {
    // Set in the child only, so the parent's environment stays as it was; the started program
    // inherits it.
    setenv(fresh_process_variable, "1", 1);
    execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=logging.default_log_file_comes_from_the_module_name",
          static_cast<char*>(nullptr));
    // Reached only if execl fails. The code 3 then fails the exit status check in stdout_of_child.
    _exit(3);
  });
  std::smatch defaults;
  ASSERT_TRUE(std::regex_search(out, defaults, std::regex("\nlog defaults: (.*)\n"))) << out;
  // From "/opt/dvh/dravenholtd.exe" the file name takes .log in place of .exe, and the folder
  // loses its last slash.
  EXPECT_EQ(defaults[1], "dravenholtd.log|/opt/dvh");
}

// A thread's prefix ends with the thread, also where a later thread gets the same id.
TEST(logging, a_thread_prefix_ends_with_its_thread) {
  log_capture log(0);
  std::thread::id ended;
  std::thread([&] {
    ended = std::this_thread::get_id();
    log_singletone::set_thread_log_prefix("[miner 7]");
    LOG_PRINT_L0("found");
  }).join();
  bool id_reused = false;
  // Whether an id is used again is up to the system, so up to 20 threads are tried. The test also
  // passes if none gets the old id.
  for (int i = 0; i < 20 && !id_reused; ++i) {
    std::thread([&] {
      // Written in the thread and read only after the join, so it needs no lock.
      id_reused = std::this_thread::get_id() == ended;
      LOG_PRINT_L0("later");
    }).join();
  }
  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[miner 7]found");
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], "later") << "thread " << i << ", id reused: " << id_reused;
  // Checks the logger's own record too: it must hold no entry for a thread that has ended.
  EXPECT_FALSE(log_singletone::get_set_instance_internal()->has_thread_prefixes());
}
