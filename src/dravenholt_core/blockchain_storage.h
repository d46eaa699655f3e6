// The node's chain store: the main chain in memory with the indexes the consensus rules consult
// (blocks by id, transactions, spent key images, outputs per amount), the alternative and invalid
// blocks, the block-size limit and the checkpoint table.
//
// Every operation holds m_blockchain_lock (recursive) for its whole run, so blocks, queries and
// stores are serialised.
//
// Lock order for the whole node: the pool's lock (tx_memory_pool::lock) before the store's.
// Block intake and every query that may ask the pool take the pool's lock first; the block
// template releases the store's lock before it asks the pool; the pool calls into the store
// while it holds its own lock. Start-up (init, reset) takes both in the same order.
//
// Checks report false after logging why; nothing is thrown for a bad block or transaction.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "dravenholt_core/checkpoints.h"
#include "dravenholt_core/difficulty.h"
#include "dravenholt_core/dravenholt_basic.h"
#include "dravenholt_core/verification_context.h"
#include "dravenholt_protocol/dravenholt_protocol_defs.h"
#include "rpc/core_rpc_server_commands_defs.h"

namespace dravenholt {

class tx_memory_pool;

// Why an input check failed. Only `consensus` is a property of the transaction and the chain
// alone; `time_locked` depends on the local clock and may pass later, so it never makes a block
// invalid for good.
enum class input_check_failure { none, consensus, time_locked };

class blockchain_storage {
public:
  // One element of the main chain, or an alternative or invalid block.
  struct block_extended_info {
    dravenholt::block block;
    uint64_t height = 0;
    uint64_t block_cumulative_size = 0;  // coinbase blob plus every transaction blob
    difficulty_type cumulative_difficulty = 0;
    uint64_t already_generated_coins = 0;  // emitted up to and including this block
  };

  // One transaction of the main chain.
  struct transaction_chain_entry {
    transaction tx;
    uint64_t keeper_block_height = 0;
    uint64_t blob_size = 0;  // carried in the file, read by nothing; entries are made with 0
    std::vector<uint64_t> global_output_indexes;  // per output: its position in m_outputs[amount]
  };

  typedef std::unordered_map<crypto::hash, block_extended_info> blocks_ext_by_hash;
  // An alternative chain, oldest first: entries of m_alternative_chains (node-based, so the
  // pointers survive insertions). The first entry's height is where it leaves the main chain.
  typedef std::vector<blocks_ext_by_hash::value_type*> alternative_chain;

  // Node-local bounds on the blocks kept off the main chain; past them the oldest go first.
  static constexpr size_t MAX_ALTERNATIVE_BLOCKS = 10000;
  static constexpr size_t MAX_INVALID_BLOCKS = 10000;
  // Serialization version of the blockchain file; older and newer files are refused.
  static constexpr unsigned FILE_VERSION = 12;

  // The pool must outlive the store.
  explicit blockchain_storage(tx_memory_pool& tx_pool);
  virtual ~blockchain_storage() = default;
  blockchain_storage(const blockchain_storage&) = delete;
  blockchain_storage& operator=(const blockchain_storage&) = delete;

  // Start-up and the blockchain file ("blockchain.bin" in the data folder).
  // Loads the file, or starts from the genesis block when there is none. A file that does not
  // load, or holds another network's chain, is moved aside and the chain starts afresh.
  bool init(const std::string& config_folder);
  bool deinit();
  // Writes the whole store through a synced temporary file renamed over the old one, so the file
  // is always the old or the new complete store. Stores never overlap.
  bool store_blockchain();
  // Empties the chain and its indexes (not the invalid blocks or the size limit) and adds b.
  bool reset_and_set_genesis_block(const block& b);
  // True once a failed rollback left the main chain damaged: blocks and stores are refused from
  // then on, and the node must stop.
  bool is_damaged() const { return m_damaged.load(); }
  template <class archive_t>
  void serialize(archive_t& ar, const unsigned int version);

