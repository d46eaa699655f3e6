// A scripted chain for the chain-store tests and benchmarks: the genesis block and blocks mined
// to a test account, one every 120 s of a test clock, with coinbases of many equal outputs so
// that rings can be drawn from them, and transactions spending those outputs.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dravenholt_core/blockchain_storage.h"
#include "dravenholt_core/construct_tx.h"
#include "dravenholt_core/tx_pool.h"

namespace chain_test {

using namespace dravenholt;

// The store with a clock the test sets and its containers open to inspection.
class test_chain : public blockchain_storage {
public:
  using blockchain_storage::blockchain_storage;
  using blockchain_storage::check_tx_for_block;

  uint64_t get_adjusted_time() const override { return m_now; }
  uint64_t m_now = 0;
  // When set, every block's proof-of-work hash is the null hash, which meets any difficulty.
  crypto::hash get_proof_of_work(const block& b, uint64_t height) const override {
    if (m_on_pow) m_on_pow();
    return m_fake_pow ? null_hash : blockchain_storage::get_proof_of_work(b, height);
  }
  bool m_fake_pow = false;
  std::function<void()> m_on_pow;  // runs whenever a proof of work is computed
  // When set, a chain switch step fails whenever this answers true for it.
  using blockchain_storage::switch_step;
  bool switch_step_fails(switch_step step) const override { return m_failing_step && m_failing_step(step); }
  std::function<bool(switch_step)> m_failing_step;
  // Whether another thread could take the store's lock now (it never waits for it).
  bool lock_is_free_elsewhere() const {
    return std::async(std::launch::async, [this] {
             const bool free = m_blockchain_lock.try_lock();
             if (free) m_blockchain_lock.unlock();
             return free;
           }).get();
  }
  // The same for the pool's lock.
  bool pool_lock_is_free_elsewhere() const {
    return std::async(std::launch::async, [this] {
             const bool free = m_tx_pool.try_lock();
             if (free) m_tx_pool.unlock();
             return free;
           }).get();
  }
  void set_side_block_bounds(size_t alternative, size_t invalid) {
    m_max_alternative_blocks = alternative;
    m_max_invalid_blocks = invalid;
  }
  // Files an empty block under id as the newest alternative or invalid block, as the side
  // stores would; nothing is checked and no bound applied.
  void file_side_block(bool alternative, const crypto::hash& id) {
    (alternative ? m_alternative_chains : m_invalid_blocks).emplace(id, block_extended_info());
    (alternative ? m_alternative_order : m_invalid_order).push_back(id);
  }

  std::vector<block_extended_info>& blocks() { return m_blocks; }
  const std::vector<block_extended_info>& blocks() const { return m_blocks; }
  const std::unordered_set<crypto::key_image>& spent_keys() const { return m_spent_keys; }
  const std::unordered_map<crypto::hash, transaction_chain_entry>& transactions() const { return m_transactions; }
  std::unordered_map<crypto::hash, transaction_chain_entry>& transactions() { return m_transactions; }
  const std::map<uint64_t, std::vector<std::pair<crypto::hash, size_t>>>& outputs() const { return m_outputs; }
  std::map<uint64_t, std::vector<std::pair<crypto::hash, size_t>>>& outputs() { return m_outputs; }
  const std::unordered_map<crypto::hash, block_extended_info>& invalid_blocks() const { return m_invalid_blocks; }
  const std::unordered_map<crypto::hash, uint64_t>& blocks_index() const { return m_blocks_index; }
  std::unordered_map<crypto::hash, uint64_t>& blocks_index() { return m_blocks_index; }
  std::unordered_map<crypto::hash, block_extended_info>& alternative_chains() { return m_alternative_chains; }
};

// Everything a block addition may change, to compare before and after.
struct chain_state {
  uint64_t height = 0;
  crypto::hash tail{};
  std::set<std::string> spent_keys;
  std::set<std::string> transactions;
  std::map<uint64_t, size_t> output_counts;
  size_t invalid_blocks = 0;
  size_t pool_count = 0;
  uint64_t size_limit = 0;
  bool operator==(const chain_state& o) const;
};
std::ostream& operator<<(std::ostream& out, const chain_state& s);

// Outputs of coinbases are this amount, five to a block, plus one output of the remainder.
constexpr uint64_t RING_AMOUNT = 1000000000000;
constexpr size_t RING_OUTPUTS_PER_BLOCK = 5;
constexpr uint64_t BLOCK_TIME = 120;
// The genesis block is dated 0; the first block after it is dated here, so that the clock reads
// as a Unix time (unlock times above 499999999 are times, not heights).
constexpr uint64_t FIRST_BLOCK_TIME = 1800000000;

class chain_fixture {
public:
  // skip_pow: no proof of work is computed (every block meets its difficulty); everything else
  // is still checked.
  explicit chain_fixture(bool skip_pow = true);

