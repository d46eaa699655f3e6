// The command line and configuration file as start-up reads them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "fake_pool.h"
#include "foundation/bounded_join.h"
#include "log_capture.h"
#include "poolminer/workio.h"
#include "poolminer/poolminer_main.h"
#include "poolminer/settings.h"

namespace {

using namespace poolminer;
using poolminer_tests::log_capture;

// Runs read_options on a command line given as words after the program name.
option_result read(settings& s, std::vector<std::string> words) {
  words.insert(words.begin(), "poolminer");
  // The pointers are taken after the insert, because they point into the strings and a later
  // change to the vector could leave them dangling. The closing null follows the convention for
  // main and is not counted in the size passed on.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return read_options(s, static_cast<int>(words.size()), argv.data());
}

struct range_case {
  const char* option;
  const char* value;
  bool ok;
};

TEST(options, integer_ranges) {
  const range_case cases[] = {
      {"-r", "-1", true},    {"-r", "-2", false},     {"-r", "9999", true},  {"-r", "10000", false},
      {"-R", "0", false},    {"-R", "1", true},       {"-R", "9999", true},  {"-s", "0", false},
      {"-s", "5", true},     {"-t", "0", false},      {"-t", "1", true},     {"-t", "9999", true},
      {"-t", "10000", false}, {"-T", "99999", true},  {"-T", "100000", false}, {"-t", "abc", false},
      {"-t", "3x", true},  // read like atoi: leading digits
  };
  for (const auto& c : cases) {
    // Fresh settings for each row keep a value stored by one case from reaching the next.
    settings s;
    log_capture quiet_log;
    // The URL is part of each command line because a missing one is itself a usage error and would
    // hide the result of the range check.
    EXPECT_EQ(c.ok ? option_result::ok : option_result::usage_error,
              read(s, {c.option, c.value, "-o", "stratum+tcp://127.0.0.1:1"}))
        << c.option << " " << c.value;
  }
}

TEST(options, integer_values_are_stored) {
  settings s;
  log_capture quiet_log;
  ASSERT_EQ(option_result::ok, read(s, {"-t", "3x", "-r", "-1", "-R", "7", "-s", "9", "-T", "99999", "-o", "h:1"}));
  EXPECT_EQ(3, s.thread_count);
  EXPECT_EQ(-1, s.retries);
  EXPECT_EQ(7, s.retry_pause);
  EXPECT_EQ(9, s.scantime);
  EXPECT_EQ(99999, s.timeout);
}

TEST(options, flags) {
  settings s;
  log_capture quiet_log;
  // No algorithm is named here, yet the JSON-RPC 2.0 mode is expected to be on at the end.
  ASSERT_EQ(option_result::ok, read(s, {"-B", "-S", "-D", "-P", "-q", "--no-longpoll", "--no-redirect", "--no-stratum",
                                        "--cert", "ca.pem", "-o", "127.0.0.1:1"}));
  EXPECT_TRUE(s.background);
  EXPECT_TRUE(s.use_syslog);
  EXPECT_TRUE(s.debug);
  EXPECT_TRUE(s.protocol_dump);
  EXPECT_TRUE(s.quiet);
  EXPECT_FALSE(s.longpoll_allowed);
  EXPECT_FALSE(s.follow_redirects);
  EXPECT_FALSE(s.stratum_allowed);
  EXPECT_EQ("ca.pem", *s.cert);
  EXPECT_TRUE(s.json_rpc2_mode);
}

TEST(options, help_version_and_unknown) {
  settings s;
  // These calls hand the option code straight to apply_option, without parsing a command line;
  // 4242 checks a code outside the character range.
  EXPECT_EQ(option_result::help, apply_option(s, 'h', nullptr));
  EXPECT_EQ(option_result::version, apply_option(s, 'V', nullptr));
  EXPECT_EQ(option_result::usage_error, apply_option(s, 'z', nullptr));
  EXPECT_EQ(option_result::usage_error, apply_option(s, 4242, nullptr));
  log_capture quiet_log;
  // The parser's own complaint is captured and dropped so that it does not clutter the test
  // output.
  testing::internal::CaptureStderr();
  EXPECT_EQ(option_result::usage_error, read(s, {"--no-such-option"}));
  testing::internal::GetCapturedStderr();
}

TEST(options, the_wallets_command_line) {
  settings s;
  log_capture log;
  ASSERT_EQ(option_result::ok, read(s, {"-a", "cryptonight", "-u", "WalletAddress", "-p", "x", "-o",
                                        "stratum+tcp://127.0.0.1:3333", "-t", "4"}));
  EXPECT_EQ("WalletAddress", s.user);
  EXPECT_EQ("x", s.pass);
  EXPECT_EQ("WalletAddress:x", *s.userpass);
  EXPECT_EQ(4, s.thread_count);
  // Among these options only the URL's scheme speaks of stratum, so this checks that the scheme
  // selects the mode.
  EXPECT_TRUE(s.stratum_active);
  EXPECT_TRUE(log.has(6, "Using JSON-RPC 2.0"));
}

TEST(options, non_option_argument_and_missing_url) {
  log_capture quiet_log;
  {
    settings s;
    testing::internal::CaptureStderr();
    EXPECT_EQ(option_result::usage_error, read(s, {"-o", "127.0.0.1:1", "stray"}));
    EXPECT_EQ("poolminer: unsupported non-option argument 'stray'\n", testing::internal::GetCapturedStderr());
  }
  {
    settings s;
    testing::internal::CaptureStderr();
    EXPECT_EQ(option_result::usage_error, read(s, {"-u", "me"}));
    EXPECT_EQ("poolminer: no URL supplied\n", testing::internal::GetCapturedStderr());
  }
  {
    settings s;
    EXPECT_EQ(option_result::ok, read(s, {"--benchmark"}));  // benchmark needs no URL
  }
}

class config_file : public testing::Test {
protected:
  void write(const std::string& text) {
    // Opening the stream truncates the file, so a test can write several texts in turn. The
    // temporary stream closes at the end of the statement, which puts the text in the file before
    // anything reads it.
    std::ofstream(m_path) << text;
  }
  void TearDown() override { std::remove(m_path.c_str()); }
  // The process id keeps test processes running side by side from overwriting each other's file.
  std::string m_path = testing::TempDir() + "poolminer_config_" + std::to_string(::getpid()) + ".json";
};

TEST_F(config_file, entries_apply_after_the_command_line) {
  write(R"({"threads": "2", "quiet": true, "url": "stratum+tcp://127.0.0.1:4444", "debug": false})");
  settings s;
  log_capture log;
  // The thread option and the URL come after the configuration option, yet the file's values win:
  // 5 becomes 2 and port 3333 becomes 4444. The position on the command line does not matter.
  ASSERT_EQ(option_result::ok, read(s, {"-c", m_path, "-t", "5", "-o", "stratum+tcp://127.0.0.1:3333"}));
  EXPECT_EQ(2, s.thread_count);
  EXPECT_TRUE(s.quiet);
  EXPECT_EQ("stratum+tcp://127.0.0.1:4444", *s.url);
  // A flag needs JSON true: false is a wrong type.
  EXPECT_FALSE(s.debug);
  EXPECT_TRUE(log.has(3, "JSON option debug invalid"));
}

TEST_F(config_file, wrong_types_are_skipped) {
  write(R"({"threads": 2, "url": "127.0.0.1:1"})");
  settings s;
  log_capture log;
  ASSERT_EQ(option_result::ok, read(s, {"-c", m_path}));
  EXPECT_EQ(0, s.thread_count);
  EXPECT_TRUE(log.has(3, "JSON option threads invalid"));
  EXPECT_EQ("http://127.0.0.1:1", *s.url);
}

TEST_F(config_file, a_bad_entry_value_is_a_usage_error) {
  // This entry has the right type but a value out of range, so it fails the whole read just as "-t
  // 0" does, unlike an entry of the wrong type.
  write(R"({"threads": "0", "url": "127.0.0.1:1"})");
  settings s;
  log_capture log;
  EXPECT_EQ(option_result::usage_error, read(s, {"-c", m_path}));
}

TEST_F(config_file, unreadable_or_not_an_object) {
  // The three texts are valid JSON that is not an object, broken JSON, and an empty file; each
  // must give the same error and log line.
  for (const char* text : {"[1, 2]", "{not json", ""}) {
    write(text);
    settings s;
    log_capture log;
    EXPECT_EQ(option_result::config_error, apply_option(s, 'c', m_path.c_str())) << text;
    EXPECT_TRUE(log.has(3, "JSON decode of " + m_path + " failed")) << text;
  }
  settings s;
  log_capture log;
  EXPECT_EQ(option_result::config_error, apply_option(s, 'c', "/nonexistent/poolminer.json"));
}

}  // namespace

namespace {

using namespace poolminer;
using namespace poolminer_tests;

TEST(thread_table, indexes_of_the_slots) {
  miner_state m;
  m.opts.thread_count = 3;
  m.allocate_thread_arrays();
  ASSERT_EQ(3u, m.miner_slots.size());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(i, m.miner_slots[i]->index);
  // With 3 hashing threads the slots 0 to 2 are theirs, work-I/O gets 3, and stratum gets the
  // thread count plus two, here 5. With two threads the same rule gives the 4 checked in
  // wallet_start.
  EXPECT_EQ(3, m.workio_slot.index);
  EXPECT_EQ(5, m.stratum_slot.index);
  EXPECT_EQ(3u, m.thread_rates.size());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0u, m.restart_flags[i].value.load());
  // Each restart flag has a 128-byte slot of its own.
  EXPECT_EQ(128, reinterpret_cast<char*>(&m.restart_flags[1]) - reinterpret_cast<char*>(&m.restart_flags[0]));
}

// The wallet's command line, run through the whole start-up against a fake pool, then stopped.
class wallet_start : public testing::Test {
protected:
  void run(std::vector<std::string> extra) {
    std::vector<std::string> words = {"-a", "cryptonight", "-u", "WalletAddress", "-p", "x", "-o", m_pool.url()};
    words.insert(words.end(), extra.begin(), extra.end());
    // A failed assertion returns only from this helper, before the thread exists; TearDown covers
    // that case by testing whether the thread is joinable.
    ASSERT_EQ(option_result::ok, read(m_state.opts, words));
    m_state.opts.quiet = true;
    m_state.hashing_nice = 0;
    // The settings and the global run flag are set before the thread starts, because start_miner
    // uses them from that thread.
    miner_run = 1;
    m_main = std::thread([this] { m_rc = start_miner(m_state); });
  }
  void TearDown() override {
    if (!m_main.joinable()) return;
    // The run flag is cleared before anything is woken, so that a thread that wakes finds the stop
    // already requested. The null work request then reaches the work-I/O thread, whose end lets
    // the main thread finish.
    miner_run = 0;
    restart_all_threads(m_state);
    m_state.workio_slot.queue.push(std::unique_ptr<WorkRequest>());
    join_within(m_main, "the miner's main thread");
    std::atomic<bool> joined{false};
    // One drop might fall between two connections and leave the stratum thread in a later one, so
    // the connection is dropped every 20 ms until that thread has been joined.
    std::thread dropper([&] {
      while (!joined) {
        m_pool.drop();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    join_within(m_state.stratum_slot.thread, "the stratum thread");
    joined = true;
    dropper.join();
    // The flag is global to the process, so it is set back for the tests that follow.
    miner_run = 1;
    EXPECT_EQ(0, m_rc);
    EXPECT_TRUE(m_log.has(6, "workio thread dead, exiting."));
  }

  // Members are destroyed in reverse order, so the log and the pool outlive the miner state
  // declared after them.
  log_capture m_log;
  fake_stratum_pool m_pool{[](size_t, const std::string& line) -> std::vector<std::string> {
    // Only the login gets an answer, with a job of 152 hex digits, which is 76 bytes; submitted
    // shares get no reply.
    if (line.find("\"login\"") == std::string::npos) return {};
    return {R"({"id": 1, "error": null, "result": {"id": "w1", "status": "OK", "job": {"job_id": "s1", "blob": ")" +
            std::string(152, '4') + R"(", "target": "01000000"}}})"};
  }};
  miner_state m_state;
  std::thread m_main;
  int m_rc = -1;
};

