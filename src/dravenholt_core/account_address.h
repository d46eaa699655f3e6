// The text forms of a public address: base58 with tag and checksum, and the older hex form.
#pragma once

#include <cstdint>
#include <string>

#include "dravenholt_core/dravenholt_basic.h"

namespace dravenholt {

// The tag at the front of this coin's addresses.
constexpr uint64_t public_address_base58_prefix = 2;

// The older address form: 132 hex digits of this record.
#pragma pack(push, 1)
struct public_address_outer_blob {
  uint8_t m_ver;  // only 0 is accepted
  account_public_address m_address;
  uint8_t check_sum;  // the sum of the bytes before it, modulo 256
};
#pragma pack(pop)
static_assert(sizeof(public_address_outer_blob) == 66, "packed without padding");

uint8_t get_account_address_checksum(const public_address_outer_blob& blob);

// The base58 text with tag 2: 95 characters, always beginning with "1".
std::string get_account_address_as_str(const account_public_address& adr);

// A text of 132 characters is read in the hex form, any other in the base58 form. Both forms
// require both keys to be curve points. Each failure writes one line at log level 1 and returns
// false; adr is written only on success.
bool get_account_address_from_str(account_public_address& adr, const std::string& str);

}  // namespace dravenholt
