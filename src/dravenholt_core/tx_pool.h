// The pool of transactions that passed their checks but are in no main-chain block yet.
//
// Lock order for the whole node: pool before chain. Every operation on the pool's maps holds
// m_transactions_lock (recursive). The chain store calls in only while it holds this lock too
// (block intake takes it through lock() before the chain lock); the pool calls into the chain
// store's checks with its own lock held or with none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "dravenholt_core/dravenholt_basic.h"
#include "dravenholt_core/verification_context.h"

namespace dravenholt {

class blockchain_storage;

class tx_memory_pool {
public:
  struct tx_details {
    transaction tx;
    size_t blob_size = 0;
    uint64_t fee = 0;  // inputs minus outputs; never 0
    crypto::hash max_used_block_id{};  // newest block a ring member comes from; null until checked
    uint64_t max_used_block_height = 0;
    bool kept_by_block = false;  // came with a block (from a peer or back from the chain)
    uint64_t last_failed_height = 0;
    crypto::hash last_failed_id{};
    time_t receive_time = 0;
  };

  // The chain store must outlive the pool's use of it.
  explicit tx_memory_pool(blockchain_storage& bchs);
  tx_memory_pool(const tx_memory_pool&) = delete;
  tx_memory_pool& operator=(const tx_memory_pool&) = delete;

  // Checks the transaction (to-key inputs, a fee above 0, key images unspent in the pool unless
  // kept_by_block, inputs against the main chain) and pools it. A transaction from a block whose
  // inputs do not check now is pooled with m_verification_impossible. False, with the reason in
  // tvc, when refused; false with no flag for an id that is already pooled.
  bool add_tx(const transaction& tx, const crypto::hash& id, size_t blob_size, tx_verification_context& tvc,
              bool kept_by_block);
  // The same with the id and size computed here.
  bool add_tx(const transaction& tx, tx_verification_context& tvc, bool kept_by_block);
  // Removes the transaction with its key images; false, changing nothing, when not pooled.
  bool take_tx(const crypto::hash& id, transaction& tx, size_t& blob_size, uint64_t& fee);
  bool have_tx(const crypto::hash& id) const;
  bool have_tx_keyimg_as_spent(const crypto::key_image& key_im) const;
  // True also when an input is not a to-key input.
  bool have_tx_keyimges_as_spent(const transaction& tx) const;
  bool get_transaction(const crypto::hash& id, transaction& tx) const;
  // Appends a copy of every pooled transaction.
  bool get_transactions(std::vector<transaction>& txs) const;
  size_t get_transactions_count() const;

  // Chain changes; nothing in the pool depends on them.
  bool on_blockchain_inc(uint64_t new_block_height, const crypto::hash& top_block_id);
  bool on_blockchain_dec(uint64_t new_block_height, const crypto::hash& top_block_id);

  void lock() const { m_transactions_lock.lock(); }
  void unlock() const { m_transactions_lock.unlock(); }

private:
  typedef std::lock_guard<std::recursive_mutex> guard_type;

  bool remove_transaction_keyimages(const transaction& tx);

  mutable std::recursive_mutex m_transactions_lock;
  std::unordered_map<crypto::hash, tx_details> m_transactions;
  // Per key image, the pooled transactions that spend it.
  std::unordered_map<crypto::key_image, std::unordered_set<crypto::hash>> m_spent_key_images;
  blockchain_storage& m_blockchain;
};

}  // namespace dravenholt