  // Block intake, the one door for every block. Its proof of work is computed before any lock
  // is taken; then, under the pool's lock and the store's, a known id is refused, a block on the
  // top goes to main-chain acceptance and any other to the alternative chains.
  bool add_new_block(const block& bl, block_verification_context& bvc);
  // A block's proof-of-work hash computed earlier (on a download's verifier threads) for the
  // height the block claims. Acceptance uses it only where the block lands at that height and
  // computes its own anywhere else, so every verdict is the one add_new_block gives.
  struct precomputed_pow {
    uint64_t height = 0;
    crypto::hash hash = null_hash;
  };
  bool add_new_block(const block& bl, block_verification_context& bvc, const precomputed_pow& pow);
  // The hash add_new_block would compute for the block at height. Takes no lock and reads only
  // the block, so any thread may call it at any time.
  crypto::hash proof_of_work_for(const block& b, uint64_t height) const { return get_proof_of_work(b, height); }

  // Chain shape.
  uint64_t get_current_blockchain_height() const;
  // The top block's id, recomputed each call; null_hash for an empty store.
  crypto::hash get_tail_id() const;
  // Also the top height (block count - 1, so 2^64 - 1 for an empty store).
  crypto::hash get_tail_id(uint64_t& height) const;
  // Replaces the table; done before any other thread uses the store.
  void set_checkpoints(checkpoints chk_pts) { m_checkpoints = std::move(chk_pts); }
  // True while the blockchain file is written; read without the lock.
  bool is_storing_blockchain() const { return m_is_blockchain_storing.load(); }
  // Main chain, alternative blocks or invalid blocks.
  bool have_block(const crypto::hash& id) const;
  // Files the block under its id for good; false, changing nothing, when the id is already there.
  bool add_block_as_invalid(const block_extended_info& bei, const crypto::hash& h);
  bool add_block_as_invalid(const block& bl, const crypto::hash& h);

  // Difficulty, sizes and timestamps.
  // The difficulty the block at the next height must meet. Never 0: the arithmetic saturates.
  difficulty_type get_difficulty_for_next_block() const;
  // The difficulty of the main-chain block at index; 0, with an error line, when out of range.
  difficulty_type block_difficulty(size_t index) const;
  // Append (never clear) up to count sizes, oldest first, of the last blocks / the blocks ending
  // at from_height. The second fails when from_height is not below the chain length.
  bool get_last_n_blocks_sizes(std::vector<uint64_t>& sz, size_t count) const;
  bool get_backward_blocks_sizes(size_t from_height, std::vector<uint64_t>& sz, size_t count) const;
  // Recomputes the size limit: twice the larger of the last 100 sizes' median and 20000.
  bool update_next_comulative_size_limit();
  // The size limit as last computed; read without the lock.
  uint64_t get_current_comulative_blocksize_limit() const { return m_current_block_cumul_sz_limit.load(); }
  // False when there are at least 60 timestamps and the block's lies below their median.
  bool check_block_timestamp(std::vector<uint64_t> timestamps, const block& b) const;

  // Coinbase checks.
  // Shape: one txin_gen naming height, unlock time height + 60, outputs that sum without overflow.
  bool prevalidate_miner_transaction(const block& b, uint64_t height) const;
  // Amount: the outputs pay exactly the reward allowed for cumulative_block_size plus fee. The
  // reward is written to base_reward when the size is allowed.
  bool validate_miner_transaction(const block& b, size_t cumulative_block_size, uint64_t fee,
                                  uint64_t& base_reward, uint64_t already_generated_coins) const;

  // Indexes.
  bool add_transaction_from_block(const transaction& tx, const crypto::hash& tx_id,
                                  const crypto::hash& bl_id, uint64_t bl_height);
  bool push_transaction_to_global_outs_index(const transaction& tx, const crypto::hash& tx_id,
                                             std::vector<uint64_t>& global_indexes);
  // Replaces indexs with the transaction's global output indexes; false when unknown or empty.
  bool get_tx_outputs_gindexs(const crypto::hash& tx_id, std::vector<uint64_t>& indexs) const;
  // Removes the first processed_tx_count of the block's transactions (last first), then its
  // coinbase, each from every index; all but the coinbase go back to the pool.
  bool purge_block_data_from_blockchain(const block& b, size_t processed_tx_count);
  bool purge_transaction_from_blockchain(const crypto::hash& tx_id);
  bool purge_transaction_keyimages_from_blockchain(const transaction& tx, bool strict);
  bool pop_transaction_from_global_index(const transaction& tx, const crypto::hash& tx_id);

