// The wallet button's state machine. The button's tag is the wallet state; its title tells
// what the next press does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace gui {

enum wallet_state : long {
  wallet_no_keys = 0,    // "Generate Wallet"
  wallet_closed = 1,     // "Open Wallet": a keys file exists, no wallet is open
  wallet_opened = 2,     // just generated or opened; the node's state not yet known
  wallet_node_down = 3,  // "Start Daemon"
  wallet_node_up = 4,    // "Refresh"
  wallet_refreshing = 5  // the height of the last block seen; the button is disabled
};

constexpr const char* generate_title = "Generate Wallet";
constexpr const char* open_title = "Open Wallet";
constexpr const char* start_daemon_title = "Start Daemon";
constexpr const char* refresh_title = "Refresh";
constexpr const char* address_prompt = "Enter your password, then press Open Wallet";

struct button_face {
  long tag;
  std::string title;
};

// The first state: "Open Wallet" when the keys file exists, else "Generate Wallet".
button_face launch_face(bool keys_file_exists);

// True in the states where a wallet is open (2 to 5).
bool wallet_is_open(long tag);

enum class wallet_press { generate, open, start_node, refresh, nothing };

// What a press does in the state.
wallet_press press_action(long tag);

// A node poller's answer: the new face, or none when nothing changes. The button moves
// between "Start Daemon" and "Refresh" only while a wallet is open; a running refresh keeps
// its state while the node answers.
std::optional<button_face> poll_face(long tag, bool node_answers);

// The title during a refresh: the block height in decimal.
std::string height_title(uint64_t height);

// The refresh's block counter: true when a balance update falls due after the block whose
// counter value was read (every 1000th block of a refresh).
bool balance_update_due(uint64_t counter_read);

}  // namespace gui
