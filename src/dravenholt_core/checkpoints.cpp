/*
 * Keeps block ids in a map ordered by height and answers questions about blocks from it. The order
 * matters: the last key bounds the checkpoint zone, and a search by height finds the newest
 * checkpoint a chain has passed.
 */
#include "dravenholt_core/checkpoints.h"

#include "crypto/crypto.h"
#include "dravenholt_core/consensus_config.h"
#include "misc_log.h"
#include "string_tools.h"

namespace dravenholt {

checkpoints::checkpoints() {}

bool checkpoints::add_checkpoint(uint64_t height, const std::string& hash_str) {
  crypto::hash h;
  CHECK_AND_ASSERT_MES(keel::string_tools::hex_to_pod(hash_str, h), false, "WRONG HASH IN CHECKPOINTS!!!");
  CHECK_AND_ASSERT_MES(m_points.count(height) == 0, false, "WRONG HASH IN CHECKPOINTS!!!");
  m_points[height] = h;
  return true;
}

bool checkpoints::is_in_checkpoint_zone(uint64_t height) const {
  // The empty test must come first, since an empty map has no last element to read.
  return !m_points.empty() && height <= m_points.rbegin()->first;
}

bool checkpoints::check_block(uint64_t height, const crypto::hash& h, bool& is_a_checkpoint) const {
  const auto it = m_points.find(height);
  is_a_checkpoint = it != m_points.end();
  if (!is_a_checkpoint) return true;

  if (it->second == h) {
    LOG_PRINT_GREEN("CHECKPOINT PASSED FOR HEIGHT " << height << " " << h, 0);
    return true;
  }
  LOG_ERROR("CHECKPOINT FAILED FOR HEIGHT " << height << ". EXPECTED HASH: " << it->second
                                            << ", FETCHED HASH: " << h);
  return false;
}

bool checkpoints::check_block(uint64_t height, const crypto::hash& h) const {
  bool ignored;
  return check_block(height, h, ignored);
}

bool checkpoints::is_checkpoint(uint64_t height, const crypto::hash& h) const {
  const auto it = m_points.find(height);
  return it != m_points.end() && it->second == h;
}

bool checkpoints::is_alternative_block_allowed(uint64_t blockchain_height, uint64_t block_height) const {
  if (block_height == 0) return false;

  // With checkpoints at 100 and 200 and a chain height of 150, this finds 200 and the step back
  // gives 100, so an alternative block may appear at 101 but not at 100.
  auto it = m_points.upper_bound(blockchain_height);
  if (it == m_points.begin()) return true;  // the chain has passed no checkpoint yet
  --it;
  return it->first < block_height;
}

bool add_network_checkpoints(checkpoints& table) {
  // Stops at the first refused entry; those added before it stay in the table.
  for (const checkpoint_entry& entry : NETWORK_CHECKPOINTS)
    if (!table.add_checkpoint(entry.height, entry.block_id)) return false;
  return true;
}

}  // namespace dravenholt
