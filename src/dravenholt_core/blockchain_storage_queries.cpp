// Read-only questions about the chain, for synchronisation, RPC and the console. Whatever may
// consult the pool takes the pool's lock before the store's, the node's one lock order.
#include <algorithm>
#include <mutex>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/blockchain_storage.h"
#include "dravenholt_core/tx_pool.h"
#include "misc_log.h"
#include "string_tools.h"

namespace dravenholt {

namespace {

// Looks up blocks and transactions by id, height or range and mostly copies what it finds into
// lists or fields the caller supplies; the lists are appended to, not cleared. Where transaction
// bodies are wanted, collect_transactions resolves their ids, and its callers differ over a miss:
// a query by id reports it, while a miss for a main-chain block is an internal error.
// Synchronisation has two halves: get_short_chain_history describes one node's chain, and
// find_blockchain_supplement finds where such a description meets ours and answers from there.
// Some methods call others with the chain lock already held, so that lock must be re-entrant.
typedef std::unordered_map<crypto::hash, blockchain_storage::transaction_chain_entry> chain_transactions;

// Chain first, then the pool, else missed. Both locks are held by the caller.
template <class id_list>
void collect_transactions(const chain_transactions& chain, const tx_memory_pool& pool, const id_list& ids,
                          std::list<transaction>& txs, std::list<crypto::hash>& missed) {
  // Found transactions keep the order of ids, but a miss leaves no gap in txs, so positions in the
  // two lists match only when nothing is missed. An id given twice is answered twice.
  for (const crypto::hash& id : ids) {
    const auto it = chain.find(id);
    if (it != chain.end()) {
      txs.push_back(it->second.tx);
      continue;
    }
    transaction tx;
    if (pool.get_transaction(id, tx))
      txs.push_back(std::move(tx));
    else
      missed.push_back(id);
  }
}

}  // namespace

// Looks at main-chain transactions only; one that is still waiting in the pool gives false.
bool blockchain_storage::have_tx(const crypto::hash& id) const {
  guard_type guard(m_blockchain_lock);
  return m_transactions.count(id) != 0;
}

// The pointer leads into the m_transactions entry itself and is null when the id is not on the
// chain. It lasts only as long as that entry, so it must not be kept across a change that removes
// the transaction.
const transaction* blockchain_storage::get_tx(const crypto::hash& id) const {
  guard_type guard(m_blockchain_lock);
  const auto it = m_transactions.find(id);
  return it == m_transactions.end() ? nullptr : &it->second.tx;
}

// Heights count from 0, so with 10 blocks height 9 is the top and height 10 already gives
// null_hash. Callers must treat null_hash as "no such block".
crypto::hash blockchain_storage::get_block_id_by_height(uint64_t height) const {
  guard_type guard(m_blockchain_lock);
  if (height >= m_blocks.size()) return null_hash;
  return get_block_hash(m_blocks[height].block);
}

bool blockchain_storage::get_block_by_hash(const crypto::hash& h, block& blk) const {
  guard_type guard(m_blockchain_lock);
  const auto main = m_blocks_index.find(h);
  // The offset is checked as well as the id, so an index entry pointing past the end of m_blocks
  // never causes a read out of range; the search then goes on among the alternatives.
  if (main != m_blocks_index.end() && main->second < m_blocks.size()) {
    blk = m_blocks[main->second].block;
    return true;
  }
  const auto alt = m_alternative_chains.find(h);
  if (alt != m_alternative_chains.end()) {
    blk = alt->second.block;
    return true;
  }
  return false;
}

// Besides the block, this gives its height, which kind of chain holds it and its own difficulty.
// When the id is unknown it returns before any of the output arguments is written.
bool blockchain_storage::get_block_by_hash(const crypto::hash& h, block& blk, uint64_t& height, bool& alternative,
                                           difficulty_type& difficulty) const {
  guard_type guard(m_blockchain_lock);
  const block_extended_info* bei = nullptr;
  const auto main = m_blocks_index.find(h);
  if (main != m_blocks_index.end() && main->second < m_blocks.size()) {
    bei = &m_blocks[main->second];
    alternative = false;
  } else {
    const auto alt = m_alternative_chains.find(h);
    if (alt == m_alternative_chains.end()) return false;
    bei = &alt->second;
    alternative = true;
  }
  blk = bei->block;
  height = bei->height;
  // Blocks store only the running total, so the block's own difficulty is that total less its
  // parent's: 1000 with a parent at 940 gives 60. The first block has no parent, and its total is
  // already its own difficulty.
  difficulty = bei->cumulative_difficulty;
  if (bei->height == 0) return true;
  // The parent is on the main chain or, for a block deeper in a side chain, on its own chain.
  const auto parent_main = m_blocks_index.find(blk.prev_id);
  // The main chain is tried first because the first block of a side chain has its parent there,
  // even though the block itself is an alternative.
  if (parent_main != m_blocks_index.end() && parent_main->second < m_blocks.size()) {
    difficulty -= m_blocks[parent_main->second].cumulative_difficulty;
    return true;
  }
  const auto parent_alt = m_alternative_chains.find(blk.prev_id);
  if (parent_alt != m_alternative_chains.end()) difficulty -= parent_alt->second.cumulative_difficulty;
  return true;
}

// The ids come in the order of containers keyed by hash, so the main list must not be read as a
// sequence of heights.
bool blockchain_storage::get_all_known_block_ids(std::list<crypto::hash>& main, std::list<crypto::hash>& alt,
                                                 std::list<crypto::hash>& invalid) const {
  guard_type guard(m_blockchain_lock);
  for (const auto& entry : m_blocks_index) main.push_back(entry.first);
  for (const auto& entry : m_alternative_chains) alt.push_back(entry.first);
  for (const auto& entry : m_invalid_blocks) invalid.push_back(entry.first);
  return true;
}

bool blockchain_storage::get_alternative_blocks(std::list<block>& blocks) const {
  guard_type guard(m_blockchain_lock);
  for (const auto& entry : m_alternative_chains) blocks.push_back(entry.second.block);
  return true;
}

uint64_t blockchain_storage::get_alternative_blocks_count() const {
  guard_type guard(m_blockchain_lock);
  return m_alternative_chains.size();
}

uint64_t blockchain_storage::get_total_transactions() const {
  guard_type guard(m_blockchain_lock);
  return m_transactions.size();
}

// The result is true even when ids are unknown; the caller has to look at missed_txs to learn
// that.
bool blockchain_storage::get_transactions(const std::vector<crypto::hash>& txs_ids, std::list<transaction>& txs,
                                          std::list<crypto::hash>& missed_txs) const {
  std::lock_guard<tx_memory_pool> pool_guard(m_tx_pool);
  guard_type guard(m_blockchain_lock);
  collect_transactions(m_transactions, m_tx_pool, txs_ids, txs, missed_txs);
  return true;
}

bool blockchain_storage::get_transactions(const std::list<crypto::hash>& txs_ids, std::list<transaction>& txs,
                                          std::list<crypto::hash>& missed_txs) const {
  std::lock_guard<tx_memory_pool> pool_guard(m_tx_pool);
  guard_type guard(m_blockchain_lock);
  collect_transactions(m_transactions, m_tx_pool, txs_ids, txs, missed_txs);
  return true;
}

// The transactions of all the blocks go into one flat list, in block order and then in tx_hashes
// order. To tell which belong to which block, a caller counts off each block's tx_hashes.
bool blockchain_storage::get_blocks(uint64_t start_offset, size_t count, std::list<block>& blocks,
                                    std::list<transaction>& txs) const {
  std::lock_guard<tx_memory_pool> pool_guard(m_tx_pool);
  guard_type guard(m_blockchain_lock);
  if (start_offset >= m_blocks.size()) return false;
  const uint64_t end = start_offset + count;
  // The range is cut at the top of the chain: with 10 blocks, an offset of 8 and a count of 5 give
  // blocks 8 and 9. An offset of 10 was already refused above, so a true result with a nonzero
  // count brings at least one block.
  for (uint64_t h = start_offset; h < end && h < m_blocks.size(); ++h) {
    blocks.push_back(m_blocks[h].block);
    std::list<crypto::hash> missed;
    collect_transactions(m_transactions, m_tx_pool, m_blocks[h].block.tx_hashes, txs, missed);
    // Blocks and transactions gathered before the failure stay in the caller's lists, so the lists
    // are not to be used after a false result.
    CHECK_AND_ASSERT_MES(missed.empty(), false, "have missed transactions in own block in main blockchain");
  }
  return true;
}

bool blockchain_storage::get_blocks(uint64_t start_offset, size_t count, std::list<block>& blocks) const {
  guard_type guard(m_blockchain_lock);
  if (start_offset >= m_blocks.size()) return false;
  const uint64_t end = start_offset + count;
  for (uint64_t h = start_offset; h < end && h < m_blocks.size(); ++h) blocks.push_back(m_blocks[h].block);
  return true;
}

// Only the main chain is searched. The id of a block held as an alternative therefore ends up in
// missed_bs, just like an unknown one.
bool blockchain_storage::get_blocks(const std::list<crypto::hash>& block_ids, std::list<block>& blocks,
                                    std::list<crypto::hash>& missed_bs) const {
  guard_type guard(m_blockchain_lock);
  for (const crypto::hash& id : block_ids) {
    const auto it = m_blocks_index.find(id);
    if (it == m_blocks_index.end()) {
      missed_bs.push_back(id);
      continue;
    }
    CHECK_AND_ASSERT_MES(it->second < m_blocks.size(), false,
                         "Internal error: bl_id=" << keel::string_tools::pod_to_hex(id)
                                                  << " have index record with offset=" << it->second
                                                  << ", bigger then m_blocks.size()=" << m_blocks.size());
    blocks.push_back(m_blocks[it->second].block);
  }
  return true;
}

// Lists ids from the top down and always ends with the first block, which
// find_blockchain_supplement demands as the last id. An empty chain adds nothing.
bool blockchain_storage::get_short_chain_history(std::list<crypto::hash>& ids) const {
  guard_type guard(m_blockchain_lock);
  const uint64_t n = m_blocks.size();
  if (n == 0) return true;
  // Dense near the top, where chains usually part, then doubling gaps: about 11 + log2(n) ids.
  if (n >= 2) {
    uint64_t distance = 1;
    uint64_t step = 1;
    // Distance is counted back from n, so 1 is the top block, and staying below n keeps the first
    // block out of the loop; it is added once afterwards. With n = 20 the distances are 1 to 11,
    // then 13 and 17, giving heights 19 down to 9, then 7 and 3; the next distance, 25, ends the
    // loop, and height 0 makes 14 ids.
    for (size_t k = 0; distance < n; ++k) {
      ids.push_back(get_block_hash(m_blocks[n - distance].block));
      if (k < 10) {
        ++distance;
      } else {
        step *= 2;
        distance += step;
      }
    }
  }
  ids.push_back(get_block_hash(m_blocks[0].block));
  return true;
}

// Finds the highest block shared with the sender, provided that the ids run from newest to oldest
// as get_short_chain_history writes them. The offset is written only on success.
bool blockchain_storage::find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids,
                                                    uint64_t& starter_offset) const {
  guard_type guard(m_blockchain_lock);
  CHECK_AND_ASSERT_MES(!qblock_ids.empty(), false,
                       "Client sent wrong NOTIFY_REQUEST_CHAIN: m_block_ids.size()=" << qblock_ids.size()
                                                                                     << ", dropping connection");
  // An honest history has about 11 + log2(height) ids; a long one only costs us lookups.
  CHECK_AND_ASSERT_MES(qblock_ids.size() <= MAX_CHAIN_ENTRY_IDS, false,
                       "Client sent wrong NOTIFY_REQUEST_CHAIN: m_block_ids.size()="
                           << qblock_ids.size() << ", more than " << MAX_CHAIN_ENTRY_IDS << ", dropping connection");
  const crypto::hash genesis_id = m_blocks.empty() ? null_hash : get_block_hash(m_blocks[0].block);
  // Chains with different first blocks have nothing in common, so they are turned away before any
  // other id is looked up.
  CHECK_AND_ASSERT_MES(qblock_ids.back() == genesis_id, false,
                       "Client sent wrong NOTIFY_REQUEST_CHAIN: genesis block missmatch: \nid: "
                           << qblock_ids.back() << ", \nexpected: " << genesis_id << ",\n dropping connection");
  // The first hit wins, so the order of the ids matters. If the sender lists its blocks 50, 49, 48
  // and 0 and the chains agree up to 48, the first two are not in our index and starter_offset
  // becomes 48.
  for (const crypto::hash& id : qblock_ids) {
    const auto it = m_blocks_index.find(id);
    if (it != m_blocks_index.end()) {
      starter_offset = it->second;
      return true;
    }
  }
  LOG_ERROR("Internal error handling connection, can't find split point");
  return false;
}

