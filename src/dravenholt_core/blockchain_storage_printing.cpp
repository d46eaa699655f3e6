// The chain in readable form for the operator: blocks and the block index to the log, the
// output index to a file. Each text is built whole under the lock and handed over in one piece.
#include <sstream>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/blockchain_storage.h"
#include "file_io_utils.h"
#include "misc_log.h"

namespace dravenholt {

void blockchain_storage::print_blockchain(uint64_t start_index, uint64_t end_index) const {
  guard_type guard(m_blockchain_lock);
  if (start_index >= m_blocks.size()) {
    LOG_PRINT_L0("Wrong starter index set: " << start_index << ", expected max index "
                                             << static_cast<uint64_t>(m_blocks.size()) - 1);
    return;
  }
  std::stringstream ss;
  // An end below the start does not stop the walk; the top of the chain does.
  for (uint64_t h = start_index; h != end_index && h < m_blocks.size(); ++h) {
    const block_extended_info& bei = m_blocks[h];
    ss << "height " << h << ", timestamp " << bei.block.timestamp << ", cumul_dif " << bei.cumulative_difficulty
       << ", cumul_size " << bei.block_cumulative_size << "\nid\t\t" << get_block_hash(bei.block)
       << "\ndifficulty\t\t" << block_difficulty(static_cast<size_t>(h)) << ", nonce " << bei.block.nonce
       << ", tx_count " << bei.block.tx_hashes.size() << "\n";
  }
  LOG_PRINT_L1("Current blockchain:\n" << ss.str());
  // Written at every level, so the operator learns where the blocks went.
  LOG_PRINT_L0("Blockchain printed with log level 1");
}

void blockchain_storage::print_blockchain_index() const {
  guard_type guard(m_blockchain_lock);
  std::stringstream ss;
  for (const auto& entry : m_blocks_index) ss << "id\t\t" << entry.first << " height" << entry.second << "\n";
  LOG_PRINT_L0("Current blockchain index:\n" << ss.str());
}

void blockchain_storage::print_blockchain_outs(const std::string& file) const {
  guard_type guard(m_blockchain_lock);
  std::stringstream ss;
  for (const auto& amount_outs : m_outputs) {
    if (amount_outs.second.empty()) continue;
    ss << "amount: " << amount_outs.first << "\n";
    for (const auto& out : amount_outs.second) ss << "\t" << out.first << ": " << out.second << "\n";
  }
  if (keel::file_io_utils::save_string_to_file(file, ss.str()))
    LOG_PRINT_L0("Current outputs index writen to file: " << file);
  else
    LOG_PRINT_L0("Failed to write current outputs index to file: " << file);
}

}  // namespace dravenholt
