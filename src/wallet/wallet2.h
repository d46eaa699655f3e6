// The wallet: one account, the paths of its files, and what it has learnt from the chain (the
// processed block ids, the outputs that paid the account with their key images, the payments by
// payment id and the sent transactions that no block holds yet).
//
// The wallet has no lock of its own: its owner calls one operation at a time. File, refresh and
// transfer operations report failures by throwing the tools::error classes (wallet_errors.h).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "crypto/chacha8.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "dravenholt_core/construct_tx.h"
#include "dravenholt_core/dravenholt_basic.h"
#include "dravenholt_protocol/dravenholt_protocol_defs.h"
#include "net/http_client.h"
#include "wallet/account.h"

BLOB_SERIALIZER(crypto::chacha8_iv)

namespace tools {

// Receiver of the events of a refresh, called on the thread that runs it. The wallet holds a
// pointer to it and never deletes it.
class i_wallet2_callback {
public:
  virtual void block_added(uint64_t /*height*/, const dravenholt::block& /*block*/) {}
  virtual void output_received(uint64_t /*height*/, const dravenholt::transaction& /*tx*/, uint64_t /*out_index*/) {}
  virtual void output_spent(uint64_t /*height*/, const dravenholt::transaction& /*source_tx*/,
                            uint64_t /*out_index*/, const dravenholt::transaction& /*spending_tx*/) {}
  virtual void transaction_skipped(uint64_t /*height*/, const dravenholt::transaction& /*tx*/) {}

protected:
  ~i_wallet2_callback() = default;
};

// What happens to the dust of a transfer's change: amounts up to dust_threshold are dust; the
// change's dust goes to the fee, or to dust_address.
struct tx_dust_policy {
  uint64_t dust_threshold = 0;
  bool dust_to_fee = true;
  dravenholt::account_public_address dust_address{};
};

class wallet2 {
public:
  // One output that paid the account.
  struct transfer_details {
    uint64_t m_block_height = 0;
    dravenholt::transaction m_tx;
    uint64_t m_internal_output_index = 0;  // below m_tx.vout.size() in every record the wallet holds
    uint64_t m_global_output_index = 0;
    bool m_spent = false;
    crypto::key_image m_key_image{};

    uint64_t amount() const { return m_tx.vout[m_internal_output_index].amount; }
  };

  // One payment to a payment id.
  struct payment_details {
    crypto::hash m_tx_hash{};
    uint64_t m_amount = 0;
    uint64_t m_block_height = 0;
    uint64_t m_unlock_time = 0;
  };

  // One sent transaction that no processed block holds yet.
  struct unconfirmed_transfer_details {
    dravenholt::transaction m_tx;
    uint64_t m_change = 0;
    int64_t m_sent_time = 0;
  };

  // The keys file: the IV, then the enciphered account document as a varint-length string.
  struct keys_file_data {
    crypto::chacha8_iv iv{};
    std::string cipher_data;

    template <class Archive>
    bool do_serialize_object(Archive& ar) {
      return serialization::field(ar, "iv", iv) && serialization::field(ar, "cipher_data", cipher_data);
    }
  };

  typedef std::vector<transfer_details> transfer_container;
  typedef std::unordered_multimap<crypto::hash, payment_details> payment_container;

  // An unlock time up to this is a block count; a larger one is a Unix time in seconds.
  static constexpr uint64_t max_block_number = 499999999;
  // Seconds by which a time lock counts as reached early.
  static constexpr uint64_t locked_tx_allowed_delta_seconds = 120;
  // Blocks: an output is spendable once the chain size is at least its height plus this.
  static constexpr uint64_t default_tx_spendable_age = 10;
  // The version written to the cache file.
  static constexpr unsigned cache_version = 7;
  // Time-out of the connect and of each node call, in milliseconds.
  static constexpr unsigned node_call_timeout_ms = 200000;

  wallet2();
  wallet2(const wallet2&) = delete;
  wallet2& operator=(const wallet2&) = delete;

  // Sets the size limit of transactions that transfer builds, then the node's base URL.
  void init(const std::string& daemon_address, uint64_t upper_transaction_size_limit);
  bool deinit() { return true; }
  // True when the node client is connected, or connects now to the node address (the node's
  // default RPC port when the address names none). A bad address is false, never an exception.
  // May run on another thread beside refresh or transfer: the client serialises its own use.
  bool check_connection();

