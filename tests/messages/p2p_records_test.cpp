// P2P command records: the packed wire form of peers and connections, and loads of documents
// with keys left out.
#include <gtest/gtest.h>

#include <string>

#include "dravenholt_protocol/dravenholt_protocol_defs.h"
#include "foundation/log_capture.h"
#include "message_test_support.h"
#include "p2p/p2p_protocol_defs.h"
#include "string_tools.h"

using namespace msg_test;
using handshake = p2p::COMMAND_HANDSHAKE_T<dravenholt::CORE_SYNC_DATA>;

namespace {

// The tests fix what peers see on the wire: command ids, the exact bytes of packed lists, and how
// a record loads when keys are absent or of the wrong kind. Most store a record into a
// portable_storage, look at the raw string under a key, or load from that same storage without
// going through a binary document.
std::string hex(const std::string& bytes) { return keel::string_tools::buff_to_hex_nodelimer(bytes); }

// A failed lookup is reported with its key and yields an empty string, so callers check the size
// before they index.
std::string stored_string(portable_storage& ps, const char* key) {
  std::string out;
  EXPECT_TRUE(ps.get_value(key, out, nullptr)) << key;
  return out;
}

}  // namespace

TEST(p2p_records, command_ids) {
  EXPECT_EQ(handshake::ID, 1001);
  EXPECT_EQ(p2p::COMMAND_TIMED_SYNC_T<dravenholt::CORE_SYNC_DATA>::ID, 1002);
  EXPECT_EQ(p2p::COMMAND_PING::ID, 1003);
  // Any type argument will do here, because only the id is read.
  EXPECT_EQ(p2p::COMMAND_REQUEST_STAT_INFO_T<int>::ID, 1004);
  EXPECT_EQ(p2p::COMMAND_REQUEST_NETWORK_STATE::ID, 1005);
  EXPECT_EQ(p2p::COMMAND_REQUEST_PEER_ID::ID, 1006);
}

TEST(p2p_records, peer_list_wire_bytes) {
  p2p::peerlist_entry e{};
  const unsigned char localhost[4] = {0x7f, 0x00, 0x00, 0x01};
  // The bytes are copied in address order, so the packed entry starts with 7f 00 00 01 whatever
  // integer they form.
  std::memcpy(&e.adr.ip, localhost, 4);
  e.adr.port = 513;
  e.id = 0x0102030405060708ull;
  e.last_seen = -2;
  handshake::response r;
  r.local_peerlist = {e, e};
  r.local_peerlist.back().adr.port = 23080;

  portable_storage ps;
  ASSERT_TRUE(r.store(ps));
  const std::string blob = stored_string(ps, "local_peerlist");
  // An entry takes 4 + 4 + 8 + 8 = 24 bytes, low byte first: port 513 is 0x0201 and becomes 01 02
  // 00 00, 23080 is 0x5a28 and becomes 28 5a 00 00. Comparing the whole blob also shows that no
  // count or separator is written.
  EXPECT_EQ(hex(blob),
            "7f000001" "01020000" "0807060504030201" "feffffffffffffff"
            "7f000001" "285a0000" "0807060504030201" "feffffffffffffff");

  handshake::response back;
  ASSERT_TRUE(back.load(ps));
  ASSERT_EQ(back.local_peerlist.size(), 2u);
  EXPECT_EQ(std::memcmp(&back.local_peerlist.front().adr.ip, localhost, 4), 0);
  EXPECT_EQ(back.local_peerlist.front().adr.port, 513u);
  EXPECT_EQ(back.local_peerlist.back().adr.port, 23080u);
  EXPECT_EQ(back.local_peerlist.back().last_seen, -2);
}

TEST(p2p_records, connection_list_is_17_bytes_an_entry) {
  p2p::COMMAND_REQUEST_NETWORK_STATE::response r;
  p2p::connection_entry in{}, out{};
  in.adr.port = 1;
  in.id = 2;
  in.incoming = 1;
  out.adr.port = 3;
  out.id = 4;
  out.incoming = 0;
  r.connections_list = {in, out};
  portable_storage ps;
  ASSERT_TRUE(r.store(ps));
  const std::string blob = stored_string(ps, "connections_list");
  // 4 + 4 + 8 + 1 = 17 bytes twice, with no padding. The flags are therefore at offsets 16 and 33,
  // and the size must hold before they are indexed.
  ASSERT_EQ(blob.size(), 34u);
  EXPECT_EQ(blob[16], '\x01');
  EXPECT_EQ(blob[33], '\x00');
  EXPECT_EQ(hex(blob.substr(17)), "00000000" "03000000" "0400000000000000" "00");
}

TEST(p2p_records, empty_lists_write_no_key_and_absent_keys_read_as_empty) {
  handshake::response r;
  r.node_data.peer_id = 1;
  EXPECT_EQ(stored_keys(r).count("local_peerlist=string"), 0u);

  // A record that held peers before the load ends with none when the key is absent.
  handshake::response target;
  target.local_peerlist.resize(3);
  portable_storage ps;
  ASSERT_TRUE(r.store(ps));
  ASSERT_TRUE(target.load(ps));
  EXPECT_TRUE(target.local_peerlist.empty());
  // The id proves that the load did read the document and did not merely clear the list.
  EXPECT_EQ(target.node_data.peer_id, 1u);
}

TEST(p2p_records, handshake_request_without_nested_records_reads_zero) {
  portable_storage ps;
  handshake::request r;
  ASSERT_TRUE(r.load(ps));
  EXPECT_EQ(r.payload_data.current_height, 0u);
  EXPECT_EQ(r.payload_data.top_id, crypto::hash{});
  EXPECT_TRUE(r.node_data.network_id.is_nil());
  EXPECT_EQ(r.node_data.my_port, 0u);

  // Reading a nested record leaves an empty section for it in the document.
  portable_storage::hsection payload = ps.open_section("payload_data", nullptr, false);
  // The lookup passes false where stored_keys passes true to create a section, so a non-null
  // result points to one that the load left.
  EXPECT_NE(payload, nullptr);
}

TEST(p2p_records, peer_id_as_string_fails_with_the_conversion_text) {
  portable_storage ps;
  ps.set_value("status", std::string("OK"), nullptr);
  // The text is numeric on purpose: even "12" must not be converted to the integer field.
  ps.set_value("peer_id", std::string("12"), nullptr);
  p2p::COMMAND_PING::response r;
  log_capture log(0);
  EXPECT_FALSE(r.load(ps));
  EXPECT_EQ(r.status, "OK");  // read before the failure
  // The failure comes back as false plus a log line, not as an exception. The match stops before
  // the type names, so their spelling is not fixed here.
  EXPECT_NE(log.text().find("Exception on unserializing: WRONG DATA CONVERSION: from type="), std::string::npos)
      << log.text();
}
