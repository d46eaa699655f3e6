/*
 * Converts public addresses to text and back. Reading picks the form by length alone, then decodes
 * it, checks the tag or the version and checksum, and tests both keys last. Both readers work on a
 * local copy and assign adr as their final step, which keeps the caller's value intact on failure.
 * Writing produces only the base58 form.
 */
#include "dravenholt_core/account_address.h"

#include <cstring>

#include "crypto/crypto.h"
#include "dravenholt_core/base58.h"
#include "dravenholt_core/blob_hashing.h"
#include "misc_log.h"
#include "string_tools.h"

namespace dravenholt {

namespace {

bool check_address_keys(const account_public_address& adr) {
  if (!crypto::check_key(adr.m_spend_public_key) || !crypto::check_key(adr.m_view_public_key)) {
    LOG_PRINT_L1("Failed to validate address keys");
    return false;
  }
  return true;
}

bool address_from_base58(account_public_address& adr, const std::string& str) {
  uint64_t prefix = 0;
  std::string data;
  if (!tools::base58::decode_addr(str, prefix, data)) {
    LOG_PRINT_L1("Invalid address format");
    return false;
  }
  // Text that decodes well can still carry another tag, so this is a separate test from the
  // decoding.
  if (prefix != public_address_base58_prefix) {
    LOG_PRINT_L1("Wrong address prefix: " << prefix << ", expected " << public_address_base58_prefix);
    return false;
  }
  account_public_address parsed;
  if (!serialization::parse_binary(data, parsed)) {
    LOG_PRINT_L1("Account public address keys can't be parsed");
    return false;
  }
  if (!check_address_keys(parsed)) return false;
  adr = parsed;
  return true;
}

bool address_from_hex(account_public_address& adr, const std::string& str) {
  std::string bytes;
  // The exact size is what makes the memcpy below valid: 1 version byte, 64 key bytes and 1
  // checksum byte, 66 in all.
  if (!keel::string_tools::parse_hexstr_to_binbuff(str, bytes) || bytes.size() != sizeof(public_address_outer_blob))
    return false;
  public_address_outer_blob blob;
  std::memcpy(&blob, bytes.data(), sizeof(blob));
  if (blob.m_ver > 0) {
    LOG_PRINT_L1("Unknown version of public address: " << static_cast<unsigned>(blob.m_ver) << ", expected " << 0);
    return false;
  }
  if (blob.check_sum != get_account_address_checksum(blob)) {
    LOG_PRINT_L1("Wrong public address checksum");
    return false;
  }
  if (!check_address_keys(blob.m_address)) return false;
  adr = blob.m_address;
  return true;
}

}  // namespace

uint8_t get_account_address_checksum(const public_address_outer_blob& blob) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&blob);
  uint8_t sum = 0;
  // Stops one byte early to leave out check_sum itself, so the version and both keys are summed,
  // 65 bytes. The cast wraps the sum: 300 becomes 44.
  for (size_t i = 0; i < sizeof(public_address_outer_blob) - 1; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

std::string get_account_address_as_str(const account_public_address& adr) {
  blobdata blob;
  t_serializable_object_to_blob(adr, blob);  // a pair of keys always writes
  return tools::base58::encode_addr(public_address_base58_prefix, blob);
}

bool get_account_address_from_str(account_public_address& adr, const std::string& str) {
  // 2 * 66 = 132 characters. A base58 address has 95, so the two forms can't be confused, and
  // neither is tried as a fallback for the other.
  if (str.size() == 2 * sizeof(public_address_outer_blob)) return address_from_hex(adr, str);
  return address_from_base58(adr, str);
}

}  // namespace dravenholt
