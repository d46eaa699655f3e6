/*
 * Feeds a console loop, a line reader and two command binders through pipes and checks what they
 * print, log, return and call back. The table-driven cases go through run_loop_over, which writes
 * the whole input, closes the pipe and runs the loop on the test's own thread. Tests of stopping
 * keep the pipe open and use a second thread, so results are read after a join or through atomics.
 * Pipes and captures are declared before the console that uses them and so outlive it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "console/console_io.h"
#include "console_handler.h"
#include "foundation/log_capture.h"
#include "log_stream.h"

using console_tests::cout_capture;
using console_tests::pipe_input;

namespace {

// Runs the plain loop over the text as piped input; "known" commands are handled, others fail.
struct loop_run {
  std::vector<std::string> commands;
  int end_actions = 0;
  bool result = false;
  std::string out;
  std::string log;
};

loop_run run_loop_over(const std::string& input, const std::string& prompt = "") {
  loop_run r;
  // The whole text is written before anything reads it, so it must fit in the pipe's buffer or the
  // test would block here.
  pipe_input in(input);
  // At level 2 the capture also holds the "Read command: ..." lines.
  log_capture log(2);
  cout_capture out;
  keel::async_console_handler console(in.fd());
  r.result = console.run(
      prompt, "USAGE\n",
      [&](const std::string& cmd) {
        r.commands.push_back(cmd);
        // A match at position 0 counts as handled; false makes the loop print the unknown command
        // line and then the usage text.
        return cmd.rfind("known", 0) == 0;
      },
      [&] { ++r.end_actions; });
  r.out = out.text();
  r.log = log.text();
  return r;
}

struct loop_case {
  const char* name;
  std::string input;
  std::vector<std::string> commands;
  int end_actions;
  std::string out;
};

TEST(console_loop, lines_from_a_pipe) {
  // In "  exit  \nknown after\n" the first line trims to exit and ends the loop, so the callback
  // sees no command and the end action runs once.
  const loop_case cases[] = {
      {"last line without newline", "known a\nknown b", {"known a", "known b"}, 0, ""},
      {"exit with blanks ends", "  exit  \nknown after\n", {}, 1, ""},
      {"q ends", "q\nknown after\n", {}, 1, ""},
      {"exit as last line without newline", "known a\nexit", {"known a"}, 1, ""},
      {"exit with a word is a command", "exit now\n", {"exit now"}, 0, "unknown command: exit now\nUSAGE\n"},
      {"EXIT is a command", "EXIT\n", {"EXIT"}, 0, "unknown command: EXIT\nUSAGE\n"},
      {"blank lines run nothing", "\n   \t \n\n\r\nknown x\n", {"known x"}, 0, ""},
      {"trimmed both ends", "\t known  y \r\n", {"known  y"}, 0, ""},
      {"unknown then known", "nope 1\nknown z\n", {"nope 1", "known z"}, 0, "unknown command: nope 1\nUSAGE\n"},
      {"empty input", "", {}, 0, ""},
      // Still within the pipe buffer, so the writer never blocks.
      {"a very long line", std::string(60000, 'k') + "\n", {std::string(60000, 'k')}, 0,
       "unknown command: " + std::string(60000, 'k') + "\nUSAGE\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const loop_run r = run_loop_over(c.input);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.commands, c.commands);
    EXPECT_EQ(r.end_actions, c.end_actions);
    EXPECT_EQ(r.out, c.out);
    // Piped input that ends leaves the node running; only exit and q stop it.
    EXPECT_EQ(r.log.find("Failed to read line. Stopping...") != std::string::npos, false);
    // The two ways out exclude each other: this message is expected exactly when neither exit nor
    // q ended the loop.
    EXPECT_EQ(r.log.find("Console input ended.") != std::string::npos, c.end_actions == 0);
  }
}

TEST(console_loop, logs_each_trimmed_command_at_level_2) {
  // q is logged like a command although the loop keeps it from the callback.
  const loop_run r = run_loop_over("  known a  \nq\n");
  EXPECT_NE(r.log.find("Read command: known a\n"), std::string::npos);
  EXPECT_NE(r.log.find("Read command: q\n"), std::string::npos);
}

TEST(console_loop, prompt_before_each_read) {
  // The expected text holds for output that is not a terminal. cout_capture swaps the stream's
  // buffer and leaves the descriptor as it was.
  if (keel::log_space::is_stdout_a_tty()) GTEST_SKIP() << "standard output is a terminal";
  // One line gives two prompts, the second before the read that finds the end of input. "[w]:"
  // gains a blank, while "> " already ends in one and stays as it is.
  EXPECT_EQ(run_loop_over("known a\n", "[w]:").out, "[w]: [w]: ");
  EXPECT_EQ(run_loop_over("known a\n", "> ").out, "> > ");
}

// Input that can never give a line ends the console at once instead of spinning on it.
TEST(console_loop, dead_input_ends_without_stopping) {
  const int null_fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null_fd, 0);
  int closed_fd = -1;
  {
    // Leaves closed_fd as a number that is no longer open: p closes its own ends when the block
    // exits, and the duplicate is closed just after.
    pipe_input p;
    closed_fd = ::dup(p.fd());
  }
  ASSERT_GE(closed_fd, 0);
  ::close(closed_fd);
  for (const int fd : {null_fd, closed_fd, -1}) {
    SCOPED_TRACE(fd);
    log_capture log(0);
    int end_actions = 0;
    int commands = 0;
    const auto start = std::chrono::steady_clock::now();
    {
      keel::async_console_handler console(fd);
      EXPECT_TRUE(console.run(
          "", "", [&](const std::string&) { return ++commands, true; }, [&] { ++end_actions; }));
    }
    // The console is destroyed before the time is taken, so a slow destructor counts against the
    // limit as well.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(commands, 0);
    EXPECT_EQ(end_actions, 0);
    EXPECT_NE(log.text().find("Console input ended."), std::string::npos);
  }
  ::close(null_fd);
}

// A stop while the loop waits for a line ends it as a failed read, which stops the server.
TEST(console_loop, stop_while_waiting_ends_the_loop_and_stops) {
  pipe_input in;  // stays open: no input ever comes
  log_capture log(0);
  keel::async_console_handler console(in.fd());
  int end_actions = 0;
  bool result = false;
  // result and end_actions are plain variables written by this thread; they may be read only after
  // the join below.
  std::thread loop([&] { result = console.run("", "", [](const std::string&) { return true; }, [&] { ++end_actions; }); });
  // Gives the loop time to block in its read, so that stop() has a waiting reader to wake.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto start = std::chrono::steady_clock::now();
  console.stop();
  loop.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(result);
  EXPECT_EQ(end_actions, 1);
  EXPECT_NE(log.text().find("Failed to read line. Stopping..."), std::string::npos);
}

TEST(console_loop, exception_from_a_command_ends_with_false_and_no_stop) {
  // Not derived from std::exception, so the second pass reaches the generic handler, which has no
  // what() text to log.
  struct not_std {};
  for (int kind = 0; kind < 2; ++kind) {
    pipe_input in("boom\nknown after\n");
    log_capture log(0);
    keel::async_console_handler console(in.fd());
    int end_actions = 0;
    const bool result = console.run(
        "", "",
        [&](const std::string&) -> bool {
          if (kind == 0) throw std::runtime_error("kaput");
          throw not_std();
        },
        [&] { ++end_actions; });
    EXPECT_FALSE(result);
    EXPECT_EQ(end_actions, 0);
    EXPECT_NE(log.text().find(kind == 0 ? "Exception at [console_handler], what=kaput"
                                        : "Exception at [console_handler], generic exception \"...\""),
              std::string::npos);
  }
}

TEST(stdin_reader, reads_only_when_asked_and_fails_after_end_or_stop) {
  pipe_input in;
  keel::async_stdin_reader reader(in.fd());
  EXPECT_FALSE(reader.input_is_terminal());
  in.write("one\ntwo\nthr");
  std::string line;
  ASSERT_TRUE(reader.get_line(line));
  EXPECT_EQ(line, "one");
  ASSERT_TRUE(reader.get_line(line));
  EXPECT_EQ(line, "two");
  // "thr" was left over from the first write; the next get_line must join it with "ee" into
  // "three".
  in.write("ee\n");
  ASSERT_TRUE(reader.get_line(line));
  EXPECT_EQ(line, "three");
  in.write("four");
  in.close_write();
  // Closing the pipe completes an unfinished last line. The calls after it fail and leave the
  // string at "four".
  ASSERT_TRUE(reader.get_line(line));
  EXPECT_EQ(line, "four");
  EXPECT_FALSE(reader.get_line(line));
  EXPECT_EQ(reader.last_failure(), keel::async_stdin_reader::read_status::read_error);
  EXPECT_FALSE(reader.get_line(line));
  reader.stop();
  reader.stop();
  EXPECT_FALSE(reader.get_line(line));
  EXPECT_EQ(line, "four");
}

struct fake_server {
  // Atomic because the console thread increments it while the test thread polls it.
  std::atomic<int> stops{0};
  bool send_stop_signal() {
    ++stops;
    return true;
  }
};

TEST(srv_console_binder, exit_stops_the_server_from_the_console_thread) {
  fake_server server;
  pipe_input in;
  std::atomic<int> ran{0};
  {
    keel::srv_console_handlers_binder<fake_server> binder(in.fd());
    binder.bind_command("cmd", [&](const std::vector<std::string>&) { return ++ran, true; }, "");
    ASSERT_TRUE(binder.start_handling(&server, ""));
    EXPECT_FALSE(binder.start_handling(&server, ""));
    in.write("cmd\ncmd\nexit\n");
    // Polls for at most 200 times 10 ms, about 2 seconds, and leaves as soon as the stop arrives.
    for (int i = 0; i < 200 && server.stops == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.stops, 1);
    EXPECT_EQ(ran, 2);
  }
  // Checked again once the binder is gone: the loop had already ended through exit, so destruction
  // must not add a second stop.
  EXPECT_EQ(server.stops, 1);
}

// The binder's end waits for the console thread; a loop still reading stops the server once more.
TEST(srv_console_binder, destruction_joins_a_waiting_console) {
  fake_server server;
  pipe_input in;
  {
    keel::srv_console_handlers_binder<fake_server> binder(in.fd());
    ASSERT_TRUE(binder.start_handling(&server, ""));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    binder.stop_handling();
  }
  EXPECT_EQ(server.stops, 1);
}

TEST(console_binder, splits_at_blanks_and_dispatches_by_exact_name) {
  keel::console_handlers_binder binder(-1);
  std::vector<std::string> got;
  binder.bind_command("print_bc", [&](const std::vector<std::string>& a) { return got = a, true; }, "old");
  binder.bind_command("fails", [](const std::vector<std::string>&) { return false; }, "");
  struct split_case {
    std::string line;
    bool result;
    std::vector<std::string> words;
  };
  // Runs of blanks between words collapse, but a trailing blank leaves an empty last word and a
  // leading one makes the name empty, so nothing matches. A tab does not split: "print_bc\t1" is
  // one unknown name.
  const split_case cases[] = {
      {"print_bc", true, {}},
      {"print_bc 1 2", true, {"1", "2"}},
      {"print_bc   10     20", true, {"10", "20"}},
      {"print_bc\t1", false, {}},
      {"print_bc 1\t2", true, {"1\t2"}},
      {"print_bc 1 ", true, {"1", ""}},
      {" print_bc", false, {}},
      {"PRINT_BC 1", false, {}},
      {"print_b", false, {}},
      {"", false, {}},
      {"fails x", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Cleared so that a line which reaches no handler shows up as an empty list, not as the words
    // of the case before.
    got.clear();
    EXPECT_EQ(binder.process_command_str(c.line), c.result);
    EXPECT_EQ(got, c.words);
  }
  EXPECT_FALSE(binder.process_command_vec({}));
}

TEST(console_binder, usage_in_byte_order_padded_to_longest_plus_3) {
  keel::console_handlers_binder binder(-1);
  EXPECT_EQ(binder.get_usage(), "");
  const auto any = [](const std::vector<std::string>&) { return true; };
  binder.bind_command("help", any, "Show this help");
  binder.bind_command("Zed", any, "upper first");
  binder.bind_command("a_long_name", any, "x");
  // Binding a name again replaces its description. The longest name has 11 characters, so
  // descriptions start after 14 columns, and "Zed" comes first because upper case sorts before
  // lower case in byte order.
  binder.bind_command("help", any, "Replaced");
  EXPECT_EQ(binder.get_usage(),
            "Zed           upper first\n"
            "a_long_name   x\n"
            "help          Replaced\n");
}

}  // namespace