bool blockchain_storage::find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids,
                                                    NOTIFY_RESPONSE_CHAIN_ENTRY::request& resp) const {
  guard_type guard(m_blockchain_lock);
  if (!find_blockchain_supplement(qblock_ids, resp.start_height)) return false;
  // This is the number of blocks, one more than the height of the top block. The ids that follow
  // start with the shared block itself, so the receiver can see where they join its own chain.
  resp.total_height = m_blocks.size();
  size_t count = 0;
  for (uint64_t h = resp.start_height; h < m_blocks.size() && count < MAX_CHAIN_ENTRY_IDS; ++h, ++count)
    resp.m_block_ids.push_back(get_block_hash(m_blocks[h].block));
  return true;
}

bool blockchain_storage::find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids,
                                                    std::list<std::pair<block, std::list<transaction>>>& blocks,
                                                    uint64_t& total_height, uint64_t& start_height,
                                                    size_t max_count) const {
  std::lock_guard<tx_memory_pool> pool_guard(m_tx_pool);
  guard_type guard(m_blockchain_lock);
  if (!find_blockchain_supplement(qblock_ids, start_height)) return false;
  total_height = m_blocks.size();
  // The caller's limit can only lower the cap. A limit of 0 still reports the split point and the
  // total height, with no blocks.
  max_count = std::min(max_count, MAX_OBJECTS_PER_REQUEST);
  size_t count = 0;
  for (uint64_t h = start_height; h < m_blocks.size() && count < max_count; ++h, ++count) {
    // The pair goes in with an empty list that is then filled in place, which spares a copy of the
    // block's transactions.
    blocks.emplace_back(m_blocks[h].block, std::list<transaction>());
    std::list<crypto::hash> missed;
    collect_transactions(m_transactions, m_tx_pool, m_blocks[h].block.tx_hashes, blocks.back().second, missed);
    CHECK_AND_ASSERT_MES(missed.empty(), false, "internal error, transaction from block not found");
  }
  return true;
}

