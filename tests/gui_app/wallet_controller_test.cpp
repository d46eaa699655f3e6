#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "app/data_folder.h"
#include "app/wallet_controller.h"
#include "dravenholt_core/account_address.h"
#include "test_support.h"
#include "wallet/account.h"
#include "wallet/fake_node.h"

namespace {

using gui_tests::manual_main_queue;

// The windows as the controller left them; every call must come on the test's main queue.
struct recording_view : gui::i_wallet_view {
  long tag = -1;
  std::string title, address, total, unlocked;
  bool enabled = true, wallet_open = false, sent = false;
  int reloads = 0;
  std::vector<std::pair<std::string, std::string>> alerts;

  void show_state(long t) override { tag = t; }
  void show_title(const std::string& t) override { title = t; }
  void show_button_enabled(bool e) override { enabled = e; }
  void show_address(const std::string& t) override { address = t; }
  void show_balances(const std::string& t, const std::string& u) override {
    total = t;
    unlocked = u;
  }
  void show_rows() override { ++reloads; }
  void show_wallet_open() override { wallet_open = true; }
  void show_transfer_sent() override { sent = true; }
  void show_alert(const std::string& m, const std::string& t) override { alerts.emplace_back(m, t); }
};

// A loopback port where nothing listens.
std::string closed_node() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(s);
  return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

struct controller_fixture : ::testing::Test {
  void SetUp() override { make(node.address()); }
  void make(const std::string& node_address) {
    controller.reset();
    queue.drop_pending();
    controller = std::make_unique<gui::wallet_controller>(view, dir.path(), node_address);
    controller->set_face(gui::launch_face(false));
  }
  // Runs the main queue until the predicate holds.
  template <typename Pred>
  bool main_until(Pred pred) {
    return gui_tests::eventually([&] {
      queue.run_pending();
      return pred();
    });
  }
  void generate() {
    controller->press("pw");
    ASSERT_EQ(gui::wallet_opened, controller->state());
    ASSERT_TRUE(main_until([&] { return view.tag == gui::wallet_node_up; }));
  }
  void fund(const std::vector<uint64_t>& amounts) {
    dravenholt::account_public_address to{};
    ASSERT_TRUE(dravenholt::get_account_address_from_str(to, view.address));
    node.add_block(wallet_tests::make_payment(to, amounts, node.height()));
    for (int i = 0; i < 10; ++i) node.add_empty_block();
  }
  void refresh() {
    controller->press("");
    EXPECT_EQ(gui::wallet_refreshing, view.tag);
    EXPECT_FALSE(view.enabled);
    ASSERT_TRUE(main_until([&] { return !controller->refresh_running() && view.tag == gui::wallet_node_up; }));
    queue.run_pending();
  }

