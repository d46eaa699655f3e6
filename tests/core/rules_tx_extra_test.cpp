/*
 * Covers reading and writing the extra bytes of a transaction, a run of tagged fields: 00 padding,
 * 01 public key, 02 nonce, 03 merge-mining tag. The parse table turns hex into bytes, parses them
 * and compares a short text summary of the resulting list, so that partial results of failed
 * parses are checked too. The other tests append fields with the library's writers and read them
 * back through the parser or the lookup functions. Payment ids are one layer further in, as the
 * content of a nonce.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dravenholt_core/tx_extra.h"
#include "foundation/log_capture.h"
#include "string_tools.h"

namespace {

using namespace dravenholt;

std::vector<uint8_t> bytes_of(const std::string& hex) {
  std::string bin;
  // A bad digit is reported but does not stop the test, which goes on with whatever was decoded.
  EXPECT_TRUE(keel::string_tools::parse_hexstr_to_binbuff(hex, bin)) << hex;
  return std::vector<uint8_t>(bin.begin(), bin.end());
}

std::string repeat(const std::string& hex, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += hex;
  return out;
}

// One letter per field: p<size> padding, k<first key byte> key, n<size> nonce, m<depth> tag.
std::string describe(const std::vector<tx_extra_field_variant>& fields) {
  std::string out;
  for (const tx_extra_field_variant& field : fields) {
    if (!out.empty()) out += " ";
    if (const auto* f = boost::get<tx_extra_padding>(&field)) out += "p" + std::to_string(f->size);
    if (const auto* f = boost::get<tx_extra_pub_key>(&field)) out += "k" + std::to_string(f->pub_key.data[0]);
    if (const auto* f = boost::get<tx_extra_nonce>(&field)) out += "n" + std::to_string(f->nonce.size());
    if (const auto* f = boost::get<tx_extra_merge_mining_tag>(&field)) out += "m" + std::to_string(f->depth);
  }
  return out;
}

// A 32-byte key whose first byte is 7, which describe prints as k7. These two strings must stay
// above extra_cases: objects in one source file are initialised in order of definition, and the
// table is built from them.
const std::string key7 = "07" + repeat("aa", 31);
const std::string root = repeat("cc", 32);

struct extra_case {
  const char* name;
  std::string hex;
  bool ok;
  // A failed parse still keeps the fields read before the bad one, so this can be non-empty when
  // ok is false.
  std::string fields;  // what the list holds afterwards
};

// Padding sizes count the tag byte, so one 00 is p1. Lengths and depths are varints: ff01 is 127 +
// 1 * 128 = 255, the longest nonce allowed, and 8002 is 256. The byte after tag 03 counts depth
// and root together, so 0x21 is 1 + 32, and 0x22 leaves two bytes for a depth such as ac02, 44 + 2
// * 128 = 300. A wrong count fails even if the root is whole.
const extra_case extra_cases[] = {
    {"empty", "", true, ""},
    {"one padding byte", "00", true, "p1"},
    {"255 padding bytes", repeat("00", 255), true, "p255"},
    {"256 padding bytes", repeat("00", 256), false, ""},
    {"padding then a non-zero byte", "01" + key7 + "000001", false, "k7"},
    {"public key", "01" + key7, true, "k7"},
    {"public key and padding", "01" + key7 + "00", true, "k7 p1"},
    {"two public keys", "01" + key7 + "01" + repeat("09", 32), true, "k7 k9"},
    {"public key cut short", "01" + key7 + "01" + repeat("09", 31), false, "k7"},
    {"unknown tag", "01" + key7 + "04", false, "k7"},
    {"tag 0xff", "ff", false, ""},
    {"empty nonce", "0200", true, "n0"},
    {"nonce of 3", "0203aabbcc", true, "n3"},
    {"nonce of 127", "027f" + repeat("11", 127), true, "n127"},
    {"nonce of 128", "028001" + repeat("11", 128), true, "n128"},
    {"nonce of 255", "02ff01" + repeat("11", 255), true, "n255"},
    {"nonce of 256", "028002" + repeat("11", 256), false, ""},
    {"nonce longer than the bytes left", "0205aabbcc", false, ""},
    {"nonce length cut off at the end", "0280", true, "n0"},
    {"nonce length non-canonical", "028000", false, ""},
    {"nonce length overflowing 64 bits", "02ffffffffffffffffff02", false, ""},
    {"merge-mining depth non-canonical", "0322" + std::string("8000") + root, false, ""},
    {"key, nonce, key", "01" + key7 + "0201ee" + "01" + repeat("09", 32), true, "k7 n1 k9"},
    {"merge-mining tag", "0321" + std::string("05") + root, true, "m5"},
    {"merge-mining tag, two-byte depth", "0322" + std::string("ac02") + root, true, "m300"},
    {"merge-mining tag with a byte more", "0322" + std::string("05") + root + "00", false, ""},
    {"merge-mining tag with a short root", "0320" + std::string("05") + repeat("cc", 31), false, ""},
    {"merge-mining tag longer than the extra", "0330" + std::string("05") + root, false, ""},
    {"empty merge-mining tag", "0300", false, ""},
    {"key then bad tag", "01" + key7 + "0321" + std::string("05") + repeat("cc", 31), false, "k7"},
};

TEST(rules_tx_extra, parse_table) {
  for (const extra_case& c : extra_cases) {
    // Three stale entries would show up in the summary if the parser only appended.
    std::vector<tx_extra_field_variant> fields(3);  // emptied first
    log_capture log(0);
    EXPECT_EQ(c.ok, parse_tx_extra(bytes_of(c.hex), fields)) << c.name;
    EXPECT_EQ(c.fields, describe(fields)) << c.name;
    if (c.ok) {
      EXPECT_EQ("", log.text()) << c.name;
    } else {
      // The complete text is compared, so a failure must log this single line, with the whole
      // extra in hex and not just the bad field.
      EXPECT_EQ("failed to deserialize extra field. extra = " + c.hex + "\n", log.text()) << c.name;
    }
  }
}

TEST(rules_tx_extra, parsed_field_contents) {
  std::vector<tx_extra_field_variant> fields;
  ASSERT_TRUE(parse_tx_extra(bytes_of("01" + key7 + "0203aabbcc" + "0322ac02" + root), fields));
  ASSERT_EQ(3u, fields.size());
  EXPECT_EQ(key7, keel::string_tools::pod_to_hex(boost::get<tx_extra_pub_key>(fields[0]).pub_key));
  // The nonce holds the content alone, without its tag and length bytes.
  EXPECT_EQ("\xaa\xbb\xcc", boost::get<tx_extra_nonce>(fields[1]).nonce);
  EXPECT_EQ(300u, boost::get<tx_extra_merge_mining_tag>(fields[2]).depth);
  EXPECT_EQ(root, keel::string_tools::pod_to_hex(boost::get<tx_extra_merge_mining_tag>(fields[2]).merkle_root));
}

TEST(rules_tx_extra, nonce_reads_back_for_every_allowed_length) {
  // These sizes surround 128, where the length grows from one byte to two, and include both ends
  // of the allowed range.
  for (size_t size : {0, 1, 127, 128, 200, 255}) {
    std::string nonce;
    // The pattern runs through high bytes and, at index 73, a zero byte (73 * 7 + 1 = 512), so
    // longer nonces would expose code that treats them as C strings.
    for (size_t i = 0; i < size; ++i) nonce.push_back(static_cast<char>(i * 7 + 1));
    std::vector<uint8_t> extra = bytes_of("01" + key7);
    ASSERT_TRUE(add_extra_nonce_to_tx_extra(extra, nonce)) << size;
    // The key field takes 33 bytes, tag included, then come the nonce tag and a length of one
    // byte, or two from 128 on. For 255 the total is 33 + 2 + 1 + 255 = 291.
    EXPECT_EQ(33 + 2 + (size >= 128 ? 1 : 0) + size, extra.size()) << size;
    // Index 33 is the first byte after the key field, so the nonce was appended and the key left
    // in place.
    EXPECT_EQ(TX_EXTRA_NONCE, extra[33]);

    std::vector<tx_extra_field_variant> fields;
    ASSERT_TRUE(parse_tx_extra(extra, fields)) << size;
    ASSERT_EQ(2u, fields.size()) << size;
    EXPECT_EQ(nonce, boost::get<tx_extra_nonce>(fields[1]).nonce) << size;
  }
}

TEST(rules_tx_extra, nonce_length_is_written_as_a_varint) {
  std::vector<uint8_t> extra;
  ASSERT_TRUE(add_extra_nonce_to_tx_extra(extra, std::string(127, 'x')));
  EXPECT_EQ("027f", keel::string_tools::buff_to_hex_nodelimer(std::string(extra.begin(), extra.begin() + 2)));
  extra.clear();
  ASSERT_TRUE(add_extra_nonce_to_tx_extra(extra, std::string(128, 'x')));
  EXPECT_EQ("028001", keel::string_tools::buff_to_hex_nodelimer(std::string(extra.begin(), extra.begin() + 3)));
  extra.clear();
  ASSERT_TRUE(add_extra_nonce_to_tx_extra(extra, std::string(255, 'x')));
  // One tag byte, two length bytes and 255 bytes of content.
  EXPECT_EQ(258u, extra.size());
  EXPECT_EQ("02ff01", keel::string_tools::buff_to_hex_nodelimer(std::string(extra.begin(), extra.begin() + 3)));
}

TEST(rules_tx_extra, nonce_above_255_bytes_is_refused) {
  std::vector<uint8_t> extra = bytes_of("01" + key7);
  log_capture log(0);
  EXPECT_FALSE(add_extra_nonce_to_tx_extra(extra, std::string(256, 'x')));
  // Refusal happens before anything is appended: the extra is still just the key field.
  EXPECT_EQ(33u, extra.size());
  EXPECT_NE(std::string::npos, log.text().find("extra nonce could be 255 bytes max"));
}

TEST(rules_tx_extra, public_key_lookup) {
  // With no key field the result is an all-zero key, not an error, so callers have to compare
  // against it.
  const crypto::public_key none = get_tx_pub_key_from_extra(bytes_of("0201ee"));
  EXPECT_EQ(repeat("00", 32), keel::string_tools::pod_to_hex(none));
  EXPECT_EQ(repeat("00", 32), keel::string_tools::pod_to_hex(get_tx_pub_key_from_extra(std::vector<uint8_t>())));

  // An empty nonce stands in front, so the lookup must skip other fields, and of two keys it
  // returns the first.
  const std::vector<uint8_t> two_keys = bytes_of("0200" "01" + key7 + "01" + repeat("09", 32));
  EXPECT_EQ(key7, keel::string_tools::pod_to_hex(get_tx_pub_key_from_extra(two_keys)));

  log_capture log(0);
  // Tag 04 is unknown and makes the parse fail, but the key in front of it is already in the list
  // and is still returned.
  const std::vector<uint8_t> then_malformed = bytes_of("01" + key7 + "04ffff");
  EXPECT_EQ(key7, keel::string_tools::pod_to_hex(get_tx_pub_key_from_extra(then_malformed)));
}

TEST(rules_tx_extra, public_key_field_is_appended_to_a_transaction) {
  transaction tx;
  tx.extra = bytes_of("0201ee");
  crypto::public_key key;
  ASSERT_TRUE(keel::string_tools::hex_to_pod(key7, key));
  ASSERT_TRUE(add_tx_pub_key_to_extra(tx, key));
  EXPECT_EQ("0201ee01" + key7, keel::string_tools::buff_to_hex_nodelimer(std::string(tx.extra.begin(), tx.extra.end())));
  EXPECT_EQ(key, get_tx_pub_key_from_extra(tx));
  // A second key is appended too; the first one still wins.
  ASSERT_TRUE(add_tx_pub_key_to_extra(tx, null_pkey));
  // Three bytes of nonce field plus two key fields of 33 bytes.
  EXPECT_EQ(3u + 33 + 33, tx.extra.size());
  EXPECT_EQ(key, get_tx_pub_key_from_extra(tx));
}

TEST(rules_tx_extra, payment_id_nonce) {
  crypto::hash id;
  // Gives bytes from f0 to ff, repeated twice, so the id has the top bit set throughout.
  for (size_t i = 0; i < sizeof(id); ++i) id.data[i] = static_cast<unsigned char>(0xf0 + i % 16);
  std::string nonce = "previous content";
  set_payment_id_to_tx_extra_nonce(nonce, id);
  // The old content is replaced, not extended: one marker byte of 0 and the 32 bytes of the id.
  ASSERT_EQ(33u, nonce.size());
  EXPECT_EQ(0, nonce[0]);

  crypto::hash read{};
  ASSERT_TRUE(get_payment_id_from_tx_extra_nonce(nonce, read));
  EXPECT_EQ(id, read);

  // Reading demands both the marker 0 and a length of exactly 33. Another marker, 32 bytes or 34
  // bytes are refused, and the output argument keeps its zeros.
  std::string marked_1 = nonce;
  marked_1[0] = 1;
  crypto::hash untouched{};
  EXPECT_FALSE(get_payment_id_from_tx_extra_nonce(marked_1, untouched));
  EXPECT_FALSE(get_payment_id_from_tx_extra_nonce(nonce.substr(0, 32), untouched));
  EXPECT_FALSE(get_payment_id_from_tx_extra_nonce(nonce + "x", untouched));
  EXPECT_EQ(crypto::hash{}, untouched);
}

}  // namespace
