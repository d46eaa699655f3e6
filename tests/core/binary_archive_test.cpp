/*
 * Pins the binary form of transactions and blocks byte by byte. Small hex builders put blobs
 * together by hand; the tests compare them with what the writer produces and feed valid and
 * damaged versions to the parser. The rule behind most cases is that a record has one accepted
 * encoding, so over-long varints, leftover bytes and counts that do not match the data are
 * refused. Seeded random records then check that reading and writing undo each other, and that a
 * damaged blob which still parses writes back to the same bytes.
 */
#include <gtest/gtest.h>

#include <random>

#include "dravenholt_core/blob_hashing.h"
#include "test_support.h"

namespace {

using dravenholt::block;
using dravenholt::blobdata;
using dravenholt::transaction;

const crypto::public_key K = test::filled<crypto::public_key>(0x10);
const crypto::key_image KI = test::filled<crypto::key_image>(0x40);

std::string hex_of(const void* p, size_t n) { return test::to_hex(std::string(static_cast<const char*>(p), n)); }
// Must stay below K and KI: namespace-scope objects in one source file are initialised in order of
// declaration, and these strings read the bytes of the two keys.
const std::string K_HEX = hex_of(&K, sizeof(K));
const std::string KI_HEX = hex_of(&KI, sizeof(KI));

// The extra bytes of the example: a tag byte and a 32-byte key.
std::vector<uint8_t> example_extra() {
  std::vector<uint8_t> e{0x01};
  for (int i = 0; i < 32; ++i) e.push_back(static_cast<uint8_t>(0xa0 + i));
  return e;
}
std::string example_extra_hex() {
  const auto e = example_extra();
  return hex_of(e.data(), e.size());
}

// A coinbase-style transaction with one generating input and one key output. It carries no
// signatures, since its input has no ring.
transaction example_tx() {
  transaction tx;
  tx.version = 1;
  tx.unlock_time = 70;
  dravenholt::txin_gen in;
  in.height = 10;
  tx.vin.push_back(in);
  dravenholt::tx_out out;
  out.amount = 1000;
  dravenholt::txout_to_key target;
  target.key = K;
  out.target = target;
  tx.vout.push_back(out);
  tx.extra = example_extra();
  return tx;
}
// In order: version 1, unlock time 70 (46), one input with tag ff and height 10, one output of
// 1000 (e8 07 as a varint) with tag 02 and its key, then the extra length 33 (21) and the extra
// bytes.
std::string example_hex() { return "014601ff0a01e80702" + K_HEX + "21" + example_extra_hex(); }

// One key input of three ring members, one key output, three signatures.
std::string key_tx_prefix_hex() { return "0100010205030102 03" + KI_HEX + "010702" + K_HEX + "00"; }
// The count is in bytes, not signatures, so a case can be one byte short or one too long. The
// valid amount is 192: 64 for each of the three ring members. The blob has no signature count; the
// size follows from the inputs.
std::string signatures_hex(size_t bytes) {
  std::string hex;
  for (size_t i = 0; i < bytes; ++i) hex += "5a";
  return hex;
}
std::string key_tx_hex() { return key_tx_prefix_hex() + signatures_hex(192); }

// The versions are passed as hex so that callers can supply multi-byte or over-long varints. The
// timestamp is a five-byte varint, the previous id is 32 bytes of 0x33, and the nonce is a fixed
// four bytes, low byte first. With one-byte versions that is 1 + 1 + 5 + 32 + 4 = 43 bytes.
std::string header_hex(const std::string& major, const std::string& minor) {
  return major + minor + "e0b1c9a705" + std::string(64, '3') + "78563412";
}
// The middle part is a whole miner transaction: version 1, unlock time 0, one generating input of
// height 5, no outputs and empty extra. The tail holds the count of transaction ids and the ids
// themselves.
std::string block_hex(const std::string& major, const std::string& minor, const std::string& tail) {
  return header_hex(major, minor) + "0100 01ff05 00 00" + tail;
}

// from_hex skips blanks, so the cases can group the digits by field.
bool parses_as_tx(const std::string& hex) {
  transaction tx;
  return dravenholt::parse_and_validate_tx_from_blob(test::from_hex(hex), tx);
}
bool parses_as_block(const std::string& hex) {
  block b;
  return dravenholt::parse_and_validate_block_from_blob(test::from_hex(hex), b);
}

TEST(binary_archive, fresh_transaction_is_five_zero_bytes) {
  transaction tx;
  tx.version = 1;
  tx.vin.resize(1);
  // set_null has to empty the lists as well as reset the version; a leftover input would change
  // the five bytes, which are version, unlock time and the counts of inputs, outputs and extra.
  tx.set_null();
  EXPECT_EQ(tx.version, 0u);
  EXPECT_TRUE(tx.vin.empty() && tx.vout.empty() && tx.extra.empty() && tx.signatures.empty());
  EXPECT_EQ(test::to_hex(dravenholt::tx_to_blob(tx)), "0000000000");
  EXPECT_EQ(test::to_hex(dravenholt::tx_to_blob(transaction())), "0000000000");
}

TEST(binary_archive, example_transaction_bytes) {
  const blobdata blob = dravenholt::tx_to_blob(example_tx());
  EXPECT_EQ(blob.size(), 75u);
  EXPECT_EQ(test::to_hex(blob), example_hex());

  transaction tx;
  ASSERT_TRUE(dravenholt::parse_and_validate_tx_from_blob(blob, tx));
  EXPECT_EQ(tx.version, 1u);
  EXPECT_EQ(tx.unlock_time, 70u);
  ASSERT_EQ(tx.vin.size(), 1u);
  EXPECT_EQ(boost::get<dravenholt::txin_gen>(tx.vin[0]).height, 10u);
  ASSERT_EQ(tx.vout.size(), 1u);
  EXPECT_EQ(tx.vout[0].amount, 1000u);
  EXPECT_EQ(boost::get<dravenholt::txout_to_key>(tx.vout[0].target).key, K);
  EXPECT_EQ(tx.extra, example_extra());
  EXPECT_EQ(dravenholt::tx_to_blob(tx), blob);
}

TEST(binary_archive, variant_tags) {
  struct tag_case {
    dravenholt::txin_variant input;
    const char* tag;
  };
  dravenholt::txin_to_key key;
  // With no ring members the input needs no signatures, so the transaction can be written while
  // its signature list is empty.
  key.key_offsets = {};
  const tag_case cases[] = {
      {dravenholt::txin_gen(), "ff"},
      {dravenholt::txin_to_script(), "00"},
      {dravenholt::txin_to_scripthash(), "01"},
      {key, "02"},
  };
  for (const auto& c : cases) {
    transaction tx;
    tx.vin.push_back(c.input);
    // Version, unlock time and input count take one byte each, so the input tag is the fourth
    // byte, at hex digit 6.
    EXPECT_EQ(test::to_hex(dravenholt::tx_to_blob(tx)).substr(6, 2), c.tag);
  }
  const dravenholt::txout_target_variant targets[] = {dravenholt::txout_to_script(),
                                                      dravenholt::txout_to_scripthash(), dravenholt::txout_to_key()};
  const char* out_tags[] = {"00", "01", "02"};
  for (int i = 0; i < 3; ++i) {
    transaction tx;
    dravenholt::tx_out out;
    out.target = targets[i];
    tx.vout.push_back(out);
    // With no inputs, four one-byte fields come before the output; digits 8 to 11 are then its
    // zero amount and its tag.
    EXPECT_EQ(test::to_hex(dravenholt::tx_to_blob(tx)).substr(8, 4), std::string("00") + out_tags[i]);
  }
}

struct blob_case {
  const char* name;
  std::string hex;
  bool ok;
};

TEST(binary_archive, transaction_blobs) {
  // Nine bytes of ff carry 63 one bits. A tenth byte of 01 completes 2^64 - 1, 02 would need a
  // 65th bit, and 00 adds nothing and is over-long.
  const std::string ff9 = "ffffffffffffffffff";
  // Counts are tested against the bytes that remain as well as for their encoding: e8 07 announces
  // 1000 inputs with ten bytes left. The two cases around the signatures show that both a missing
  // byte and a surplus one are refused.
  const blob_case cases[] = {
      {"fresh", "0000000000", true},
      {"example", example_hex(), true},
      {"key input", key_tx_hex(), true},
      {"empty", "", false},
      {"version over-long", "8000 00000000", false},
      {"version 2", "02 00000000", false},
      {"version cut off", "80", false},
      {"unlock time 0 over-long", "01 8000 000000", false},
      {"unlock time 300 over-long", "01 ac8200 000000", false},
      {"unlock time max", "01 " + ff9 + "01 000000", true},
      {"unlock time tenth byte 2", "01 " + ff9 + "02 000000", false},
      {"unlock time tenth byte 0", "01 " + ff9 + "00 000000", false},
      {"unlock time eleven bytes", "01 " + ff9 + "ff01 000000", false},
      {"unlock time cut off", "01 8080", false},
      {"input count over-long", "01 00 8100 ff0a 00 00", false},
      {"input count beyond bytes left", "01 00 e807 ff0aff0aff0aff0aff0a", false},
      {"input count 2^64-1", "01 00 " + ff9 + "01 ff0a", false},
      {"input tag 03", "01 00 01 03 0a 00 00", false},
      {"gen height over-long", "01 00 01 ff8a00 00 00", false},
      {"gen cut after height", "01 00 01 ff0a", false},
      {"gen cut before extra", "01 00 01 ff0a 00", false},
      {"output tag 03", "01 00 01 ff0a 01 e807 03" + K_HEX + "00", false},
      {"output amount over-long", "01 00 00 01 e88700 02" + K_HEX + "00", false},
      {"output key cut short", "01 00 00 01 e807 02" + K_HEX.substr(2) + "00", false},
      {"extra longer than the rest", "01 00 00 00 05 01020304", false},
      {"trailing byte", example_hex() + "00", false},
      {"key offsets over-long", "0100010205 03 01800003" + KI_HEX + "010702" + K_HEX + "00" + signatures_hex(192), false},
      {"key offsets beyond bytes left", "0100010205 ff01 0102" + KI_HEX, false},
      {"191 signature bytes", key_tx_prefix_hex() + signatures_hex(191), false},
      {"193 signature bytes", key_tx_prefix_hex() + signatures_hex(193), false},
      {"script input", "01 00 01 00" + std::string(64, 'c') + "05 02abcd 00 00", true},
      {"script input sigset beyond", "01 00 01 00" + std::string(64, 'c') + "05 03abcd 00 00", false},
      {"scripthash input", "01 00 01 01" + std::string(64, 'c') + "05 01" + K_HEX + "00 00 00 00", true},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the lines of one case out of the check of the next.
    test::log_capture log;
    EXPECT_EQ(parses_as_tx(c.hex), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_TRUE(log.only_line_ends_with("Failed to parse transaction from blob")) << c.name;
    } else {
      EXPECT_TRUE(log.lines().empty()) << c.name;
    }
  }
}

TEST(binary_archive, block_blobs) {
  // The two versions have different limits: a major version above 1 is refused by the parser,
  // while the minor version may be anything that fits one byte. So ff 01 (255) is good as a minor
  // version, and 80 02 (256) is not.
  const blob_case cases[] = {
      {"coinbase only", block_hex("01", "00", "00"), true},
      {"major version 0", block_hex("00", "00", "00"), true},
      {"minor version 255", block_hex("01", "ff01", "00"), true},
      {"major version 255", block_hex("ff01", "00", "00"), false},
      {"major version 2", block_hex("02", "00", "00"), false},
      {"major version over-long", block_hex("8100", "00", "00"), false},
      {"minor version 256", block_hex("01", "8002", "00"), false},
      {"minor version over-long", block_hex("01", "8000", "00"), false},
      {"two ids", block_hex("01", "00", "02" + std::string(128, 'e')), true},
      {"two ids, 63 bytes", block_hex("01", "00", "02" + std::string(126, 'e')), false},
      {"ids count over-long", block_hex("01", "00", "8000"), false},
      {"no ids count", block_hex("01", "00", ""), false},
      {"trailing byte", block_hex("01", "00", "00ff"), false},
      {"nonce cut short", header_hex("01", "00").substr(0, 2 * 42), false},
      {"miner tx version 2", header_hex("01", "00") + "02 00 01ff05 00 00 00", false},
  };
  for (const auto& c : cases) {
    test::log_capture log;
    EXPECT_EQ(parses_as_block(c.hex), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_TRUE(log.only_line_ends_with("Failed to parse block from blob")) << c.name;
    }
  }
}

TEST(binary_archive, block_fields) {
  block b;
  ASSERT_TRUE(dravenholt::parse_and_validate_block_from_blob(test::from_hex(block_hex("01", "ff01", "00")), b));
  EXPECT_EQ(b.major_version, 1);
  EXPECT_EQ(b.minor_version, 255);
  EXPECT_EQ(b.timestamp, 0x54f258e0u);
  EXPECT_EQ(b.nonce, 0x12345678u);
  EXPECT_EQ(test::to_hex(std::string(reinterpret_cast<const char*>(&b.prev_id), 32)), std::string(64, '3'));
  EXPECT_EQ(boost::get<dravenholt::txin_gen>(b.miner_tx.vin.at(0)).height, 5u);
  // The expected hex also goes through from_hex and to_hex, because block_hex contains blanks that
  // the written blob's hex does not.
  EXPECT_EQ(test::to_hex(dravenholt::block_to_blob(b)), test::to_hex(test::from_hex(block_hex("01", "ff01", "00"))));
}

// Every proper prefix of a valid blob is refused.
TEST(binary_archive, truncation_at_every_byte) {
  std::mt19937_64 rng(7);
  block b = test::random_block(rng);
  // Two ids at the end make sure that some cuts fall inside the id list, where the count has
  // already been read.
  b.tx_hashes.resize(2);
  const std::string blobs[] = {test::from_hex(example_hex()), test::from_hex(key_tx_hex())};
  for (const auto& blob : blobs)
    for (size_t n = 0; n < blob.size(); ++n) {
      transaction tx;
      EXPECT_FALSE(dravenholt::parse_and_validate_tx_from_blob(blob.substr(0, n), tx)) << n;
    }
  const blobdata block_blob = dravenholt::block_to_blob(b);
  ASSERT_FALSE(block_blob.empty());
  for (size_t n = 0; n < block_blob.size(); ++n) {
    block parsed;
    EXPECT_FALSE(dravenholt::parse_and_validate_block_from_blob(block_blob.substr(0, n), parsed)) << n;
  }
}

TEST(binary_archive, writing_refuses_bad_records) {
  transaction v2 = example_tx();
  v2.version = 2;
  blobdata blob;
  EXPECT_FALSE(dravenholt::tx_to_blob(v2, blob));
  // The overload with an output argument can leave a partial blob behind when it fails, so callers
  // must look at the result; the one that returns the blob gives an empty one instead.
  EXPECT_EQ(test::to_hex(blob), "02");  // the version had been written
  EXPECT_TRUE(dravenholt::tx_to_blob(v2).empty());

  transaction key_tx;
  ASSERT_TRUE(dravenholt::parse_and_validate_tx_from_blob(test::from_hex(key_tx_hex()), key_tx));
  // The next four changes break the match between inputs and signatures: no entries at all, two
  // signatures for three ring members, two entries for one input, and one entry for two inputs.
  // The last is refused although the added input needs no signatures itself.
  transaction unsigned_tx = key_tx;
  unsigned_tx.signatures.clear();
  EXPECT_FALSE(dravenholt::tx_to_blob(unsigned_tx, blob));
  transaction short_entry = key_tx;
  short_entry.signatures[0].pop_back();
  EXPECT_FALSE(dravenholt::tx_to_blob(short_entry, blob));
  transaction extra_entry = key_tx;
  extra_entry.signatures.emplace_back();
  EXPECT_FALSE(dravenholt::tx_to_blob(extra_entry, blob));
  transaction one_entry_short = key_tx;
  one_entry_short.vin.push_back(dravenholt::txin_gen());
  EXPECT_FALSE(dravenholt::tx_to_blob(one_entry_short, blob));

  block b;
  b.major_version = 2;
  EXPECT_FALSE(dravenholt::block_to_blob(b, blob));
  // Only the new version byte is there, so nothing from the earlier writes into blob has survived.
  EXPECT_EQ(test::to_hex(blob), "02");
}

TEST(binary_archive, signature_invariant_of_coinbase) {
  transaction tx = example_tx();
  EXPECT_TRUE(tx.signatures.empty());
  blobdata blob;
  EXPECT_TRUE(dravenholt::tx_to_blob(tx, blob));
  // The list may thus be left out entirely or have one entry per input. An empty entry adds no
  // bytes, so both forms give the same blob.
  tx.signatures.resize(1);  // one empty entry for the one input also fits
  blobdata with_entry;
  EXPECT_TRUE(dravenholt::tx_to_blob(tx, with_entry));
  EXPECT_EQ(with_entry, blob);
}

TEST(binary_archive, random_round_trips) {
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 500; ++i) {
    const transaction tx = test::random_tx(rng);
    blobdata blob;
    ASSERT_TRUE(dravenholt::tx_to_blob(tx, blob)) << i;
    transaction parsed;
    ASSERT_TRUE(dravenholt::parse_and_validate_tx_from_blob(blob, parsed)) << i;
    EXPECT_TRUE(test::equal(tx, parsed)) << i;
    // Comparing the records alone would miss a second encoding of the same values, so the bytes
    // are compared too.
    EXPECT_EQ(dravenholt::tx_to_blob(parsed), blob) << i;

    const block b = test::random_block(rng);
    const blobdata block_blob = dravenholt::block_to_blob(b);
    ASSERT_FALSE(block_blob.empty()) << i;
    block parsed_block;
    ASSERT_TRUE(dravenholt::parse_and_validate_block_from_blob(block_blob, parsed_block)) << i;
    EXPECT_TRUE(test::equal(b, parsed_block)) << i;
    EXPECT_EQ(dravenholt::block_to_blob(parsed_block), block_blob) << i;
  }
}

