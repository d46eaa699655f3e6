/*
 * Checks an address by parsing it and keeping only the outcome; an exception counts as invalid.
 */
#include "app/network_params.h"

#include "dravenholt_core/account_address.h"

namespace gui {

bool is_valid_address(const std::string& address) noexcept {
  try {
    dravenholt::account_public_address parsed;
    return dravenholt::get_account_address_from_str(parsed, address);
  } catch (...) {
    return false;
  }
}

}  // namespace gui
