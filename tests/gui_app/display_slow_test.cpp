// The application under a virtual X display: launch states from the UI dump, standard error
// in the miner window, the miner button without a wallet, a wallet generated and refreshed
// against a loopback node, the miner child logging in to a loopback pool, key export and import
// through their panels, and a screenshot of each window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>

#include "app/launcher.h"
#include "app/network_params.h"
#include "dravenholt_core/account_address.h"
#include "poolminer/fake_pool.h"
#include "test_support.h"
#include "wallet/fake_node.h"

namespace {

using gui_tests::eventually;
using gui_tests::exists;
using gui_tests::read_file;

#ifndef KESTRELVANE_BUNDLE
#define KESTRELVANE_BUNDLE ""
#endif
#ifndef KESTRELVANE_LSAN_SUPPRESSIONS
#define KESTRELVANE_LSAN_SUPPRESSIONS ""
#endif
#ifndef KESTRELVANE_VERSION
#define KESTRELVANE_VERSION ""
#endif

// A child process with its own environment additions, killed at the end.
class process {
public:
  process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::string& log = "", const std::string& cwd = "") {
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      if (!log.empty()) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~process() { stop(); }
  pid_t pid() const { return m_pid; }
  bool exited() {
    if (m_pid <= 0) return true;
    int status;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = 0;
      return true;
    }
    return false;
  }
  void stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    if (!eventually([&] { return exited(); }, std::chrono::seconds(5))) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
      m_pid = 0;
    }
  }

private:
  pid_t m_pid = -1;
};

// Xvfb on a display number it picks itself, and twm on it.
class virtual_display {
public:
  virtual_display() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    m_xvfb_pid = ::fork();
    if (m_xvfb_pid == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    m_display = ":" + number;
    m_wm = std::make_unique<process>(std::vector<std::string>{"twm"}, std::map<std::string, std::string>{{"DISPLAY", m_display}},
                                     "/dev/null");
  }
  ~virtual_display() {
    m_wm.reset();
    if (m_xvfb_pid > 0) {
      ::kill(m_xvfb_pid, SIGTERM);
      ::waitpid(m_xvfb_pid, nullptr, 0);
    }
  }
  const std::string& name() const { return m_display; }

private:
  pid_t m_xvfb_pid = -1;
  std::string m_display;
  std::unique_ptr<process> m_wm;
};

// The running application, driven through its test hook folder.
class application {
public:
  application(const virtual_display& display, const std::string& data_dir, const std::string& work_dir,
              const std::string& pool = "127.0.0.1:3999", const std::string& node = "")
      : m_hook(work_dir + "/hook") {
    boost::filesystem::create_directories(m_hook);
    boost::filesystem::create_directories(work_dir + "/home");
    // GNUstep finds the user's folders from the account, not from HOME: a configuration file
    // of the test's own keeps its defaults and Library in the test's folder.
    const std::string gnustep_conf = work_dir + "/GNUstep.conf";
    std::string conf;
    std::istringstream system_conf(read_file("/etc/GNUstep/GNUstep.conf"));
    for (std::string line; std::getline(system_conf, line);)
      if (line.rfind("GNUSTEP_USER", 0) != 0) conf += line + "\n";
    conf += "GNUSTEP_USER_DIR=" + work_dir + "/home/GNUstep\n";
    conf += "GNUSTEP_USER_DIR_LIBRARY=" + user_library(work_dir) + "\n";
    conf += "GNUSTEP_USER_DEFAULTS_DIR=" + work_dir + "/home/GNUstep/Defaults\n";
    conf += "GNUSTEP_USER_CONFIG_FILE=" + work_dir + "/no-user-GNUstep.conf\n";
    gui_tests::write_file(gnustep_conf, conf);
    m_log = work_dir + "/app.log";
    m_sanitizer_log = work_dir + "/sanitizer";
    // Under the sanitizers the application's reports go to files (its standard error is the
    // miner window), and leaks of the GNUstep libraries themselves are not ours to report.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const char* ubsan = std::getenv("UBSAN_OPTIONS");
    m_app = std::make_unique<process>(
        std::vector<std::string>{std::string(KESTRELVANE_BUNDLE) + "/Kestrelvane"},
        std::map<std::string, std::string>{{"DISPLAY", display.name()},
                                           {"HOME", work_dir + "/home"},
                                           {"GNUSTEP_CONFIG_FILE", gnustep_conf},
                                           {"KESTRELVANE_DATA_DIR", data_dir},
                                           {"KESTRELVANE_TEST_HOOK", m_hook},
                                           {"KESTRELVANE_POOL", pool},
                                           {"KESTRELVANE_DAEMON", node},
                                           {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":fast_unwind_on_malloc=0:log_path=" + m_sanitizer_log},
                                           {"UBSAN_OPTIONS", std::string(ubsan ? ubsan : "") + ":log_path=" + m_sanitizer_log},
                                           {"LSAN_OPTIONS", std::string("print_suppressions=0:suppressions=") + KESTRELVANE_LSAN_SUPPRESSIONS}},
        m_log, work_dir);  // a small working folder, which the panels list first
  }

