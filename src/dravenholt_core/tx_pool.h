// The pool of transactions that passed their checks but are in no main-chain block yet.
//
// Every operation on the pool's maps holds m_transactions_lock (recursive), exposed through
// lock() and unlock() for the chain store. The node's lock order is set out in
// blockchain_storage.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "dravenholt_core/dravenholt_basic.h"
#include "dravenholt_core/interval_timer.h"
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

  // Serialization version of the pool file; newer files are refused.
  static constexpr unsigned FILE_VERSION = 8;
  // Ordinary entries leave after a day in the pool, entries from blocks after a week.
  static constexpr uint64_t MAX_ORDINARY_AGE = 86400;
  static constexpr uint64_t MAX_KEPT_BY_BLOCK_AGE = 86400 * 7;
  // Transactions below this fee never go into a template.
  static constexpr uint64_t TEMPLATE_MIN_FEE = 5000000000;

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
  bool get_transactions(std::list<transaction>& txs) const;
  size_t get_transactions_count() const;

  // Housekeeping: a stale sweep at most every 30 s.
  void on_idle();
  // Removes entries past their age (a receive time in the future counts as age 0).
  bool remove_stuck_transactions();
  // On a caller's set of key images: whether tx spends one of them / adds tx's (false, with an
  // error line, for a non-key input or an image already there).
  bool have_key_images(const std::unordered_set<crypto::key_image>& k_images, const transaction& tx) const;
  bool append_key_images(std::unordered_set<crypto::key_image>& k_images, const transaction& tx) const;

  // Block templates: appends to bl.tx_hashes the transactions that fit the budgets derived from
  // median_size, pay at least TEMPLATE_MIN_FEE, clash on no key image and pass their inputs
  // against the main chain now. Always true.
  bool fill_block_template(block& bl, size_t median_size, uint64_t already_generated_coins, size_t& total_size,
                           uint64_t& fee);
  // Whether the entry's inputs hold on the main chain, remembering the answer in the entry so
  // that it is checked again only when the blocks it relied on changed.
  bool is_transaction_ready_to_go(tx_details& txd) const;

  // Every entry, for the operator; without the transactions' JSON when short_format.
  std::string print_pool(bool short_format) const;

  // The pool file "poolstate.bin" in the data folder. init loads it when present; a file that
  // does not load is moved aside and the pool starts empty. deinit writes it crash-safely.
  bool init(const std::string& config_folder);
  bool deinit();
  template <class archive_t>
  void serialize(archive_t& a, const unsigned int version);

  // The wall clock in seconds; tests replace it.
  void set_clock(std::function<time_t()> clock) { m_clock = std::move(clock); }

  // Chain changes; nothing in the pool depends on them.
  bool on_blockchain_inc(uint64_t new_block_height, const crypto::hash& top_block_id);
  bool on_blockchain_dec(uint64_t new_block_height, const crypto::hash& top_block_id);

  void lock() const { m_transactions_lock.lock(); }
  void unlock() const { m_transactions_lock.unlock(); }
  bool try_lock() const { return m_transactions_lock.try_lock(); }

private:
  typedef std::lock_guard<std::recursive_mutex> guard_type;

  bool remove_transaction_keyimages(const transaction& tx);
  // The key images and the entries agree with each other.
  bool check_loaded_shape() const;

  mutable std::recursive_mutex m_transactions_lock;
  std::unordered_map<crypto::hash, tx_details> m_transactions;
  // Per key image, the pooled transactions that spend it.
  std::unordered_map<crypto::key_image, std::unordered_set<crypto::hash>> m_spent_key_images;
  interval_timer m_remove_stuck_tx_interval{30};
  std::string m_config_folder;
  blockchain_storage& m_blockchain;
  std::function<time_t()> m_clock = [] { return ::time(nullptr); };
};

}  // namespace dravenholt
