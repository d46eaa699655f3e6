// Blocks that reach the node as bytes, blocks the node's miner finds, and their relay.
#include <ctime>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/dravenholt_core.h"
#include "dravenholt_core/reward.h"
#include "misc_log.h"

namespace dravenholt {

// Takes in blocks, either as bytes or from the node's own miner, hands them to the chain storage
// and relays the mined ones. The overloads with and without a precomputed proof of work meet in
// the pointer overload, where null means that none was supplied. There the blob is bounded, parsed
// and stored, and the miner may be given a new template. A mined block arrives already built, so
// it skips the size and parse steps; the miner is paused while it is stored, and relaying comes
// last.
bool core::handle_incoming_block(const blobdata& block_blob, block_verification_context& bvc,
                                 bool update_miner_template) {
  return handle_incoming_block(block_blob, bvc, update_miner_template, nullptr);
}

bool core::handle_incoming_block(const blobdata& block_blob, block_verification_context& bvc,
                                 bool update_miner_template, const blockchain_storage::precomputed_pow& pow) {
  return handle_incoming_block(block_blob, bvc, update_miner_template, &pow);
}

crypto::hash core::get_block_proof_of_work(const block& b, uint64_t height) const {
  return m_blockchain_storage.proof_of_work_for(b, height);
}

// True means that the blob was parsed and offered to the storage, not that the block was accepted:
// the verdict is in bvc.
bool core::handle_incoming_block(const blobdata& block_blob, block_verification_context& bvc,
                                 bool update_miner_template, const blockchain_storage::precomputed_pow* pow) {
  bvc = block_verification_context();
  // Tested before parsing, so an oversized blob costs no parsing; a blob of exactly the limit
  // passes.
  if (block_blob.size() > get_max_block_size()) {
    LOG_PRINT_L0("WRONG BLOCK BLOB, too big size " << block_blob.size() << ", rejected");
    bvc.m_verification_failed = true;
    return false;
  }
  block b;
  if (!parse_and_validate_block_from_blob(block_blob, b)) {
    LOG_PRINT_L0("Failed to parse and validate new block");
    bvc.m_verification_failed = true;
    return false;
  }
  if (pow != nullptr)
    m_blockchain_storage.add_new_block(b, bvc, *pow);
  else
    m_blockchain_storage.add_new_block(b, bvc);
  // A caller adding a run of blocks can pass false and call update_miner_block_template() once at
  // the end.
  if (update_miner_template && bvc.m_added_to_main) update_miner_block_template();
  return true;
}

bool core::handle_block_found(block& b) {
  block_verification_context bvc;
  // Pauses are counted, so this pair with resume() leaves mining paused if another caller had
  // paused it before.
  m_miner.pause();
  m_blockchain_storage.add_new_block(b, bvc);
  // The miner moves to the new top whatever became of this block.
  m_miner.on_block_chain_update();
  m_miner.resume();
  CHECK_AND_ASSERT_MES(!bvc.m_verification_failed, false, "mined block failed verification");
  if (!bvc.m_added_to_main) return false;
  // The block is on the main chain now; whether it could be relayed does not change that.
  relay_block_to_peers(b, "Block found but, seems that reorganize just happened after that, do not relay this block");
  return true;
}

void core::notify_new_block(const block& b) {
  relay_block_to_peers(b, "Block found but reorganize happened after that, block will not be relayed");
}

// A missed transaction alone does not tell a reorganisation from lost data. With 3 hashes and 2
// found, the outcome is reorganised if another block now holds this height, and missing otherwise.
core::relay_outcome core::relay_block_to_peers(const block& b, const char* reorganised_text) {
  dravenholt_connection_context exclude_context;
  exclude_context.m_started = ::time(nullptr);
  NOTIFY_NEW_BLOCK::request arg;
  arg.hop = 0;
  arg.current_blockchain_height = m_blockchain_storage.get_current_blockchain_height();
  std::list<crypto::hash> missed_txs;
  std::list<transaction> txs;
  m_blockchain_storage.get_transactions(b.tx_hashes, txs, missed_txs);
  if (!missed_txs.empty() && m_blockchain_storage.get_block_id_by_height(get_block_height(b)) != get_block_hash(b)) {
    LOG_PRINT_L0(reorganised_text);
    return relay_outcome::reorganised;
  }
  if (txs.size() != b.tx_hashes.size() || !missed_txs.empty()) {
    LOG_ERROR("cant find some transactions in found block:" << get_block_hash(b) << " txs.size()=" << txs.size()
                                                             << ", b.tx_hashes.size()=" << b.tx_hashes.size()
                                                             << ", missed_txs.size()" << missed_txs.size());
    return relay_outcome::missing;
  }
  arg.b.block = block_to_blob(b);
  for (const transaction& tx : txs) arg.b.txs.push_back(tx_to_blob(tx));
  m_protocol->relay_block(arg, exclude_context);
  return relay_outcome::relayed;
}

bool core::update_miner_block_template() {
  m_miner.on_block_chain_update();
  return true;
}

void core::on_synchronized() { m_miner.on_synchronized(); }

// Needs a matching resume_mine(), since the miner counts pauses.
void core::pause_mine() { m_miner.pause(); }

void core::resume_mine() { m_miner.resume(); }

}  // namespace dravenholt
