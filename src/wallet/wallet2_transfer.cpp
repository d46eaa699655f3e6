// Transfer: output selection, decoys from the node, the digit split, building and sending.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>
#include <sstream>
#include <typeinfo>

#include "crypto/random.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/money.h"
#include "dravenholt_core/tx_extra.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "storages/http_abstract_invoke.h"
#include "string_tools.h"
#include "wallet/decompose_amount.h"
#include "wallet/wallet2.h"
#include "wallet/wallet_errors.h"

namespace tools {

using dravenholt::CORE_RPC_STATUS_BUSY;
using dravenholt::CORE_RPC_STATUS_OK;

namespace {
// Draws one element at random and removes it, so a list of distinct indices never yields the same
// one twice. The result is the stored element, not its position. An empty list gives 0, which
// could also be a real index, so choose_transfers_for_amount makes sure the list it passes has
// something in it.
size_t take_random_index(std::vector<size_t>& vec) {
  if (vec.empty()) {
    LOG_ERROR("Vector must be non-empty");
    return 0;
  }
  uint64_t draw = 0;
  {
    // Held just for the draw: the byte generator is shared, while the vector is the caller's own.
    std::lock_guard<std::mutex> guard(crypto::random_lock);
    crypto::generate_random_bytes(sizeof(draw), &draw);
  }
  const size_t i = static_cast<size_t>(draw % vec.size());
  const size_t res = vec[i];
  // The last element fills the gap and the tail is dropped, which saves shifting but does not keep
  // the order. With {3, 7, 9} and a draw of 4, i is 1, the result is 7 and {3, 9} remains.
  if (i + 1 != vec.size()) vec[i] = vec.back();
  vec.pop_back();
  return res;
}
}  // namespace

namespace detail {
// The strategy used when the caller of transfer names none. Only the change can yield dust, and
// that dust is returned separately instead of being listed, so that transfer can place it by its
// policy. Earlier contents of splitted_dsts and dust are discarded.
void digit_split_strategy(const std::vector<dravenholt::tx_destination_entry>& dsts,
                          const dravenholt::tx_destination_entry& change_dst, uint64_t dust_threshold,
                          std::vector<dravenholt::tx_destination_entry>& splitted_dsts, uint64_t& dust) {
  splitted_dsts.clear();
  dust = 0;
  for (const dravenholt::tx_destination_entry& de : dsts) {
    // One callback serves for both the chunks and the remainder, so small parts of a payment still
    // go to the recipient and are not counted as dust.
    const auto pay = [&](uint64_t part) { splitted_dsts.push_back(dravenholt::tx_destination_entry(part, de.addr)); };
    dravenholt::decompose_amount_into_digits(de.amount, dust_threshold, pay, pay);
  }
  // For the change the two callbacks differ: chunks become outputs back to the change address,
  // while the remainder is only reported. If the second callback is not called, dust stays 0.
  dravenholt::decompose_amount_into_digits(
      change_dst.amount, dust_threshold,
      [&](uint64_t chunk) { splitted_dsts.push_back(dravenholt::tx_destination_entry(chunk, change_dst.addr)); },
      [&](uint64_t a_dust) { dust = a_dust; });
}

// Called once the ring is complete, so the indexes include the real output, and real_output is its
// position in that printed list.
void print_source_entry(const dravenholt::tx_source_entry& src) {
  std::ostringstream indexes;
  for (const auto& entry : src.outputs) indexes << entry.first << ' ';
  LOG_PRINT_L0("amount=" << dravenholt::print_money(src.amount) << ", real_output=" << src.real_output
                         << ", real_output_in_tx_index=" << src.real_output_in_tx_index
                         << ", indexes: " << indexes.str());
}
}  // namespace detail

// Picks unspent, spendable outputs at random until their sum reaches needed_money, appending their
// m_transfers indices in the order drawn. Returns the sum, which is short of needed_money when the
// outputs run out; the caller has to compare. Nothing is marked as spent here.
uint64_t wallet2::choose_transfers_for_amount(uint64_t needed_money, bool take_dust, uint64_t dust_threshold,
                                              std::list<size_t>& selected_transfers) const {
  std::vector<size_t> unused_transfers_indices;
  std::vector<size_t> unused_dust_indices;
  for (size_t i = 0; i < m_transfers.size(); ++i) {
    const transfer_details& td = m_transfers[i];
    if (td.m_spent || !is_output_spendable(td)) continue;
    // The comparison is strict: with a threshold of 10, an output of 10 counts as dust and one of
    // 11 does not.
    if (dust_threshold < td.amount())
      unused_transfers_indices.push_back(i);
    else
      unused_dust_indices.push_back(i);
  }
  // take_dust puts at most one dust output at the front of the selection. It does not forbid dust
  // otherwise, since the loop falls back to it once the larger outputs are used up.
  bool select_one_dust = take_dust && !unused_dust_indices.empty();
  uint64_t found_money = 0;
  // With a threshold of 10, outputs of 4, 50 and 30, needed_money 60 and take_dust set, 4 is drawn
  // first, then 50 and 30 in either order. Neither 54 nor 34 is enough, so the loop ends at 84.
  while (found_money < needed_money && (!unused_transfers_indices.empty() || !unused_dust_indices.empty())) {
    size_t idx;
    if (select_one_dust) {
      idx = take_random_index(unused_dust_indices);
      select_one_dust = false;
    } else {
      idx = !unused_transfers_indices.empty() ? take_random_index(unused_transfers_indices)
                                              : take_random_index(unused_dust_indices);
    }
    selected_transfers.push_back(idx);
    found_money += m_transfers[idx].amount();
  }
  return found_money;
}

// The entry is keyed by the transaction hash. change_amount is what returns to the account, so the
// caller has already taken the dust off it.
void wallet2::remember_unconfirmed(const dravenholt::transaction& tx, uint64_t change_amount) {
  unconfirmed_transfer_details& utd = m_unconfirmed_txs[dravenholt::get_transaction_hash(tx)];
  utd.m_change = change_amount;
  utd.m_sent_time = static_cast<int64_t>(std::time(nullptr));
  utd.m_tx = tx;
}

// Uses the fee as the dust threshold and leaves dust to the fee. As the main overload refuses dust
// above the threshold, the amount given up beyond the requested fee is at most the fee again.
void wallet2::transfer(const std::vector<dravenholt::tx_destination_entry>& dsts, uint64_t mixin_count,
                       uint64_t unlock_time, uint64_t fee, const std::vector<uint8_t>& extra,
                       dravenholt::transaction& tx) {
  tx_dust_policy policy;
  policy.dust_threshold = fee;
  policy.dust_to_fee = true;
  transfer(dsts, mixin_count, unlock_time, fee, extra, detail::digit_split_strategy, policy, tx);
}

// For callers that do not need the built transaction; it is discarded after sending.
void wallet2::transfer(const std::vector<dravenholt::tx_destination_entry>& dsts, uint64_t mixin_count,
                       uint64_t unlock_time, uint64_t fee, const std::vector<uint8_t>& extra) {
  dravenholt::transaction tx;
  transfer(dsts, mixin_count, unlock_time, fee, extra, tx);
}

// The wallet's records change only at the end: the payment is recorded and its outputs are marked
// spent after the node has answered OK. A throw from an earlier check leaves m_transfers and
// m_unconfirmed_txs as they were, though tx may already have been filled by then.
void wallet2::transfer(const std::vector<dravenholt::tx_destination_entry>& dsts, uint64_t mixin_count,
                       uint64_t unlock_time, uint64_t fee, const std::vector<uint8_t>& extra,
                       const split_strategy& destination_split_strategy, const tx_dust_policy& dust_policy,
                       dravenholt::transaction& tx) {
  using dravenholt::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS;

  // An empty list and a zero amount raise the same error class.
  THROW_WALLET_EXCEPTION_IF(dsts.empty(), error::zero_destination);
  uint64_t needed_money = fee;
  for (const dravenholt::tx_destination_entry& dt : dsts) {
    THROW_WALLET_EXCEPTION_IF(0 == dt.amount, error::zero_destination);
    needed_money += dt.amount;
    // Unsigned addition wraps, and a wrapped sum is smaller than either addend. A fee of 5 plus an
    // amount of UINT64_MAX gives 4, which is below the amount. Since the sum starts from the fee,
    // the fee is covered too.
    THROW_WALLET_EXCEPTION_IF(needed_money < dt.amount, error::tx_sum_overflow, dsts, fee);
  }

  std::list<size_t> selected_transfers;
  const uint64_t found_money =
      choose_transfers_for_amount(needed_money, 0 == mixin_count, dust_policy.dust_threshold, selected_transfers);
  // needed_money includes the fee, so it is subtracted again to report the payments alone.
  THROW_WALLET_EXCEPTION_IF(found_money < needed_money, error::not_enough_money, found_money, needed_money - fee, fee);

  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response daemon_resp;
  // Without mixin the node is not asked and daemon_resp.outs stays empty, which the ring loop
  // below uses as its sign that there are no decoys to add.
  if (mixin_count) {
    COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request req;
    // One more than needed, because the node may return the real output among the decoys and it is
    // skipped later. For a mixin of 3, four are requested and three remain after the skip.
    req.outs_count = mixin_count + 1;
    for (size_t idx : selected_transfers) {
      const transfer_details& td = m_transfers[idx];
      THROW_WALLET_EXCEPTION_IF(td.m_tx.vout.size() <= td.m_internal_output_index, error::wallet_internal_error,
                                "m_internal_output_index = " + std::to_string(td.m_internal_output_index) +
                                    " is greater or equal to outputs count = " + std::to_string(td.m_tx.vout.size()));
      // Amounts go out in the order of selected_transfers, and the answer is matched to the inputs
      // by position alone.
      req.amounts.push_back(td.amount());
    }
    bool r = keel::net_utils::invoke_http_bin_remote_command2(m_daemon_address + "/getrandom_outs.bin", req,
                                                              daemon_resp, m_http_client, node_call_timeout_ms, "GET");
    THROW_WALLET_EXCEPTION_IF(!r, error::no_connection_to_daemon, "getrandom_outs.bin");
    THROW_WALLET_EXCEPTION_IF(daemon_resp.status == CORE_RPC_STATUS_BUSY, error::daemon_busy, "getrandom_outs.bin");
    THROW_WALLET_EXCEPTION_IF(daemon_resp.status != CORE_RPC_STATUS_OK, error::get_random_outs_error,
                              daemon_resp.status);
    // Must come before the walk below, which advances it_td once per answered amount: equal counts
    // keep it from running past the end of the list.
    THROW_WALLET_EXCEPTION_IF(daemon_resp.outs.size() != selected_transfers.size(), error::wallet_internal_error,
                              "daemon returned wrong response for getrandom_outs.bin, wrong amounts count = " +
                                  std::to_string(daemon_resp.outs.size()) + ", expected " +
                                  std::to_string(selected_transfers.size()));

    // A decoy of another amount would make an invalid ring, and a repeated one a ring with fewer
    // members than it shows: the node's answer is refused before anything is built from it.
    auto it_td = selected_transfers.begin();
    for (const auto& amount_outs : daemon_resp.outs) {
      const uint64_t amount = m_transfers[*it_td++].amount();
      THROW_WALLET_EXCEPTION_IF(amount_outs.amount != amount, error::wallet_internal_error,
                                "daemon returned wrong response for getrandom_outs.bin, amount " +
                                    std::to_string(amount_outs.amount) + " instead of " + std::to_string(amount));
      // A fresh set for each entry, so two inputs may share a decoy index while a single ring may
      // not repeat one.
      std::set<uint64_t> seen;
      for (const auto& out : amount_outs.outs)
        THROW_WALLET_EXCEPTION_IF(!seen.insert(out.global_index).second, error::wallet_internal_error,
                                  "daemon returned wrong response for getrandom_outs.bin, output " +
                                      std::to_string(out.global_index) + " of amount " + std::to_string(amount) +
                                      " given twice");
    }

    // Every short amount is gathered before throwing, so the error shows them all and not just the
    // first.
    std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::outs_for_amount> scanty_outs;
    for (const auto& amount_outs : daemon_resp.outs)
      if (amount_outs.outs.size() < mixin_count) scanty_outs.push_back(amount_outs);
    THROW_WALLET_EXCEPTION_IF(!scanty_outs.empty(), error::not_enough_outs_to_mix, scanty_outs, mixin_count);
  }

  std::vector<dravenholt::tx_source_entry> sources;
  // Runs in step with selected_transfers to find the decoys of the current input.
  size_t i = 0;
  for (size_t idx : selected_transfers) {
    const transfer_details& td = m_transfers[idx];
    sources.emplace_back();
    dravenholt::tx_source_entry& src = sources.back();
    src.amount = td.amount();
    if (!daemon_resp.outs.empty()) {
      // Sorting works on a copy. The ascending order is what lets the real output's place be found
      // below as the first index not less than its own.
      auto outs = daemon_resp.outs[i].outs;
      outs.sort([](const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::out_entry& a,
                   const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::out_entry& b) {
        return a.global_index < b.global_index;
      });
      for (const auto& daemon_oe : outs) {
        // The real output is added separately with its own key, so an entry for it from the node
        // is passed over.
        if (td.m_global_output_index == daemon_oe.global_index) continue;
        src.outputs.emplace_back(daemon_oe.global_index, daemon_oe.key);
        if (src.outputs.size() >= mixin_count) break;
      }
    }
    // This form of boost::get throws if the output's target is not a txout_to_key.
    const dravenholt::tx_source_entry::output_entry real_oe(
        td.m_global_output_index, boost::get<dravenholt::txout_to_key>(td.m_tx.vout[td.m_internal_output_index].target).key);
    // Keeps the ring in ascending order. With decoys 12, 40, 95 and a real index of 57, the search
    // stops at 95, real_output becomes 2 and the ring is 12, 40, 57, 95. Without decoys the real
    // output stands alone at position 0.
    auto it_to_insert = std::find_if(src.outputs.begin(), src.outputs.end(),
                                     [&](const dravenholt::tx_source_entry::output_entry& a) {
                                       return a.first >= td.m_global_output_index;
                                     });
    // Computed before the insertion, which can invalidate the iterator.
    src.real_output = static_cast<size_t>(it_to_insert - src.outputs.begin());
    src.outputs.insert(it_to_insert, real_oe);
    src.real_out_tx_key = dravenholt::get_tx_pub_key_from_extra(td.m_tx);
    // The position within the transaction that created the output, unlike real_output, which is
    // the position within the ring.
    src.real_output_in_tx_index = td.m_internal_output_index;
    detail::print_source_entry(src);
    ++i;
  }

  // Value-initialized, so the amount is 0 when the inputs match the need exactly; the strategy is
  // called in that case too.
  dravenholt::tx_destination_entry change_dts{};
  if (needed_money < found_money) {
    change_dts.addr = m_account.get_keys().m_account_address;
    change_dts.amount = found_money - needed_money;
  }

  uint64_t dust = 0;
  std::vector<dravenholt::tx_destination_entry> splitted_dsts;
  destination_split_strategy(dsts, change_dts, dust_policy.dust_threshold, splitted_dsts, dust);
  // The strategy is supplied by the caller, so its dust is checked against the policy before
  // anything is built from it.
  THROW_WALLET_EXCEPTION_IF(dust_policy.dust_threshold < dust, error::wallet_internal_error,
                            "invalid dust value: dust = " + std::to_string(dust) +
                                ", dust_threshold = " + std::to_string(dust_policy.dust_threshold));
  // Dust that is not given an output here is left as the difference between inputs and outputs,
  // which is the fee. With inputs of 85, payments of 70, a fee of 10 and all 5 of the change as
  // dust, 15 goes to the fee.
  if (0 != dust && !dust_policy.dust_to_fee)
    splitted_dsts.push_back(dravenholt::tx_destination_entry(dust, dust_policy.dust_address));

  bool r = dravenholt::construct_tx(m_account.get_keys(), sources, splitted_dsts, extra, tx, unlock_time);
  THROW_WALLET_EXCEPTION_IF(!r, error::tx_not_constructed, sources, splitted_dsts, unlock_time);
  // A blob exactly as large as the limit is refused as well.
  THROW_WALLET_EXCEPTION_IF(m_upper_transaction_size_limit <= dravenholt::tx_to_blob(tx).size(), error::tx_too_big,
                            tx, m_upper_transaction_size_limit);

  // Gathered before sending, so an input of an unexpected kind stops the transfer while the
  // transaction is still local.
  std::ostringstream key_images;
  for (const dravenholt::txin_variant& in : tx.vin) {
    // The pointer form yields null on another type instead of throwing, so the actual type can be
    // logged first.
    const dravenholt::txin_to_key* in_to_key = boost::get<dravenholt::txin_to_key>(&in);
    if (!in_to_key) {
      const std::type_info& kind = in.type();
      LOG_ERROR("wrong variant type: " << kind.name() << ", expected " << typeid(dravenholt::txin_to_key).name());
      THROW_WALLET_EXCEPTION_IF(true, error::unexpected_txin_type, tx);
    }
    crypto::print256(key_images, in_to_key->k_image) << ' ';
  }

  dravenholt::COMMAND_RPC_SEND_RAW_TX::request req;
  // The request travels as JSON, so the binary blob is sent as hex text.
  req.tx_as_hex = keel::string_tools::buff_to_hex_nodelimer(dravenholt::tx_to_blob(tx));
  dravenholt::COMMAND_RPC_SEND_RAW_TX::response daemon_send_resp;
  r = keel::net_utils::invoke_http_json_remote_command2(m_daemon_address + "/sendrawtransaction", req,
                                                        daemon_send_resp, m_http_client, node_call_timeout_ms, "GET");
  THROW_WALLET_EXCEPTION_IF(!r, error::no_connection_to_daemon, "sendrawtransaction");
  THROW_WALLET_EXCEPTION_IF(daemon_send_resp.status == CORE_RPC_STATUS_BUSY, error::daemon_busy, "sendrawtransaction");
  THROW_WALLET_EXCEPTION_IF(daemon_send_resp.status != CORE_RPC_STATUS_OK, error::tx_rejected, tx,
                            daemon_send_resp.status);

  // The dust of the change went to the fee or elsewhere: only the rest comes back to the account.
  remember_unconfirmed(tx, change_dts.amount - dust);
  const crypto::hash tx_id = dravenholt::get_transaction_hash(tx);
  LOG_PRINT_L2("transaction " << tx_id << " generated ok and sent to daemon, key_images: [" << key_images.str() << "]");
  // Keeps choose_transfers_for_amount from picking these outputs again, and is done before the
  // balances are read for the log below.
  for (size_t idx : selected_transfers) m_transfers[idx].m_spent = true;

  LOG_PRINT_L0("Transaction successfully sent. <" << tx_id << ">" << std::endl
                                                  << "Commission: " << dravenholt::print_money(fee + dust)
                                                  << " (dust: " << dravenholt::print_money(dust) << ")" << std::endl
                                                  << "Balance: " << dravenholt::print_money(balance()) << std::endl
                                                  << "Unlocked: " << dravenholt::print_money(unlocked_balance())
                                                  << std::endl
                                                  << "Please, wait for confirmation for your balance to be unlocked.");
}

}  // namespace tools
