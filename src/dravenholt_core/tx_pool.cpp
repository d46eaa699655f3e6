/*
 * Holds transactions waiting for a block, together with an index from each key image to the ids of
 * the pooled transactions that spend it. Adding checks the transaction alone, then against the
 * pool and the chain, and only then enters it in both maps; taking and expiring undo both entries.
 * The two maps are guarded by one lock, which has to be re-entrant because locked methods call
 * others that lock again. Transactions flagged as kept by a block pass some checks that would stop
 * ordinary ones, so several of them may share a key image.
 */
#include "dravenholt_core/tx_pool.h"

#include <sstream>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/blockchain_storage.h"
#include "dravenholt_core/json_print.h"
#include "dravenholt_core/tx_checks.h"
#include "misc_log.h"

namespace dravenholt {

tx_memory_pool::tx_memory_pool(blockchain_storage& bchs) : m_blockchain(bchs) {}

// A refusal returns false before either map is changed. id must be the hash of tx, since
// remove_transaction_keyimages computes it afresh to find the index entries made here.
bool tx_memory_pool::add_tx(const transaction& tx, const crypto::hash& id, size_t blob_size,
                            tx_verification_context& tvc, bool kept_by_block) {
  if (!check_inputs_types_supported(tx)) {
    tvc.m_verification_failed = true;
    return false;
  }
  uint64_t inputs_amount = 0;
  if (!get_inputs_money_amount(tx, inputs_amount)) {
    tvc.m_verification_failed = true;
    return false;
  }
  uint64_t outputs_amount = 0;
  if (!get_outs_money_amount(tx, outputs_amount)) {
    tvc.m_verification_failed = true;
    return false;
  }
  // Equality is refused as well, so a pooled transaction pays a fee of at least 1: 10 in and 9 out
  // passes, 10 in and 10 out does not. This is stricter than get_tx_fee, which accepts 0.
  if (outputs_amount >= inputs_amount) {
    LOG_PRINT_L0("transaction use more money then it has: use " << outputs_amount << ", have " << inputs_amount);
    tvc.m_verification_failed = true;
    return false;
  }
  // An early test that takes the pool lock and lets it go again, so its answer may be out of date
  // by the time the lock is taken below.
  if (!kept_by_block && have_tx_keyimges_as_spent(tx)) {
    LOG_ERROR("Transaction with id= " << id << " used already spent key images");
    tvc.m_verification_failed = true;
    return false;
  }

  // The chain check runs before the pool lock is taken: it takes the chain lock, and a thread
  // that does not already hold the pool lock must not hold the chain lock when it takes it.
  crypto::hash max_used_block_id = null_hash;
  uint64_t max_used_block_height = 0;
  const bool inputs_ok = m_blockchain.check_tx_inputs(tx, max_used_block_height, max_used_block_id);

  guard_type guard(m_transactions_lock);
  // A transaction kept by a block goes on despite failed inputs and is entered further down as
  // impossible to verify for now.
  if (!inputs_ok && !kept_by_block) {
    LOG_PRINT_L0("tx used wrong inputs, rejected");
    tvc.m_verification_failed = true;
    return false;
  }
  // An ordinary repeat is normally stopped earlier, as its own key images already count as spent.
  // What arrives here is mainly a repeat kept by a block, or one that lost a race with another
  // thread. tvc is not changed, so false alone does not mean that verification failed.
  if (m_transactions.count(id) != 0) {
    if (inputs_ok)
      LOG_ERROR("intrnal error: transaction already exists at inserting in memorypool");
    else
      LOG_ERROR("transaction already exists at inserting in memory pool");
    return false;
  }

  // Every key image is checked before anything is entered, so a refusal leaves neither an
  // entry nor a key image behind.
  std::unordered_set<crypto::key_image> own_images;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key_in = boost::get<txin_to_key>(&in);
    if (key_in == nullptr) {
      LOG_ERROR(wrong_input_kind_text(in));
      tvc.m_verification_failed = true;
      return false;
    }
    // Repeats the earlier key image test, now under the lock that also covers the insertion:
    // another thread may have added a spender while the chain was being checked.
    const auto spenders = m_spent_key_images.find(key_in->k_image);
    if (!kept_by_block && spenders != m_spent_key_images.end() && !spenders->second.empty()) {
      LOG_ERROR("internal error: keeped_by_block=" << kept_by_block << ",  kei_image_set.size()="
                                                   << spenders->second.size() << "\ntxin.k_image=" << key_in->k_image
                                                   << "\ntx_id=" << id);
      tvc.m_verification_failed = true;
      return false;
    }
    // Catches one transaction spending the same image twice, which the pool index cannot show. It
    // applies to transactions kept by a block too.
    if (!own_images.insert(key_in->k_image).second) {
      LOG_ERROR("internal error: try to insert duplicate iterator in key_image set");
      tvc.m_verification_failed = true;
      return false;
    }
  }