  tx_memory_pool m_pool;
  test_chain m_chain;
  account_keys m_miner;
  // The date of block 1, the first block after the genesis block.
  uint64_t m_first_block_time = FIRST_BLOCK_TIME;

  // A block on the top with the given transactions (which must be in the pool), its coinbase
  // paying exactly reward + fees, BLOCK_TIME after the top block. The clock is set to its time.
  block make_block(const std::vector<transaction>& txs = {});
  // A block on any block of the store (main or alternative), gap seconds after it, paying the
  // reward its own chain allows plus the fees. The clock is moved to its time when that is later.
  block make_block_on(const crypto::hash& parent, const std::vector<transaction>& txs = {},
                      uint64_t gap = BLOCK_TIME);
  // Coinbase paying `amount` at height in RING_OUTPUTS_PER_BLOCK outputs of RING_AMOUNT and one
  // of the rest (when amount allows), to the miner.
  transaction make_coinbase(uint64_t height, uint64_t amount) const;
  // The reward the next block may pay with the given fees (full-reward zone).
  uint64_t next_reward(uint64_t fees = 0) const;
  // Adds through the main-chain acceptance with the pool lock held, as block intake does.
  bool add(const block& b, block_verification_context& bvc);
  bool add(const block& b);
  // Hands the block to block intake, as the node does.
  bool intake(const block& b, block_verification_context& bvc);
  bool intake(const block& b);
  // Mines count empty blocks.
  void grow(size_t count);

  // A transaction spending the RING_AMOUNT outputs with the given global indexes (one input
  // each), in rings of ring_size members taken around each, paying everything but fee to a fresh
  // address. unlock_time as given. The outputs must be the miner's.
  transaction spend(const std::vector<uint64_t>& real_global_indexes, size_t ring_size, uint64_t fee,
                    uint64_t unlock_time = 0, const std::vector<tx_destination_entry>& destinations = {},
                    const std::vector<uint8_t>& extra = {});
  // The same with one input, its extra padded so that the blob is exactly `size` bytes.
  transaction spend_sized(uint64_t real_global_index, size_t size, uint64_t fee);
  // One input spending the RING_AMOUNT output `real` with exactly these ring members (global
  // indexes in ascending order, real among them).
  transaction spend_with_ring(uint64_t real, const std::vector<uint64_t>& members, uint64_t fee);
  // Adds two blocks on the top: one whose transaction pays the miner outputs locked until the
  // time unlock_at, then one spending such an output, taken with the clock at unlock_at. Once the
  // clock is back before unlock_at, the second block cannot be applied again.
  void add_spend_of_time_locked_output(uint64_t unlock_at);
  // Puts the transaction into the pool as an ordinary transaction; false when refused.
  bool to_pool(const transaction& tx);
  // Takes the transaction out of the pool; false when it is not there.
  bool take_from_pool(const crypto::hash& id);

  chain_state state() const;

  // Per global index of RING_AMOUNT: the coinbase that made it and the position in its outputs.
  struct owned_output {
    crypto::public_key tx_key;
    size_t index_in_tx;
  };
  std::map<uint64_t, owned_output> m_ring_outputs;
  // Coins emitted up to each block made off the main chain (the store keeps 0 for those).
  std::unordered_map<crypto::hash, uint64_t> m_alt_generated;
  // Records the RING_AMOUNT outputs of a transaction of the main chain that pay the miner.
  void record_outputs(const transaction& tx);

private:
  // The pool and the store refer to each other; the pool only keeps the reference until used.
  blockchain_storage& chain_ref() { return m_chain; }
  // The source spending RING_AMOUNT output `real` with the given ring (ascending global indexes).
  tx_source_entry source(uint64_t real, const std::vector<uint64_t>& members,
                         const std::vector<crypto::public_key>& keys) const;
};

}  // namespace chain_test
