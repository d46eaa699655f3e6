/*
 * Checks the two text forms of a public address: base58 with a tag and checksum, and an older hex
 * dump of a fixed-size blob. Good texts are built from freshly generated keys and must parse back
 * to the same key bytes. Bad texts run through one table: each must be refused, leave an output
 * that already holds keys as it was, and log the line given for the case, or nothing. The helpers
 * build the legacy text and reduce an address to raw bytes for comparison.
 */
#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "dravenholt_core/account_address.h"
#include "dravenholt_core/base58.h"
#include "test_support.h"

namespace {

using dravenholt::account_public_address;

// Both calls write into sec, so the second overwrites the first secret key; only the public halves
// are kept.
account_public_address new_address() {
  account_public_address a;
  crypto::secret_key sec;
  crypto::generate_keys(a.m_spend_public_key, sec);
  crypto::generate_keys(a.m_view_public_key, sec);
  return a;
}

// Spend key first, then view key: 64 bytes that serve both for comparing addresses and as the
// payload of the encode_addr cases.
std::string keys_bytes(const account_public_address& a) {
  return std::string(reinterpret_cast<const char*>(&a.m_spend_public_key), 32) +
         std::string(reinterpret_cast<const char*>(&a.m_view_public_key), 32);
}

// The checksum is computed from the blob, so version and keys must be set first. A checksum_delta
// of 1 then spoils it by one, and the cast wraps a result past 255 back into a byte.
std::string legacy_text(const account_public_address& a, uint8_t version, int checksum_delta = 0) {
  dravenholt::public_address_outer_blob blob;
  blob.m_ver = version;
  blob.m_address = a;
  blob.check_sum = static_cast<uint8_t>(dravenholt::get_account_address_checksum(blob) + checksum_delta);
  return keel::string_tools::pod_to_hex(blob);
}

bool same(const account_public_address& a, const account_public_address& b) { return keys_bytes(a) == keys_bytes(b); }

TEST(account_address, base58_text_round_trips) {
  for (int i = 0; i < 20; ++i) {
    const account_public_address a = new_address();
    const std::string text = dravenholt::get_account_address_as_str(a);
    // One tag byte, 64 key bytes and 4 checksum bytes make 69: 8 full blocks give 88 characters
    // and the last 5 bytes give 7.
    EXPECT_EQ(text.size(), 95u);
    EXPECT_EQ(text[0], '1');
    account_public_address parsed;
    test::log_capture log;
    ASSERT_TRUE(dravenholt::get_account_address_from_str(parsed, text)) << text;
    EXPECT_TRUE(same(parsed, a));
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(account_address, legacy_hex_form) {
  const account_public_address a = new_address();
  const std::string text = legacy_text(a, 0);
  // 66 bytes in hex: the version, two 32-byte keys and a one-byte checksum.
  ASSERT_EQ(text.size(), 132u);
  account_public_address parsed;
  ASSERT_TRUE(dravenholt::get_account_address_from_str(parsed, text));
  EXPECT_TRUE(same(parsed, a));
}

TEST(account_address, bad_texts) {
  const account_public_address a = new_address();
  std::string changed = dravenholt::get_account_address_as_str(a);
  // Picking between two letters guarantees a real change and stays inside the base58 alphabet.
  changed[50] = changed[50] == 'a' ? 'b' : 'a';
  account_public_address bad_spend = a, bad_view = a;
  bad_spend.m_spend_public_key = test::off_curve_key();
  bad_view.m_view_public_key = test::off_curve_key();
  std::string too_short = keys_bytes(a);
  too_short.pop_back();

  struct bad_case {
    const char* name;
    std::string text;
    const char* message;  // null: refused without a line
  };
  // encode_addr puts a valid checksum on whatever it is given, so the tag and key-size cases get
  // past the envelope and fail on the check they name. Texts of 132 characters are read as legacy
  // hex, where bad hex is refused silently.
  const bad_case cases[] = {
      {"empty", "", "Invalid address format"},
      {"one character changed", changed, "Invalid address format"},
      {"not base58", std::string(95, '0'), "Invalid address format"},
      {"tag 3", tools::base58::encode_addr(3, keys_bytes(a)), "Wrong address prefix: 3, expected 2"},
      {"tag 300", tools::base58::encode_addr(300, keys_bytes(a)), "Wrong address prefix: 300, expected 2"},
      {"63 key bytes", tools::base58::encode_addr(2, too_short), "Account public address keys can't be parsed"},
      {"65 key bytes", tools::base58::encode_addr(2, keys_bytes(a) + "x"),
       "Account public address keys can't be parsed"},
      {"spend key off the curve", dravenholt::get_account_address_as_str(bad_spend), "Failed to validate address keys"},
      {"view key off the curve", dravenholt::get_account_address_as_str(bad_view), "Failed to validate address keys"},
      {"legacy version 1", legacy_text(a, 1), "Unknown version of public address: 1, expected 0"},
      {"legacy version 255", legacy_text(a, 255), "Unknown version of public address: 255, expected 0"},
      {"legacy checksum", legacy_text(a, 0, 1), "Wrong public address checksum"},
      {"legacy spend key off the curve", legacy_text(bad_spend, 0), "Failed to validate address keys"},
      {"legacy view key off the curve", legacy_text(bad_view, 0), "Failed to validate address keys"},
      {"legacy not hex", std::string(132, 'z'), nullptr},
      {"legacy length, base58 text", std::string(131, '1') + "z", nullptr},
  };
  for (const auto& c : cases) {
    // In the off-curve cases the text holds other keys than out, so a parser that stored keys
    // before validating them would be caught here.
    account_public_address out = a;
    test::log_capture log;
    EXPECT_FALSE(dravenholt::get_account_address_from_str(out, c.text)) << c.name;
    EXPECT_TRUE(same(out, a)) << c.name;
    if (c.message) {
      EXPECT_TRUE(log.only_line_ends_with(c.message)) << c.name << ": " << (log.lines().empty() ? "" : log.lines()[0]);
    } else {
      EXPECT_TRUE(log.lines().empty()) << c.name;
    }
  }
}

TEST(account_address, checksum_is_byte_sum) {
  dravenholt::public_address_outer_blob blob{};
  blob.m_ver = 0;
  std::memset(&blob.m_address.m_spend_public_key, 0xff, 32);
  std::memset(&blob.m_address.m_view_public_key, 0xff, 32);
  // 64 * 0xff is 16320, which leaves 192 (0xc0) in one byte.
  EXPECT_EQ(dravenholt::get_account_address_checksum(blob), static_cast<uint8_t>(64 * 0xff));
  blob.check_sum = 0x55;  // not part of the sum
  EXPECT_EQ(dravenholt::get_account_address_checksum(blob), static_cast<uint8_t>(64 * 0xff));
}

}  // namespace