  // Input checks.
  // An unlock time above 499999999 is a Unix time (reached 120 s early), else a chain height.
  bool is_tx_spendtime_unlocked(uint64_t unlock_time) const;
  // Every input is a to-key input whose ring resolves to unlocked key outputs, whose key image
  // the chain has not spent, and whose ring signature verifies. pmax_used_block_height, when
  // given, gets the highest block holding a ring member; why, when given, the kind of failure.
  bool check_tx_inputs(const transaction& tx, const crypto::hash& tx_prefix_hash,
                       uint64_t* pmax_used_block_height = nullptr, input_check_failure* why = nullptr) const;
  bool check_tx_inputs(const transaction& tx, uint64_t* pmax_used_block_height = nullptr) const;
  // The same under one hold of the lock, with the id of the block at max_used_block_height.
  bool check_tx_inputs(const transaction& tx, uint64_t& max_used_block_height,
                       crypto::hash& max_used_block_id) const;
  bool check_tx_input(const txin_to_key& txin, const crypto::hash& tx_prefix_hash,
                      const std::vector<crypto::signature>& sig, uint64_t* pmax_related_block_height = nullptr,
                      input_check_failure* why = nullptr) const;
  bool have_tx_keyimg_as_spent(const crypto::key_image& key_im) const;
  // True also when an input is not a to-key input.
  bool have_tx_keyimges_as_spent(const transaction& tx) const;
  // Appends the keys of every output of the amount in global-index order.
  bool get_outs(uint64_t amount, std::vector<crypto::public_key>& pkeys) const;

  // Main-chain acceptance of a block whose parent is the top block. bvc is filled as the block
  // intake's callers read it.
  bool handle_block_to_main_chain(const block& bl, const crypto::hash& id, block_verification_context& bvc);
  bool handle_block_to_main_chain(const block& bl, block_verification_context& bvc);
  // False when the timestamp is over 2 hours ahead of the clock or below the last 60's median.
  bool check_block_timestamp_main(const block& b) const;
  // The clock the time rules are judged against: the system's Unix time in seconds.
  virtual uint64_t get_adjusted_time() const;

  // A block on the top for a miner, everything but the nonce: pool transactions and a coinbase
  // paying miner_address the reward and fees for exactly the block's size. ex_nonce (at most
  // 255 bytes) is reserved in the coinbase's extra. di and height are set as soon as known.
  bool create_block_template(block& b, const account_public_address& miner_address, difficulty_type& di,
                             uint64_t& height, const blobdata& ex_nonce);

