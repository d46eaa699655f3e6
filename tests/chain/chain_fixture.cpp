/*
 * Builds blocks and signed transactions for the chain tests around one miner account that receives
 * each coinbase. A coinbase is split into equal outputs so that rings can be formed from them.
 * Making a block does not add it: add or intake hands it to the store and, once it is on the main
 * chain, notes the miner's outputs under their global indexes. The spending methods look up these
 * notes, so an output can be spent only after its block went in that way. The chain's clock is
 * moved along with the blocks, and a step that fails inside a builder throws.
 */
#include "chain/chain_fixture.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "core/padded_tx.h"
#include "dravenholt_core/account_ownership.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/consensus_config.h"
#include "dravenholt_core/construct_tx.h"
#include "dravenholt_core/genesis.h"
#include "dravenholt_core/reward.h"
#include "dravenholt_core/tx_checks.h"
#include "dravenholt_core/tx_extra.h"
#include "string_tools.h"

namespace chain_test {

namespace {

// Each call makes new spend and view keys, so money sent to such an account does not come back to
// the miner.
account_keys make_account() {
  account_keys acc;
  crypto::crypto_ops::generate_keys(acc.m_account_address.m_spend_public_key, acc.m_spend_secret_key);
  crypto::crypto_ops::generate_keys(acc.m_account_address.m_view_public_key, acc.m_view_secret_key);
  return acc;
}

// The builders return values or run in a constructor, where ASSERT cannot be used. An exception
// ends the test at the step that failed.
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

}  // namespace

// Invalid and pooled entries are compared by number, spent keys and transactions by content.
bool chain_state::operator==(const chain_state& o) const {
  return height == o.height && tail == o.tail && spent_keys == o.spent_keys && transactions == o.transactions &&
         output_counts == o.output_counts && invalid_blocks == o.invalid_blocks && pool_count == o.pool_count &&
         size_limit == o.size_limit;
}

// Prints sizes in place of the sets, so two states that differ can still print alike.
std::ostream& operator<<(std::ostream& out, const chain_state& s) {
  out << "{height " << s.height << ", tail " << s.tail << ", " << s.spent_keys.size() << " spent, "
      << s.transactions.size() << " txs, " << s.output_counts.size() << " amounts, " << s.invalid_blocks
      << " invalid, " << s.pool_count << " pooled, limit " << s.size_limit << "}";
  return out;
}

chain_fixture::chain_fixture(bool skip_pow) : m_pool(chain_ref()), m_chain(m_pool), m_miner(make_account()) {
  // Has to be set before genesis goes in, as the blocks made here are never mined.
  m_chain.m_fake_pow = skip_pow;
  block genesis;
  require(generate_genesis_block(genesis), "genesis");
  m_chain.m_now = genesis.timestamp;
  require(add(genesis), "genesis block refused");
}

// What make_block_on would pay for a block on the current top, for tests that build their own
// coinbase. An empty chain has generated 0 coins so far.
uint64_t chain_fixture::next_reward(uint64_t fees) const {
  const auto& blocks = m_chain.blocks();
  const uint64_t generated = blocks.empty() ? 0 : blocks.back().already_generated_coins;
  uint64_t reward = 0;
  require(get_block_reward(0, 0, generated, reward), "reward");
  return reward + fees;
}

transaction chain_fixture::make_coinbase(uint64_t height, uint64_t amount) const {
  transaction tx;
  tx.version = CURRENT_TRANSACTION_VERSION;
  tx.unlock_time = height + MINED_MONEY_UNLOCK_WINDOW;
  txin_gen in;
  in.height = height;
  tx.vin.push_back(in);

  // A new key for each coinbase, so two blocks on the same parent with the same content still have
  // different hashes.
  keypair txkey;
  crypto::crypto_ops::generate_keys(txkey.pub, txkey.sec);
  add_tx_pub_key_to_extra(tx, txkey.pub);
  // The miner can work out the same derivation from the transaction's public key and its own view
  // secret key; that is how record_outputs recognises the outputs later.
  crypto::key_derivation derivation;
  require(crypto::crypto_ops::generate_key_derivation(m_miner.m_account_address.m_view_public_key, txkey.sec,
                                                      derivation),
          "derivation");
  std::vector<uint64_t> amounts;
  // If RING_AMOUNT were 10 and the limit 3, an amount of 45 would give 10, 10, 10 and a rest of
  // 15. The rest is not of the ring amount unless it happens to equal it.
  for (size_t i = 0; i < RING_OUTPUTS_PER_BLOCK && amount >= RING_AMOUNT; ++i) {
    amounts.push_back(RING_AMOUNT);
    amount -= RING_AMOUNT;
  }
  if (amount != 0) amounts.push_back(amount);
  for (size_t i = 0; i < amounts.size(); ++i) {
    txout_to_key target;
    // The position i goes into the key, so outputs of equal amount get different keys. Spending
    // needs the same position again, which is why it is noted with the output.
    require(crypto::crypto_ops::derive_public_key(derivation, i, m_miner.m_account_address.m_spend_public_key,
                                                  target.key),
            "one-time key");
    tx_out out;
    out.amount = amounts[i];
    out.target = target;
    tx.vout.push_back(out);
  }
  return tx;
}

block chain_fixture::make_block(const std::vector<transaction>& txs) {
  block b = make_block_on(m_chain.get_tail_id(), txs);
  // Sets the clock to exactly the block's time, even if it stood later. A test that needs a later
  // clock has to set it again after this call.
  m_chain.m_now = b.timestamp;
  return b;
}

// The parent may be on the main chain or an alternative; at() throws for an unknown one. An
// alternative parent must also have been built here and left unchanged since, because its coins
// are looked up by the hash it had then.
block chain_fixture::make_block_on(const crypto::hash& parent, const std::vector<transaction>& txs, uint64_t gap) {
  uint64_t parent_height = 0;
  uint64_t parent_time = 0;
  uint64_t generated = 0;
  const auto main = m_chain.blocks_index().find(parent);
  if (main != m_chain.blocks_index().end()) {
    const auto& bei = m_chain.blocks().at(main->second);
    parent_height = bei.height;
    parent_time = bei.block.timestamp;
    generated = bei.already_generated_coins;
  } else {
    const auto& bei = m_chain.alternative_chains().at(parent);
    parent_height = bei.height;
    parent_time = bei.block.timestamp;
    generated = m_alt_generated.at(parent);
  }
  block b;
  b.major_version = 1;
  b.minor_version = 0;
  b.prev_id = parent;
  // The first block after genesis gets a fixed time, since genesis gives no useful time to count
  // from.
  b.timestamp = parent_height == 0 ? m_first_block_time : parent_time + gap;
  b.nonce = 0;
  uint64_t fees = 0;
  for (const transaction& tx : txs) {
    b.tx_hashes.push_back(get_transaction_hash(tx));
    fees += get_tx_fee(tx);
  }
  uint64_t reward = 0;
  require(get_block_reward(0, 0, generated, reward), "reward");
  b.miner_tx = make_coinbase(parent_height + 1, reward + fees);
  // Fees are left out: they are existing coins that change hands, while this counts new ones.
  m_alt_generated[get_block_hash(b)] = generated + reward;
  // The clock is only moved forward here, so building on an old block does not turn it back.
  m_chain.m_now = std::max(m_chain.m_now, b.timestamp);
  return b;
}

// Puts the block straight on the main chain with the pool locked around the call, while intake
// lets add_new_block decide where it belongs. Of the block's outputs just the coinbase is noted; a
// caller who pays the miner in another transaction calls record_outputs for it.
bool chain_fixture::add(const block& b, block_verification_context& bvc) {
  m_pool.lock();
  const bool ok = m_chain.handle_block_to_main_chain(b, bvc);
  m_pool.unlock();
  if (ok) record_outputs(b.miner_tx);
  return ok;
}

bool chain_fixture::add(const block& b) {
  block_verification_context bvc;
  return add(b, bvc);
}

bool chain_fixture::intake(const block& b, block_verification_context& bvc) {
  const bool ok = m_chain.add_new_block(b, bvc);
  // A block taken in as an alternative also returns true, but its outputs are not on the main
  // chain and so are not noted.
  if (ok && bvc.m_added_to_main) record_outputs(b.miner_tx);
  return ok;
}

bool chain_fixture::intake(const block& b) {
  block_verification_context bvc;
  return intake(b, bvc);
}

// Does nothing if the chain does not know the transaction. Just outputs of RING_AMOUNT that belong
// to the miner are kept, so the global index alone is enough as the key.
void chain_fixture::record_outputs(const transaction& tx) {
  std::vector<uint64_t> indexes;
  if (!m_chain.get_tx_outputs_gindexs(get_transaction_hash(tx), indexes)) return;
  const crypto::public_key tx_key = get_tx_pub_key_from_extra(tx);
  for (size_t i = 0; i < tx.vout.size(); ++i) {
    const txout_to_key* out = boost::get<txout_to_key>(&tx.vout[i].target);
    if (tx.vout[i].amount == RING_AMOUNT && out != nullptr && is_out_to_acc(m_miner, *out, tx_key, i))
      m_ring_outputs[indexes[i]] = owned_output{tx_key, i};
  }
}

void chain_fixture::grow(size_t count) {
  for (size_t i = 0; i < count; ++i) require(add(make_block()), "block of the fixture refused");
}

transaction chain_fixture::spend(const std::vector<uint64_t>& real_global_indexes, size_t ring_size, uint64_t fee,
                                 uint64_t unlock_time, const std::vector<tx_destination_entry>& destinations,
                                 const std::vector<uint8_t>& extra) {
  // The position in keys is the global index among outputs of RING_AMOUNT.
  std::vector<crypto::public_key> keys;
  require(m_chain.get_outs(RING_AMOUNT, keys), "outs");
  std::vector<tx_source_entry> sources;
  for (uint64_t real : real_global_indexes) {
    require(m_ring_outputs.count(real) != 0, "not a miner output");
    // The ring: the real output and its nearest older neighbours (newer ones when too few).
    std::vector<uint64_t> members = {real};
    // With real 5 and a ring of 3 this adds 4 and 3; with real 0 it adds nothing and the next loop
    // takes 1 and 2. If the chain has too few outputs, the ring stays smaller than asked.
    for (uint64_t g = real; g > 0 && members.size() < ring_size;) members.push_back(--g);
    for (uint64_t g = real + 1; g < keys.size() && members.size() < ring_size; ++g) members.push_back(g);
    // Sorted before source() is called, since that finds the place of the real output in this
    // order.
    std::sort(members.begin(), members.end());
    sources.push_back(source(real, members, keys));
  }
  std::vector<tx_destination_entry> dests = destinations;
  // Given destinations are used as they are; the fee is then what they leave of the inputs, and
  // the fee argument has no effect. Otherwise the whole sum less the fee goes to a new account.
  if (dests.empty()) {
    const uint64_t total = RING_AMOUNT * real_global_indexes.size();
    dests.emplace_back(total - fee, make_account().m_account_address);
  }
  transaction tx;
  require(construct_tx(m_miner, sources, dests, extra, tx, unlock_time), "construct_tx");
  return tx;
}

// The size is reached through the extra field, and each trial builds a complete transaction with a
// ring of one.
transaction chain_fixture::spend_sized(uint64_t real_global_index, size_t size, uint64_t fee) {
  return test::padded_to_size(
      [&](const std::vector<uint8_t>& extra) { return spend({real_global_index}, 1, fee, 0, {}, extra); }, size);
}

// real must be one of members, or real_output would point past the end of the ring. A member
// without a key, or a real output that was not noted, throws.
tx_source_entry chain_fixture::source(uint64_t real, const std::vector<uint64_t>& members,
                                      const std::vector<crypto::public_key>& keys) const {
  tx_source_entry src;
  for (uint64_t g : members) src.outputs.emplace_back(g, keys.at(g));
  src.real_output = static_cast<size_t>(std::find(members.begin(), members.end(), real) - members.begin());
  src.real_out_tx_key = m_ring_outputs.at(real).tx_key;
  src.real_output_in_tx_index = m_ring_outputs.at(real).index_in_tx;
  src.amount = RING_AMOUNT;
  return src;
}

// Takes the ring as given, unsorted and with no check on its size or repeats, so a test can build
// rings that spend would not.
transaction chain_fixture::spend_with_ring(uint64_t real, const std::vector<uint64_t>& members, uint64_t fee) {
  std::vector<crypto::public_key> keys;
  require(m_chain.get_outs(RING_AMOUNT, keys), "outs");
  const tx_source_entry src = source(real, members, keys);
  std::vector<tx_destination_entry> dests;
  dests.emplace_back(RING_AMOUNT - fee, make_account().m_account_address);
  transaction tx;
  require(construct_tx(m_miner, {src}, dests, {}, tx, 0), "construct_tx");
  return tx;
}

void chain_fixture::add_spend_of_time_locked_output(uint64_t unlock_at) {
  // Two outputs go in and two come out to the miner, 1000 less in sum, which is the fee. Just the
  // first has RING_AMOUNT and can be noted as a ring output.
  const transaction locking =
      spend({6, 7}, 2, 1000, unlock_at,
            {tx_destination_entry(RING_AMOUNT, m_miner.m_account_address),
             tx_destination_entry(RING_AMOUNT - 1000, m_miner.m_account_address)});
  require(to_pool(locking), "locking transaction refused");
  require(add(make_block({locking})), "block of the locking transaction refused");
  // add notes the coinbase alone, so the locked output has to be noted here.
  record_outputs(locking);
  std::vector<uint64_t> indexes;
  require(m_chain.get_tx_outputs_gindexs(get_transaction_hash(locking), indexes), "locked output indexes");
  // 0 can stand for "none found", because global index 0 was taken long before this transaction.
  uint64_t locked = 0;
  for (uint64_t g : indexes)
    if (m_ring_outputs.count(g)) locked = g;
  require(locked != 0, "no locked output of the miner");
  // The clock has to reach the unlock time before the pool is asked to take the spend.
  m_chain.m_now = unlock_at;
  const transaction spending = spend({locked}, 1, 1000);
  require(to_pool(spending), "spend of the locked output refused");
  block b = make_block({spending});
  b.timestamp = m_chain.blocks().back().block.timestamp + BLOCK_TIME;
  // make_block has set the clock back to the block's time, so it is moved to the unlock time
  // again. The block itself stays one BLOCK_TIME after its parent.
  m_chain.m_now = unlock_at;
  require(add(b), "block spending the locked output refused");
}

bool chain_fixture::to_pool(const transaction& tx) {
  tx_verification_context tvc;
  return m_pool.add_tx(tx, tvc, false);
}

bool chain_fixture::take_from_pool(const crypto::hash& id) {
  transaction tx;
  size_t blob_size = 0;
  uint64_t fee = 0;
  return m_pool.take_tx(id, tx, blob_size, fee);
}

// A copy, so that it can be held against the state after a later step. Alternative blocks are not
// part of it, so taking one in leaves the state equal.
chain_state chain_fixture::state() const {
  const test_chain& chain = m_chain;
  chain_state s;
  s.height = chain.get_current_blockchain_height();
  s.tail = chain.get_tail_id();
  for (const auto& k : chain.spent_keys()) s.spent_keys.insert(keel::string_tools::pod_to_hex(k));
  for (const auto& t : chain.transactions()) s.transactions.insert(keel::string_tools::pod_to_hex(t.first));
  // An amount whose list became empty keeps its (empty) list; that is no change of content.
  for (const auto& o : chain.outputs())
    if (!o.second.empty()) s.output_counts[o.first] = o.second.size();
  s.invalid_blocks = chain.invalid_blocks().size();
  s.pool_count = m_pool.get_transactions_count();
  s.size_limit = chain.get_current_comulative_blocksize_limit();
  return s;
}

}  // namespace chain_test
