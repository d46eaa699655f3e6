// Documents whose keys are present but of the wrong shape: every such load fails as a whole.
// Absent keys and well-shaped empty blobs are the controls: they load.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dravenholt_protocol/core_stat_info.h"
#include "dravenholt_protocol/dravenholt_protocol_defs.h"
#include "foundation/log_capture.h"
#include "message_test_support.h"
#include "p2p/p2p_protocol_defs.h"
#include "rpc/core_rpc_server_commands_defs.h"

using namespace msg_test;
using namespace dravenholt;

namespace {

using handshake = p2p::COMMAND_HANDSHAKE_T<CORE_SYNC_DATA>;
using timed_sync = p2p::COMMAND_TIMED_SYNC_T<CORE_SYNC_DATA>;
using stat_info = p2p::COMMAND_REQUEST_STAT_INFO_T<core_stat_info>;
using random_outs = COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS;

// Sets a value under a dotted path, creating the sections on the way.
template <class t_value>
void put(portable_storage& ps, const std::string& path, const t_value& value) {
  // A null section means the root. For node_data.network_id the loop finds the dot at 9, opens
  // node_data and moves start to 10, and the value is then set as network_id in that section. A
  // path without a dot skips the loop and writes at the root.
  portable_storage::hsection sec = nullptr;
  size_t start = 0;
  for (size_t dot; (dot = path.find('.', start)) != std::string::npos; start = dot + 1)
    sec = ps.open_section(path.substr(start, dot - start), sec, true);
  ASSERT_TRUE(ps.set_value(path.substr(start), value, sec)) << path;
}

// The filler is not zero, so bytes that were wrongly copied into a zeroed field would be visible.
// With n of 0 it gives the empty blob that some cases need.
std::string bytes(size_t n) { return std::string(n, '\x5a'); }

// Wraps the load of one record type in a common signature, so a single table can hold many types.
// The record lives inside the lambda and is dropped afterwards; what comes back is whether the
// load succeeded.
template <class t_record>
std::function<bool(portable_storage&)> loads() {
  return [](portable_storage& ps) {
    t_record r{};
    return r.load(ps);
  };
}

// build fills an empty storage and load then reads that same storage. ok is the expected result,
// and it also decides what the log must hold.
struct shape_case {
  const char* name;
  std::function<void(portable_storage&)> build;
  std::function<bool(portable_storage&)> load;
  bool ok;
};

const std::vector<shape_case>& shape_cases() {
  // Sizes are tried on both sides of what fits. A hash needs exactly 32 bytes, so 31, 33 and 0
  // fail. A packed list needs whole entries: with 24 bytes to a peer, 48 loads as two, while 50
  // leaves 2 over and 23 is less than one. An empty blob is therefore a valid list of no entries
  // but not a valid hash.
  static const std::vector<shape_case> cases = {
      // fixed-size blobs
      {"top_id of 31 bytes", [](auto& ps) { put(ps, "payload_data.top_id", bytes(31)); }, loads<handshake::request>(), false},
      {"top_id of 33 bytes", [](auto& ps) { put(ps, "payload_data.top_id", bytes(33)); }, loads<timed_sync::request>(), false},
      {"top_id empty", [](auto& ps) { put(ps, "payload_data.top_id", std::string()); }, loads<handshake::response>(), false},
      {"top_id of 32 bytes", [](auto& ps) { put(ps, "payload_data.top_id", bytes(32)); }, loads<handshake::request>(), true},
      {"network_id of 15 bytes", [](auto& ps) { put(ps, "node_data.network_id", bytes(15)); }, loads<handshake::request>(), false},
      {"network_id of 16 bytes", [](auto& ps) { put(ps, "node_data.network_id", bytes(16)); }, loads<handshake::request>(), true},
      {"network_id as a number", [](auto& ps) { put(ps, "node_data.network_id", uint64_t(5)); }, loads<handshake::request>(), false},
      {"sign of 63 bytes", [](auto& ps) { put(ps, "tr.sign", bytes(63)); }, loads<stat_info::request>(), false},
      {"sign of 65 bytes", [](auto& ps) { put(ps, "tr.sign", bytes(65)); }, loads<p2p::COMMAND_REQUEST_NETWORK_STATE::request>(), false},
      {"sign of 64 bytes", [](auto& ps) { put(ps, "tr.sign", bytes(64)); }, loads<stat_info::request>(), true},
      {"txid of 31 bytes", [](auto& ps) { put(ps, "txid", bytes(31)); }, loads<COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request>(), false},
      {"txid empty", [](auto& ps) { put(ps, "txid", std::string()); }, loads<COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request>(), false},
      // packed lists
      {"peer list of 50 bytes", [](auto& ps) { put(ps, "local_peerlist", bytes(50)); }, loads<handshake::response>(), false},
      {"peer list of 23 bytes", [](auto& ps) { put(ps, "local_peerlist", bytes(23)); }, loads<timed_sync::response>(), false},
      {"peer list of 48 bytes", [](auto& ps) { put(ps, "local_peerlist", bytes(48)); }, loads<handshake::response>(), true},
      {"peer list empty", [](auto& ps) { put(ps, "local_peerlist", std::string()); }, loads<handshake::response>(), true},
      {"gray list of 25 bytes", [](auto& ps) { put(ps, "local_peerlist_gray", bytes(25)); }, loads<p2p::COMMAND_REQUEST_NETWORK_STATE::response>(), false},
      {"connections of 33 bytes", [](auto& ps) { put(ps, "connections_list", bytes(33)); }, loads<p2p::COMMAND_REQUEST_NETWORK_STATE::response>(), false},
      {"connections of 34 bytes", [](auto& ps) { put(ps, "connections_list", bytes(34)); }, loads<p2p::COMMAND_REQUEST_NETWORK_STATE::response>(), true},
      {"wanted txs of 33 bytes", [](auto& ps) { put(ps, "txs", bytes(33)); }, loads<NOTIFY_REQUEST_GET_OBJECTS::request>(), false},
      {"wanted blocks of 31 bytes", [](auto& ps) { put(ps, "blocks", bytes(31)); }, loads<NOTIFY_REQUEST_GET_OBJECTS::request>(), false},
      {"missed ids of 1 byte", [](auto& ps) { put(ps, "missed_ids", bytes(1)); }, loads<NOTIFY_RESPONSE_GET_OBJECTS::request>(), false},
      {"chain history of 63 bytes", [](auto& ps) { put(ps, "block_ids", bytes(63)); }, loads<NOTIFY_REQUEST_CHAIN::request>(), false},
      {"chain entry of 65 bytes", [](auto& ps) { put(ps, "m_block_ids", bytes(65)); }, loads<NOTIFY_RESPONSE_CHAIN_ENTRY::request>(), false},
      {"chain entry of 64 bytes", [](auto& ps) { put(ps, "m_block_ids", bytes(64)); }, loads<NOTIFY_RESPONSE_CHAIN_ENTRY::request>(), true},
      {"block ids of 31 bytes", [](auto& ps) { put(ps, "block_ids", bytes(31)); }, loads<COMMAND_RPC_GET_BLOCKS_FAST::request>(), false},
      {"block ids empty", [](auto& ps) { put(ps, "block_ids", std::string()); }, loads<COMMAND_RPC_GET_BLOCKS_FAST::request>(), true},
      {"block ids as a number", [](auto& ps) { put(ps, "block_ids", uint64_t(1)); }, loads<COMMAND_RPC_GET_BLOCKS_FAST::request>(), false},
      {"outs of 41 bytes in the second element",
       [](auto& ps) {
         // The first element is sound, with 40 bytes making one entry, and the second is one byte
         // too long. This shows that the reader goes on past the first element and that a late
         // error still refuses the whole load.
         portable_storage::hsection first = nullptr, second = nullptr;
         auto array = ps.insert_first_section("outs", first, nullptr);
         ASSERT_TRUE(array);
         ps.set_value("outs", bytes(40), first);
         // The array handle from the first insert is what ties the second section to the same outs
         // list. Another insert at the root would not be the same step.
         ASSERT_TRUE(ps.insert_next_section(array, second));
         ps.set_value("outs", bytes(41), second);
       },
       loads<random_outs::response>(), false},
      {"outs of 80 bytes", [](auto& ps) { put(ps, "outs", bytes(80)); }, loads<random_outs::outs_for_amount>(), true},
      // values of a kind that does not convert
      {"peer_id as a string", [](auto& ps) { put(ps, "peer_id", std::string("1")); }, loads<p2p::COMMAND_PING::response>(), false},
      {"my_port above 32 bits", [](auto& ps) { put(ps, "node_data.my_port", uint64_t(4294967296ull)); }, loads<handshake::request>(), false},
      {"hop as a string", [](auto& ps) { put(ps, "hop", std::string("1")); }, loads<NOTIFY_NEW_BLOCK::request>(), false},
      {"major_version above 8 bits", [](auto& ps) { put(ps, "block_header.major_version", uint64_t(256)); },
       loads<COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response>(), false},
      {"threads_count as a string", [](auto& ps) { put(ps, "threads_count", std::string("2")); }, loads<COMMAND_RPC_START_MINING::request>(), false},
      // nothing at all: every field keeps its default
      {"empty handshake response", [](auto&) {}, loads<handshake::response>(), true},
      {"empty network state response", [](auto&) {}, loads<p2p::COMMAND_REQUEST_NETWORK_STATE::response>(), true},
      {"empty objects response", [](auto&) {}, loads<NOTIFY_RESPONSE_GET_OBJECTS::request>(), true},
      {"empty random outs response", [](auto&) {}, loads<random_outs::response>(), true},
  };
  return cases;
}

}  // namespace

