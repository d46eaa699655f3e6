// Refresh: the download loop, chain switches, and the scan of each block for the account's
// outputs and spends.
#include <chrono>
#include <exception>

#include "misc_log.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/money.h"
#include "dravenholt_core/tx_extra.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "storages/http_abstract_invoke.h"
#include "string_tools.h"
#include "wallet/wallet2.h"
#include "wallet/wallet_errors.h"

namespace tools {

using dravenholt::CORE_RPC_STATUS_BUSY;
using dravenholt::CORE_RPC_STATUS_OK;

namespace {
constexpr uint64_t creation_time_margin_seconds = 86400;
constexpr size_t tolerated_failed_downloads = 3;
constexpr size_t one_by_one_history_ids = 10;

// The null hash stands for a wallet without transfers, so the first receipt changes the value too.
crypto::hash last_transfer_tx_id(const wallet2::transfer_container& transfers) {
  return transfers.empty() ? dravenholt::null_hash : dravenholt::get_transaction_hash(transfers.back().m_tx);
}

// The account's outputs of a transaction, as dravenholt::lookup_acc_outs finds them, but with the
// transaction's one key derivation kept for the key images of the outputs found: a derivation
// costs about as much as all the rest of a scan, so it is made once per transaction, not once
// per output and again per owned output. out_keys gets the one-time key of each output found.
// spend_key: the account's spend public key, decoded.
bool find_account_outputs(const dravenholt::account_keys& keys, const crypto::decoded_public_key& spend_key,
                          const dravenholt::transaction& tx, const crypto::public_key& tx_pub_key,
                          crypto::key_derivation& derivation, std::vector<size_t>& outs,
                          std::vector<crypto::public_key>& out_keys, uint64_t& money) {
  // Only money is reset; outs and out_keys are appended to, so the caller hands them over empty,
  // and entry k of one belongs to entry k of the other.
  money = 0;
  // A transaction key that is not a curve point pays nobody.
  const bool derived = crypto::generate_key_derivation(tx_pub_key, keys.m_view_secret_key, derivation);
  // The loop runs even without a derivation, so an output of another type makes the lookup fail in
  // that case too.
  for (size_t i = 0; i < tx.vout.size(); ++i) {
    const dravenholt::txout_to_key* key_out = boost::get<dravenholt::txout_to_key>(&tx.vout[i].target);
    CHECK_AND_ASSERT_MES(key_out, false, "wrong type id in transaction out");
    // The output's index is part of the derivation, so two outputs to the same address in one
    // transaction have different one-time keys and each is tested with its own index.
    if (!derived || !crypto::derived_public_key_matches(derivation, i, spend_key, key_out->key)) continue;
    // Tested before the addition, which would wrap around: with money at UINT64_MAX - 5, an amount
    // of 5 still fits and 6 fails.
    CHECK_AND_ASSERT_MES(tx.vout[i].amount <= UINT64_MAX - money, false, "owned outputs money overflow");
    outs.push_back(i);
    out_keys.push_back(key_out->key);
    money += tx.vout[i].amount;
  }
  return true;
}

// The steady clock never runs backwards, so the unsigned result cannot come from a negative span
// when the system time is set.
uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}
}  // namespace

// The short overloads only drop the results; a failure throws through them as from the full one.
void wallet2::refresh() {
  uint64_t blocks_fetched = 0;
  refresh(blocks_fetched);
}

void wallet2::refresh(uint64_t& blocks_fetched) {
  bool received_money = false;
  refresh(blocks_fetched, received_money);
}

// Catches exceptions of every type, while the retry loop inside handles only std::exception. After
// a failure blocks_fetched still counts the blocks taken in before it.
bool wallet2::refresh(uint64_t& blocks_fetched, bool& received_money, bool& ok) {
  try {
    refresh(blocks_fetched, received_money);
    ok = true;
  } catch (...) {
    ok = false;
  }
  return ok;
}

