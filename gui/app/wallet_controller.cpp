/*
 * Turns button presses, poll answers and wallet events into calls on the wallet and updates of the
 * view. A successful generate or open goes through opened, which starts the poller; a refresh runs
 * as a task on the global queue. m_state holds the button's tag, which decides what a press, a
 * poll answer or a money event does. m_refresh_mutex guards m_refreshing, on which the destructor
 * and an import wait; m_rows_mutex guards the pointer to the finished table rows. The refresh task
 * reaches the view through post_main.
 */
#include "app/wallet_controller.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/data_folder.h"
#include "app/dispatch.h"
#include "app/number_text.h"
#include "app/transfer_form.h"
#include "wrapper/wallet_wrapper.h"

namespace gui {

std::string local_date_text(double seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // localtime_r fills the caller's own struct, so rows can be built on the refresh task and
  // elsewhere without sharing a static buffer.
  if (!::localtime_r(&t, &local)) return std::string();
  char text[64];
  const size_t n = std::strftime(text, sizeof text, "%x %H:%M", &local);
  return std::string(text, n);
}

std::string node_address_from_environment() {
  const char* value = std::getenv(node_address_variable);
  // An unset variable becomes an empty string, since a std::string must not be built from null.
  return value ? value : "";
}

wallet_controller::wallet_controller(i_wallet_view& view, const std::string& data_dir, const std::string& node_address)
    : m_view(view),
      m_data_dir(data_dir),
      m_rows(std::make_shared<const std::vector<table_row>>()),
      m_wallet(std::make_unique<WalletWrapper>(this, node_address)) {}

wallet_controller::~wallet_controller() {
  // The refresh task uses this object through its captured pointer, so destruction waits until the
  // task has cleared the flag.
  std::unique_lock<std::mutex> lock(m_refresh_mutex);
  m_refresh_ended.wait(lock, [this] { return !m_refreshing; });
}

std::string wallet_controller::wallet_path() const { return in_folder(m_data_dir, wallet_file_name); }

void wallet_controller::set_state(long tag) noexcept {
  m_state = tag;
  m_view.show_state(tag);
}

void wallet_controller::set_face(const button_face& face) noexcept {
  set_state(face.tag);
  m_view.show_title(face.title);
}

wallet_press wallet_controller::press(const std::string& password) noexcept {
  // Taken before anything changes the state, so the return value names the action that this press
  // asked for.
  const wallet_press action = press_action(m_state);
  try {
    switch (action) {
      case wallet_press::generate:
        if (password.empty()) {
          m_view.show_alert("No password", "Please enter (and remember) the password to use for this wallet.");
        } else if (!m_wallet->generate(wallet_path(), password)) {
          m_view.show_alert("Error", "Could not create wallet");
        } else {
          opened();
        }
        break;
      case wallet_press::open:
        if (!m_wallet->open(wallet_path(), password)) {
          m_view.show_address(address_prompt);
          m_view.show_alert("Error", "Could not open wallet (maybe the password is incorrect)");
        } else {
          opened();
        }
        break;
      case wallet_press::refresh:
        start_refresh();
        break;
      // The node is not started here; the caller learns of the request from the return value.
      case wallet_press::start_node:
      case wallet_press::nothing:
        break;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Wallet action failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Wallet action failed\n");
  }
  return action;
}

void wallet_controller::opened() noexcept {
  try {
    // A failure to read the address is ignored, and the rest of the opening still takes place.
    m_view.show_address(m_wallet->address());
  } catch (...) {
  }
  update_balances();
  m_view.show_wallet_open();
  // One poller serves every wallet opened later: it reads the state when its answer arrives.
  m_poller.start([this] { return m_wallet->isDaemonRunning(); }, [this](bool answers) { on_poll(answers); });
  set_state(wallet_opened);
}

void wallet_controller::on_poll(bool node_answers) noexcept {
  if (const auto face = poll_face(m_state, node_answers)) set_face(*face);
}

void wallet_controller::start_refresh() noexcept {
  {
    std::lock_guard<std::mutex> lock(m_refresh_mutex);
    if (m_refreshing) return;
    // Set before the task is posted, so a destructor or import that comes before the task has
    // begun already waits for it. A second call finds the flag set and returns.
    m_refreshing = true;
  }
  m_view.show_button_enabled(false);
  set_state(wallet_refreshing);
  post_global([this] { run_refresh(); });
}

void wallet_controller::run_refresh() noexcept {
  // Counting starts at 1, so the 1000th block of this refresh is the first to read 1000 and make
  // an update due.
  m_height = 1;
  m_should_update = false;
  std::string error;
  try {
    error = m_wallet->refresh();
    // A failed store is logged by the front end; the cache stays as it was stored last.
    if (error.empty()) m_wallet->save();
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "refresh failed";
  }
  post_main([this, error] {
    m_view.show_button_enabled(true);
    // A wallet closed meanwhile (for an import) keeps its closed face and empty balances. Any
    // other state (the poller's "Start Daemon" while the node was away) still gets the end.
    if (!wallet_is_open(m_state)) return;
    if (error.empty())
      update_balances();
    else
      m_view.show_alert("Could not refresh", error);
    set_state(wallet_node_up);
  });
  // The flag is cleared last, once the store is over and the closing view work is posted.
  // Notifying with the mutex held keeps a waiting destructor from returning, and destroying the
  // condition variable, before notify_all is done.
  std::lock_guard<std::mutex> lock(m_refresh_mutex);
  m_refreshing = false;
  m_refresh_ended.notify_all();
}

bool wallet_controller::refresh_running() const noexcept {
  std::lock_guard<std::mutex> lock(m_refresh_mutex);
  return m_refreshing;
}

void wallet_controller::update_balances() noexcept {
  try {
    const std::string total = m_wallet->balance();
    const std::string unlocked = m_wallet->unlockedBalance();
    std::vector<transfer_record> records;
    for (const WalletTransfer& t : m_wallet->transfers())
      records.push_back({t.amount, t.spent, t.transactionId, t.unlockTime});
    // The table is built in full before the lock is taken, so m_rows_mutex is held just for the
    // pointer swap. If reading the wallet throws, the previous rows stay in place.
    auto rows = std::make_shared<const std::vector<table_row>>(build_rows(records, m_merge, local_date_text));
    {
      std::lock_guard<std::mutex> lock(m_rows_mutex);
      m_rows = std::move(rows);
    }
    // Posted after the swap, so the view finds these rows or newer ones when it calls rows().
    post_main([this, total, unlocked] {
      m_view.show_balances(with_ticker(total), with_ticker(unlocked));
      m_view.show_rows();
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Could not read the wallet: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Could not read the wallet\n");
  }
}

void wallet_controller::set_merge(bool merge) noexcept {
  m_merge = merge;
  // Merging discards the single amounts, so the rows are built anew from the wallet's transfers.
  update_balances();
}

std::shared_ptr<const std::vector<table_row>> wallet_controller::rows() const noexcept {
  std::lock_guard<std::mutex> lock(m_rows_mutex);
  // The caller gets a share of the table and can go on reading it after a later update has
  // replaced m_rows.
  return m_rows;
}

// An empty result means that the transfer went out; otherwise the text is both posted as an alert
// and returned.
std::string wallet_controller::send(const std::vector<std::string>& words) noexcept {
  std::string error;
  try {
    // The front end stores the wallet once the transfer went out.
    error = m_wallet->transfer(words);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "transfer failed";
  }
  if (!error.empty()) {
    post_main([this, error] { m_view.show_alert("Could not initiate transfer", error); });
    return error;
  }
  m_view.show_transfer_sent();
  update_balances();
  return error;
}

void wallet_controller::close_for_import() noexcept {
  if (!wallet_is_open(m_state)) return;
  // A running refresh stores the cache when it ends; after the import that store would put the
  // old wallet's cache beside the new keys. The wallet is busy until then anyway.
  {
    std::unique_lock<std::mutex> lock(m_refresh_mutex);
    m_refresh_ended.wait(lock, [this] { return !m_refreshing; });
  }
  // Set after the wait and before the wallet closes: the refresh's posted end and later poll
  // answers then see a closed state and leave the button alone.
  set_state(wallet_closed);
  try {
    m_wallet->close();
  } catch (...) {
  }
}

import_result wallet_controller::import_keys_file(const std::string& chosen, bool replacing) noexcept {
  close_for_import();
  import_result result = import_result::failed;
  try {
    std::string backup;
    result = import_keys(m_data_dir, chosen, replacing, &backup);
  } catch (...) {
  }
  if (result == import_result::failed) std::fprintf(stderr, "Could not import the keys; the present keys file is kept\n");
  // Decided by the file and not by the result: after a failed import the wallet is closed all the
  // same, so a keys file that is still there needs the "Open Wallet" face.
  if (file_exists(in_folder(m_data_dir, keys_file_name))) imported();
  return result;
}

void wallet_controller::imported() noexcept {
  {
    std::lock_guard<std::mutex> lock(m_rows_mutex);
    // A new empty table replaces the old one, which is const and may still be held by a reader.
    m_rows = std::make_shared<const std::vector<table_row>>();
  }
  post_main([this] {
    m_view.show_rows();
    m_view.show_address(address_prompt);
    const std::string zero = with_ticker(zero_amount);
    m_view.show_balances(zero, zero);
    set_face({wallet_closed, open_title});
  });
}

bool wallet_controller::save_at_exit() noexcept {
  // With no wallet open there is nothing to store, which counts as success.
  if (!wallet_is_open(m_state)) return true;
  try {
    return m_wallet->save();
  } catch (...) {
    return false;
  }
}

void wallet_controller::on_new_block(uint64_t height) noexcept {
  post_main([this, height] { m_view.show_title(height_title(height)); });
  const uint64_t counter = m_height;
  m_height = counter + 1;
  // The flag only marks an update as due; the next money event carries it out. Blocks reading 1000
  // and 2000 set it, 1001 does not.
  if (balance_update_due(counter)) m_should_update = true;
}

void wallet_controller::on_money() noexcept {
  // During a refresh, money events are skipped until the block counter has set the flag, which
  // limits how often the whole table is rebuilt. In other states each event updates at once.
  if (m_state == wallet_refreshing && !m_should_update) return;
  m_should_update = false;
  update_balances();
}

void wallet_controller::on_skip(uint64_t height, const std::string& tx_id) noexcept {
  std::fprintf(stderr, "onSkipTransaction(%llu, %s)\n", static_cast<unsigned long long>(height), tx_id.c_str());
}

}  // namespace gui

// The wrapper's events; the delegate it carries is the controller.
void onNewBlock(void* delegate, uint64_t height, std::string) {
  static_cast<gui::wallet_controller*>(delegate)->on_new_block(height);
}

void onMoneyReceived(void* delegate, uint64_t, std::string, uint64_t, uint64_t) {
  static_cast<gui::wallet_controller*>(delegate)->on_money();
}

void onMoneySpent(void* delegate, uint64_t, std::string, uint64_t, std::string, uint64_t) {
  // Spending is handled like receiving: balances and rows are read afresh from the wallet, so the
  // event's amounts are not needed.
  static_cast<gui::wallet_controller*>(delegate)->on_money();
}

void onSkipTransaction(void* delegate, uint64_t height, std::string tx_id) {
  static_cast<gui::wallet_controller*>(delegate)->on_skip(height, tx_id);
}
