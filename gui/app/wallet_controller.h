// The wallet side of the application: owns the one WalletWrapper, runs the wallet button's
// generate, open and refresh, the node poller, the balances and table rows, and the transfer.
// The window layer implements i_wallet_view and calls in from the main thread; the controller
// posts every window change to the main queue, so the view's calls all run there.
//
// The wrapper serialises the calls into the wallet. The refresh thread never waits for the main
// thread (it only posts), so a main thread waiting for the wrapper during a refresh cannot lock
// the two up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/key_files.h"
#include "app/node_poller.h"
#include "app/transfer_rows.h"
#include "app/wallet_button.h"

class WalletWrapper;

namespace gui {

// What the controller changes in the windows; every call runs on the main thread.
class i_wallet_view {
public:
  virtual ~i_wallet_view() = default;
  virtual void show_state(long tag) = 0;
  virtual void show_title(const std::string& title) = 0;
  virtual void show_button_enabled(bool enabled) = 0;
  virtual void show_address(const std::string& text) = 0;
  // Both texts carry the ticker.
  virtual void show_balances(const std::string& total, const std::string& unlocked) = 0;
  // The rows changed: reload the table.
  virtual void show_rows() = 0;
  // A wallet was opened: export visible, Send and Donate enabled.
  virtual void show_wallet_open() = 0;
  // A successful transfer: the amount and the total back to zero.
  virtual void show_transfer_sent() = 0;
  // An alert with the button "OK" as a sheet on the wallet window.
  virtual void show_alert(const std::string& message, const std::string& text) = 0;
};

// The text for an unlock time (seconds since 1970) in the local time zone.
std::string local_date_text(double seconds);

// The node the wallet talks to ("http://host:port"): the variable's value, else empty (the node
// on this machine at its default port).
constexpr const char* node_address_variable = "KESTRELVANE_DAEMON";
std::string node_address_from_environment();

class wallet_controller {
public:
  wallet_controller(i_wallet_view& view, const std::string& data_dir, const std::string& node_address);
  // Waits for a running refresh; the application's controller lives for the process's lifetime.
  ~wallet_controller();
  wallet_controller(const wallet_controller&) = delete;
  wallet_controller& operator=(const wallet_controller&) = delete;

  // The wallet state (the button's tag); changed on the main thread only.
  long state() const noexcept { return m_state.load(); }
  // Sets the state and title at once, and shows both.
  void set_face(const button_face& face) noexcept;

  // The wallet button's press with the password field's text, main thread. Generate, open and
  // refresh are handled here; the answer says what the press asks for, so that the window layer
  // can start the node.
  wallet_press press(const std::string& password) noexcept;

  // Reads balances and outputs and rebuilds the rows on the calling thread; posts the window
  // changes.
  void update_balances() noexcept;
  // The check box: merge the rows of one transaction. Rebuilds the rows.
  void set_merge(bool merge) noexcept;
  std::shared_ptr<const std::vector<table_row>> rows() const noexcept;

  // Sends the transfer, main thread. Empty on success; else the error, also posted as an alert.
  std::string send(const std::vector<std::string>& words) noexcept;

  // Imports the chosen keys file, main thread: ends the use of an open wallet (after a running
  // refresh, storing its cache), puts the file in place as "wallet.keys" and, once a keys file
  // is there, makes the window ready for "Open Wallet" with no balances or rows. A failure
  // leaves the present keys file and is logged.
  import_result import_keys_file(const std::string& chosen, bool replacing) noexcept;

  // At termination: stores an open wallet. False when that failed.
  bool save_at_exit() noexcept;

  std::string wallet_path() const;
  bool refresh_running() const noexcept;

  // The wallet events, on the refresh's thread.
  void on_new_block(uint64_t height) noexcept;
  void on_money() noexcept;
  void on_skip(uint64_t height, const std::string& tx_id) noexcept;

private:
  void set_state(long tag) noexcept;
  void opened() noexcept;
  void start_refresh() noexcept;
  void run_refresh() noexcept;
  void on_poll(bool node_answers) noexcept;
  void close_for_import() noexcept;
  void imported() noexcept;

  i_wallet_view& m_view;
  std::string m_data_dir;
  std::atomic<long> m_state{wallet_no_keys};
  std::atomic<bool> m_merge{false};
  // Touched by the refresh's thread only.
  std::atomic<uint64_t> m_height{1};
  std::atomic<bool> m_should_update{false};
  mutable std::mutex m_rows_mutex;
  std::shared_ptr<const std::vector<table_row>> m_rows;
  mutable std::mutex m_refresh_mutex;
  std::condition_variable m_refresh_ended;
  bool m_refreshing = false;
  std::unique_ptr<WalletWrapper> m_wallet;
  // Declared last: its loop calls into the wallet, so it ends first.
  node_poller m_poller;
};

}  // namespace gui