// Calls pull_blocks until a download adds nothing. Each call builds its request from the chain
// view as it is then, so a retry goes on after the last whole block instead of starting over.
void wallet2::refresh(uint64_t& blocks_fetched, bool& received_money) {
  received_money = false;
  blocks_fetched = 0;
  size_t try_count = 0;
  // Compared again after the loop: new transfers are appended, so a receipt leaves another
  // transaction at the end.
  const crypto::hash last_tx_id = last_transfer_tx_id(m_transfers);
  for (;;) {
    uint64_t added = 0;
    try {
      pull_blocks(added);
      blocks_fetched += added;
      if (added == 0) break;
    } catch (const std::exception&) {
      // Blocks taken in before the failure stay in the wallet, so they are counted here as well.
      blocks_fetched += added;
      // try_count is not reset by a good download, so the limit holds for the whole call: failures
      // one to three are retried with counts 0, 1 and 2, and the fourth finds 3 and is thrown.
      if (try_count >= tolerated_failed_downloads) {
        LOG_ERROR("pull_blocks failed, try_count=" << try_count);
        throw;
      }
      LOG_PRINT_L1("Another try pull_blocks (try_count=" << try_count << ")...");
      ++try_count;
    }
  }
  if (last_transfer_tx_id(m_transfers) != last_tx_id) received_money = true;
  LOG_PRINT_L1("Refresh done, blocks received: " << blocks_fetched << ", balance: "
                                                 << dravenholt::print_money(balance())
                                                 << ", unlocked: " << dravenholt::print_money(unlocked_balance()));
}

// The node can find the newest block it shares with the wallet from this list. With 20 ids the
// distances are 1 to 11, then 13 and 17, which gives the heights 19 down to 9, then 7 and 3; the
// next distance, 25, ends the loop and height 0 is added.
void wallet2::get_short_chain_history(std::list<crypto::hash>& ids) const {
  const size_t n = m_blockchain.size();
  if (n == 0) return;
  size_t distance = 1;
  size_t step = 1;
  size_t count = 0;
  // Distance n would be the genesis block, which is left to the line after the loop so that it
  // appears once; a chain view of one block sends only that id.
  while (distance < n) {
    ids.push_back(m_blockchain[n - distance]);
    if (count < one_by_one_history_ids) {
      ++distance;
    } else {
      step *= 2;
      distance += step;
    }
    ++count;
  }
  ids.push_back(m_blockchain[0]);
}

// One request and its answer. Blocks the wallet already has are passed over, the first different
// one cuts the chain view back, and the rest are scanned in height order.
void wallet2::pull_blocks(uint64_t& blocks_added) {
  dravenholt::COMMAND_RPC_GET_BLOCKS_FAST::request req;
  dravenholt::COMMAND_RPC_GET_BLOCKS_FAST::response res;
  get_short_chain_history(req.block_ids);
  bool r = keel::net_utils::invoke_http_bin_remote_command2(m_daemon_address + "/getblocks.bin", req, res,
                                                            m_http_client, node_call_timeout_ms, "GET");
  THROW_WALLET_EXCEPTION_IF(!r, error::no_connection_to_daemon, "getblocks.bin");
  THROW_WALLET_EXCEPTION_IF(res.status == CORE_RPC_STATUS_BUSY, error::daemon_busy, "getblocks.bin");
  THROW_WALLET_EXCEPTION_IF(res.status != CORE_RPC_STATUS_OK, error::get_blocks_error, res.status);
  // The answer must start at a block the wallet has, or there would be no link to the chain view:
  // with 100 ids, start height 99 is accepted and 100 is refused.
  THROW_WALLET_EXCEPTION_IF(m_blockchain.size() <= res.start_height, error::wallet_internal_error,
                            "wrong daemon response: m_start_height=" + std::to_string(res.start_height) +
                                " not less than local blockchain size=" + std::to_string(m_blockchain.size()));

  // Only the first height comes from the answer; the blocks have to follow one another without a
  // gap, and scan_block checks each height against the chain view.
  uint64_t current_index = res.start_height;
  for (const dravenholt::block_complete_entry& bl_entry : res.blocks) {
    dravenholt::block bl;
    r = dravenholt::parse_and_validate_block_from_blob(bl_entry.block, bl);
    THROW_WALLET_EXCEPTION_IF(!r, error::block_parse_error, bl_entry.block);
    const crypto::hash bl_id = dravenholt::get_block_hash(bl);
    // The size is read anew for each block, since a scan or a roll back has changed it.
    if (current_index >= m_blockchain.size()) {
      scan_block(bl, bl_entry, bl_id, current_index);
      ++blocks_added;
    } else if (bl_id != m_blockchain[current_index]) {
      // The first block is meant to be the one both sides share. If it already differs, the answer
      // does not show where the chains part, so nothing is rolled back.
      THROW_WALLET_EXCEPTION_IF(current_index == res.start_height, error::wallet_internal_error,
                                "wrong daemon response: split starts from the first block in response " +
                                    keel::string_tools::pod_to_hex(bl_id) + " (height " +
                                    std::to_string(res.start_height) + "), local block id at this height: " +
                                    keel::string_tools::pod_to_hex(m_blockchain[current_index]));
      // Afterwards the chain view has exactly current_index ids, which is the height scan_block
      // demands. If that scan fails, the wallet stays at the shorter chain and a later download
      // goes on from there.
      roll_back_to_height(current_index);
      scan_block(bl, bl_entry, bl_id, current_index);
    } else {
      LOG_PRINT_L2("Block is already in blockchain: " << keel::string_tools::pod_to_hex(bl_id));
    }
    ++current_index;
  }
}