  // Asks the application to quit and waits for it; then no sanitizer report may exist.
  void quit() {
    command("quit");
    if (!eventually([&] { return m_app->exited(); }, std::chrono::seconds(15))) {
      ADD_FAILURE() << "the application did not quit";
      m_app->stop();
    }
    for (const auto& e : boost::filesystem::directory_iterator(boost::filesystem::path(m_sanitizer_log).parent_path()))
      if (e.path().filename().string().rfind("sanitizer", 0) == 0) ADD_FAILURE() << read_file(e.path().string());
  }

  // The user's Library folder of an application started in the work folder.
  static std::string user_library(const std::string& work_dir) { return work_dir + "/home/GNUstep/Library"; }

  // Hands the command over and waits until the application has taken it.
  bool command(const std::string& line) {
    const std::string file = m_hook + "/command";
    gui_tests::write_file(file + ".tmp", line + "\n");
    ::rename((file + ".tmp").c_str(), file.c_str());
    return eventually([&] { return !exists(file) || m_app->exited(); }) && !m_app->exited();
  }

  // A fresh dump of the windows' state.
  std::string dump() {
    const std::string file = m_hook + "/ui-" + std::to_string(++m_dumps) + ".json";
    if (!command("dump " + file)) return "";
    eventually([&] { return exists(file); }, std::chrono::seconds(5));
    return read_file(file);
  }

  // Waits until a dump holds the pattern; that dump, or "" when none did in time.
  std::string dump_until(const std::string& pattern, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::string last;
    const std::regex re(pattern);
    return eventually([&] { return std::regex_search(last = dump(), re); }, limit) ? last : "";
  }

  // Generates a wallet with the password from the first launch state and waits until the
  // poller has found the node; the dump at that point ("" when it never came).
  std::string generate_wallet(const std::string& password) {
    if (dump_until("\"text\":\"Generate Wallet\"").empty()) return "";
    if (!command("set passwordTextField " + password) || !command("press walletActionButton")) return "";
    const std::string opened = dump_until("\"text\":\"Refresh\",\"tag\":4", std::chrono::seconds(60));
    return opened.find("\"text\":\"Refresh\",\"tag\":4") == std::string::npos ? "" : opened;
  }

  std::string log() const { return read_file(m_log); }
  process& proc() { return *m_app; }

private:
  std::string m_hook;
  std::string m_log;
  std::string m_sanitizer_log;
  std::unique_ptr<process> m_app;
  int m_dumps = 0;
};

// The control's JSON object in a dump.
std::string control(const std::string& dump, const std::string& name) {
  const size_t at = dump.find("{\"name\":\"" + name + "\"");
  if (at == std::string::npos) return "";
  return dump.substr(at, dump.find('}', at) - at + 1);
}

std::string text_of(const std::string& control_json) {
  std::smatch m;
  static const std::regex re("\"text\":\"([^\"]*)\"");
  return std::regex_search(control_json, m, re) ? m[1].str() : "";
}

std::string window_title(const std::string& dump, const std::string& name) {
  std::smatch m;
  const std::regex re("\\{\"name\":\"" + name + "\",\"title\":\"([^\"]*)\"");
  return std::regex_search(dump, m, re) ? m[1].str() : "";
}