  // operator[] creates the entry, so no refusal may follow from here on; otherwise a transaction
  // would stay without its key images.
  tx_details& details = m_transactions[id];
  details.tx = tx;
  details.blob_size = blob_size;
  details.fee = inputs_amount - outputs_amount;
  details.kept_by_block = kept_by_block;
  details.receive_time = m_clock();
  // The highest block used is recorded only when the chain check succeeded. Otherwise the
  // transaction is pooled but not marked for relay here.
  if (inputs_ok) {
    details.max_used_block_id = max_used_block_id;
    details.max_used_block_height = max_used_block_height;
    tvc.m_added_to_pool = true;
    if (details.fee > 0) tvc.m_should_be_relayed = true;
  } else {
    tvc.m_verification_impossible = true;
    tvc.m_added_to_pool = true;
  }
  // Each image maps to a set of ids, not a single id, because transactions kept by a block may
  // compete for the same image.
  for (const crypto::key_image& image : own_images) m_spent_key_images[image].insert(id);
  tvc.m_verification_failed = false;
  return true;
}

// Works out the id and blob size from the transaction itself, then runs the full form.
bool tx_memory_pool::add_tx(const transaction& tx, tx_verification_context& tvc, bool kept_by_block) {
  crypto::hash id = null_hash;
  size_t blob_size = 0;
  get_transaction_hash(tx, id, blob_size);
  return add_tx(tx, id, blob_size, tvc, kept_by_block);
}

// The three outputs are written only when the id is found.
bool tx_memory_pool::take_tx(const crypto::hash& id, transaction& tx, size_t& blob_size, uint64_t& fee) {
  guard_type guard(m_transactions_lock);
  const auto it = m_transactions.find(id);
  if (it == m_transactions.end()) return false;
  tx = it->second.tx;
  blob_size = it->second.blob_size;
  fee = it->second.fee;
  // Must run before the erase, which destroys the transaction it reads the inputs from.
  remove_transaction_keyimages(it->second.tx);
  m_transactions.erase(it);
  return true;
}

bool tx_memory_pool::have_tx(const crypto::hash& id) const {
  guard_type guard(m_transactions_lock);
  return m_transactions.count(id) != 0;
}

bool tx_memory_pool::have_tx_keyimg_as_spent(const crypto::key_image& key_im) const {
  guard_type guard(m_transactions_lock);
  // Presence of the key is enough, because remove_transaction_keyimages drops an image as soon as
  // its last spender is gone.
  return m_spent_key_images.count(key_im) != 0;
}

bool tx_memory_pool::have_tx_keyimges_as_spent(const transaction& tx) const {
  // Held over the whole scan, so the answer describes one state of the pool even though each
  // lookup locks again.
  guard_type guard(m_transactions_lock);
  return any_key_image_spent(tx, [this](const crypto::key_image& image) { return have_tx_keyimg_as_spent(image); });
}

bool tx_memory_pool::remove_transaction_keyimages(const transaction& tx) {
  guard_type guard(m_transactions_lock);
  // The index stores ids, so the hash computed here has to equal the id passed to add_tx.
  const crypto::hash id = get_transaction_hash(tx);
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key_in = boost::get<txin_to_key>(&in);
    if (key_in == nullptr) {
      LOG_ERROR(wrong_input_kind_text(in));
      return false;
    }
    const auto it = m_spent_key_images.find(key_in->k_image);
    CHECK_AND_ASSERT_MES(it != m_spent_key_images.end(), false,
                         "failed to find transaction input in key images. img=" << key_in->k_image
                                                                                << "\ntransaction id = " << id);
    CHECK_AND_ASSERT_MES(!it->second.empty(), false,
                         "empty key_image set, img=" << key_in->k_image << "\ntransaction id = " << id);
    CHECK_AND_ASSERT_MES(it->second.erase(id) == 1, false,
                         "transaction id not found in key_image set, img=" << key_in->k_image
                                                                            << "\ntransaction id = " << id);
    // Keeps empty sets out of the index; a leftover one would make have_tx_keyimg_as_spent report
    // a free image as spent.
    if (it->second.empty()) m_spent_key_images.erase(it);
  }
  return true;
}

