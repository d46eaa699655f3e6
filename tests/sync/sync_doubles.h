// Stand-ins for the protocol handler's neighbours, free of the test framework so that the fuzz
// targets use them too: a core whose answers the test scripts and whose calls it records, and
// an endpoint that records what the handler sends, drops and asks for, delivering relays as the
// P2P node does (handshaken connections other than the sender's).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_protocol/dravenholt_protocol_handler.h"

namespace sync_test {

using namespace dravenholt;
typedef dravenholt_connection_context context_t;
typedef context_t::state state_t;

inline crypto::hash make_hash(uint64_t seed) {
  crypto::hash h{};
  for (size_t i = 0; i < sizeof(h.data); ++i) h.data[i] = static_cast<unsigned char>((seed >> (8 * (i % 8))) + i / 8);
  return h;
}

// A block of the given height on prev with tx_count made-up transaction ids; parses and hashes
// like any block, but only the fake core would take it.
inline block make_block(const crypto::hash& prev, uint64_t height, size_t tx_count = 0) {
  block b;
  b.major_version = 1;
  b.timestamp = 1000000 + height;
  b.prev_id = prev;
  b.miner_tx.version = 1;
  b.miner_tx.unlock_time = height + 60;
  txin_gen in;
  in.height = height;
  b.miner_tx.vin.push_back(in);
  for (size_t i = 0; i < tx_count; ++i) b.tx_hashes.push_back(make_hash(height * 1000 + i + 1));
  return b;
}

// A run of blocks, each on the one before; ids()[i] is the id of the block at height first + i.
struct chain_run {
  chain_run(const crypto::hash& prev, uint64_t first, size_t count, size_t txs_per_block = 0) {
    crypto::hash p = prev;
    for (size_t i = 0; i < count; ++i) {
      blocks.push_back(make_block(p, first + i, txs_per_block));
      p = get_block_hash(blocks.back());
    }
  }
  std::vector<crypto::hash> ids() const {
    std::vector<crypto::hash> out;
    for (const block& b : blocks) out.push_back(get_block_hash(b));
    return out;
  }
  // The entry a peer sends for block i: its blob and one transaction blob per tx id.
  block_complete_entry entry(size_t i) const {
    block_complete_entry e;
    e.block = block_to_blob(blocks[i]);
    for (size_t t = 0; t < blocks[i].tx_hashes.size(); ++t) e.txs.push_back("tx " + std::to_string(i) + "/" + std::to_string(t));
    return e;
  }
  std::vector<block> blocks;
};

// The core's operations that the handler uses. Blocks are known by id; intake is scripted.
struct fake_core {
  std::unordered_set<crypto::hash> main_ids, alt_ids, invalid_ids;
  uint64_t height = 1;
  crypto::hash top{};
  uint64_t target = 0;
  std::list<crypto::hash> short_history;

  // Scripted intake; by default a transaction is pooled and relayable, and a block joins the
  // main chain (and counts as known from then on).
  std::function<void(const blobdata&, tx_verification_context&)> on_tx = [](const blobdata&,
                                                                            tx_verification_context& tvc) {
    tvc.m_added_to_pool = true;
    tvc.m_should_be_relayed = true;
  };
  std::function<void(const blobdata&, block_verification_context&)> on_block = [this](const blobdata& blob,
                                                                                      block_verification_context& bvc) {
    block b;
    if (!parse_and_validate_block_from_blob(blob, b)) {
      bvc.m_verification_failed = true;
      return;
    }
    main_ids.insert(get_block_hash(b));
    ++height;
    bvc.m_added_to_main = true;
  };
  // The proof of work, on the verifier threads: by default a hash made of the height. Set
  // before the first batch; pow_calls records every call, under pow_lock.
  std::function<crypto::hash(const block&, uint64_t)> on_pow = [](const block&, uint64_t h) { return make_hash(h); };
  struct pow_call {
    crypto::hash id;
    uint64_t height;
    std::thread::id thread;
  };
  std::mutex pow_lock;
  std::vector<pow_call> pow_calls;
  bool supplement_ok = true;
  NOTIFY_RESPONSE_CHAIN_ENTRY::request supplement;
  bool get_objects_ok = true;
  NOTIFY_RESPONSE_GET_OBJECTS::request objects;

  // What the handler did; events keep the order of pauses, intake and removals.
  std::vector<std::string> events;
  std::vector<blobdata> txs_in;
  std::vector<bool> txs_kept_by_block;
  std::vector<blobdata> blocks_in;
  std::vector<bool> blocks_update_template;
  // Per block taken in: the proof of work handed with it, if any.
  std::vector<bool> blocks_with_pow;
  std::vector<blockchain_storage::precomputed_pow> blocks_pow;
  std::vector<crypto::hash> removed_from_pool;
  std::vector<std::list<crypto::hash>> supplement_queries;
  int synchronized_calls = 0;
  int idle_calls = 0;
  int pause_depth = 0;

