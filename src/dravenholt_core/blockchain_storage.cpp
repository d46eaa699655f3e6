#include "dravenholt_core/blockchain_storage.h"

#include <algorithm>
#include <ctime>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/tx_pool.h"
#include "misc_log.h"

namespace dravenholt {

blockchain_storage::blockchain_storage(tx_memory_pool& tx_pool) : m_tx_pool(tx_pool) {}

blockchain_storage::pool_and_chain_guard::pool_and_chain_guard(const blockchain_storage& s) : m_storage(s) {
  m_storage.m_tx_pool.lock();
  m_storage.m_blockchain_lock.lock();
}

blockchain_storage::pool_and_chain_guard::~pool_and_chain_guard() {
  m_storage.m_blockchain_lock.unlock();
  m_storage.m_tx_pool.unlock();
}

uint64_t blockchain_storage::get_current_blockchain_height() const {
  guard_type guard(m_blockchain_lock);
  return m_blocks.size();
}

crypto::hash blockchain_storage::get_tail_id() const {
  guard_type guard(m_blockchain_lock);
  if (m_blocks.empty()) return null_hash;
  return get_block_hash(m_blocks.back().block);
}

crypto::hash blockchain_storage::get_tail_id(uint64_t& height) const {
  guard_type guard(m_blockchain_lock);
  height = static_cast<uint64_t>(m_blocks.size()) - 1;
  return get_tail_id();
}

bool blockchain_storage::have_block(const crypto::hash& id) const {
  guard_type guard(m_blockchain_lock);
  return m_blocks_index.count(id) != 0 || m_alternative_chains.count(id) != 0 || m_invalid_blocks.count(id) != 0;
}

bool blockchain_storage::add_block_as_invalid(const block_extended_info& bei, const crypto::hash& h) {
  guard_type guard(m_blockchain_lock);
  // Kept by id with the header only: what makes a block invalid need not be kept, and a peer
  // must not fill memory or the file with the bodies of bad blocks.
  block_extended_info kept;
  static_cast<block_header&>(kept.block) = bei.block;
  kept.height = bei.height;
  const auto inserted = m_invalid_blocks.emplace(h, std::move(kept));
  CHECK_AND_ASSERT_MES(inserted.second, false, "at insertion invalid by tx returned status existed");
  m_invalid_order.push_back(h);
  LOG_PRINT_L0("BLOCK ADDED AS INVALID: " << h << "\n, prev_id=" << bei.block.prev_id
                                          << ", m_invalid_blocks count=" << m_invalid_blocks.size());
  return true;
}

bool blockchain_storage::add_block_as_invalid(const block& bl, const crypto::hash& h) {
  block_extended_info bei;
  bei.block = bl;
  return add_block_as_invalid(bei, h);
}

namespace {

// Drops the oldest entries of a side store past its bound. The order list may hold ids that
// have left the store, or an id twice; both are skipped, and the list is rebuilt when stale
// ids make it much longer than the store.
void trim_by_age(std::unordered_map<crypto::hash, blockchain_storage::block_extended_info>& store,
                 std::deque<crypto::hash>& order, size_t bound) {
  while (store.size() > bound && !order.empty()) {
    store.erase(order.front());
    order.pop_front();
  }
  if (order.size() > 2 * store.size() + 1024) {
    std::deque<crypto::hash> live;
    std::unordered_set<crypto::hash> seen;
    for (auto it = order.rbegin(); it != order.rend(); ++it)
      if (store.count(*it) != 0 && seen.insert(*it).second) live.push_front(*it);
    order.swap(live);
  }
}

}  // namespace

void blockchain_storage::trim_side_blocks() {
  guard_type guard(m_blockchain_lock);
  trim_by_age(m_alternative_chains, m_alternative_order, m_max_alternative_blocks);
  trim_by_age(m_invalid_blocks, m_invalid_order, m_max_invalid_blocks);
}

uint64_t blockchain_storage::get_adjusted_time() const { return static_cast<uint64_t>(time(nullptr)); }

uint64_t median_value(std::vector<uint64_t> values) {
  if (values.empty()) return 0;
  const size_t n = values.size();
  if (n == 1) return values[0];
  std::sort(values.begin(), values.end());
  if (n % 2 == 1) return values[n / 2];
  const uint64_t a = values[n / 2 - 1];
  const uint64_t b = values[n / 2];
  // The rounded-down mean without forming a + b, which could wrap.
  return a / 2 + b / 2 + (a % 2 + b % 2) / 2;
}

}  // namespace dravenholt