// Works in two stages: all transactions are parsed and compared with the block, then scanned under
// a journal. The block's id is appended last, and a failure on the way is taken back by
// undo_block.
void wallet2::scan_block(const dravenholt::block& b, const dravenholt::block_complete_entry& bche,
                         const crypto::hash& id, uint64_t height) {
  // Heights are positions in m_blockchain, so a block can only be added right at its end.
  THROW_WALLET_EXCEPTION_IF(height != m_blockchain.size(), error::wallet_internal_error,
                            "current_index=" + std::to_string(height) +
                                ", m_blockchain.size()=" + std::to_string(m_blockchain.size()));
  block_journal journal;
  // Transfers are only appended during a scan, so this old size is all undo_block needs to find
  // the new ones.
  const size_t transfers_before = m_transfers.size();
  // A block older than the account by a day or more cannot pay it and is not scanned; the day
  // allows for inexact block times. For an account created at 1000000, block time 913600 is
  // skipped and 913601 is scanned.
  if (b.timestamp + creation_time_margin_seconds > m_account.get_createtime()) {
    // Everything is read and checked against the block before the wallet changes: a node answer
    // whose transactions are not the block's own must not reach the wallet.
    std::vector<dravenholt::transaction> txs;
    std::vector<crypto::hash> tx_ids;
    txs.reserve(bche.txs.size());
    tx_ids.reserve(bche.txs.size());
    for (const dravenholt::blobdata& txblob : bche.txs) {
      txs.emplace_back();
      crypto::hash tx_prefix_hash;
      tx_ids.emplace_back();
      const bool r = dravenholt::parse_and_validate_tx_from_blob(txblob, txs.back(), tx_ids.back(), tx_prefix_hash);
      THROW_WALLET_EXCEPTION_IF(!r, error::tx_parse_error, txblob);
    }
    // The vectors must agree in length, order and content, so a missing, extra or swapped
    // transaction is refused as well.
    THROW_WALLET_EXCEPTION_IF(tx_ids != b.tx_hashes, error::wallet_internal_error,
                              "wrong daemon response: the transactions of block " +
                                  keel::string_tools::pod_to_hex(id) + " (height " + std::to_string(height) +
                                  ") do not match its transaction id list");
    try {
      const auto miner_start = std::chrono::steady_clock::now();
      // The miner transaction goes first and the others follow in block order, so that an output
      // recorded by one is already known when the inputs of a later one are looked up.
      scan_transaction(b.miner_tx, dravenholt::get_transaction_hash(b.miner_tx), height, journal);
      const uint64_t miner_ms = elapsed_ms(miner_start);
      const auto txs_start = std::chrono::steady_clock::now();
      for (size_t i = 0; i < txs.size(); ++i) scan_transaction(txs[i], tx_ids[i], height, journal);
      const uint64_t txs_ms = elapsed_ms(txs_start);
      LOG_PRINT_L2("Processed block: " << id << ", height " << height << ", " << miner_ms + txs_ms << "(" << miner_ms
                                       << "/" << txs_ms << ")ms");
      m_blockchain.push_back(id);
    } catch (...) {
      // The id is not yet in the chain view, so after this the block can be scanned again at the
      // same height.
      undo_block(height, transfers_before, journal);
      throw;
    }
  } else {
    LOG_PRINT_L2("Skipped block by timestamp, height: " << height << ", block time " << b.timestamp
                                                        << ", account time " << m_account.get_createtime());
    // A skipped block still gets its id, since positions must stay equal to heights and the next
    // request is built from these ids.
    m_blockchain.push_back(id);
  }
  // Blocks that neither spent nor confirmed anything get no journal; roll_back_to_height treats a
  // height without one as nothing to give back.
  if (!journal.spent.empty() || !journal.confirmed.empty()) m_block_journals[height] = std::move(journal);
  // Told last, once the block is in the chain view; the output events of its transactions were
  // sent earlier, during the scan.
  if (m_callback) m_callback->block_added(height, b);
}