TEST_F(wallet_start, with_a_thread_count) {
  run({"-t", "2"});
  ASSERT_TRUE(m_log.wait_for("2 miner threads started, using 'cryptonight' algorithm.")) << m_log.all();
  ASSERT_TRUE(wait_until([&] { return m_pool.count("\"login\": \"WalletAddress\"") == 1; })) << m_log.all();
  EXPECT_TRUE(m_log.wait_for("Stratum detected new block"));
  EXPECT_EQ(2u, m_state.miner_slots.size());
  EXPECT_EQ(4, m_state.stratum_slot.index);
}

TEST_F(wallet_start, without_a_thread_count_one_thread_per_processor) {
  run({});
  ASSERT_TRUE(m_log.wait_for("miner threads started")) << m_log.all();
  // Without the option, the count is filled in from the number of processors during start-up.
  EXPECT_EQ(m_state.opts.processor_count, m_state.opts.thread_count);
  EXPECT_GE(m_state.opts.processor_count, 1);
  ASSERT_TRUE(wait_until([&] { return m_pool.count("\"login\"") == 1; }));
}

TEST(poolminer_main, option_errors_end_the_process) {
  const std::vector<std::vector<std::string>> lines = {
      {"-a", "scrypt", "-o", "127.0.0.1:1"}, {"--threads=0", "-o", "127.0.0.1:1"}, {"-u", "me"}, {"-o", "h:1", "x"}};
  // Each row is copied, so inserting the program name leaves the table alone. The rows fail for
  // different reasons: an algorithm that is refused, a thread count of 0, no URL, and a stray
  // argument.
  for (auto words : lines) {
    words.insert(words.begin(), "poolminer");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The call ends the process, so the macro runs it in a child process and checks the exit code
    // and the text on stderr there.
    EXPECT_EXIT(poolminer_main(static_cast<int>(words.size()), argv.data()), testing::ExitedWithCode(1),
                "Try `poolminer --help' for more information.");
  }
  std::string name = "poolminer", help = "--help";
  char* argv[] = {name.data(), help.data(), nullptr};
  EXPECT_EXIT(poolminer_main(2, argv), testing::ExitedWithCode(0), "");
}

}  // namespace