bool tx_memory_pool::get_transaction(const crypto::hash& id, transaction& tx) const {
  guard_type guard(m_transactions_lock);
  const auto it = m_transactions.find(id);
  if (it == m_transactions.end()) return false;
  tx = it->second.tx;
  return true;
}

bool tx_memory_pool::get_transactions(std::list<transaction>& txs) const {
  guard_type guard(m_transactions_lock);
  // Appends to txs without clearing it, so entries the caller already had stay in front.
  for (const auto& entry : m_transactions) txs.push_back(entry.second.tx);
  return true;
}

size_t tx_memory_pool::get_transactions_count() const {
  guard_type guard(m_transactions_lock);
  return m_transactions.size();
}

void tx_memory_pool::on_idle() {
  // The interval is given the same clock that stamps receive times and measures ages in the sweep.
  m_remove_stuck_tx_interval.do_call(m_clock, [this] { remove_stuck_transactions(); });
}

bool tx_memory_pool::remove_stuck_transactions() {
  guard_type guard(m_transactions_lock);
  for (auto it = m_transactions.begin(); it != m_transactions.end();) {
    const time_t now = m_clock();
    // A receive time ahead of the clock (the clock was set back) is no age at all.
    const uint64_t age = now > it->second.receive_time ? static_cast<uint64_t>(now - it->second.receive_time) : 0;
    // A transaction kept by a block must exceed both limits, an ordinary one only the first. If
    // the limits were 100 and 700, an age of 150 would remove the ordinary one and leave the
    // other. An age equal to a limit is not over it.
    const bool stale = age > MAX_ORDINARY_AGE && (!it->second.kept_by_block || age > MAX_KEPT_BY_BLOCK_AGE);
    if (!stale) {
      ++it;
      continue;
    }
    LOG_PRINT_L0("Tx " << it->first << " removed from tx pool due to outdated, age: " << age);
    // The key images go first, while the entry still holds the transaction; erase then returns the
    // next position, which keeps the iteration valid.
    remove_transaction_keyimages(it->second.tx);
    it = m_transactions.erase(it);
  }
  return true;
}

// Works on the caller's set only and takes no lock. False covers both no match and an input of
// another kind, which append_key_images refuses in turn.
bool tx_memory_pool::have_key_images(const std::unordered_set<crypto::key_image>& k_images,
                                     const transaction& tx) const {
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key_in = boost::get<txin_to_key>(&in);
    if (key_in == nullptr) {
      LOG_ERROR(wrong_input_kind_text(in));
      return false;
    }
    if (k_images.count(key_in->k_image) != 0) return true;
  }
  return false;
}

// Treats an image already in the set as an error, so ask have_key_images first. It also finds a
// repeat within tx itself. On failure, the images of earlier inputs remain in k_images.
bool tx_memory_pool::append_key_images(std::unordered_set<crypto::key_image>& k_images, const transaction& tx) const {
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key_in = boost::get<txin_to_key>(&in);
    if (key_in == nullptr) {
      LOG_ERROR(wrong_input_kind_text(in));
      return false;
    }
    CHECK_AND_ASSERT_MES(k_images.insert(key_in->k_image).second, false,
                         "internal error: key images pool cache - inserted duplicate image in set: " << key_in->k_image);
  }
  return true;
}

std::string tx_memory_pool::print_pool(bool short_format) const {
  // The lock is held until the whole text is built, so the listing shows a single state of the
  // pool.
  guard_type guard(m_transactions_lock);
  std::ostringstream out;
  for (const auto& entry : m_transactions) {
    const tx_details& d = entry.second;
    out << "id: " << entry.first << "\n";
    if (!short_format) out << obj_to_json_str(d.tx) << "\n";
    out << "blob_size: " << d.blob_size << "\n"
        << "fee: " << d.fee << "\n"
        << "kept_by_block: " << (d.kept_by_block ? "1" : "0") << "\n"
        << "max_used_block_height: " << d.max_used_block_height << "\n"
        << "max_used_block_id: " << d.max_used_block_id << "\n"
        << "last_failed_height: " << d.last_failed_height << "\n"
        << "last_failed_id: " << d.last_failed_id << "\n";
  }
  return out.str();
}

// Neither chain notification changes the pool: both ignore their arguments and report success.
bool tx_memory_pool::on_blockchain_inc(uint64_t, const crypto::hash&) { return true; }

bool tx_memory_pool::on_blockchain_dec(uint64_t, const crypto::hash&) { return true; }

}  // namespace dravenholt