TEST(message_records, wrong_shapes_fail_the_load) {
  for (const auto& c : shape_cases()) {
    // Opened before the build, so an accepted case has to stay silent from the first put to the
    // end of the load.
    log_capture log(0);
    portable_storage ps;
    c.build(ps);
    EXPECT_EQ(c.load(ps), c.ok) << c.name;
    // A refusal must leave its reason in the log, and a case that loads must log nothing. The
    // controls thus also catch a reader that complains and then carries on.
    if (!c.ok)
      EXPECT_NE(log.text().find("Exception on unserializing: "), std::string::npos) << c.name << "\n" << log.text();
    else
      EXPECT_EQ(log.text(), "") << c.name;
  }
}

// The same through the bytes a peer sends: a stored document with a bad peer list.
TEST(message_records, wrong_shape_from_binary_fails) {
  portable_storage ps;
  // Two peers take 48 bytes, so 50 leaves 2 over. Storing works, because the storage sees just a
  // string; the size matters once a record reads it as a list.
  ps.set_value("local_peerlist", bytes(50), nullptr);
  std::string wire;
  ASSERT_TRUE(ps.store_to_binary(wire));
  handshake::response r;
  log_capture log(0);
  EXPECT_FALSE(from_binary(wire, r));
  // The two whole entries at the front are not kept: the size is refused as a whole and the list
  // stays empty.
  EXPECT_TRUE(r.local_peerlist.empty());
  EXPECT_NE(log.text().find("size in blob 50 not have not zero modulo for sizeof(value_type) = 24"), std::string::npos)
      << log.text();
}