struct kestrelvane_display_slow : ::testing::Test {
  void SetUp() override {
    if (!gui::found_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    if (std::string(KESTRELVANE_BUNDLE).empty()) GTEST_SKIP() << "the application was not built (GNUstep missing)";
    display = std::make_unique<virtual_display>();
    ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
    boost::filesystem::create_directories(screenshot_dir);
  }

  void screenshot(const std::string& title, const std::string& file) {
    const std::string path = screenshot_dir + "/" + file;
    process shot({"import", "-display", display->name(), "-window", title, path}, {}, "/dev/null");
    eventually([&] { return shot.exited(); }, std::chrono::seconds(20));
    EXPECT_TRUE(exists(path)) << "no screenshot of " << title;
  }

  const std::string screenshot_dir = "gui_screenshots";
  std::unique_ptr<virtual_display> display;
  gui_tests::temp_dir dir;
};

TEST_F(kestrelvane_display_slow, first_launch_makes_the_data_folder_and_offers_generate) {
  const std::string data = dir.file("no folder yet/Kestrelvane");
  application app(*display, data, dir.path());
  const std::string state = app.dump_until("\"name\":\"window\",\"title\":\"Dravenholt Wallet V[^\"]*\",\"visible\":true");
  ASSERT_FALSE(state.empty()) << app.log();
  // The miner window comes first, the wallet window on top of it.
  EXPECT_NE(app.dump_until("\"name\":\"window\",\"title\":\"[^\"]*\",\"visible\":true,\"key\":true")
                .find("\"name\":\"window\",\"title\":\"Dravenholt Wallet V" KESTRELVANE_VERSION "\",\"visible\":true,\"key\":true"),
            std::string::npos);
  EXPECT_TRUE(boost::filesystem::is_directory(data));

  EXPECT_EQ(window_title(state, "window"), "Dravenholt Wallet V" KESTRELVANE_VERSION);
  EXPECT_EQ(window_title(state, "minerWindow"), "Dravenholt Miner - 127.0.0.1");
  EXPECT_EQ(state.find("(null)"), std::string::npos);

  const std::pair<const char*, const char*> expected[] = {
      {"walletActionButton", "\"text\":\"Generate Wallet\",\"tag\":0,\"enabled\":true"},
      {"addressTextField", "\"text\":\"Enter your password, then press Open Wallet\""},
      {"balanceTextField", "\"text\":\"0.000000000000 DVH\""},
      {"unlockedBalanceTextField", "\"text\":\"0.000000000000 DVH\""},
      {"transferWalletTotalAmount", "\"text\":\"0.000000000000 DVH\""},
      {"transferAmount", "\"text\":\"0.000000000000\""},
      {"exportKeysButton", "\"hidden\":true"},
      {"transferSendButton", "\"enabled\":false"},
      {"transferDonateButton", "\"enabled\":false"},
      {"aggregateTransaction", "\"tag\":0"},
      {"transactionTable", "\"tag\":0,\"enabled\":true,\"hidden\":false,\"items\":[\"amount\",\"type\",\"timestamp\",\"transactionid\"]"},
      {"startButton", "\"text\":\"Start Mining\",\"tag\":0,\"enabled\":true"},
      {"segmentThreads", "\"tag\":0,\"enabled\":true"},
  };
  for (const auto& [name, part] : expected) EXPECT_NE(control(state, name).find(part), std::string::npos) << name << ": " << control(state, name);
  EXPECT_NE(state.find("\"name\":\"minerWindow\",\"title\":\"Dravenholt Miner - 127.0.0.1\",\"visible\":true"), std::string::npos);

  screenshot("Dravenholt Wallet V" KESTRELVANE_VERSION, "wallet-window.png");
  screenshot("Dravenholt Miner - 127.0.0.1", "miner-window.png");

  // A line on standard error, split character included, reaches the miner window.
  ASSERT_TRUE(app.command("stderr probe line \xC3\xA9\xE2\x82\xAC end"));
  const std::string with_line = app.dump_until("probe line \xC3\xA9\xE2\x82\xAC end");
  EXPECT_NE(control(with_line, "outputTextView").find("probe line \xC3\xA9\xE2\x82\xAC end"), std::string::npos)
      << control(with_line, "outputTextView");

  // Without a wallet the miner button only explains.
  ASSERT_TRUE(app.command("press startButton"));
  const std::string alert = app.dump_until("\"name\":\"alert\",\"title\":\"No Address\"");
  EXPECT_NE(alert.find("Please Open or Generate your wallet first."), std::string::npos) << alert;
  EXPECT_NE(control(alert, "startButton").find("\"tag\":0"), std::string::npos);

  // Posts to the main thread still run while the sheet is up.
  ASSERT_TRUE(app.command("stderr under the sheet"));
  const std::string under = app.dump_until("under the sheet");
  EXPECT_NE(control(under, "outputTextView").find("under the sheet"), std::string::npos) << app.log();
  EXPECT_NE(under.find("\"name\":\"alert\""), std::string::npos);
  app.quit();
}

TEST_F(kestrelvane_display_slow, closing_both_windows_keeps_the_application_and_the_menu_brings_them_back) {
  application app(*display, "", dir.path());  // the default data folder
  ASSERT_FALSE(app.dump_until("\"name\":\"window\",\"title\":\"[^\"]*\",\"visible\":true").empty()) << app.log();
  ASSERT_TRUE(app.command("close window"));
  ASSERT_TRUE(app.command("close minerWindow"));
  const std::string closed = app.dump_until("\"name\":\"minerWindow\",\"title\":\"[^\"]*\",\"visible\":false");
  EXPECT_NE(closed.find("\"name\":\"window\",\"title\":\"Dravenholt Wallet V" KESTRELVANE_VERSION "\",\"visible\":false"),
            std::string::npos) << closed;
  EXPECT_FALSE(app.proc().exited());
  EXPECT_TRUE(boost::filesystem::is_directory(application::user_library(dir.path()) + "/ApplicationSupport/Kestrelvane"));
  ASSERT_TRUE(app.command("show window"));
  ASSERT_TRUE(app.command("show minerWindow"));
  const std::string back = app.dump_until("\"name\":\"minerWindow\",\"title\":\"[^\"]*\",\"visible\":true");
  EXPECT_NE(back.find("\"name\":\"window\",\"title\":\"Dravenholt Wallet V" KESTRELVANE_VERSION "\",\"visible\":true"),
            std::string::npos) << back;
  app.quit();
}

TEST_F(kestrelvane_display_slow, launch_with_a_keys_file_offers_open) {
  const std::string data = dir.file("data");
  boost::filesystem::create_directories(data);
  gui_tests::write_file(data + "/wallet.keys", "keys");  // no cache file "wallet"
  application app(*display, data, dir.path());
  const std::string state = app.dump_until("\"text\":\"Open Wallet\"");
  EXPECT_NE(control(state, "walletActionButton").find("\"text\":\"Open Wallet\",\"tag\":1"), std::string::npos)
      << control(state, "walletActionButton") << app.log();
  EXPECT_FALSE(exists(data + "/wallet"));
  app.quit();
}

TEST_F(kestrelvane_display_slow, a_wallet_generated_against_a_loopback_node_shows_its_address_and_balances) {
  wallet_tests::fake_node node;
  const std::string data = dir.file("data");
  application app(*display, data, dir.path(), "127.0.0.1:3999", node.address());
  // The poller finds the node at once.
  const std::string opened = app.generate_wallet("secret words");
  ASSERT_NE(control(opened, "walletActionButton").find("\"text\":\"Refresh\",\"tag\":4,\"enabled\":true"), std::string::npos)
      << control(opened, "walletActionButton") << app.log();
  EXPECT_EQ("************", text_of(control(opened, "passwordTextField")));
  EXPECT_EQ(opened.find("secret"), std::string::npos);
  const std::string address = text_of(control(opened, "addressTextField"));
  dravenholt::account_public_address parsed{};
  ASSERT_TRUE(dravenholt::get_account_address_from_str(parsed, address)) << address;
  EXPECT_TRUE(exists(data + "/wallet.keys"));
  EXPECT_NE(control(opened, "exportKeysButton").find("\"hidden\":false"), std::string::npos);
  EXPECT_NE(control(opened, "transferSendButton").find("\"enabled\":true"), std::string::npos);
  EXPECT_NE(control(opened, "transferDonateButton").find("\"enabled\":true"), std::string::npos);

  node.add_block(wallet_tests::make_payment(parsed, {3000000000000, 20}, node.height()));
  for (int i = 0; i < 10; ++i) node.add_empty_block();
  ASSERT_TRUE(app.command("press walletActionButton"));
  const std::string refreshed = app.dump_until("\"text\":\"3.000000000020 DVH\"", std::chrono::seconds(60));
  EXPECT_EQ("3.000000000020 DVH", text_of(control(refreshed, "balanceTextField"))) << app.log();
  EXPECT_EQ("3.000000000020 DVH", text_of(control(refreshed, "unlockedBalanceTextField")));
  EXPECT_NE(control(refreshed, "transactionTable").find("\"tag\":2"), std::string::npos) << control(refreshed, "transactionTable");
  ASSERT_TRUE(app.command("press aggregateTransaction"));
  EXPECT_NE(control(app.dump_until("\"name\":\"transactionTable\",\"kind\":\"table\",\"text\":\"\",\"tag\":1"),
                    "transactionTable").find("\"tag\":1"), std::string::npos);
  ASSERT_FALSE(app.dump_until("\"text\":\"Refresh\",\"tag\":4,\"enabled\":true").empty());
  screenshot("Dravenholt Wallet V" KESTRELVANE_VERSION, "wallet-window-open.png");

  // Donate fills the form from the unlocked balance and sends nothing.
  ASSERT_TRUE(app.command("press transferDonateButton"));
  const std::string donation = app.dump_until("Please press Send to make the donation.");
  EXPECT_EQ("2.000000000000", text_of(control(donation, "transferAmount")));
  EXPECT_EQ(gui::donation_address, text_of(control(donation, "transferDestinationAddress")));
  EXPECT_EQ("2.005000000000 DVH", text_of(control(donation, "transferWalletTotalAmount")));
  EXPECT_TRUE(node.sent_txs().empty());

  // The wallet is stored when the application ends.
  boost::filesystem::remove(data + "/wallet");
  app.quit();
  EXPECT_TRUE(exists(data + "/wallet"));
}

// The miner child forked by the application logs in to the pool with the wallet's address, its
// output reaches the miner window, and the button stops it.
TEST_F(kestrelvane_display_slow, the_miner_child_logs_in_to_a_loopback_pool_with_the_wallet_address) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' runtimes are not safe in a child forked from a threaded process.
  GTEST_SKIP() << "the miner child is not started under the sanitizers";
#endif
  wallet_tests::fake_node node;
  poolminer_tests::fake_stratum_pool pool([](size_t, const std::string&) { return std::vector<std::string>{}; });
  const std::string data = dir.file("data");
  application app(*display, data, dir.path(), "127.0.0.1:" + std::to_string(pool.port()), node.address());
  EXPECT_EQ(window_title(app.dump_until("\"name\":\"minerWindow\""), "minerWindow"), "Dravenholt Miner - 127.0.0.1");
  const std::string opened = app.generate_wallet("pool words");
  const std::string address = text_of(control(opened, "addressTextField"));
  dravenholt::account_public_address parsed{};
  ASSERT_TRUE(dravenholt::get_account_address_from_str(parsed, address)) << address << app.log();

