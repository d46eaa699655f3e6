// Outside text as base58 and as an account address. Base58 text that decodes must encode back
// to the same text; an accepted address must print in the base58 form and read back to the
// same keys.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dravenholt_core/account_address.h"
#include "dravenholt_core/base58.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string decoded;
  if (tools::base58::decode(text, decoded) && tools::base58::encode(decoded) != text)
    __builtin_trap();

  dravenholt::account_public_address address;
  if (!dravenholt::get_account_address_from_str(address, text)) return 0;
  const std::string printed = dravenholt::get_account_address_as_str(address);
  dravenholt::account_public_address again;
  if (!dravenholt::get_account_address_from_str(again, printed)) __builtin_trap();
  if (again.m_spend_public_key != address.m_spend_public_key ||
      again.m_view_public_key != address.m_view_public_key)
    __builtin_trap();
  return 0;
}