// Fields before the bad key keep what they read; the load as a whole is refused.
TEST(message_records, fields_read_before_a_bad_blob_are_kept_but_the_load_fails) {
  portable_storage ps;
  // This value and the height below differ from the defaults, so finding them after the failed
  // load proves that they were read before the bad blob stopped it.
  put(ps, "node_data.peer_id", uint64_t(12));
  put(ps, "payload_data.current_height", uint64_t(5));
  put(ps, "payload_data.top_id", bytes(31));
  handshake::response r;
  log_capture log(0);
  // After a failure the record is partly filled, with new values beside defaults. The return value
  // is what tells a caller not to use it.
  EXPECT_FALSE(r.load(ps));
  EXPECT_EQ(r.node_data.peer_id, 12u);
  EXPECT_EQ(r.payload_data.current_height, 5u);
  // No byte of the short blob may reach the hash. Had 31 bytes been copied, the filler would show
  // here instead of zeros.
  EXPECT_EQ(r.payload_data.top_id, crypto::hash{});
  // The message is checked in two pieces, which leaves the text between them open. The second
  // piece names both the stored size and the key.
  EXPECT_NE(log.text().find("unserialize_t_val_as_blob: size of "), std::string::npos) << log.text();
  EXPECT_NE(log.text().find(", but stored blod size = 31, value name = top_id"), std::string::npos) << log.text();
}