  bool get_blockchain_top(uint64_t& h, crypto::hash& id) {
    h = height - 1;
    id = top;
    return true;
  }
  uint64_t get_current_blockchain_height() { return height; }
  bool have_block(const crypto::hash& id) { return main_ids.count(id) || alt_ids.count(id) || invalid_ids.count(id); }
  bool get_block_by_hash(const crypto::hash& id, block& b) {
    if (!main_ids.count(id) && !alt_ids.count(id)) return false;
    b = block();
    return true;
  }
  void set_target_blockchain_height(uint64_t h) { target = h; }
  uint64_t get_target_blockchain_height() const { return target; }
  void on_synchronized() { ++synchronized_calls; }
  bool on_idle() {
    ++idle_calls;
    return true;
  }
  bool handle_incoming_tx(const blobdata& blob, tx_verification_context& tvc, bool kept_by_block) {
    tvc = tx_verification_context();
    txs_in.push_back(blob);
    txs_kept_by_block.push_back(kept_by_block);
    events.push_back("tx");
    on_tx(blob, tvc);
    return !tvc.m_verification_failed;
  }
  bool handle_incoming_block(const blobdata& blob, block_verification_context& bvc, bool update_miner_template) {
    return take_block(blob, bvc, update_miner_template, nullptr);
  }
  bool handle_incoming_block(const blobdata& blob, block_verification_context& bvc, bool update_miner_template,
                             const blockchain_storage::precomputed_pow& pow) {
    return take_block(blob, bvc, update_miner_template, &pow);
  }
  // Recorded before on_block runs, so that a script can judge the block by its hash.
  bool take_block(const blobdata& blob, block_verification_context& bvc, bool update_miner_template,
                  const blockchain_storage::precomputed_pow* pow) {
    bvc = block_verification_context();
    blocks_in.push_back(blob);
    blocks_update_template.push_back(update_miner_template);
    blocks_with_pow.push_back(pow != nullptr);
    blocks_pow.push_back(pow != nullptr ? *pow : blockchain_storage::precomputed_pow());
    events.push_back("block");
    on_block(blob, bvc);
    return true;
  }
  crypto::hash get_block_proof_of_work(const block& b, uint64_t h) {
    {
      std::lock_guard<std::mutex> guard(pow_lock);
      pow_calls.push_back({get_block_hash(b), h, std::this_thread::get_id()});
    }
    return on_pow(b, h);
  }
  bool remove_tx_from_pool(const crypto::hash& id) {
    removed_from_pool.push_back(id);
    events.push_back("remove");
    return true;
  }
  void pause_mine() {
    ++pause_depth;
    events.push_back("pause");
  }
  void resume_mine() {
    --pause_depth;
    events.push_back("resume");
  }
  bool get_short_chain_history(std::list<crypto::hash>& ids) {
    ids = short_history;
    return true;
  }
  bool find_blockchain_supplement(const std::list<crypto::hash>& ids, NOTIFY_RESPONSE_CHAIN_ENTRY::request& resp) {
    supplement_queries.push_back(ids);
    if (supplement_ok) resp = supplement;
    return supplement_ok;
  }
  bool handle_get_objects(NOTIFY_REQUEST_GET_OBJECTS::request&, NOTIFY_RESPONSE_GET_OBJECTS::request& rsp,
                          context_t&) {
    if (get_objects_ok) rsp = objects;
    return get_objects_ok;
  }
};

// One thing the handler sent: to one connection, or relayed to several.
struct sent_message {
  int command = 0;
  std::string body;
  boost::uuids::uuid to{};                     // the connection of a posted notification
  std::vector<boost::uuids::uuid> relayed_to;  // the receivers of a relay
  bool relay = false;
};

struct recording_endpoint : public p2p::i_p2p_endpoint<context_t> {
  struct connection {
    context_t* context;
    uint64_t peer_id;
  };

  bool relay_notify_to_all(int command, const std::string& body,
                           const keel::net_utils::connection_context_base& exclude) override {
    sent_message m;
    m.command = command;
    m.body = body;
    m.relay = true;
    for (const connection& c : connections)
      if (c.peer_id != 0 && c.context->m_connection_id != exclude.m_connection_id)
        m.relayed_to.push_back(c.context->m_connection_id);
    sent.push_back(m);
    return true;
  }
  // The protocol never invokes.
  bool invoke_command_to_peer(int, const std::string&, std::string&,
                              const keel::net_utils::connection_context_base&) override {
    ++invokes;
    return false;
  }
  bool invoke_notify_to_peer(int command, const std::string& body,
                             const keel::net_utils::connection_context_base& context) override {
    sent_message m;
    m.command = command;
    m.body = body;
    m.to = context.m_connection_id;
    sent.push_back(m);
    return notify_result;
  }
  bool drop_connection(const keel::net_utils::connection_context_base& context) override {
    drops.push_back(context.m_connection_id);
    return true;
  }
  void request_callback(const keel::net_utils::connection_context_base& context) override {
    callbacks.push_back(context.m_connection_id);
  }
  uint64_t get_connections_count() override { return connections.size(); }
  void for_each_connection(const connection_visitor& visitor) override {
    for (const connection& c : connections)
      if (!visitor(*c.context, c.peer_id)) return;
  }

  std::vector<int> commands() const {
    std::vector<int> out;
    for (const sent_message& m : sent) out.push_back(m.command);
    return out;
  }
  void clear() {
    sent.clear();
    drops.clear();
    callbacks.clear();
  }

  std::vector<sent_message> sent;
  std::vector<boost::uuids::uuid> drops;
  std::vector<boost::uuids::uuid> callbacks;
  std::vector<connection> connections;
  bool notify_result = true;
  int invokes = 0;
};

// A connection from 127.0.0.1 whose id is made of the seed.
inline void set_identity(context_t& c, uint8_t seed, bool incoming = true) {
  boost::uuids::uuid id{};
  for (size_t i = 0; i < id.size(); ++i) id.data[i] = static_cast<uint8_t>(seed + i);
  c.set_details(id, 0x0100007f, 40000 + seed, incoming);
}

typedef t_dravenholt_protocol_handler<fake_core> handler_t;

}  // namespace sync_test