  // Chain queries for synchronisation and RPC. None changes the store. A query that may consult
  // the pool takes the pool's lock before the store's (the node's one lock order).
  // Caps on one request: blocks (and transactions) per get-objects or block supplement, ids per
  // chain entry and per peer history.
  static constexpr size_t MAX_OBJECTS_PER_REQUEST = 200;
  static constexpr size_t MAX_CHAIN_ENTRY_IDS = 10000;
  // Whether the main chain holds the transaction (the pool is not asked).
  bool have_tx(const crypto::hash& id) const;
  // The stored transaction, valid while no block leaves the main chain; null when unknown.
  const transaction* get_tx(const crypto::hash& id) const;
  // null_hash for a height beyond the top.
  crypto::hash get_block_id_by_height(uint64_t height) const;
  // Main chain first, then the alternative blocks; never the invalid ones.
  bool get_block_by_hash(const crypto::hash& h, block& blk) const;
  // The same with where the block stands: its height, whether it is on an alternative chain,
  // and its own difficulty (its cumulative difficulty minus its parent's).
  bool get_block_by_hash(const crypto::hash& h, block& blk, uint64_t& height, bool& alternative,
                         difficulty_type& difficulty) const;
  bool get_all_known_block_ids(std::list<crypto::hash>& main, std::list<crypto::hash>& alt,
                               std::list<crypto::hash>& invalid) const;
  bool get_alternative_blocks(std::list<block>& blocks) const;
  uint64_t get_alternative_blocks_count() const;
  uint64_t get_total_transactions() const;
  // Each id from the main chain, else from the pool, else into missed; appends, in id order.
  bool get_transactions(const std::vector<crypto::hash>& txs_ids, std::list<transaction>& txs,
                        std::list<crypto::hash>& missed_txs) const;
  bool get_transactions(const std::list<crypto::hash>& txs_ids, std::list<transaction>& txs,
                        std::list<crypto::hash>& missed_txs) const;
  // Main-chain blocks of heights [start_offset, start_offset + count), with all their
  // transactions in the first form; false when start_offset is beyond the top.
  bool get_blocks(uint64_t start_offset, size_t count, std::list<block>& blocks, std::list<transaction>& txs) const;
  bool get_blocks(uint64_t start_offset, size_t count, std::list<block>& blocks) const;
  // Main-chain blocks by id; unknown ids go to missed.
  bool get_blocks(const std::list<crypto::hash>& block_ids, std::list<block>& blocks,
                  std::list<crypto::hash>& missed_bs) const;
  // The top block and the ten below it, then ever sparser, then the genesis block.
  bool get_short_chain_history(std::list<crypto::hash>& ids) const;
  // The height of the newest block of a peer's history (newest first, ending with our genesis
  // id) that the main chain holds.
  bool find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids, uint64_t& starter_offset) const;
  // The ids from that block up, at most MAX_CHAIN_ENTRY_IDS.
  bool find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids,
                                  NOTIFY_RESPONSE_CHAIN_ENTRY::request& resp) const;
  // The blocks from that block up with their transactions, at most max_count (itself capped at
  // MAX_OBJECTS_PER_REQUEST).
  bool find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids,
                                  std::list<std::pair<block, std::list<transaction>>>& blocks,
                                  uint64_t& total_height, uint64_t& start_height, size_t max_count) const;
  // A peer's request for blocks and transactions; refused when it asks for more than
  // MAX_OBJECTS_PER_REQUEST blocks or transactions.
  bool handle_get_objects(const NOTIFY_REQUEST_GET_OBJECTS::request& arg, NOTIFY_RESPONSE_GET_OBJECTS::request& rsp) const;

  // Random outputs for mixing: per requested amount, unlocked key outputs at least 60 blocks
  // deep, drawn without repetition from the cryptographic generator. Requests over the caps
  // are refused.
  static constexpr size_t MAX_RANDOM_OUTS_AMOUNTS = 500;
  static constexpr size_t MAX_RANDOM_OUTS_COUNT = 200;
  bool get_random_outs_for_amounts(const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& req,
                                   COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& res) const;
  // How many leading outputs of one amount's list lie at least 60 blocks below the top.
  size_t find_end_of_allowed_index(const std::vector<std::pair<crypto::hash, size_t>>& amount_outs) const;
  // Appends the output at global index i when it is an unlocked key output.
  bool add_out_to_get_random_outs(const std::vector<std::pair<crypto::hash, size_t>>& amount_outs,
                                  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::outs_for_amount& result_outs,
                                  uint64_t amount, size_t i) const;
  // For tests: replaces the generator the outputs are drawn with (crypto::rand by default) and
  // returns the one it replaces. Set it only while no request runs.
  using random_outs_generator = uint64_t (*)();
  static random_outs_generator set_random_outs_generator(random_outs_generator generator);

  // Chain printing for the operator.
  void print_blockchain(uint64_t start_index, uint64_t end_index) const;
  void print_blockchain_index() const;
  void print_blockchain_outs(const std::string& file) const;

  // Alternative chains. A block whose parent is not the top is checked for all that does not
  // need its transactions, stored, and switched to when its chain holds a checkpoint or is
  // heavier than the main chain.
  bool handle_alternative_block(const block& b, const crypto::hash& id, block_verification_context& bvc);
  // Extends timestamps (newest first) with main-chain timestamps from start_height down, to 60.
  bool complete_timestamps_vector(uint64_t start_height, std::vector<uint64_t>& timestamps) const;
  // The difficulty of the block after alt_chain (bei: the new block, read when alt_chain is empty).
  difficulty_type get_next_difficulty_for_alternative_chain(const alternative_chain& alt_chain,
                                                            const block_extended_info& bei) const;

  // Chain switching. A switch that fails rolls back to the chain it started from; a failed
  // rollback marks the store damaged.
  bool switch_to_alternative_blockchain(const alternative_chain& alt_chain, bool discard_disconnected_chain);
  bool rollback_blockchain_switching(const std::list<block>& original_chain, uint64_t rollback_height);
  // Takes the top block off (never the genesis block); its transactions go back to the pool.
  bool pop_block_from_blockchain();