// Relies on the failed block being the newest: its transfers are those from transfers_before on,
// and its payments are those with this height. Spends and confirmations concern older records and
// come back from the journal.
void wallet2::undo_block(uint64_t height, size_t transfers_before, block_journal& journal) {
  // The key images are read from the new transfers, so they are erased before the transfers
  // themselves.
  for (size_t i = transfers_before; i < m_transfers.size(); ++i) m_key_images.erase(m_transfers[i].m_key_image);
  m_transfers.resize(transfers_before);
  // An index at or beyond the new size is an output that the same block both paid and spent; it
  // has just been dropped, and there is no mark to clear.
  for (size_t i : journal.spent)
    if (i < m_transfers.size()) m_transfers[i].m_spent = false;
  for (auto it = m_payments.begin(); it != m_payments.end();) {
    if (it->second.m_block_height >= height)
      it = m_payments.erase(it);
    else
      ++it;
  }
  for (auto& entry : journal.confirmed) m_unconfirmed_txs.emplace(entry.first, std::move(entry.second));
  journal = block_journal();
}

// Confirms the transaction if the wallet sent it, records the outputs that pay the account, marks
// the outputs it spends, and books a payment when it carries a payment id. Changes that appending
// does not show go into the journal.
void wallet2::scan_transaction(const dravenholt::transaction& tx, const crypto::hash& tx_id, uint64_t height,
                               block_journal& journal) {
  // Done before anything can return early, so a sent transaction stops being unconfirmed as soon
  // as a block holds it. The record moves to the journal, from where a failure or a chain switch
  // puts it back.
  auto unconfirmed = m_unconfirmed_txs.find(tx_id);
  if (unconfirmed != m_unconfirmed_txs.end()) {
    journal.confirmed.emplace_back(unconfirmed->first, std::move(unconfirmed->second));
    m_unconfirmed_txs.erase(unconfirmed);
  }

  std::vector<dravenholt::tx_extra_field_variant> tx_extra_fields;
  // A parse error is only logged; the searches below run over whatever fields were collected.
  if (!dravenholt::parse_tx_extra(tx.extra, tx_extra_fields))
    LOG_PRINT_L0("Transaction extra has unsupported format: " << tx_id);

  const dravenholt::tx_extra_pub_key* pub_key_field = nullptr;
  // The first public key field is the one used; later ones are not looked at.
  for (const auto& field : tx_extra_fields)
    if ((pub_key_field = boost::get<dravenholt::tx_extra_pub_key>(&field))) break;
  if (!pub_key_field) {
    LOG_PRINT_L0("Public key wasn't found in the transaction extra. Skipping transaction " << tx_id);
    if (m_callback) m_callback->transaction_skipped(height, tx);
    return;
  }
  const crypto::public_key tx_pub_key = pub_key_field->pub_key;

  std::vector<size_t> outs;
  std::vector<crypto::public_key> out_keys;
  uint64_t tx_money_got_in_outs = 0;
  crypto::key_derivation derivation;
  const crypto::public_key& spend_public_key = m_account.get_keys().m_account_address.m_spend_public_key;
  // The decoded key is kept between transactions and made again only when the account's spend key
  // has changed, as after loading another wallet, or when no valid one is held.
  if (spend_public_key != m_scan_spend_key_of || !m_scan_spend_key.valid()) {
    m_scan_spend_key.decode(spend_public_key);
    m_scan_spend_key_of = spend_public_key;
  }
  bool r = find_account_outputs(m_account.get_keys(), m_scan_spend_key, tx, tx_pub_key, derivation, outs, out_keys,
                                tx_money_got_in_outs);
  THROW_WALLET_EXCEPTION_IF(!r, error::acc_outs_lookup_error, tx, tx_pub_key, m_account.get_keys());

  // Only the outputs recorded here count: an output whose key image the wallet already holds was
  // received before and is not counted twice.
  uint64_t received = 0;
  // The node is asked only for a transaction that pays the account a non-zero sum, so most blocks
  // should need no further call. This call can fail in the middle of a block, which is one reason
  // for the journal.
  if (tx_money_got_in_outs != 0 && !outs.empty()) {
    dravenholt::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request req;
    dravenholt::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response res;
    req.txid = tx_id;
    r = keel::net_utils::invoke_http_bin_remote_command2(m_daemon_address + "/get_o_indexes.bin", req, res,
                                                         m_http_client, node_call_timeout_ms, "GET");
    THROW_WALLET_EXCEPTION_IF(!r, error::no_connection_to_daemon, "get_o_indexes.bin");
    THROW_WALLET_EXCEPTION_IF(res.status == CORE_RPC_STATUS_BUSY, error::daemon_busy, "get_o_indexes.bin");
    THROW_WALLET_EXCEPTION_IF(res.status != CORE_RPC_STATUS_OK, error::get_out_indices_error, res.status);
    // One global index per output of the transaction, not only per owned one, because the answer
    // is indexed by output number below.
    THROW_WALLET_EXCEPTION_IF(res.o_indexes.size() != tx.vout.size(), error::wallet_internal_error,
                              "transactions outputs size=" + std::to_string(tx.vout.size()) +
                                  " not match with COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES response size=" +
                                  std::to_string(res.o_indexes.size()));

    for (size_t k = 0; k < outs.size(); ++k) {
      const size_t o = outs[k];
      THROW_WALLET_EXCEPTION_IF(tx.vout.size() <= o, error::wallet_internal_error,
                                "wrong out in transaction: internal index=" + std::to_string(o) +
                                    ", total_outs=" + std::to_string(tx.vout.size()));
      // The one-time key pair of the output and its key image, from the derivation of the lookup.
      dravenholt::keypair in_ephemeral;
      in_ephemeral.pub = out_keys[k];
      // The one-time secret key comes from the shared derivation, the output's number and the
      // account's spend secret key, so only the owner can compute the key image.
      crypto::derive_secret_key(derivation, o, m_account.get_keys().m_spend_secret_key, in_ephemeral.sec);
      crypto::key_image ki;
      crypto::generate_key_image(in_ephemeral.pub, in_ephemeral.sec, ki);
      THROW_WALLET_EXCEPTION_IF(in_ephemeral.pub != boost::get<dravenholt::txout_to_key>(tx.vout[o].target).key,
                                error::wallet_internal_error,
                                "key_image generated ephemeral public key not matched with output_key");
      // A key image can be spent once on the chain, so a second output with the same one adds no
      // money. Recording it would also turn the key image's index away from the first transfer.
      if (m_key_images.count(ki)) {
        LOG_PRINT_L0("Output with a known key image skipped: " << dravenholt::print_money(tx.vout[o].amount)
                                                                << ", with tx: " << tx_id);
        continue;
      }
      transfer_details td;
      td.m_block_height = height;
      td.m_internal_output_index = o;
      td.m_global_output_index = res.o_indexes[o];
      // The record keeps the whole transaction, since its amount and unlock time are read from
      // there later.
      td.m_tx = tx;
      td.m_spent = false;
      td.m_key_image = ki;
      m_transfers.push_back(std::move(td));
      // The index is taken after the append. It stays right because transfers are removed only
      // from the end.
      m_key_images[ki] = m_transfers.size() - 1;
      received += tx.vout[o].amount;
      LOG_PRINT_L0("Received money: " << dravenholt::print_money(tx.vout[o].amount) << ", with tx: " << tx_id);
      if (m_callback) m_callback->output_received(height, m_transfers.back().m_tx, o);
    }
  }

  uint64_t tx_money_spent_in_ins = 0;
  for (const dravenholt::txin_variant& in : tx.vin) {
    const dravenholt::txin_to_key* in_to_key = boost::get<dravenholt::txin_to_key>(&in);
    // Inputs of other types, such as the one of a miner transaction, carry no key image and cannot
    // spend a recorded output.
    if (!in_to_key) continue;
    auto it = m_key_images.find(in_to_key->k_image);
    if (it == m_key_images.end()) continue;
    LOG_PRINT_L0("Spent money: " << dravenholt::print_money(in_to_key->amount) << ", with tx: " << tx_id);
    tx_money_spent_in_ins += in_to_key->amount;
    transfer_details& td = m_transfers[it->second];
    // Only a mark made by this block is journaled. An output already marked when the wallet sent
    // the transaction stays marked after a roll back, which matches the transaction becoming
    // unconfirmed again.
    if (!td.m_spent) journal.spent.push_back(it->second);
    td.m_spent = true;
    if (m_callback) m_callback->output_spent(height, td.m_tx, td.m_internal_output_index, tx);
  }

  const dravenholt::tx_extra_nonce* nonce_field = nullptr;
  for (const auto& field : tx_extra_fields)
    if ((nonce_field = boost::get<dravenholt::tx_extra_nonce>(&field))) break;
  crypto::hash payment_id;
  if (!nonce_field || !dravenholt::get_payment_id_from_tx_extra_nonce(nonce_field->nonce, payment_id)) return;
  // Change paid back to the account is not a payment, so the inputs are subtracted: receiving 30
  // after spending 100 counts as 0, not as a wrapped difference, while receiving 50 and spending
  // nothing counts as 50.
  const uint64_t received_amount = received > tx_money_spent_in_ins ? received - tx_money_spent_in_ins : 0;
  // The null hash counts as no payment id, and a transaction without a net gain leaves no payment
  // record.
  if (received_amount == 0 || payment_id == dravenholt::null_hash) return;
  payment_details payment;
  payment.m_tx_hash = tx_id;
  payment.m_amount = received_amount;
  payment.m_block_height = height;
  payment.m_unlock_time = tx.unlock_time;
  // The container is a multimap, so several transactions with one payment id each keep their own
  // record.
  m_payments.emplace(payment_id, payment);
  LOG_PRINT_L2("Payment found: " << payment_id << " / " << tx_id << " / " << received_amount);
}