  ASSERT_TRUE(app.command("press startButton"));
  const std::string mining = app.dump_until("\"text\":\"Stop Mining\",\"tag\":1");
  EXPECT_NE(control(mining, "startButton").find("\"text\":\"Stop Mining\",\"tag\":1"), std::string::npos)
      << control(mining, "startButton");
  ASSERT_TRUE(poolminer_tests::wait_until([&] { return pool.count("\"login\"") > 0; }, std::chrono::seconds(30)))
      << app.log();
  EXPECT_EQ(pool.count(address), pool.count("\"login\""));
  // The child's standard error is the miner window's.
  const std::string logged = app.dump_until("127\\.0\\.0\\.1:" + std::to_string(pool.port()));
  EXPECT_NE(control(logged, "outputTextView").find("127.0.0.1:" + std::to_string(pool.port())), std::string::npos)
      << control(logged, "outputTextView");
  screenshot("Dravenholt Miner - 127.0.0.1", "miner-window-mining.png");

  ASSERT_TRUE(app.command("press startButton"));
  const std::string stopped = app.dump_until("\"text\":\"Start Mining\",\"tag\":0");
  EXPECT_NE(control(stopped, "startButton").find("\"text\":\"Start Mining\",\"tag\":0"), std::string::npos);
  // The killed child leaves the pool.
  EXPECT_TRUE(poolminer_tests::wait_until([&] { return !pool.connected(); }, std::chrono::seconds(20)));
  app.quit();
}

