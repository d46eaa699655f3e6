// Every message record, filled with non-default values in every field, stored and loaded back
// through both document forms; and the exact entries each one writes.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dravenholt_protocol/core_stat_info.h"
#include "dravenholt_protocol/dravenholt_protocol_defs.h"
#include "message_test_support.h"
#include "net/jsonrpc_structs.h"
#include "p2p/p2p_protocol_defs.h"
#include "rpc/core_rpc_server_commands_defs.h"

using namespace msg_test;
using namespace dravenholt;

namespace {

// A table of filled records feeds three tests, with each record's type hidden behind closures.
// Builder functions fill the records by area and pair them with the entries they should write;
// all_cases joins the tables. The round trips store, load into a fresh record and store again,
// then compare bytes, so records need no equality operator. The key test compares the written
// paths and kinds with the expected set, which catches what a round trip cannot: a field that both
// store and load leave out.
struct record_case {
  std::string name;
  std::function<std::string()> binary;                          // the filled record, stored
  std::function<std::string()> json;                            // the same as JSON text
  std::function<bool(const std::string&, std::string&)> reload_binary;  // load, then store again
  std::function<bool(const std::string&, std::string&)> reload_json;
  std::function<std::set<std::string>()> keys;
  std::set<std::string> expected_keys;
};

// Binds one filled record to the helpers. The expected keys are written by hand, not derived from
// the record, or the key test would compare the code with itself.
template <class t_record>
record_case make_case(const std::string& name, const t_record& filled, std::set<std::string> expected_keys) {
  record_case c;
  c.name = name;
  // The closures own copies of the record, because the builders' local variables are gone by the
  // time the tests call them.
  c.binary = [filled] { return to_binary(filled); };
  c.json = [filled] { return to_json(filled); };
  c.reload_binary = [](const std::string& bytes, std::string& restored) {
    // Loading starts from a value-initialised record, so a field that load skips shows its default
    // in the second store and the bytes differ.
    t_record loaded{};
    if (!from_binary(bytes, loaded)) return false;
    restored = to_binary(loaded);
    return true;
  };
  c.reload_json = [](const std::string& text, std::string& restored) {
    t_record loaded{};
    if (!from_json(text, loaded)) return false;
    // JSON input is stored again as binary, not as text, so the result can be compared directly
    // with the binary form of the original.
    restored = to_binary(loaded);
    return true;
  };
  c.keys = [filled] { return stored_keys(filled); };
  c.expected_keys = std::move(expected_keys);
  return c;
}

// Prefixes every key of a nested record's table.
std::set<std::string> under(const std::string& prefix, const std::set<std::string>& keys) {
  std::set<std::string> out;
  // The prefix brings its own separator: "b." and "block=string" give "b.block=string", while
  // "blocks[]." is used for the elements of an array.
  for (const auto& k : keys) out.insert(prefix + k);
  return out;
}
// Unites the sets; an entry named in several parts counts once, as in the set that stored_keys
// returns.
std::set<std::string> join(std::initializer_list<std::set<std::string>> parts) {
  std::set<std::string> out;
  for (const auto& p : parts) out.insert(p.begin(), p.end());
  return out;
}

// Fillers: every field away from its default, every list with more than one element.

p2p::basic_node_data node_data() {
  p2p::basic_node_data d;
  d.network_id = pod_from_seed<boost::uuids::uuid>(1);
  // The time and the peer id lie above the largest signed 64-bit value, and the port above the
  // largest signed 32-bit one, so a form that passed them through a signed type of the same width
  // would change them.
  d.local_time = 0xfedcba9876543210ull;
  d.my_port = 0xfffffffeu;
  d.peer_id = 0x8000000000000001ull;
  return d;
}
// Fixed-size values such as the network id appear as strings, since their raw bytes are written as
// one blob.
const std::set<std::string> node_data_keys = {"local_time=u64", "my_port=u32", "network_id=string", "peer_id=u64"};

CORE_SYNC_DATA sync_data() {
  CORE_SYNC_DATA d;
  // The height is above 4294967295, so a cut to 32 bits would show.
  d.current_height = 123456789012ull;
  d.top_id = hash_n(2);
  return d;
}
const std::set<std::string> sync_data_keys = {"current_height=u64", "top_id=string"};

p2p::proof_of_trust trust() {
  p2p::proof_of_trust t;
  t.peer_id = 77;
  t.time = 1700000000;
  t.sign = pod_from_seed<crypto::signature>(3);
  return t;
}
const std::set<std::string> trust_keys = {"peer_id=u64", "sign=string", "time=u64"};

// Three entries with seeds counting up from the given one. Callers space their seeds ten apart, so
// two lists in one record share no entry.
std::list<p2p::peerlist_entry> peers(unsigned seed) {
  std::list<p2p::peerlist_entry> out;
  for (unsigned i = 0; i < 3; ++i) {
    p2p::peerlist_entry e = pod_from_seed<p2p::peerlist_entry>(seed + i);
    // The cast comes before the minus: negating the unsigned sum 10 would wrap to 4294967286
    // instead of giving -10.
    e.last_seen = -static_cast<int64_t>(seed + i);  // signed on the wire
    out.push_back(e);
  }
  return out;
}

// The counters all differ, so a value loaded from another field's key changes the second store.
core_stat_info stat_info() {
  core_stat_info s;
  s.tx_pool_size = 11;
  s.blockchain_height = 22;
  s.mining_speed = 33;
  s.alternative_blocks = 44;
  s.top_block_id_str = tricky_text("top");
  return s;
}
const std::set<std::string> stat_info_keys = {"alternative_blocks=u64", "blockchain_height=u64", "mining_speed=u64",
                                              "top_block_id_str=string", "tx_pool_size=u64"};

block_complete_entry block_entry(unsigned seed) {
  block_complete_entry b;
  b.block = all_bytes(seed);
  // The explicit length 3 keeps the leading zero byte; without it the string would end at once and
  // be empty. The three blobs cover every byte value, an embedded zero and text that needs
  // escaping.
  b.txs = {all_bytes(seed + 1), std::string("\0tx", 3), tricky_text("tx")};
  return b;
}
// Transactions vary in length, so they form an array of strings, unlike the fixed-size hashes and
// peers, which are packed into one string.
const std::set<std::string> block_entry_keys = {"block=string", "txs=array of strings"};

block_header_responce header() {
  block_header_responce h;
  // 254 fits an unsigned byte but not a signed one; the nonce below does the same for 32 bits.
  h.major_version = 254;
  h.minor_version = 3;
  h.timestamp = 1400000000;
  h.prev_hash = std::string(64, 'a');
  h.nonce = 0xdeadbeef;
  h.orphan_status = true;
  h.height = 1000;
  h.depth = 5;
  h.hash = std::string(64, 'b');
  h.difficulty = 987654321;
  // This is 2^44 - 1, too wide for 32 bits.
  h.reward = 17592186044415ull;
  return h;
}
// The kinds follow the width of the fields, from u8 to u64. JSON numbers carry no width, so after
// a JSON load the second store has to get it back from the record's own fields.
const std::set<std::string> header_keys = {"depth=u64",      "difficulty=u64", "hash=string",         "height=u64",
                                           "major_version=u8", "minor_version=u8", "nonce=u32", "orphan_status=bool",
                                           "prev_hash=string", "reward=u64",     "timestamp=u64"};

// Peer-to-peer commands. The templated ones are instantiated with the payload types CORE_SYNC_DATA
// and core_stat_info, so those are tested both alone and nested.
std::vector<record_case> p2p_cases() {
  using handshake = p2p::COMMAND_HANDSHAKE_T<CORE_SYNC_DATA>;
  using timed_sync = p2p::COMMAND_TIMED_SYNC_T<CORE_SYNC_DATA>;
  using stat = p2p::COMMAND_REQUEST_STAT_INFO_T<core_stat_info>;
  std::vector<record_case> cases;

  cases.push_back(make_case("basic_node_data", node_data(), node_data_keys));
  cases.push_back(make_case("proof_of_trust", trust(), trust_keys));
  cases.push_back(make_case("core_stat_info", stat_info(), stat_info_keys));

  handshake::request hs_req;
  hs_req.node_data = node_data();
  hs_req.payload_data = sync_data();
  // A nested record needs two parts here: the entry for its section, and its own keys under the
  // section's path. Leaving out either one fails the exact comparison.
  cases.push_back(make_case("handshake request", hs_req,
                            join({{"node_data=section", "payload_data=section"}, under("node_data.", node_data_keys),
                                  under("payload_data.", sync_data_keys)})));

  handshake::response hs_resp;
  hs_resp.node_data = node_data();
  hs_resp.payload_data = sync_data();
  hs_resp.local_peerlist = peers(10);
  // The peer list counts as one string entry, so the key test does not see its contents; the round
  // trips compare them byte for byte.
  cases.push_back(make_case("handshake response", hs_resp,
                            join({{"node_data=section", "payload_data=section", "local_peerlist=string"},
                                  under("node_data.", node_data_keys), under("payload_data.", sync_data_keys)})));

  timed_sync::request ts_req;
  ts_req.payload_data = sync_data();
  cases.push_back(make_case("timed sync request", ts_req,
                            join({{"payload_data=section"}, under("payload_data.", sync_data_keys)})));

  timed_sync::response ts_resp;
  ts_resp.local_time = 1600000000;
  ts_resp.payload_data = sync_data();
  ts_resp.local_peerlist = peers(20);
  cases.push_back(make_case("timed sync response", ts_resp,
                            join({{"local_time=u64", "payload_data=section", "local_peerlist=string"},
                                  under("payload_data.", sync_data_keys)})));

  // A record without fields writes no entries, and its empty document must still load.
  cases.push_back(make_case("ping request", p2p::COMMAND_PING::request{}, {}));
  p2p::COMMAND_PING::response ping;
  ping.status = "OK";
  // The largest 64-bit value, which a signed reading would turn into -1.
  ping.peer_id = 0xffffffffffffffffull;
  cases.push_back(make_case("ping response", ping, {"peer_id=u64", "status=string"}));

  stat::request st_req;
  st_req.tr = trust();
  cases.push_back(make_case("stat info request", st_req, join({{"tr=section"}, under("tr.", trust_keys)})));

  stat::response st_resp;
  st_resp.version = "0.1.0";
  st_resp.os_version = tricky_text("os");
  st_resp.connections_count = 8;
  st_resp.incoming_connections_count = 3;
  st_resp.payload_info = stat_info();
  cases.push_back(make_case("stat info response", st_resp,
                            join({{"version=string", "os_version=string", "connections_count=u64",
                                   "incoming_connections_count=u64", "payload_info=section"},
                                  under("payload_info.", stat_info_keys)})));

  p2p::COMMAND_REQUEST_NETWORK_STATE::request ns_req;
  ns_req.tr = trust();
  cases.push_back(make_case("network state request", ns_req, join({{"tr=section"}, under("tr.", trust_keys)})));

  p2p::COMMAND_REQUEST_NETWORK_STATE::response ns_resp;
  ns_resp.local_peerlist_white = peers(30);
  ns_resp.local_peerlist_gray = peers(40);
  // Seeds 50 and 51 lie clear of the peers above, which use 30 to 32 and 40 to 42.
  ns_resp.connections_list = {pod_from_seed<p2p::connection_entry>(50), pod_from_seed<p2p::connection_entry>(51)};
  ns_resp.my_id = 99;
  ns_resp.local_time = 1234;
  cases.push_back(make_case("network state response", ns_resp,
                            {"local_peerlist_white=string", "local_peerlist_gray=string", "connections_list=string",
                             "my_id=u64", "local_time=u64"}));

  cases.push_back(make_case("peer id request", p2p::COMMAND_REQUEST_PEER_ID::request{}, {}));
  p2p::COMMAND_REQUEST_PEER_ID::response pid;
  pid.my_id = 42;
  cases.push_back(make_case("peer id response", pid, {"my_id=u64"}));
  return cases;
}

// Messages that carry blocks, transactions and chain ids. The two building blocks come first on
// their own, so a fault in them shows up before the messages that nest them.
std::vector<record_case> sync_cases() {
  std::vector<record_case> cases;
  cases.push_back(make_case("CORE_SYNC_DATA", sync_data(), sync_data_keys));
  cases.push_back(make_case("block_complete_entry", block_entry(0), block_entry_keys));

  NOTIFY_NEW_BLOCK::request nb;
  nb.b = block_entry(5);
  nb.current_blockchain_height = 5000;
  // Above 2147483647, so the value survives only as an unsigned 32-bit number.
  nb.hop = 4000000000u;
  cases.push_back(make_case("NOTIFY_NEW_BLOCK", nb,
                            join({{"b=section", "current_blockchain_height=u64", "hop=u32"},
                                  under("b.", block_entry_keys)})));

  NOTIFY_NEW_TRANSACTIONS::request nt;
  nt.txs = {all_bytes(7), all_bytes(8)};
  cases.push_back(make_case("NOTIFY_NEW_TRANSACTIONS", nt, {"txs=array of strings"}));

  NOTIFY_REQUEST_GET_OBJECTS::request rgo;
  rgo.txs = {hash_n(1), hash_n(2)};
  rgo.blocks = {hash_n(3), hash_n(4), hash_n(5)};
  // The requests name objects by hash, and both lists are packed strings. The answer below uses
  // the same two key names for arrays, so the kind is what tells the layouts apart.
  cases.push_back(make_case("NOTIFY_REQUEST_GET_OBJECTS", rgo, {"txs=string", "blocks=string"}));

  NOTIFY_RESPONSE_GET_OBJECTS::request rsgo;
  // A one-byte blob next to one of 256 bytes shows that each string keeps its own length.
  rsgo.txs = {all_bytes(9), "x"};
  rsgo.blocks = {block_entry(10), block_entry(11)};
  rsgo.missed_ids = {hash_n(6), hash_n(7)};
  rsgo.current_blockchain_height = 6000;
  // Both blocks add their entries under the one path "blocks[].", so the expected set has two such
  // keys and not four.
  cases.push_back(make_case("NOTIFY_RESPONSE_GET_OBJECTS", rsgo,
                            join({{"txs=array of strings", "blocks=array of sections", "missed_ids=string",
                                   "current_blockchain_height=u64"},
                                  under("blocks[].", block_entry_keys)})));

  NOTIFY_REQUEST_CHAIN::request rc;
  rc.block_ids = {hash_n(8), hash_n(9), hash_n(10)};
  cases.push_back(make_case("NOTIFY_REQUEST_CHAIN", rc, {"block_ids=string"}));

  NOTIFY_RESPONSE_CHAIN_ENTRY::request rce;
  rce.start_height = 100;
  rce.total_height = 200;
  rce.m_block_ids = {hash_n(11), hash_n(12)};
  cases.push_back(make_case("NOTIFY_RESPONSE_CHAIN_ENTRY", rce,
                            {"start_height=u64", "total_height=u64", "m_block_ids=string"}));
  return cases;
}

// Requests and responses of the RPC commands as plain records, without the JSON-RPC envelope that
// jsonrpc_cases puts around some of them.
std::vector<record_case> rpc_cases() {
  std::vector<record_case> cases;
  const std::set<std::string> status = {"status=string"};
  // Shared by the three responses that return a block header next to a status.
  const std::set<std::string> with_header =
      join({{"block_header=section", "status=string"}, under("block_header.", header_keys)});

  cases.push_back(make_case("get height request", COMMAND_RPC_GET_HEIGHT::request{}, {}));
  COMMAND_RPC_GET_HEIGHT::response gh;
  gh.height = 321;
  gh.status = "OK";
  cases.push_back(make_case("get height response", gh, {"height=u64", "status=string"}));

  COMMAND_RPC_GET_BLOCKS_FAST::request gbf;
  gbf.block_ids = {hash_n(20), hash_n(21), hash_n(22)};
  cases.push_back(make_case("get blocks fast request", gbf, {"block_ids=string"}));
  COMMAND_RPC_GET_BLOCKS_FAST::response gbf_r;
  // Three blocks, whose blobs start at a different byte because the seed rotates them; a swapped
  // order would change the stored bytes.
  gbf_r.blocks = {block_entry(30), block_entry(31), block_entry(32)};
  gbf_r.start_height = 10;
  gbf_r.current_height = 13;
  gbf_r.status = "BUSY";
  cases.push_back(make_case("get blocks fast response", gbf_r,
                            join({{"blocks=array of sections", "start_height=u64", "current_height=u64",
                                   "status=string"},
                                  under("blocks[].", block_entry_keys)})));

  COMMAND_RPC_GET_TRANSACTIONS::request gt;
  gt.txs_hashes = {std::string(64, 'c'), std::string(64, 'd')};
  cases.push_back(make_case("get transactions request", gt, {"txs_hashes=array of strings"}));
  COMMAND_RPC_GET_TRANSACTIONS::response gt_r;
  gt_r.txs_as_hex = {"00ff", "abcdef"};
  gt_r.missed_tx = {std::string(64, 'e'), "zz"};
  gt_r.status = "OK";
  cases.push_back(make_case("get transactions response", gt_r,
                            {"txs_as_hex=array of strings", "missed_tx=array of strings", "status=string"}));

  COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request oi;
  oi.txid = hash_n(23);
  cases.push_back(make_case("get o indexes request", oi, {"txid=string"}));
  COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response oi_r;
  oi_r.o_indexes = {0, 1, 0x7fffffffffffffffull};  // a JSON array of integers is read as signed
  oi_r.status = "OK";
  cases.push_back(make_case("get o indexes response", oi_r, {"o_indexes=array of u64", "status=string"}));

  using random_outs = COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS;
  random_outs::request ro;
  // The largest amount stays within the signed 64-bit range for the same reason as the indexes
  // above.
  ro.amounts = {1, 1000000000000ull, 0x7ffffffffffffffeull};
  ro.outs_count = 3;
  cases.push_back(make_case("get random outs request", ro, {"amounts=array of u64", "outs_count=u64"}));
  random_outs::outs_for_amount ofa;
  ofa.amount = 5;
  ofa.outs = {pod_from_seed<random_outs::out_entry>(60), pod_from_seed<random_outs::out_entry>(61)};
  // The element is tested alone first, then inside the response's array.
  cases.push_back(make_case("outs_for_amount", ofa, {"amount=u64", "outs=string"}));
  random_outs::response ro_r;
  ro_r.outs = {ofa, ofa};
  // The second copy gets another amount and a third output, so the sections differ in value and in
  // length; if the loader mixed them up, the second store would not match.
  ro_r.outs.back().amount = 6;
  ro_r.outs.back().outs.push_back(pod_from_seed<random_outs::out_entry>(62));
  ro_r.status = "OK";
  cases.push_back(make_case("get random outs response", ro_r,
                            {"outs=array of sections", "outs[].amount=u64", "outs[].outs=string", "status=string"}));

  COMMAND_RPC_SEND_RAW_TX::request srt;
  srt.tx_as_hex = "0102030405";
  cases.push_back(make_case("send raw tx request", srt, {"tx_as_hex=string"}));
  COMMAND_RPC_SEND_RAW_TX::response srt_r;
  srt_r.status = "Failed";
  // Responses with nothing but a status share this one set.
  cases.push_back(make_case("send raw tx response", srt_r, status));

  COMMAND_RPC_START_MINING::request sm;
  sm.miner_address = "DVHaddress";
  sm.threads_count = 4;
  // The thread count is 64 bits wide here, but 32 bits in the mining status response, where the
  // expected kind is u32.
  cases.push_back(make_case("start mining request", sm, {"miner_address=string", "threads_count=u64"}));
  COMMAND_RPC_START_MINING::response sm_r;
  sm_r.status = "OK";
  cases.push_back(make_case("start mining response", sm_r, status));

  cases.push_back(make_case("get info request", COMMAND_RPC_GET_INFO::request{}, {}));
  COMMAND_RPC_GET_INFO::response gi;
  // The numbers count up from 1 to 10, so no two of these fields can trade places unnoticed.
  gi.status = "OK";
  gi.height = 1;
  gi.target_height = 2;
  gi.difficulty = 3;
  gi.tx_count = 4;
  gi.tx_pool_size = 5;
  gi.alt_blocks_count = 6;
  gi.outgoing_connections_count = 7;
  gi.incoming_connections_count = 8;
  gi.white_peerlist_size = 9;
  gi.grey_peerlist_size = 10;
  cases.push_back(make_case("get info response", gi,
                            {"status=string", "height=u64", "target_height=u64", "difficulty=u64", "tx_count=u64",
                             "tx_pool_size=u64", "alt_blocks_count=u64", "outgoing_connections_count=u64",
                             "incoming_connections_count=u64", "white_peerlist_size=u64",
                             "grey_peerlist_size=u64"}));

  cases.push_back(make_case("stop mining request", COMMAND_RPC_STOP_MINING::request{}, {}));
  COMMAND_RPC_STOP_MINING::response stm;
  stm.status = "OK";
  cases.push_back(make_case("stop mining response", stm, status));

  cases.push_back(make_case("mining status request", COMMAND_RPC_MINING_STATUS::request{}, {}));
  COMMAND_RPC_MINING_STATUS::response ms;
  ms.status = "OK";
  ms.active = true;
  ms.speed = 250;
  // Close to the top of the unsigned 32-bit range, where a signed reading would give -16.
  ms.threads_count = 0xfffffff0u;
  ms.address = "DVHminer";
  cases.push_back(make_case("mining status response", ms,
                            {"status=string", "active=bool", "speed=u64", "threads_count=u32", "address=string"}));

  // The matching request is filled from a bare list of strings and has no keys of its own, so it
  // is tested as the params of an envelope in jsonrpc_cases.
  COMMAND_RPC_GETBLOCKCOUNT::response bc;
  bc.count = 77;
  bc.status = "OK";
  cases.push_back(make_case("getblockcount response", bc, {"count=u64", "status=string"}));

  COMMAND_RPC_GETBLOCKTEMPLATE::request bt;
  bt.reserve_size = 8;
  bt.wallet_address = "DVHwallet";
  cases.push_back(make_case("getblocktemplate request", bt, {"reserve_size=u64", "wallet_address=string"}));
  COMMAND_RPC_GETBLOCKTEMPLATE::response bt_r;
  bt_r.difficulty = 1000;
  bt_r.height = 2000;
  bt_r.reserved_offset = 130;
  bt_r.blocktemplate_blob = "0101abcdef";
  bt_r.status = "OK";
  cases.push_back(make_case("getblocktemplate response", bt_r,
                            {"difficulty=u64", "height=u64", "reserved_offset=u64", "blocktemplate_blob=string",
                             "status=string"}));

  // As with getblockcount, the request is a bare list and is tested inside its envelope.
  COMMAND_RPC_SUBMITBLOCK::response sb;
  sb.status = "OK";
  cases.push_back(make_case("submitblock response", sb, status));

  cases.push_back(make_case("block_header_responce", header(), header_keys));

  COMMAND_RPC_GET_LAST_BLOCK_HEADER::response lbh;
  lbh.block_header = header();
  lbh.status = "OK";
  cases.push_back(make_case("getlastblockheader response", lbh, with_header));

  COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::request bhh;
  bhh.hash = std::string(64, 'f');
  cases.push_back(make_case("getblockheaderbyhash request", bhh, {"hash=string"}));
  COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response bhh_r;
  bhh_r.block_header = header();
  // A false flag must still be written: the expected keys are the same as for the headers where it
  // is true.
  bhh_r.block_header.orphan_status = false;
  bhh_r.status = "OK";
  cases.push_back(make_case("getblockheaderbyhash response", bhh_r, with_header));

  COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request bhn;
  bhn.height = 5;
  cases.push_back(make_case("getblockheaderbyheight request", bhn, {"height=u64"}));
  COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response bhn_r;
  bhn_r.block_header = header();
  bhn_r.status = "OK";
  cases.push_back(make_case("getblockheaderbyheight response", bhn_r, with_header));
  return cases;
}

// Envelopes around the commands above. The id takes a different kind from one request to the next,
// and params is a list in some and a section in others, so the same template is exercised along
// both branches.
std::vector<record_case> jsonrpc_cases() {
  namespace jr = keel::json_rpc;
  std::vector<record_case> cases;
  // The id is left out, because its kind depends on the value and each case has to state it.
  const std::set<std::string> envelope = {"jsonrpc=string", "method=string"};

  jr::request<COMMAND_RPC_GETBLOCKCOUNT::request> r1;
  r1.jsonrpc = "2.0";
  r1.method = "getblockcount";
  r1.id = std::string("abc");
  // Params given as a list are written as an array directly under "params", with no keys below it.
  r1.params = {"x", "y"};
  cases.push_back(make_case("request getblockcount", r1,
                            join({envelope, {"id=string", "params=array of strings"}})));

  jr::request<std::vector<uint64_t>> r2;
  r2.jsonrpc = "2.0";
  r2.method = "on_getblockhash";
  // The id keeps the kind it was given. For the JSON round trip to match the binary bytes, 7 has
  // to come back as u64, and -3 in the next request as i64.
  r2.id = uint64_t(7);
  r2.params = {12, 0x7fffffffffffffffull};
  cases.push_back(make_case("request on_getblockhash", r2, join({envelope, {"id=u64", "params=array of u64"}})));

  jr::request<COMMAND_RPC_GETBLOCKTEMPLATE::request> r3;
  r3.jsonrpc = "2.0";
  r3.method = "getblocktemplate";
  r3.id = int64_t(-3);
  r3.params.reserve_size = 17;
  r3.params.wallet_address = "DVHw";
  cases.push_back(make_case("request getblocktemplate", r3,
                            join({envelope,
                                  {"id=i64", "params=section", "params.reserve_size=u64",
                                   "params.wallet_address=string"}})));

  jr::request<COMMAND_RPC_SUBMITBLOCK::request> r4;
  r4.jsonrpc = "2.0";
  r4.method = "submitblock";
  {
    keel::serialization::section id_object;
    // The explicit uint64_t fixes the kind that "id.n=u64" expects; a bare 1 is an int.
    id_object.m_entries.emplace("n", storage_entry(uint64_t(1)));
    // An object as id shows that the envelope hands back whatever entry it received, nested
    // sections included.
    r4.id = keel::serialization::to_storage_entry(id_object);
  }
  r4.params = {"0101", "0202"};
  cases.push_back(make_case("request submitblock", r4,
                            join({envelope, {"id=section", "id.n=u64", "params=array of strings"}})));

  jr::request<COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::request> r5;
  r5.jsonrpc = "2.0";
  r5.method = "getblockheaderbyhash";
  r5.id = std::string("h");
  r5.params.hash = std::string(64, '1');
  // Params given as a record become a section, and the record's key follows under "params.".
  cases.push_back(make_case("request getblockheaderbyhash", r5,
                            join({envelope, {"id=string", "params=section", "params.hash=string"}})));

  jr::request<COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request> r6;
  r6.jsonrpc = "2.0";
  r6.method = "getblockheaderbyheight";
  r6.id = uint64_t(9);
  r6.params.height = 5;
  cases.push_back(make_case("request getblockheaderbyheight", r6,
                            join({envelope, {"id=u64", "params=section", "params.height=u64"}})));

  // Shared by the responses whose result is a record. No error entry is listed, so an envelope
  // with dummy_error must not write one.
  const std::set<std::string> answer = {"jsonrpc=string", "id=u64", "result=section"};
  jr::response<COMMAND_RPC_GETBLOCKCOUNT::response, jr::dummy_error> a1;
  a1.jsonrpc = "2.0";
  a1.id = uint64_t(1);
  a1.result.count = 10;
  a1.result.status = "OK";
  cases.push_back(make_case("response getblockcount", a1,
                            join({answer, {"result.count=u64", "result.status=string"}})));

  jr::response<std::string, jr::dummy_error> a2;
  a2.jsonrpc = "2.0";
  a2.id = uint64_t(2);
  a2.result = std::string(64, '9');
  // The result is a bare string here, so the shared set with "result=section" does not apply.
  cases.push_back(make_case("response on_getblockhash", a2, {"jsonrpc=string", "id=u64", "result=string"}));

  jr::response<COMMAND_RPC_GETBLOCKTEMPLATE::response, jr::dummy_error> a3;
  a3.jsonrpc = "2.0";
  a3.id = uint64_t(3);
  a3.result.difficulty = 1;
  a3.result.height = 2;
  a3.result.reserved_offset = 3;
  a3.result.blocktemplate_blob = "ab";
  a3.result.status = "OK";
  cases.push_back(make_case("response getblocktemplate", a3,
                            join({answer,
                                  {"result.difficulty=u64", "result.height=u64", "result.reserved_offset=u64",
                                   "result.blocktemplate_blob=string", "result.status=string"}})));

  jr::response<COMMAND_RPC_SUBMITBLOCK::response, jr::dummy_error> a4;
  a4.jsonrpc = "2.0";
  a4.id = uint64_t(4);
  a4.result.status = "OK";
  cases.push_back(make_case("response submitblock", a4, join({answer, {"result.status=string"}})));

  // Two levels of nesting: the header's keys sit under "result.block_header.", which collect_keys
  // builds one section at a time.
  const std::set<std::string> header_result =
      join({answer, {"result.block_header=section", "result.status=string"}, under("result.block_header.", header_keys)});
  jr::response<COMMAND_RPC_GET_LAST_BLOCK_HEADER::response, jr::dummy_error> a5;
  a5.jsonrpc = "2.0";
  a5.id = uint64_t(5);
  a5.result.block_header = header();
  a5.result.status = "OK";
  cases.push_back(make_case("response getlastblockheader", a5, header_result));
  jr::response<COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response, jr::dummy_error> a6;
  a6.jsonrpc = "2.0";
  a6.id = uint64_t(6);
  a6.result.block_header = header();
  a6.result.status = "OK";
  cases.push_back(make_case("response getblockheaderbyhash", a6, header_result));
  jr::response<COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response, jr::dummy_error> a7;
  a7.jsonrpc = "2.0";
  a7.id = uint64_t(7);
  a7.result.block_header = header();
  a7.result.status = "OK";
  cases.push_back(make_case("response getblockheaderbyheight", a7, header_result));

  jr::error e;
  // The code is negative, so it needs a signed kind; -32601 is what JSON-RPC 2.0 defines for an
  // unknown method.
  e.code = -32601;
  e.message = "Method not found";
  cases.push_back(make_case("error", e, {"code=i64", "message=string"}));
  // The reverse of the responses above: with dummy_result the expected set has an error section
  // and no result entry.
  jr::response<jr::dummy_result, jr::error> ea;
  ea.jsonrpc = "2.0";
  ea.id = std::string("abc");
  ea.error = e;
  cases.push_back(make_case("error response", ea,
                            {"jsonrpc=string", "id=string", "error=section", "error.code=i64", "error.message=string"}));
  return cases;
}

// The records are built anew on each call, so the tests share no state and can run in any order.
std::vector<record_case> all_cases() {
  std::vector<record_case> all;
  for (auto part : {p2p_cases(), sync_cases(), rpc_cases(), jsonrpc_cases()})
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace

TEST(message_records, binary_round_trip) {
  for (const auto& c : all_cases()) {
    const std::string stored = c.binary();
    std::string restored;
    // An ASSERT, because there is nothing to compare after a failed load; it also ends the test,
    // so the cases after it do not run.
    ASSERT_TRUE(c.reload_binary(stored, restored)) << c.name;
    EXPECT_EQ(restored, stored) << c.name;
  }
}

TEST(message_records, json_round_trip) {
  for (const auto& c : all_cases()) {
    const std::string text = c.json();
    std::string restored;
    ASSERT_TRUE(c.reload_json(text, restored)) << c.name << "\n" << text;
    // The comparison is with the binary form of the original, so both document forms must lead to
    // the same record, not merely agree with themselves. The text is printed to show what was
    // parsed.
    EXPECT_EQ(restored, c.binary()) << c.name << "\n" << text;
  }
}

TEST(message_records, exact_keys) {
  // The sets must be equal: an extra entry fails as well as a missing one. A new field in a record
  // therefore needs its filler value and its expected key added together.
  for (const auto& c : all_cases()) EXPECT_EQ(c.keys(), c.expected_keys) << c.name;
}
