/*
 * Maps the button's tag, together with the keys file's presence or the node's answer, to the next
 * face or action. The functions keep no state; the caller stores the tag.
 */
#include "app/wallet_button.h"

namespace gui {

button_face launch_face(bool keys_file_exists) {
  if (keys_file_exists) return {wallet_closed, open_title};
  return {wallet_no_keys, generate_title};
}

// Relies on the open states being numbered consecutively.
bool wallet_is_open(long tag) { return tag >= wallet_opened && tag <= wallet_refreshing; }

wallet_press press_action(long tag) {
  switch (tag) {
    case wallet_no_keys: return wallet_press::generate;
    case wallet_closed: return wallet_press::open;
    case wallet_node_down: return wallet_press::start_node;
    case wallet_node_up: return wallet_press::refresh;
    default: return wallet_press::nothing;
  }
}

std::optional<button_face> poll_face(long tag, bool node_answers) {
  if (!wallet_is_open(tag)) return std::nullopt;
  // Tested before the refresh case, so a missing node changes the face even during a refresh.
  if (!node_answers) return button_face{wallet_node_down, start_daemon_title};
  if (tag == wallet_refreshing) return std::nullopt;
  return button_face{wallet_node_up, refresh_title};
}

std::string height_title(uint64_t height) { return std::to_string(height); }

bool balance_update_due(uint64_t counter_read) { return counter_read % 1000 == 0; }

}  // namespace gui
