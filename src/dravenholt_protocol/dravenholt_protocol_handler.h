// The block synchronisation protocol: judges the peers' sync data, brings a connection whose
// peer is ahead up to date (chain entries, then batches of blocks), answers the peers' chain and
// object requests and relays new blocks and transactions.
//
// One handler serves every connection; all per-connection state lives in the connection's
// record, which only that connection's serialised handlers touch (the callback counter and the
// awaited answer are atomic). The handler's one lock guards the heights that synchronising peers
// announced, with the core's target height derived from them; no other call into the core or the
// endpoint (which lock for themselves) is made under it.
// The endpoint pointer is set only while no server thread runs.
//
// A downloaded batch of blocks has its proofs of work computed on the node's one pool of
// verifier threads, shared by all connections, while the connection's handler waits and takes
// the blocks in one by one, in order, each with its hash. So one batch per connection is in
// flight, that connection's handler is busy meanwhile, and no lock is held while hashing.
//
// t_core is the node core (dravenholt::core) or a stand-in with the same operations.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/program_options/variables_map.hpp>
#include <boost/uuid/uuid.hpp>

#include "common/work_pool.h"
#include "dravenholt_core/blockchain_storage.h"
#include "dravenholt_core/i_dravenholt_protocol.h"
#include "dravenholt_core/verification_context.h"
#include "dravenholt_protocol/dravenholt_connection_context.h"
#include "dravenholt_protocol/dravenholt_protocol_defs.h"
#include "dravenholt_protocol/i_p2p_endpoint.h"

namespace dravenholt {

template <class t_core>
class t_dravenholt_protocol_handler : public i_dravenholt_protocol {
public:
  typedef dravenholt_connection_context connection_context;
  typedef p2p::i_p2p_endpoint<connection_context> endpoint_type;

  // What one peer message may hold; a peer that asks for or sends more is dropped. The same caps
  // as the chain store's, so both sides of a request agree.
  static constexpr size_t MAX_OBJECTS_PER_REQUEST = blockchain_storage::MAX_OBJECTS_PER_REQUEST;
  static constexpr size_t MAX_CHAIN_ENTRY_IDS = blockchain_storage::MAX_CHAIN_ENTRY_IDS;
  // How long a peer has to answer a chain or object request before it is dropped and another
  // peer is asked: as long as a wren invoke may take.
  static constexpr std::chrono::milliseconds DEFAULT_ANSWER_TIMEOUT{120000};

  // The core must outlive the handler. The handler starts on its own endpoint stub.
  explicit t_dravenholt_protocol_handler(t_core& core);
  t_dravenholt_protocol_handler(const t_dravenholt_protocol_handler&) = delete;
  t_dravenholt_protocol_handler& operator=(const t_dravenholt_protocol_handler&) = delete;

  // Wiring. Both always succeed. deinit stops and joins the verifier threads: a batch in
  // flight ends before its first block whose hash was still queued, and the chain keeps the
  // blocks taken in until then.
  bool init(const boost::program_options::variables_map& vm);
  bool deinit();
  // The number of verifier threads (0: one per hardware thread, the default). False, changing
  // nothing, once they have started (with the first batch).
  bool set_verifier_threads(size_t threads) { return m_verifiers.set_size(threads); }
  size_t verifier_threads() const { return m_verifiers.size(); }
  // The given endpoint, or the own stub for null. Only while no server thread runs.
  void attach_endpoint(endpoint_type* endpoint);
  t_core& node_core() { return m_core; }
  // Whether the node has caught up: it synchronised once, and its height has reached the
  // highest height a peer announced (the core's target). False again while it is behind.
  bool is_synced();
  // Until a chain or object request that gets no answer drops its peer. Tests shorten it.
  void set_answer_timeout(std::chrono::milliseconds timeout) { m_answer_timeout_ms = timeout.count(); }

  // Sync data of the handshake and the timed sync: this node's block count and top block id.
  bool fill_sync_data(CORE_SYNC_DATA& hshd);
  // A peer's sync data; is_initial for the handshake's. A connection whose peer's top block is
  // not on this node's main or alternative chains starts synchronising (through a callback);
  // one that is already synchronising is left alone. Always true.
  bool process_payload_sync_data(const CORE_SYNC_DATA& hshd, connection_context& context, bool is_initial);
  // A connection caught up. The first time the node's height reaches its target, the banner is
  // written and the core told (the miner may start). Always true.
  bool on_connection_synchronized();
  // A connection closed, for whatever reason. The height its peer announced stops counting: the
  // target falls to the highest height a peer still synchronising announced, or to the node's
  // own, so a peer that announced a chain and left never keeps the node behind for good.
  void on_connection_close(connection_context& context);

  // Every wren message whose id the P2P node does not handle. Only notifications 2001 to 2004,
  // 2006 and 2007 are known (handled := true); anything else gives
  // WREN_ERROR_CONNECTION_HANDLER_NOT_DEFINED. Before the handshake they are ignored unread. A
  // body that does not load gives the adapter's negative code and drops the connection.
  int handle_invoke_map(bool is_notify, int command, const std::string& in_buff, std::string& buff_out,
                        connection_context& context, bool& handled);
  // Once a second from the P2P node: drops peers that stopped answering, then the core's
  // housekeeping (its result).
  bool on_idle();
  // A callback asked for this connection: starts (or hands over) a download with a chain
  // request. False for a callback nobody asked for.
  bool on_callback(connection_context& context);

