// The core's reads of the chain and the pool: each forwards to one operation of either.
#include "dravenholt_core/dravenholt_core.h"

namespace dravenholt {

// Answers questions about the chain and the pool by passing them to m_blockchain_storage and
// m_tx_pool, which hold the state. Nothing is cached or locked here, so two calls in a row may see
// different states, and values that must agree should come from one call. Most methods pass
// arguments and result straight through; get_blockchain_top and get_transaction reshape the
// storage's answer. Not everything here is a plain read: get_block_template has a new block built,
// and set_genesis_block changes the chain.
uint64_t core::get_current_blockchain_height() { return m_blockchain_storage.get_current_blockchain_height(); }

// Height and id come from one storage call, so they describe the same block; asking for them
// separately could straddle the arrival of a new one.
bool core::get_blockchain_top(uint64_t& height, crypto::hash& top_id) {
  top_id = m_blockchain_storage.get_tail_id(height);
  return true;
}

crypto::hash core::get_tail_id() { return m_blockchain_storage.get_tail_id(); }

// relay_block_to_peers compares this kind of answer with a block's own hash to see whether the
// block still holds its height.
crypto::hash core::get_block_id_by_height(uint64_t height) { return m_blockchain_storage.get_block_id_by_height(height); }

bool core::get_block_by_hash(const crypto::hash& h, block& blk) { return m_blockchain_storage.get_block_by_hash(h, blk); }

bool core::have_block(const crypto::hash& id) { return m_blockchain_storage.have_block(id); }

bool core::get_blocks(uint64_t start_offset, size_t count, std::list<block>& blocks, std::list<transaction>& txs) {
  return m_blockchain_storage.get_blocks(start_offset, count, blocks, txs);
}

// For callers that need the blocks alone, without the list of transactions that the overload above
// fills.
bool core::get_blocks(uint64_t start_offset, size_t count, std::list<block>& blocks) {
  return m_blockchain_storage.get_blocks(start_offset, count, blocks);
}

// Ids that are not found are reported in missed_txs, so a caller should look at both lists and not
// only at the result.
bool core::get_transactions(const std::vector<crypto::hash>& txs_ids, std::list<transaction>& txs,
                            std::list<crypto::hash>& missed_txs) {
  return m_blockchain_storage.get_transactions(txs_ids, txs, missed_txs);
}

// Looks up a batch of one. Success is judged by whether txs holds anything, so an unknown id gives
// false and leaves tx as it was.
bool core::get_transaction(const crypto::hash& id, transaction& tx) {
  std::list<transaction> txs;
  std::list<crypto::hash> missed;
  m_blockchain_storage.get_transactions(std::vector<crypto::hash>{id}, txs, missed);
  if (txs.empty()) return false;
  tx = txs.front();
  return true;
}

bool core::get_alternative_blocks(std::list<block>& blocks) { return m_blockchain_storage.get_alternative_blocks(blocks); }

size_t core::get_alternative_blocks_count() { return m_blockchain_storage.get_alternative_blocks_count(); }

size_t core::get_blockchain_total_transactions() { return m_blockchain_storage.get_total_transactions(); }

bool core::get_outs(uint64_t amount, std::vector<crypto::public_key>& pkeys) {
  return m_blockchain_storage.get_outs(amount, pkeys);
}

bool core::get_random_outs_for_amounts(const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& req,
                                       COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& res) {
  return m_blockchain_storage.get_random_outs_for_amounts(req, res);
}

bool core::get_tx_outputs_gindexs(const crypto::hash& tx_id, std::vector<uint64_t>& indexs) {
  return m_blockchain_storage.get_tx_outputs_gindexs(tx_id, indexs);
}

bool core::get_backward_blocks_sizes(size_t from_height, std::vector<uint64_t>& sizes, size_t count) {
  return m_blockchain_storage.get_backward_blocks_sizes(from_height, sizes, count);
}

bool core::get_short_chain_history(std::list<crypto::hash>& ids) { return m_blockchain_storage.get_short_chain_history(ids); }

// Fills the protocol's reply message directly; the overload below hands out blocks with their
// transactions instead, bounded by max_count.
bool core::find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids,
                                      NOTIFY_RESPONSE_CHAIN_ENTRY::request& resp) {
  return m_blockchain_storage.find_blockchain_supplement(qblock_ids, resp);
}

bool core::find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids,
                                      std::list<std::pair<block, std::list<transaction>>>& blocks,
                                      uint64_t& total_height, uint64_t& start_height, size_t max_count) {
  return m_blockchain_storage.find_blockchain_supplement(qblock_ids, blocks, total_height, start_height, max_count);
}

// The context goes unused: the answer does not depend on which peer asked.
bool core::handle_get_objects(NOTIFY_REQUEST_GET_OBJECTS::request& arg, NOTIFY_RESPONSE_GET_OBJECTS::request& rsp,
                              dravenholt_connection_context& /*context*/) {
  return m_blockchain_storage.handle_get_objects(arg, rsp);
}

bool core::get_all_known_block_ids(std::list<crypto::hash>& main, std::list<crypto::hash>& alt,
                                   std::list<crypto::hash>& invalid) {
  return m_blockchain_storage.get_all_known_block_ids(main, alt, invalid);
}

// The miner's source of work: diffic and height come back with the block because the workers need
// both to hash and test it. ex_nonce may be empty, as it is when the miner has no extra message
// left.
bool core::get_block_template(block& b, const account_public_address& adr, difficulty_type& diffic, uint64_t& height,
                              const blobdata& ex_nonce) {
  return m_blockchain_storage.create_block_template(b, adr, diffic, height, ex_nonce);
}

// Goes to an operation that resets the storage, so it must stay off any path that has to keep the
// present chain.
bool core::set_genesis_block(const block& b) { return m_blockchain_storage.reset_and_set_genesis_block(b); }

void core::print_blockchain(uint64_t start_index, uint64_t end_index) {
  m_blockchain_storage.print_blockchain(start_index, end_index);
}

void core::print_blockchain_index() { m_blockchain_storage.print_blockchain_index(); }

void core::print_blockchain_outs(const std::string& file) { m_blockchain_storage.print_blockchain_outs(file); }

size_t core::get_pool_transactions_count() { return m_tx_pool.get_transactions_count(); }

// Fetched apart from the count above, so a transaction may come or go in between; go by the length
// of this list.
bool core::get_pool_transactions(std::list<transaction>& txs) { return m_tx_pool.get_transactions(txs); }

std::string core::print_pool(bool short_format) { return m_tx_pool.print_pool(short_format); }

}  // namespace dravenholt