bool blockchain_storage::handle_get_objects(const NOTIFY_REQUEST_GET_OBJECTS::request& arg,
                                            NOTIFY_RESPONSE_GET_OBJECTS::request& rsp) const {
  // Every object served is copied and serialised under the locks, so one request stays bounded.
  CHECK_AND_ASSERT_MES(arg.blocks.size() <= MAX_OBJECTS_PER_REQUEST && arg.txs.size() <= MAX_OBJECTS_PER_REQUEST,
                       false,
                       "Client sent NOTIFY_REQUEST_GET_OBJECTS with " << arg.blocks.size() << " blocks and "
                                                                      << arg.txs.size() << " transactions, more than "
                                                                      << MAX_OBJECTS_PER_REQUEST << " of either");
  std::lock_guard<tx_memory_pool> pool_guard(m_tx_pool);
  guard_type guard(m_blockchain_lock);
  rsp.current_blockchain_height = m_blocks.size();
  std::list<block> blocks;
  // After an internal error the blocks found so far are still served.
  get_blocks(arg.blocks, blocks, rsp.missed_ids);
  // Transactions are collected separately for each block so that they land in that block's own
  // entry, in tx_hashes order. A miss here ends the whole request, unlike an unknown id among the
  // requested ones.
  for (const block& b : blocks) {
    std::list<transaction> txs;
    std::list<crypto::hash> missed;
    collect_transactions(m_transactions, m_tx_pool, b.tx_hashes, txs, missed);
    CHECK_AND_ASSERT_MES(missed.empty(), false,
                         "Internal error: have missed missed_tx_id.size()=" << missed.size() << "\nfor block id = "
                                                                            << get_block_hash(b) << "\n");
    rsp.blocks.emplace_back();
    block_complete_entry& entry = rsp.blocks.back();
    entry.block = block_to_blob(b);
    for (const transaction& tx : txs) entry.txs.push_back(tx_to_blob(tx));
  }
  std::list<transaction> txs;
  // Unknown transaction ids join the unknown block ids already in missed_ids; the response does
  // not tell the two kinds apart.
  collect_transactions(m_transactions, m_tx_pool, arg.txs, txs, rsp.missed_ids);
  for (const transaction& tx : txs) rsp.txs.push_back(tx_to_blob(tx));
  return true;
}

}  // namespace dravenholt