protected:
  // Both locks in the node's order, for every operation that may hand transactions to the pool.
  // When block intake already holds them, taking them again is free.
  class pool_and_chain_guard {
  public:
    explicit pool_and_chain_guard(const blockchain_storage& s);
    ~pool_and_chain_guard();
    pool_and_chain_guard(const pool_and_chain_guard&) = delete;
    pool_and_chain_guard& operator=(const pool_and_chain_guard&) = delete;

  private:
    const blockchain_storage& m_storage;
  };

  // Why main-chain acceptance refused a block. Only `consensus` is a property of the block and
  // the chain; `transient` (a transaction not in the pool, the local clock, an internal fault)
  // may pass later and never marks the block invalid.
  enum class block_failure { none, consensus, transient };

  // What acceptance knows of a block's proof of work when the block gets there.
  struct known_pow {
    bool computed = false;  // hash holds it, computed outside the lock
    bool verified = false;  // passed proof of work and the clock's checks before (re-applied in a switch)
    uint64_t height = 0;    // the height hash was computed for
    crypto::hash hash = null_hash;
  };

  bool handle_block_to_main_chain(const block& bl, const crypto::hash& id, block_verification_context& bvc,
                                  const known_pow& pow, block_failure& why);
  bool handle_alternative_block(const block& b, const crypto::hash& id, block_verification_context& bvc,
                                const known_pow& pow);
  bool add_new_block(const block& bl, block_verification_context& bvc, const precomputed_pow* pow);
  // The proof-of-work hash of the block at height; tests replace it.
  virtual crypto::hash get_proof_of_work(const block& b, uint64_t height) const;
  // Steps of a chain switch whose failure must roll the switch back.
  enum class switch_step { pop_old_block, move_old_block };
  // True makes the step fail as its own work would; tests replace it, the node never fails here.
  virtual bool switch_step_fails(switch_step) const { return false; }
  // False when the timestamp is over 2 hours ahead of the clock.
  bool check_block_future_time(const block& b) const;
  // False when the timestamp lies below the median of the main chain's last 60.
  bool check_block_timestamp_median_main(const block& b) const;
  // Drops the oldest alternative and invalid blocks past their bounds.
  void trim_side_blocks();
  // Empties every container of the chain (reset: not the invalid blocks).
  void clear_chain(bool with_invalid);
  // A loaded store whose shape contradicts itself (heights, index) is refused.
  bool check_loaded_shape() const;
  // "Blockchain storage:" and one line per member with its count, for the log.
  std::string member_counts_text() const;

  typedef std::recursive_mutex lock_type;
  typedef std::lock_guard<lock_type> guard_type;

  // The chain's own checks of a transaction of a block, independent of the pool: at least one
  // input, no key image twice, inputs covering the outputs without overflow. Gives the fee.
  bool check_tx_for_block(const transaction& tx, const crypto::hash& tx_id, uint64_t& fee) const;

  tx_memory_pool& m_tx_pool;
  mutable lock_type m_blockchain_lock;
  std::vector<block_extended_info> m_blocks;
  std::unordered_map<crypto::hash, uint64_t> m_blocks_index;
  std::unordered_map<crypto::hash, transaction_chain_entry> m_transactions;
  std::unordered_set<crypto::key_image> m_spent_keys;
  std::atomic<uint64_t> m_current_block_cumul_sz_limit{0};
  std::unordered_map<crypto::hash, block_extended_info> m_alternative_chains;
  std::unordered_map<crypto::hash, block_extended_info> m_invalid_blocks;
  // Per amount, (transaction id, output index) in chain order; the position is the global index.
  std::map<uint64_t, std::vector<std::pair<crypto::hash, size_t>>> m_outputs;
  std::string m_config_folder;
  checkpoints m_checkpoints;
  std::atomic<bool> m_is_blockchain_storing{false};
  // Insertion order of the side blocks, for trimming; may hold ids no longer present.
  std::deque<crypto::hash> m_alternative_order;
  std::deque<crypto::hash> m_invalid_order;
  size_t m_max_alternative_blocks = MAX_ALTERNATIVE_BLOCKS;
  size_t m_max_invalid_blocks = MAX_INVALID_BLOCKS;
  std::mutex m_store_lock;  // one store at a time
  std::atomic<bool> m_damaged{false};
};

// The median of a list: 0 for none, else the middle value of the sorted list (the rounded-down
// mean of the two middle values for an even count, summed in 64 bits).
uint64_t median_value(std::vector<uint64_t> values);

}  // namespace dravenholt
