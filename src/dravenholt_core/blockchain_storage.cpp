#include "dravenholt_core/blockchain_storage.h"

#include <algorithm>
#include <ctime>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/tx_pool.h"
#include "misc_log.h"

namespace dravenholt {

blockchain_storage::blockchain_storage(tx_memory_pool& tx_pool) : m_tx_pool(tx_pool) {}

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
  const auto inserted = m_invalid_blocks.emplace(h, bei);
  CHECK_AND_ASSERT_MES(inserted.second, false, "at insertion invalid by tx returned status existed");
  LOG_PRINT_L0("BLOCK ADDED AS INVALID: " << h << "\n, prev_id=" << bei.block.prev_id
                                          << ", m_invalid_blocks count=" << m_invalid_blocks.size());
  return true;
}

bool blockchain_storage::add_block_as_invalid(const block& bl, const crypto::hash& h) {
  block_extended_info bei;
  bei.block = bl;
  return add_block_as_invalid(bei, h);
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
