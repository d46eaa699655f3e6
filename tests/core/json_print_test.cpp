/*
 * Pins the exact text that obj_to_json_str produces for transactions and blocks, including the
 * space before a line break and the place of each closing bracket. Tests build small records, some
 * through gen_tx, and compare the result with a whole literal or search it for a fragment. Hex in
 * the expected text comes from the memory of the same keys, hashes and signatures through hex_of.
 * Records that cannot be printed must give an empty string together with one log line.
 */
#include <gtest/gtest.h>

#include "dravenholt_core/json_print.h"
#include "test_support.h"

namespace {

using dravenholt::obj_to_json_str;
using dravenholt::transaction;

const crypto::public_key K = test::filled<crypto::public_key>(0x10);

std::string hex_of(const void* p, size_t n) { return test::to_hex(std::string(static_cast<const char*>(p), n)); }

// Builds a version 1 transaction with one gen input, one key output and no signatures. Only the
// extra bytes vary between callers.
transaction gen_tx(std::vector<uint8_t> extra) {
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
  tx.extra = std::move(extra);
  return tx;
}

TEST(json_print, example_transaction) {
  // Members are separated by a comma, a space and a line break. An array with elements closes on a
  // line of its own, while an empty one is "[ ]". The gen input is an object under its name, but
  // the output key is plain hex directly under "key".
  const std::string expected =
      "{\n"
      "  \"version\": 1, \n"
      "  \"unlock_time\": 70, \n"
      "  \"vin\": [ {\n"
      "      \"gen\": {\n"
      "        \"height\": 10\n"
      "      }\n"
      "    }\n"
      "  ], \n"
      "  \"vout\": [ {\n"
      "      \"amount\": 1000, \n"
      "      \"target\": {\n"
      "        \"key\": \"" + hex_of(&K, 32) + "\"\n"
      "      }\n"
      "    }\n"
      "  ], \n"
      "  \"extra\": [ 1, 2, 3\n"
      "  ], \n"
      "  \"signatures\": [ ]\n"
      "}";
  EXPECT_EQ(obj_to_json_str(gen_tx({1, 2, 3})), expected);
}

TEST(json_print, signatures_of_key_inputs) {
  transaction tx;
  tx.version = 1;
  dravenholt::txin_to_key two, one;
  two.amount = 5;
  // Offsets are printed in stored order, so 7 stays ahead of 1.
  two.key_offsets = {7, 1};
  two.k_image = test::filled<crypto::key_image>(0x80);
  one.amount = 6;
  one.key_offsets = {9};
  one.k_image = test::filled<crypto::key_image>(0xc0);
  tx.vin = {two, one};
  const crypto::signature s1 = test::filled<crypto::signature>(0x00);
  const crypto::signature s2 = test::filled<crypto::signature>(0x40);
  const crypto::signature s3 = test::filled<crypto::signature>(0x80);
  // The signature lists run parallel to the inputs: two for the input with two offsets, one for
  // the input with one.
  tx.signatures = {{s1, s2}, {s3}};
  // The signatures of one input are joined into a single string. The first is 2 * 64 bytes, or 256
  // hex digits, and the second 128 digits. Unlike the other filled arrays, this one closes on the
  // same line.
  const std::string expected =
      "{\n"
      "  \"version\": 1, \n"
      "  \"unlock_time\": 0, \n"
      "  \"vin\": [ {\n"
      "      \"key\": {\n"
      "        \"amount\": 5, \n"
      "        \"key_offsets\": [ 7, 1\n"
      "        ], \n"
      "        \"k_image\": \"" + hex_of(&two.k_image, 32) + "\"\n"
      "      }\n"
      "    }, {\n"
      "      \"key\": {\n"
      "        \"amount\": 6, \n"
      "        \"key_offsets\": [ 9\n"
      "        ], \n"
      "        \"k_image\": \"" + hex_of(&one.k_image, 32) + "\"\n"
      "      }\n"
      "    }\n"
      "  ], \n"
      "  \"vout\": [ ], \n"
      "  \"extra\": [ ], \n"
      "  \"signatures\": [ \"" + hex_of(&s1, 64) + hex_of(&s2, 64) + "\", \"" + hex_of(&s3, 64) + "\"]\n"
      "}";
  EXPECT_EQ(obj_to_json_str(tx), expected);
}

TEST(json_print, block) {
  dravenholt::block b;
  b.major_version = 1;
  b.minor_version = 2;
  b.timestamp = 1425168608;
  b.prev_id = test::filled<crypto::hash>(0x20);
  b.nonce = 305419896;
  b.miner_tx.version = 1;
  dravenholt::txin_gen in;
  in.height = 5;
  b.miner_tx.vin.push_back(in);
  // Both checks share this text, which stops before "tx_hashes", the only member that changes. The
  // nested transaction is laid out as on its own, indented two spaces further.
  const std::string head =
      "{\n"
      "  \"major_version\": 1, \n"
      "  \"minor_version\": 2, \n"
      "  \"timestamp\": 1425168608, \n"
      "  \"prev_id\": \"" + hex_of(&b.prev_id, 32) + "\", \n"
      "  \"nonce\": 305419896, \n"
      "  \"miner_tx\": {\n"
      "    \"version\": 1, \n"
      "    \"unlock_time\": 0, \n"
      "    \"vin\": [ {\n"
      "        \"gen\": {\n"
      "          \"height\": 5\n"
      "        }\n"
      "      }\n"
      "    ], \n"
      "    \"vout\": [ ], \n"
      "    \"extra\": [ ], \n"
      "    \"signatures\": [ ]\n"
      "  }, \n";
  EXPECT_EQ(obj_to_json_str(b), head + "  \"tx_hashes\": [ ]\n}");
  const crypto::hash h1 = test::filled<crypto::hash>(0x01), h2 = test::filled<crypto::hash>(0x02);
  b.tx_hashes = {h1, h2};
  EXPECT_EQ(obj_to_json_str(b),
            head + "  \"tx_hashes\": [ \"" + hex_of(&h1, 32) + "\", \"" + hex_of(&h2, 32) + "\"\n  ]\n}");
}

TEST(json_print, bytes_are_numbers) {
  // Written to a stream as characters, the values 0 and 255 would come out as raw bytes, so these
  // two ends of the range show that numbers are printed.
  const std::string text = obj_to_json_str(gen_tx({0, 255}));
  EXPECT_NE(text.find("\"extra\": [ 0, 255\n  ], "), std::string::npos) << text;
}

// The closing bracket of "vin" follows the last array opened inside it: after an empty ring it
// stays on the line of the closing brace.
TEST(json_print, line_break_follows_the_last_array) {
  transaction tx;
  dravenholt::txin_to_script script;
  script.sigset = {};
  tx.vin.push_back(script);
  const std::string text = obj_to_json_str(tx);
  EXPECT_NE(text.find("\"sigset\": [ ]\n      }\n    }], \n  \"vout\": [ ], "), std::string::npos) << text;
  dravenholt::txout_to_script target;
  target.keys = {K};
  dravenholt::tx_out out;
  out.target = target;
  tx.vout.push_back(out);
  const std::string with_keys = obj_to_json_str(tx);
  // "keys" has an element, but the empty "script" is opened after it and decides: the bracket of
  // "vout" stays beside the brace.
  EXPECT_NE(with_keys.find("\"keys\": [ \"" + hex_of(&K, 32) + "\"\n          ], \n          \"script\": [ ]\n        }\n      }\n    }], "),
            std::string::npos)
      << with_keys;
}

TEST(json_print, records_without_a_printed_form) {
  transaction v2 = gen_tx({});
  v2.version = 2;
  dravenholt::block b;
  b.major_version = 2;
  transaction unsigned_key;
  // This key input has one offset and so needs one signature, but the transaction holds none. The
  // other two records differ from printable ones in their version number.
  unsigned_key.vin.push_back(dravenholt::txin_to_key{1, {1}, {}});
  for (int i = 0; i < 3; ++i) {
    // A new capture in each round means that the single line it sees belongs to this record.
    test::log_capture log;
    const std::string text = i == 0 ? obj_to_json_str(v2) : i == 1 ? obj_to_json_str(b) : obj_to_json_str(unsigned_key);
    EXPECT_EQ(text, "") << i;
    EXPECT_TRUE(log.only_line_ends_with("obj_to_json_str failed: serialization::serialize returned false")) << i;
  }
}

}  // namespace