  // i_dravenholt_protocol: to every handshaken connection but exclude_context's. False when the
  // endpoint sent nothing (the stub).
  bool relay_block(NOTIFY_NEW_BLOCK::request& arg, dravenholt_connection_context& exclude_context) override;
  bool relay_transactions(NOTIFY_NEW_TRANSACTIONS::request& arg,
                          dravenholt_connection_context& exclude_context) override;

  // The table of open connections, one level-0 line, for the console.
  void log_connections();

  // One notification to one peer; the endpoint's result. Nothing is retried.
  template <class t_notify>
  bool post_notify(typename t_notify::request& arg, connection_context& context);

private:
  template <class t_notify>
  bool relay_post_notify(typename t_notify::request& arg, connection_context& exclude_context);
  template <class t_notify>
  int dispatch_notify(int command, const std::string& body, connection_context& context,
                      int (t_dravenholt_protocol_handler::*handler)(int, typename t_notify::request&,
                                                                    connection_context&));

  // Relay of announced blocks and transactions.
  int handle_notify_new_block(int command, NOTIFY_NEW_BLOCK::request& arg, connection_context& context);
  int handle_notify_new_transactions(int command, NOTIFY_NEW_TRANSACTIONS::request& arg,
                                     connection_context& context);
  // Serving the peers' requests.
  int handle_request_get_objects(int command, NOTIFY_REQUEST_GET_OBJECTS::request& arg, connection_context& context);
  int handle_request_chain(int command, NOTIFY_REQUEST_CHAIN::request& arg, connection_context& context);
  // The download: chain entries, the next request, the intake of blocks.
  int handle_response_chain_entry(int command, NOTIFY_RESPONSE_CHAIN_ENTRY::request& arg,
                                  connection_context& context);
  int handle_response_get_objects(int command, NOTIFY_RESPONSE_GET_OBJECTS::request& arg,
                                  connection_context& context);
  bool request_missing_objects(connection_context& context, bool skip_known_blocks);
  void request_chain(connection_context& context);
  void await_answer(connection_context& context, connection_context::awaited_answer answer);
  // Clears the awaited answer; false when `answer` was not the one awaited.
  bool take_awaited_answer(connection_context& context, connection_context::awaited_answer answer);
  void drop_silent_peers();

  // Block intake shared by the relay and the download. The transactions go to the pool first
  // (the chain takes a block's transactions from there); those this call pooled are taken out
  // again unless the chain kept the block on its main or an alternative chain.
  bool take_in_block_txs(const block_complete_entry& entry, std::vector<crypto::hash>& pooled,
                         crypto::hash& failed_tx_id);
  // pow, when given: the block's proof of work computed earlier.
  void take_in_block(const block_complete_entry& entry, bool update_miner_template,
                     const std::vector<crypto::hash>& pooled, block_verification_context& bvc,
                     const blockchain_storage::precomputed_pow* pow = nullptr);
  // The hashes of a batch on the verifier threads, in block order. Destroying it cancels those
  // not started, so a batch given up part way costs no more hashing.
  struct pow_batch {
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    std::vector<tools::work_pool::result<blockchain_storage::precomputed_pow>> hashes;  // invalid: not queued
    pow_batch() = default;
    pow_batch(const pow_batch&) = delete;
    pow_batch& operator=(const pow_batch&) = delete;
    ~pow_batch() { cancelled->store(true); }
  };
  enum class pow_wait { ready, unknown, stopped };
  void start_pow_batch(std::vector<block>&& blocks, pow_batch& batch);
  // Waits for block i's hash: ready (pow set), unknown (the chain computes it), or stopped (the
  // verifier threads stopped before hashing it).
  pow_wait wait_for_pow(pow_batch& batch, size_t i, blockchain_storage::precomputed_pow& pow);
  void roll_back_pooled(const std::vector<crypto::hash>& pooled);
  // Whether the block is on this node's main or an alternative chain (never an invalid block).
  bool is_chain_block(const crypto::hash& id);

  static int64_t now_ms();
  // The announced heights of the peers that are synchronising this node.
  void claim_height(const connection_context& context, uint64_t height);
  void drop_claim(const connection_context& context);

  t_core& m_core;
  p2p::p2p_endpoint_stub<connection_context> m_p2p_stub;
  endpoint_type* m_p2p;
  std::atomic<bool> m_synchronized;
  // A connection caught up while the target was still above the node's height.
  std::atomic<bool> m_caught_up_below_target{false};
  std::mutex m_claims_lock;
  std::map<boost::uuids::uuid, uint64_t> m_claims;  // connection -> height its peer announced
  std::atomic<int64_t> m_answer_timeout_ms{DEFAULT_ANSWER_TIMEOUT.count()};
  // Last, so that its threads are joined before anything they use goes.
  tools::work_pool m_verifiers;
};

}  // namespace dravenholt

#include "dravenholt_protocol/dravenholt_protocol_handler.inl"
#include "dravenholt_protocol/dravenholt_protocol_relay.inl"
#include "dravenholt_protocol/dravenholt_protocol_serving.inl"
#include "dravenholt_protocol/dravenholt_protocol_chain.inl"
#include "dravenholt_protocol/dravenholt_protocol_intake.inl"
#include "dravenholt_protocol/dravenholt_protocol_listing.inl"
