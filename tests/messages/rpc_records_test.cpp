// RPC records: the random-outputs answer, requests read from JSON, and the forms written.
#include <gtest/gtest.h>

#include <string>

#include "foundation/log_capture.h"
#include "message_test_support.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "storages/portable_storage_template_helper.h"
#include "string_tools.h"

using namespace msg_test;
using namespace dravenholt;
using random_outs = COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS;

// Stores the answer and then walks the storage by hand, section by section, so the layout is
// checked without relying on the matching load.
TEST(rpc_records, random_outs_answer_one_section_per_amount) {
  random_outs::response r;
  r.status = CORE_RPC_STATUS_OK;
  for (uint64_t amount : {10, 20}) {
    random_outs::outs_for_amount ofa;
    ofa.amount = amount;
    for (uint64_t i = 0; i < 3; ++i) {
      random_outs::out_entry e;
      // Gives 1000 to 1002 for amount 10 and 2000 to 2002 for amount 20, so the first index shows
      // which amount a blob belongs to.
      e.global_index = amount * 100 + i;
      e.key = pod_from_seed<crypto::public_key>(static_cast<unsigned>(i));
      ofa.outs.push_back(e);
    }
    r.outs.push_back(ofa);
  }
  portable_storage ps;
  ASSERT_TRUE(r.store(ps));
  portable_storage::hsection sec = nullptr;
  auto array = ps.get_first_section("outs", sec, nullptr);
  ASSERT_TRUE(array);
  for (uint64_t amount : {10, 20}) {
    uint64_t stored_amount = 0;
    std::string blob;
    ASSERT_TRUE(ps.get_value("amount", stored_amount, sec));
    ASSERT_TRUE(ps.get_value("outs", blob, sec));
    EXPECT_EQ(stored_amount, amount);
    // Three entries of an 8-byte index and a 32-byte key, packed without padding: 3 * 40 = 120.
    ASSERT_EQ(blob.size(), 120u);
    uint64_t first_index = 0;
    std::memcpy(&first_index, blob.data(), 8);  // little-endian on the wire and here
    EXPECT_EQ(first_index, amount * 100);
    const crypto::public_key k0 = pod_from_seed<crypto::public_key>(0);
    EXPECT_EQ(blob.substr(8, 32), std::string(reinterpret_cast<const char*>(&k0), 32));
    // Steps on only after the first amount, so that the failing step after the loop proves there
    // is no third section.
    if (amount == 10) {
      ASSERT_TRUE(ps.get_next_section(array, sec));
    }
  }
  EXPECT_FALSE(ps.get_next_section(array, sec));
}

TEST(rpc_records, outs_for_amount_without_outputs_writes_amount_only) {
  random_outs::outs_for_amount ofa;
  ofa.amount = 3;
  // An empty outs list leaves its key out altogether instead of storing an empty blob.
  EXPECT_EQ(stored_keys(ofa), (std::set<std::string>{"amount=u64"}));
}

TEST(rpc_records, get_blocks_with_empty_id_blob_loads_empty_list) {
  portable_storage ps;
  ps.set_value("block_ids", std::string(), nullptr);
  COMMAND_RPC_GET_BLOCKS_FAST::request r;
  // One element is there beforehand, so an empty list afterwards shows that the load replaced the
  // old content.
  r.block_ids.resize(1);
  EXPECT_TRUE(r.load(ps));
  EXPECT_TRUE(r.block_ids.empty());
}

TEST(rpc_records, start_mining_from_json) {
  struct json_case {
    const char* text;
    bool ok;
    uint64_t threads;
  };
  // A missing threads_count is accepted and reads 0, while a number in quotes or a negative one
  // fails the load: "2" is not converted and -1 does not wrap round to a huge unsigned value.
  const json_case cases[] = {
      {R"({"miner_address": "DVHa", "threads_count": 2})", true, 2},
      {R"({"miner_address": "DVHa"})", true, 0},
      {R"({"miner_address": "DVHa", "threads_count": "2"})", false, 0},
      {R"({"miner_address": "DVHa", "threads_count": -1})", false, 0},
  };
  for (const auto& c : cases) {
    log_capture log(0);
    COMMAND_RPC_START_MINING::request r;
    EXPECT_EQ(from_json(c.text, r), c.ok) << c.text;
    // Holds for the failing rows too: a load that returns false may already have filled some
    // fields.
    EXPECT_EQ(r.miner_address, "DVHa") << c.text;
    EXPECT_EQ(r.threads_count, c.threads) << c.text;
  }
}

TEST(rpc_records, random_outs_request_amounts_from_json) {
  random_outs::request r;
  ASSERT_TRUE(from_json(R"({"amounts": [1, 2, 3], "outs_count": 3})", r));
  EXPECT_EQ(r.amounts, (std::list<uint64_t>{1, 2, 3}));
  EXPECT_EQ(r.outs_count, 3u);

  log_capture log(0);
  random_outs::request negative;
  EXPECT_FALSE(from_json(R"({"amounts": [1, -2]})", negative));
  // The list keeps what was read before the bad element, here the 1 ahead of -2, so a caller must
  // look at the result before using the request.
  EXPECT_EQ(negative.amounts, (std::list<uint64_t>{1}));
}

TEST(rpc_records, block_header_json_form) {
  COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response r;
  r.block_header.major_version = 1;
  r.block_header.orphan_status = true;
  // The largest 32-bit value, which must be written as unsigned and not as -1.
  r.block_header.nonce = 4294967295u;
  r.status = CORE_RPC_STATUS_OK;
  const std::string text = to_json(r);
  // Lines end in CRLF and each level indents by two spaces, so the header's own fields stand four
  // spaces in.
  EXPECT_NE(text.find("\"block_header\": {\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    \"orphan_status\": true"), std::string::npos) << text;
  EXPECT_NE(text.find("    \"major_version\": 1,"), std::string::npos) << text;
  EXPECT_NE(text.find("    \"nonce\": 4294967295,"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"status\": \"OK\"\r\n}"), std::string::npos) << text;
}

TEST(rpc_records, status_only_answers_as_json_text) {
  COMMAND_RPC_SEND_RAW_TX::response r;
  r.status = CORE_RPC_STATUS_BUSY;
  std::string text;
  ASSERT_TRUE(keel::serialization::store_t_to_json(r, text));
  EXPECT_EQ(text, "{\r\n  \"status\": \"BUSY\"\r\n}");
}