  void callback(i_wallet2_callback* callback) { m_callback = callback; }
  void set_callback(i_wallet2_callback* callback) { m_callback = callback; }
  dravenholt::account_base& get_account() { return m_account; }
  dravenholt::account_base& account() { return m_account; }

  // Resets the chain view to the genesis block: block ids, transfers and the key images that
  // index them. Payments and unconfirmed transfers stay. Always true.
  bool clear();

  // A payment id is exactly 64 hex digits; false (payment_id untouched) for anything else.
  static bool parse_payment_id(const std::string& payment_id_str, crypto::hash& payment_id);

  // File names from a wallet path: a path with the extension "keys" is the keys file and the cache
  // file is the path without it; any other path is the cache file and the keys file is path + ".keys".
  static void derive_file_names(const std::string& path, std::string& keys_file, std::string& wallet_file);
  void set_file_names(const std::string& path);
  // Whether each file exists; an error of the test counts as absence. Never throws.
  static void wallet_exists(const std::string& path, bool& keys_file_exists, bool& wallet_file_exists);

  // Creates a new account and its files: the keys file (enciphered under the password; created
  // new, never over an existing file, mode 0600), the address file and the cache file (0600).
  // Throws file_exists when either wallet file is already there, file_save_error when one
  // cannot be written.
  void generate(const std::string& wallet, const std::string& password);
  // Opens a wallet: the keys file under the password (file_not_found, file_read_error,
  // wallet_internal_error for a file that does not parse, invalid_password), then the cache
  // file when there is one (wallet_files_doesnt_correspond for another account's cache). A
  // cache that does not load, whose version is newer than ours or whose records do not fit
  // together is moved aside with an error line, and the wallet starts from the genesis block.
  void load(const std::string& wallet, const std::string& password);
  // Writes the cache file crash-safely (a synced temporary file renamed over it), mode 0600;
  // throws file_save_error when that fails, leaving the old file as it was.
  void store();

  // The sum of the unspent outputs plus the change of the unconfirmed transfers.
  uint64_t balance() const;
  // The sum of the unspent outputs that are spendable now; unconfirmed change is not counted.
  uint64_t unlocked_balance() const;
  // Whether the output's time lock is reached and its block 10 deep in the chain view. The spent
  // flag is not looked at.
  bool is_output_spendable(const transfer_details& td) const;
  bool unlock_time_reached(uint64_t unlock_time) const;
  // Replaces the vector's content by copies of all transfers, in order.
  void get_transfers(transfer_container& incoming_transfers) const;
  // Appends the records of the payment id to the list.
  void get_payments(const crypto::hash& payment_id, std::list<payment_details>& payments) const;

  // Brings the chain view up to the node's: downloads blocks (three failed downloads per call are
  // retried, the fourth is thrown), follows the node's chain switches, records the outputs that
  // pay the account and marks those that the chain spends. A block is taken in whole or not at
  // all, so a failed refresh can simply be called again.
  void refresh(uint64_t& blocks_fetched, bool& received_money);
  void refresh(uint64_t& blocks_fetched);
  void refresh();
  // The same, never throwing: ok (also the result) says whether it went through.
  bool refresh(uint64_t& blocks_fetched, bool& received_money, bool& ok);
  // One download: blocks_added grows by each block appended beyond the chain view as it stood,
  // also when a later block of the download fails.
  void pull_blocks(uint64_t& blocks_added);
  // Newest first: the last ten ids one by one, then with doubling steps, then the genesis id.
  void get_short_chain_history(std::list<crypto::hash>& ids) const;
  // Takes in the block at the next height, whole or not at all. Its transactions must be the ones
  // its id list names, in that order.
  void scan_block(const dravenholt::block& b, const dravenholt::block_complete_entry& bche,
                         const crypto::hash& id, uint64_t height);
  // Drops the blocks from height on with their transfers and payments, and gives back what those
  // blocks spent and confirmed. Checks before it changes anything; the genesis block stays.
  void roll_back_to_height(uint64_t height);
  void forget_unconfirmed(const dravenholt::transaction& tx);

  // A destination split strategy: splits the destinations and the change into the outputs handed
  // to the transaction builder, and the dust of the change.
  typedef std::function<void(const std::vector<dravenholt::tx_destination_entry>&,
                             const dravenholt::tx_destination_entry&, uint64_t,
                             std::vector<dravenholt::tx_destination_entry>&, uint64_t&)>
      split_strategy;