// Whatever a damaged blob turns into, a blob that is accepted writes back to itself: one
// transaction, one blob.
TEST(binary_archive, accepted_blobs_are_canonical) {
  std::mt19937_64 rng(99);
  size_t accepted = 0;
  for (int i = 0; i < 3000; ++i) {
    blobdata blob = dravenholt::tx_to_blob(test::random_tx(rng));
    const size_t changes = 1 + rng() % 3;
    // An erase can empty the blob, and rng() % blob.size() would then divide by zero, so the loop
    // stops there.
    for (size_t c = 0; c < changes && !blob.empty(); ++c) {
      const size_t at = rng() % blob.size();
      switch (rng() % 3) {
        case 0: blob[at] = static_cast<char>(rng()); break;
        case 1: blob.erase(at, 1); break;
        // 0x80 and 0x00 are the bytes that make varints over-long: putting 80 in front of a 00
        // gives 80 00, a second spelling of zero that the parser must refuse.
        default: blob.insert(at, 1, static_cast<char>(rng() % 2 ? 0x80 : 0x00)); break;
      }
    }
    transaction tx;
    test::log_capture quiet;
    if (!dravenholt::parse_and_validate_tx_from_blob(blob, tx)) continue;
    ++accepted;
    EXPECT_EQ(test::to_hex(dravenholt::tx_to_blob(tx)), test::to_hex(blob)) << i;
  }
  // Without this the test would also pass if every damaged blob were refused and nothing had been
  // compared.
  EXPECT_GT(accepted, 0u);
}

}  // namespace