// Export through the save panel (cancelled, then confirmed), asking before it replaces a file;
// import through the open panel after the warning, keeping a backup of the present keys.
TEST_F(kestrelvane_display_slow, keys_are_exported_and_imported_through_the_panels) {
  wallet_tests::fake_node node;
  const std::string data = dir.file("data");
  application app(*display, data, dir.path(), "127.0.0.1:3999", node.address());
  ASSERT_FALSE(app.generate_wallet("key words").empty()) << app.log();
  const std::string keys = read_file(data + "/wallet.keys");
  ASSERT_FALSE(keys.empty());
  // A panel reads its folder and the files' icons first, which is slow under the sanitizers.
  const std::string any_panel = "\"name\":\"panel\",\"title\":\"[^\"]*\",\"visible\":true";
  const auto panel_time = std::chrono::seconds(60);

  const std::string exported = dir.file("saved here/exported.keys");
  boost::filesystem::create_directories(dir.file("saved here"));
  // A cancelled panel writes nothing.
  ASSERT_TRUE(app.command("press exportKeysButton"));
  ASSERT_FALSE(app.dump_until(any_panel, panel_time).empty()) << app.log();
  ASSERT_TRUE(app.command("cancel"));
  ASSERT_TRUE(eventually([&] { return app.dump().find("\"name\":\"panel\"") == std::string::npos; }));
  EXPECT_TRUE(boost::filesystem::is_empty(dir.file("saved here")));

  ASSERT_TRUE(app.command("press exportKeysButton"));
  ASSERT_FALSE(app.dump_until("\"name\":\"panel\",\"title\":\"Save keys\\.\\.\\.\",\"visible\":true", panel_time).empty()) << app.log();
  screenshot("Save keys...", "export-panel.png");
  ASSERT_TRUE(app.command("choose " + exported));
  ASSERT_TRUE(eventually([&] { return read_file(exported) == keys; })) << app.log();

  // Saving over that file asks first: "No" (the default) keeps it, "Yes" replaces it.
  gui_tests::write_file(exported, "older file");
  for (const char* answer : {"default", "alternate"}) {
    ASSERT_TRUE(app.command("press exportKeysButton"));
    ASSERT_FALSE(app.dump_until(any_panel, panel_time).empty());
    ASSERT_TRUE(app.command("choose " + exported));
    // The toolkit's panel asks on its own first.
    const std::string toolkit = app.dump_until("\"name\":\"modal\"", std::chrono::seconds(5));
    if (toolkit.find("\"name\":\"modal\"") != std::string::npos) {
      ASSERT_TRUE(app.command("answer default"));
    }
    const std::string asked = app.dump_until("\"name\":\"alert\",\"title\":\"Replace the file\\?\"");
    ASSERT_NE(asked.find("\"title\":\"Replace the file?\""), std::string::npos) << asked;
    ASSERT_TRUE(app.command(std::string("answer ") + answer));
    ASSERT_TRUE(eventually([&] { return app.dump().find("\"name\":\"alert\"") == std::string::npos; }));
    if (std::string(answer) == "default") {
      EXPECT_EQ(read_file(exported), "older file") << "kept after No";
    }
  }
  EXPECT_TRUE(eventually([&] { return read_file(exported) == keys; })) << "replaced after Yes";

  // Import over the open wallet: the warning, then the panel.
  const std::string other = dir.file("other.keys");
  gui_tests::write_file(other, "other wallet's keys");
  ASSERT_TRUE(app.command("press importKeysButton"));
  const std::string warned = app.dump_until("\"name\":\"alert\",\"title\":\"Are you sure\\?\"");
  ASSERT_NE(warned.find("Importing the new keys would erase the old wallet."), std::string::npos) << warned;
  ASSERT_TRUE(app.command("answer alternate"));
  ASSERT_FALSE(app.dump_until("\"name\":\"panel\",\"title\":\"Import keys\\.\\.\\.\",\"visible\":true", panel_time).empty()) << app.log();
  screenshot("Import keys...", "import-panel.png");
  ASSERT_TRUE(app.command("choose " + other));
  const std::string imported = app.dump_until("\"text\":\"Open Wallet\",\"tag\":1");
  EXPECT_NE(control(imported, "walletActionButton").find("\"text\":\"Open Wallet\",\"tag\":1"), std::string::npos)
      << control(imported, "walletActionButton") << app.log();
  EXPECT_EQ("Enter your password, then press Open Wallet", text_of(control(imported, "addressTextField")));
  EXPECT_EQ(read_file(data + "/wallet.keys"), "other wallet's keys") << control(imported, "outputTextView");
  EXPECT_FALSE(exists(data + "/wallet"));
  size_t backups = 0;
  for (const auto& e : boost::filesystem::directory_iterator(data))
    if (e.path().extension() == ".keys" && e.path().filename() != "wallet.keys") {
      ++backups;
      EXPECT_EQ(read_file(e.path().string()), keys);
    }
  EXPECT_EQ(backups, 1u);
  app.quit();
}

}  // namespace