  // Pays the destinations out of the unspent unlocked outputs, with mixin_count decoys per input,
  // and sends the transaction to the node. The wallet changes only after the node accepted it:
  // the transaction becomes unconfirmed with its change and the outputs it spends are marked.
  void transfer(const std::vector<dravenholt::tx_destination_entry>& dsts, uint64_t mixin_count,
                uint64_t unlock_time, uint64_t fee, const std::vector<uint8_t>& extra, dravenholt::transaction& tx);
  void transfer(const std::vector<dravenholt::tx_destination_entry>& dsts, uint64_t mixin_count,
                uint64_t unlock_time, uint64_t fee, const std::vector<uint8_t>& extra);
  void transfer(const std::vector<dravenholt::tx_destination_entry>& dsts, uint64_t mixin_count,
                uint64_t unlock_time, uint64_t fee, const std::vector<uint8_t>& extra,
                const split_strategy& destination_split_strategy, const tx_dust_policy& dust_policy,
                dravenholt::transaction& tx);

  // The id of the chain's first block, built once per process.
  static const crypto::hash& genesis_id();

  // The Boost archive of the cache file.
  template <class t_archive>
  void serialize(t_archive& a, const unsigned int ver);

private:
  // Writes the keys file new (never over an existing file); false after an error line.
  bool store_keys(const std::string& keys_file_name, const std::string& password);
  void load_keys(const std::string& keys_file_name, const std::string& password);
  // The cache file; with create_new it must not exist yet.
  void store_cache(bool create_new);
  // Whether the records read from a cache file fit together: every key image indexes the
  // transfer that has it, every transfer's output exists, and no transfer lies above the chain view.
  bool cache_records_fit() const;
  // Drops whatever an unusable cache file left and starts again from the genesis block.
  void reset_after_unusable_cache();

  // What refresh changed while it took in one block beyond appending: the transfers that the
  // block's inputs marked spent, and the sent transactions that it confirmed.
  struct block_journal {
    std::vector<size_t> spent;
    std::vector<std::pair<crypto::hash, unconfirmed_transfer_details>> confirmed;
  };
  void scan_transaction(const dravenholt::transaction& tx, const crypto::hash& tx_id, uint64_t height,
                        block_journal& journal);
  // Takes back what a block that failed part way did: its transfers, key images, spent marks,
  // payments and confirmed transactions.
  void undo_block(uint64_t height, size_t transfers_before, block_journal& journal);
  uint64_t choose_transfers_for_amount(uint64_t needed_money, bool take_dust, uint64_t dust_threshold,
                                       std::list<size_t>& selected_transfers) const;
  void remember_unconfirmed(const dravenholt::transaction& tx, uint64_t change_amount);

  dravenholt::account_base m_account;
  std::string m_daemon_address;
  std::string m_wallet_file;
  std::string m_keys_file;
  keel::net_utils::http::http_simple_client m_http_client;
  std::vector<crypto::hash> m_blockchain;
  std::unordered_map<crypto::hash, unconfirmed_transfer_details> m_unconfirmed_txs;
  transfer_container m_transfers;
  payment_container m_payments;
  std::unordered_map<crypto::key_image, uint64_t> m_key_images;
  dravenholt::account_public_address m_account_public_address;
  uint64_t m_upper_transaction_size_limit;
  i_wallet2_callback* m_callback;
  // The journals of the processed blocks that spent or confirmed anything, by height; in memory
  // only, so a chain switch after a reload gives back nothing.
  std::map<uint64_t, block_journal> m_block_journals;
  // The spend key decoded once for the output scan, and the key it was decoded from.
  crypto::decoded_public_key m_scan_spend_key;
  crypto::public_key m_scan_spend_key_of{};
};

namespace detail {
// Every destination and the change in parts of one non-zero digit each; the low digits of the
// change up to the threshold are its dust, paid nowhere by the split.
void digit_split_strategy(const std::vector<dravenholt::tx_destination_entry>& dsts,
                          const dravenholt::tx_destination_entry& change_dst, uint64_t dust_threshold,
                          std::vector<dravenholt::tx_destination_entry>& splitted_dsts, uint64_t& dust);
void print_source_entry(const dravenholt::tx_source_entry& src);
}  // namespace detail

}  // namespace tools