// Leaves no journal entry, so a later roll back does not bring the transaction back. An id that is
// not there is ignored.
void wallet2::forget_unconfirmed(const dravenholt::transaction& tx) {
  m_unconfirmed_txs.erase(dravenholt::get_transaction_hash(tx));
}

// The checks come first, then the journals, key images, transfers, block ids and payments are cut
// back in that order. For a chain view of 100 ids, height 97 drops blocks 97 to 99 and leaves 97
// ids.
void wallet2::roll_back_to_height(uint64_t height) {
  LOG_PRINT_L0("Detaching blockchain on height " << height);
  // Height 0 would drop the genesis block. A height equal to the size is accepted and drops no
  // block.
  THROW_WALLET_EXCEPTION_IF(height == 0 || height > m_blockchain.size(), error::wallet_internal_error,
                            "cannot detach blockchain on height " + std::to_string(height) +
                                ", local blockchain size=" + std::to_string(m_blockchain.size()));
  size_t first = m_transfers.size();
  // Transfers are appended block by block, so their heights never fall and everything from the
  // first match on belongs to dropped blocks.
  for (size_t i = 0; i < m_transfers.size(); ++i)
    if (m_transfers[i].m_block_height >= height) {
      first = i;
      break;
    }
  // Every dropped record must have its key image entry before anything is erased.
  for (size_t i = first; i < m_transfers.size(); ++i) {
    const auto it_ki = m_key_images.find(m_transfers[i].m_key_image);
    THROW_WALLET_EXCEPTION_IF(it_ki == m_key_images.end(), error::wallet_internal_error, "key image not found");
  }

  // The dropped blocks' spends and confirmations no longer hold.
  for (auto it = m_block_journals.lower_bound(height); it != m_block_journals.end(); ++it) {
    // Indexes from first on belong to transfers that are erased below; only older outputs become
    // unspent again.
    for (size_t i : it->second.spent)
      if (i < first) m_transfers[i].m_spent = false;
    // The transaction counts as sent but unconfirmed again, so balance adds its change once more
    // in place of the dropped change output.
    for (auto& entry : it->second.confirmed) m_unconfirmed_txs[entry.first] = std::move(entry.second);
  }
  // The new blocks at these heights write their own journals; an old one left behind could give
  // back its spends a second time.
  m_block_journals.erase(m_block_journals.lower_bound(height), m_block_journals.end());

  const size_t transfers_detached = m_transfers.size() - first;
  // Must come before the transfers are erased, since the key images are read from them.
  for (size_t i = first; i < m_transfers.size(); ++i) m_key_images.erase(m_transfers[i].m_key_image);
  m_transfers.erase(m_transfers.begin() + static_cast<std::ptrdiff_t>(first), m_transfers.end());
  const size_t blocks_detached = m_blockchain.size() - height;
  m_blockchain.erase(m_blockchain.begin() + static_cast<std::ptrdiff_t>(height), m_blockchain.end());
  // Payments are ordered by payment id and not by height, so all of them are looked through.
  for (auto it = m_payments.begin(); it != m_payments.end();) {
    if (it->second.m_block_height >= height)
      it = m_payments.erase(it);
    else
      ++it;
  }
  LOG_PRINT_L0("Detached blockchain on height " << height << ", transfers detached " << transfers_detached
                                                << ", blocks detached " << blocks_detached);
}

}  // namespace tools