  manual_main_queue queue;
  wallet_tests::fake_node node;
  gui_tests::temp_dir dir;
  recording_view view;
  std::unique_ptr<gui::wallet_controller> controller;
};

TEST_F(controller_fixture, generate_needs_a_password_then_opens_the_wallet_and_the_poller_offers_refresh) {
  EXPECT_EQ(gui::wallet_press::generate, controller->press(""));
  ASSERT_EQ(1u, view.alerts.size());
  EXPECT_EQ("No password", view.alerts[0].first);
  EXPECT_EQ("Please enter (and remember) the password to use for this wallet.", view.alerts[0].second);
  EXPECT_EQ(gui::wallet_no_keys, controller->state());

  generate();
  EXPECT_TRUE(gui::file_exists(dir.file("wallet.keys")));
  EXPECT_TRUE(view.wallet_open);
  EXPECT_EQ(gui::refresh_title, view.title);
  dravenholt::account_public_address parsed{};
  EXPECT_TRUE(dravenholt::get_account_address_from_str(parsed, view.address)) << view.address;
  EXPECT_EQ("0.000000000000 DVH", view.total);
  EXPECT_EQ("0.000000000000 DVH", view.unlocked);
  EXPECT_EQ(1u, view.alerts.size());
}

TEST_F(controller_fixture, a_failed_generate_or_open_keeps_the_state_and_says_why) {
  // A folder in the way of the wallet file.
  boost::filesystem::create_directory(dir.file("wallet.keys"));
  controller->press("pw");
  EXPECT_EQ(gui::wallet_no_keys, controller->state());
  ASSERT_EQ(1u, view.alerts.size());
  EXPECT_EQ(std::make_pair(std::string("Error"), std::string("Could not create wallet")), view.alerts[0]);
  boost::filesystem::remove(dir.file("wallet.keys"));

  generate();
  const std::string address = view.address;
  make(node.address());
  controller->set_face(gui::launch_face(true));
  controller->press("wrong");
  EXPECT_EQ(gui::wallet_closed, controller->state());
  EXPECT_EQ(gui::address_prompt, view.address);
  ASSERT_EQ(2u, view.alerts.size());
  EXPECT_EQ("Could not open wallet (maybe the password is incorrect)", view.alerts[1].second);
  controller->press("pw");
  EXPECT_EQ(address, view.address);
  EXPECT_TRUE(main_until([&] { return view.tag == gui::wallet_node_up; }));
}

TEST_F(controller_fixture, with_the_node_down_the_poller_offers_start_daemon) {
  make(closed_node());
  controller->press("pw");
  ASSERT_TRUE(main_until([&] { return view.tag == gui::wallet_node_down; }));
  EXPECT_EQ(gui::start_daemon_title, view.title);
  EXPECT_EQ(gui::wallet_press::start_node, controller->press("pw"));
  EXPECT_EQ(gui::wallet_node_down, controller->state());
}

TEST_F(controller_fixture, refresh_runs_in_the_background_and_ends_with_balances_and_rows) {
  generate();
  fund({1500000000000, 2250000000000});
  refresh();
  EXPECT_TRUE(view.enabled);
  EXPECT_EQ("3.750000000000 DVH", view.total);
  EXPECT_EQ("3.750000000000 DVH", view.unlocked);
  auto rows = controller->rows();
  ASSERT_EQ(2u, rows->size());
  EXPECT_EQ("1.500000000000", (*rows)[0].amount);
  EXPECT_EQ("received", (*rows)[0].type);
  EXPECT_EQ(64u, (*rows)[0].transaction_id.size() - 2) << (*rows)[0].transaction_id;
  // Unlock time 0: no lock, no date.
  EXPECT_EQ("", (*rows)[0].timestamp);
  // The button showed the block heights; the refresh kept the last one as its title.
  EXPECT_EQ(std::to_string(node.height() - 1), view.title);

  controller->set_merge(true);
  rows = controller->rows();
  ASSERT_EQ(1u, rows->size());
  EXPECT_EQ("3.750000000000", (*rows)[0].amount);
  controller->set_merge(false);
  EXPECT_EQ(2u, controller->rows()->size());

  // Pressing during a refresh does nothing.
  controller->set_face({gui::wallet_refreshing, "7"});
  EXPECT_EQ(gui::wallet_press::nothing, controller->press(""));
  EXPECT_FALSE(controller->refresh_running());
}

TEST_F(controller_fixture, a_failed_refresh_shows_the_error_and_offers_refresh_again) {
  generate();
  node.set_hook([](const std::string& path, const std::string&, std::string& reply) {
    if (path != "/getblocks.bin") return false;
    reply.clear();
    return true;
  });
  refresh();
  ASSERT_EQ(1u, view.alerts.size());
  EXPECT_EQ("Could not refresh", view.alerts[0].first);
  EXPECT_FALSE(view.alerts[0].second.empty());
  EXPECT_TRUE(view.enabled);
  EXPECT_EQ(gui::wallet_node_up, controller->state());
}

// The node stops answering while a refresh runs: the poller turns the button into "Start Daemon".
// The refresh's end must still show its error or its balances and offer Refresh again. The
// payment comes in the first batch, before the poll answer, so only the end can show it.
struct poll_during_refresh : controller_fixture {
  // Starts a refresh and holds it in its second batch until release.
  void hold(bool refresh_fails) {
    generate();
    fund({2000000000000});
    node.set_hook([this, refresh_fails](const std::string& path, const std::string&, std::string& reply) {
      if (path != "/getblocks.bin" || ++batches < 2) return false;
      if (!release) {
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (!refresh_fails) return false;
      reply.clear();
      return true;
    });
    controller->press("");
    ASSERT_EQ(gui::wallet_refreshing, view.tag);
    ASSERT_TRUE(gui_tests::eventually([&] { return held.load(); }));
    queue.run_pending();
  }
  // The poller's update on the main queue, as it arrives when the node answers or not.
  void poll(bool node_answers) {
    const auto face = gui::poll_face(controller->state(), node_answers);
    ASSERT_TRUE(face.has_value());
    controller->set_face(*face);
  }
  void finish() {
    release = true;
    ASSERT_TRUE(main_until([&] { return !controller->refresh_running(); }));
    queue.run_pending();
    node.set_hook(nullptr);
    EXPECT_TRUE(view.enabled);
    EXPECT_EQ(gui::wallet_node_up, view.tag);
    EXPECT_EQ(gui::wallet_node_up, controller->state());
  }
  void run(bool refresh_fails) {
    ASSERT_NO_FATAL_FAILURE(hold(refresh_fails));
    ASSERT_NO_FATAL_FAILURE(poll(false));
    ASSERT_EQ(gui::wallet_node_down, view.tag);
    finish();
  }
  // A test that stopped early lets the held refresh go; the hook is gone before the flags.
  void TearDown() override {
    release = true;
    node.set_hook(nullptr);
  }

  std::atomic<int> batches{0};
  std::atomic<bool> held{false}, release{false};
};

TEST_F(poll_during_refresh, a_failed_refresh_still_shows_its_error) {
  run(true);
  ASSERT_EQ(1u, view.alerts.size());
  EXPECT_EQ("Could not refresh", view.alerts[0].first);
  EXPECT_EQ("0.000000000000 DVH", view.total);
}

TEST_F(poll_during_refresh, a_successful_refresh_still_shows_its_balances) {
  run(false);
  EXPECT_TRUE(view.alerts.empty());
  EXPECT_EQ("2.000000000000 DVH", view.total);
  EXPECT_EQ("2.000000000000 DVH", view.unlocked);
  EXPECT_EQ(1u, controller->rows()->size());
}

// The node goes away and comes back while the refresh runs: the poller offers "Refresh" again,
// and a press then starts no second refresh beside the running one.
TEST_F(poll_during_refresh, a_press_on_the_refresh_the_poller_brought_back_starts_no_second_refresh) {
  ASSERT_NO_FATAL_FAILURE(hold(false));
  ASSERT_NO_FATAL_FAILURE(poll(false));
  ASSERT_NO_FATAL_FAILURE(poll(true));
  ASSERT_EQ(gui::wallet_node_up, view.tag);
  ASSERT_EQ(gui::refresh_title, view.title);
  EXPECT_EQ(gui::wallet_press::refresh, controller->press(""));
  EXPECT_EQ(gui::wallet_node_up, controller->state()) << "a second refresh started";
  EXPECT_EQ(gui::wallet_node_up, view.tag);
  finish();
  EXPECT_EQ("2.000000000000 DVH", view.total);
}

TEST_F(controller_fixture, during_a_refresh_outputs_update_the_balances_once_per_thousand_blocks) {
  generate();
  queue.run_pending();
  const int reloads = view.reloads;
  // Outside a refresh every output updates at once.
  controller->on_money();
  queue.run_pending();
  EXPECT_EQ(reloads + 1, view.reloads);

  controller->set_face({gui::wallet_refreshing, "1"});
  for (int i = 0; i < 999; ++i) controller->on_new_block(static_cast<uint64_t>(i));
  controller->on_money();
  queue.run_pending();
  EXPECT_EQ(reloads + 1, view.reloads);
  EXPECT_EQ("998", view.title);
  controller->on_new_block(999);
  controller->on_money();
  queue.run_pending();
  EXPECT_EQ(reloads + 2, view.reloads);
  // Due once only.
  controller->on_money();
  queue.run_pending();
  EXPECT_EQ(reloads + 2, view.reloads);
}

TEST_F(controller_fixture, send_shows_the_front_ends_error_or_resets_the_amount_and_updates) {
  generate();
  fund({5000000000000});
  refresh();
  const std::string error = controller->send({"0"});
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(view.alerts.empty());  // posted, shown after the action returned
  queue.run_pending();
  ASSERT_EQ(1u, view.alerts.size());
  EXPECT_EQ(std::make_pair(std::string("Could not initiate transfer"), error), view.alerts[0]);
  EXPECT_FALSE(view.sent);

  dravenholt::account_base other;
  other.generate();
  EXPECT_EQ("", controller->send({"0", other.get_public_address_str(), "1"}));
  EXPECT_TRUE(view.sent);
  EXPECT_EQ(1u, node.sent_txs().size());
  queue.run_pending();
  EXPECT_NE("5.000000000000 DVH", view.unlocked);
  ASSERT_EQ(1u, controller->rows()->size());
  EXPECT_EQ("spent", (*controller->rows())[0].type);
}

TEST_F(controller_fixture, an_import_closes_the_wallet_and_returns_to_open_wallet) {
  generate();
  fund({2000000000000});
  refresh();
  // The wallet's own keys, exported and brought back over themselves.
  const std::string saved = dir.file("saved.keys");
  gui_tests::write_file(saved, gui_tests::read_file(dir.file("wallet.keys")));
  EXPECT_EQ(gui::import_result::failed, controller->import_keys_file(dir.file("missing.keys"), true));
  queue.run_pending();
  // The wallet was closed: its keys are still there, so the button offers to open it.
  EXPECT_EQ(gui::wallet_closed, controller->state());
  EXPECT_TRUE(gui::file_exists(dir.file("wallet")));
  controller->set_face({gui::wallet_node_up, gui::refresh_title});
  EXPECT_EQ(gui::import_result::done, controller->import_keys_file(saved, true));
  queue.run_pending();
  EXPECT_FALSE(gui::file_exists(dir.file("wallet")));
  EXPECT_EQ(gui::wallet_closed, controller->state());
  EXPECT_EQ(gui::open_title, view.title);
  EXPECT_EQ(gui::address_prompt, view.address);
  EXPECT_EQ("0.000000000000 DVH", view.total);
  EXPECT_EQ("0.000000000000 DVH", view.unlocked);
  // The poller leaves a closed wallet's button alone, and the same wrapper opens again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  queue.run_pending();
  EXPECT_EQ(gui::wallet_closed, controller->state());
  controller->press("pw");
  EXPECT_EQ(gui::wallet_opened, controller->state());
  queue.run_pending();
  // The cache went with the import: the balance comes back with the next refresh.
  EXPECT_EQ("0.000000000000 DVH", view.total);
  ASSERT_TRUE(main_until([&] { return view.tag == gui::wallet_node_up; }));
  refresh();
  EXPECT_EQ("2.000000000000 DVH", view.total);
  EXPECT_TRUE(controller->save_at_exit());
  EXPECT_TRUE(gui::file_exists(dir.file("wallet")));
}

// An import made while a refresh runs closes the wallet; the refresh's end must not bring back
// the open wallet's button or balances.
TEST_F(controller_fixture, an_import_during_a_refresh_keeps_the_closed_wallets_button) {
  generate();
  fund({2000000000000});
  const std::string saved = dir.file("saved.keys");
  gui_tests::write_file(saved, gui_tests::read_file(dir.file("wallet.keys")));
  std::atomic<bool> slow{true};
  node.set_hook([&](const std::string& path, const std::string&, std::string&) {
    if (path == "/getblocks.bin" && slow) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return false;
  });
  controller->press("");
  ASSERT_TRUE(controller->refresh_running());
  EXPECT_EQ(gui::import_result::done, controller->import_keys_file(saved, true));
  slow = false;
  ASSERT_TRUE(main_until([&] { return !controller->refresh_running(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  queue.run_pending();
  EXPECT_EQ(gui::wallet_closed, controller->state());
  EXPECT_EQ(gui::wallet_closed, view.tag);
  EXPECT_EQ(gui::open_title, view.title);
  EXPECT_TRUE(view.enabled);
  EXPECT_EQ("0.000000000000 DVH", view.total);
  EXPECT_EQ(gui::address_prompt, view.address);
  EXPECT_TRUE(controller->rows()->empty());
  // The refresh's store came before the import, which removed the old wallet's cache.
  EXPECT_FALSE(gui::file_exists(dir.file("wallet")));
  controller->press("pw");
  EXPECT_EQ(gui::wallet_opened, controller->state());
}

TEST_F(controller_fixture, an_import_into_an_empty_folder_offers_open_and_a_failed_one_keeps_generate) {
  EXPECT_EQ(gui::import_result::failed, controller->import_keys_file(dir.file("missing.keys"), false));
  queue.run_pending();
  EXPECT_EQ(gui::wallet_no_keys, controller->state());
  gui_tests::write_file(dir.file("other.keys"), "keys");
  EXPECT_EQ(gui::import_result::done, controller->import_keys_file(dir.file("other.keys"), false));
  queue.run_pending();
  EXPECT_EQ(gui::wallet_closed, controller->state());
  EXPECT_EQ(gui::open_title, view.title);
  EXPECT_EQ("keys", gui_tests::read_file(dir.file("wallet.keys")));
}

// At exit the open wallet is stored; true only when it was.
TEST_F(controller_fixture, save_at_exit_stores_the_open_wallet_and_says_when_it_could_not) {
  EXPECT_TRUE(controller->save_at_exit());
  EXPECT_FALSE(gui::file_exists(dir.file("wallet")));
  generate();
  fund({2000000000000});
  refresh();
  boost::filesystem::remove(dir.file("wallet"));
  EXPECT_TRUE(controller->save_at_exit());
  EXPECT_FALSE(gui_tests::read_file(dir.file("wallet")).empty());
  // A folder in the way of the cache file.
  boost::filesystem::remove(dir.file("wallet"));
  boost::filesystem::create_directory(dir.file("wallet"));
  EXPECT_FALSE(controller->save_at_exit());
}

TEST(local_date_text, is_the_local_time_of_the_seconds) {
  const std::time_t t = 86400 * 365;
  std::tm local{};
  ::localtime_r(&t, &local);
  char expected[64];
  std::strftime(expected, sizeof expected, "%x %H:%M", &local);
  EXPECT_EQ(expected, gui::local_date_text(static_cast<double>(t)));
}

// Sets the time zone for its lifetime and puts the one before back.
class time_zone_scope {
public:
  explicit time_zone_scope(const char* zone) {
    const char* before = std::getenv("TZ");
    m_had = before != nullptr;
    if (m_had) m_before = before;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~time_zone_scope() {
    if (m_had)
      ::setenv("TZ", m_before.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  time_zone_scope(const time_zone_scope&) = delete;
  time_zone_scope& operator=(const time_zone_scope&) = delete;

private:
  bool m_had = false;
  std::string m_before;
};

// On a machine that runs in UTC only another zone tells local time from UTC. The expected text
// is built from the zone's offset by hand, not by the library call under test.
TEST(local_date_text, follows_the_time_zone_not_utc) {
  struct zone_case {
    const char* zone;
    int year, month, day, hour, minute;  // the local time of 1971-01-01 00:00 UTC
  };
  const zone_case cases[] = {
      {"UTC0", 71, 0, 1, 0, 0},
      {"XST-9", 71, 0, 1, 9, 0},
      {"YST+5", 70, 11, 31, 19, 0},
      {"ZST-5:30", 71, 0, 1, 5, 30},
  };
  const std::time_t t = 86400 * 365;
  for (const zone_case& row : cases) {
    SCOPED_TRACE(row.zone);
    time_zone_scope zone(row.zone);
    std::tm local{};
    local.tm_year = row.year;
    local.tm_mon = row.month;
    local.tm_mday = row.day;
    local.tm_hour = row.hour;
    local.tm_min = row.minute;
    char expected[64];
    std::strftime(expected, sizeof expected, "%x %H:%M", &local);
    EXPECT_EQ(expected, gui::local_date_text(static_cast<double>(t)));
  }
}

}  // namespace
