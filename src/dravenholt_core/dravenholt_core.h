// The node's one facade over its chain store, transaction pool and built-in miner. Every
// transaction and block from peers, RPC clients and the miner enters here; the protocol
// handler, the RPC server and the console read the chain and the pool through it.
//
// Lock order: m_incoming_tx_lock, then the pool's lock, then the chain store's (see
// blockchain_storage.h). The core adds no other lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "dravenholt_core/blockchain_storage.h"
#include "dravenholt_core/i_dravenholt_protocol.h"
#include "dravenholt_core/interval_timer.h"
#include "dravenholt_core/miner.h"
#include "dravenholt_core/tx_pool.h"
#include "dravenholt_protocol/core_stat_info.h"

namespace dravenholt {

class core : public i_miner_handler {
public:
  // The blockchain file is stored every 12 hours, first 12 hours after construction.
  static constexpr int64_t STORE_BLOCKCHAIN_INTERVAL = 43200;

  explicit core(i_dravenholt_protocol* pprotocol);
  core(const core&) = delete;
  core& operator=(const core&) = delete;

  // Start-up and shutdown.
  void set_dravenholt_protocol(i_dravenholt_protocol* pprotocol);
  void set_checkpoints(checkpoints&& chk_pts);
  static void init_options(boost::program_options::options_description& desc);
  bool handle_command_line(const boost::program_options::variables_map& vm);
  // Loads the pool, the chain and the miner's configuration from the data folder.
  bool init(const boost::program_options::variables_map& vm);
  bool load_state_data();
  // Stops the miner and stores the pool and the chain; false when a store failed.
  bool deinit();

  // Periodic work, once a second: the banner once, the blockchain file every 12 hours, the
  // miner's and the pool's idle work. A job that throws is logged and runs again next time.
  bool on_idle();
  bool get_stat_info(core_stat_info& st_inf);
  void set_target_blockchain_height(uint64_t target_blockchain_height);
  uint64_t get_target_blockchain_height() const;

  miner& get_miner() { return m_miner; }
  blockchain_storage& get_blockchain_storage() { return m_blockchain_storage; }
  i_dravenholt_protocol* get_protocol() { return m_protocol; }

  // Incoming transactions: size, parse and rule checks that need no chain, then the pool.
  bool handle_incoming_tx(const blobdata& tx_blob, tx_verification_context& tvc, bool kept_by_block);
  bool parse_tx_from_blob(transaction& tx, crypto::hash& tx_hash, crypto::hash& tx_prefix_hash,
                          const blobdata& blob);
  bool check_tx_syntax(const transaction& tx);
  bool check_tx_semantic(const transaction& tx, bool kept_by_block);
  bool check_tx_inputs_keyimages_diff(const transaction& tx);
  bool add_new_tx(const transaction& tx, const crypto::hash& tx_hash, const crypto::hash& tx_prefix_hash,
                  size_t blob_size, tx_verification_context& tvc, bool kept_by_block);
  bool add_new_tx(const transaction& tx, tx_verification_context& tvc, bool kept_by_block);
  // Takes a pooled transaction out again: one that came with a block the chain did not keep.
  // False when it is not in the pool.
  bool remove_tx_from_pool(const crypto::hash& id);

  // Incoming and found blocks.
  bool handle_incoming_block(const blobdata& block_blob, block_verification_context& bvc, bool update_miner_template);
  // The same with the block's proof of work computed earlier (see blockchain_storage).
  bool handle_incoming_block(const blobdata& block_blob, block_verification_context& bvc, bool update_miner_template,
                             const blockchain_storage::precomputed_pow& pow);
  // The block's proof-of-work hash at height, as the chain computes it. Takes no lock: a
  // download's verifier threads call it.
  crypto::hash get_block_proof_of_work(const block& b, uint64_t height) const;
  // True when the block joined the main chain; it is then relayed unless the chain moved on.
  bool handle_block_found(block& b) override;
  void notify_new_block(const block& b);
  bool update_miner_block_template();
  void on_synchronized();
  void pause_mine();
  void resume_mine();

  // Queries, forwarded to the chain store or the pool.
  uint64_t get_current_blockchain_height();
  bool get_blockchain_top(uint64_t& height, crypto::hash& top_id);
  crypto::hash get_tail_id();
  crypto::hash get_block_id_by_height(uint64_t height);
  bool get_block_by_hash(const crypto::hash& h, block& blk);
  bool have_block(const crypto::hash& id);
  bool get_blocks(uint64_t start_offset, size_t count, std::list<block>& blocks, std::list<transaction>& txs);
  bool get_blocks(uint64_t start_offset, size_t count, std::list<block>& blocks);
  bool get_transactions(const std::vector<crypto::hash>& txs_ids, std::list<transaction>& txs,
                        std::list<crypto::hash>& missed_txs);
  bool get_transaction(const crypto::hash& id, transaction& tx);
  bool get_alternative_blocks(std::list<block>& blocks);
  size_t get_alternative_blocks_count();
  size_t get_blockchain_total_transactions();
  bool get_outs(uint64_t amount, std::vector<crypto::public_key>& pkeys);
  bool get_random_outs_for_amounts(const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& req,
                                   COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& res);
  bool get_tx_outputs_gindexs(const crypto::hash& tx_id, std::vector<uint64_t>& indexs);
  bool get_backward_blocks_sizes(size_t from_height, std::vector<uint64_t>& sizes, size_t count);
  bool get_short_chain_history(std::list<crypto::hash>& ids);
  bool find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids, NOTIFY_RESPONSE_CHAIN_ENTRY::request& resp);
  bool find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids,
                                  std::list<std::pair<block, std::list<transaction>>>& blocks, uint64_t& total_height,
                                  uint64_t& start_height, size_t max_count);
  bool handle_get_objects(NOTIFY_REQUEST_GET_OBJECTS::request& arg, NOTIFY_RESPONSE_GET_OBJECTS::request& rsp,
                          dravenholt_connection_context& context);
  bool get_all_known_block_ids(std::list<crypto::hash>& main, std::list<crypto::hash>& alt,
                               std::list<crypto::hash>& invalid);
  bool get_block_template(block& b, const account_public_address& adr, difficulty_type& diffic, uint64_t& height,
                          const blobdata& ex_nonce) override;
  bool set_genesis_block(const block& b);
  void print_blockchain(uint64_t start_index, uint64_t end_index);
  void print_blockchain_index();
  void print_blockchain_outs(const std::string& file);
  size_t get_pool_transactions_count();
  bool get_pool_transactions(std::list<transaction>& txs);
  std::string print_pool(bool short_format);

private:
  enum class relay_outcome { relayed, reorganised, missing };
  // The pool is built before the store and only keeps this reference until it is used.
  blockchain_storage& storage_ref() { return m_blockchain_storage; }
  relay_outcome relay_block_to_peers(const block& b, const char* reorganised_text);
  bool handle_incoming_block(const blobdata& block_blob, block_verification_context& bvc, bool update_miner_template,
                             const blockchain_storage::precomputed_pow* pow);

  tx_memory_pool m_tx_pool;
  blockchain_storage m_blockchain_storage;
  i_dravenholt_protocol* m_protocol;
  std::recursive_mutex m_incoming_tx_lock;
  miner m_miner;
  std::string m_config_folder;
  dravenholt_protocol_stub m_protocol_stub;
  interval_timer m_store_blockchain_interval;
  std::atomic<bool> m_banner_shown{false};
  std::atomic<uint64_t> m_target_blockchain_height{0};
};

}  // namespace dravenholt
