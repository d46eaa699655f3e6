// The wallet's files: names, the password-enciphered keys file, generate, load and store.
#include <cstring>
#include <mutex>
#include <string>

#include <boost/filesystem.hpp>

#include "call_befor_die.h"
#include "common/boost_serialization_helper.h"
#include "common/util.h"
#include "crypto/chacha8.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/genesis.h"
#include "file_io_utils.h"
#include "misc_log.h"
#include "storages/portable_storage.h"
#include "string_tools.h"
#include "wallet/secure_wipe.h"
#include "wallet/wallet2.h"
#include "wallet/wallet2_boost_serialization.h"
#include "wallet/wallet_errors.h"

namespace tools {

namespace {

// Only the owner may read the keys and what the wallet knows of its outputs.
constexpr unsigned wallet_file_permissions = 0600;

// The cipher key is the slow hash of the password's bytes. It is the keys file's format, so
// neither a salt nor another derivation can be added without breaking existing files.
void derive_key(const std::string& password, crypto::chacha8_key& key) {
  static_assert(sizeof(crypto::chacha8_key) == sizeof(crypto::hash), "the whole hash is the key");
  crypto::hash h;
  // The length is passed along, so zero bytes inside the password count and an empty password is
  // hashed like any other.
  crypto::cn_slow_hash(password.data(), password.size(), h);
  std::memcpy(key.data, h.data, sizeof(key.data));
  // The hash holds the same bytes as the cipher key, so it may not stay on the stack when the
  // caller wipes its key.
  wipe_memory(&h, sizeof(h));
}

// Recomputes the public key from the secret one; a secret key that yields no public key fails just
// like one that belongs to another pair.
bool verify_keys(const crypto::secret_key& sec, const crypto::public_key& expected_pub) {
  crypto::public_key pub;
  return crypto::secret_key_to_public_key(sec, pub) && pub == expected_pub;
}

// The secret keys of the document are all under "m_keys".
void wipe_keys_section(keel::serialization::portable_storage& stg) {
  // The last argument asks for no new section, so a document without "m_keys" gives null and there
  // is nothing to wipe.
  keel::serialization::portable_storage::hsection keys = stg.open_section("m_keys", nullptr, false);
  if (keys) wipe_section_strings(*keys);
}

}  // namespace

void wallet2::derive_file_names(const std::string& path, std::string& keys_file, std::string& wallet_file) {
  // Both names of a wallet lead to the same pair: "a/w.keys" and "a/w" each give the keys file
  // "a/w.keys" and the cache file "a/w".
  if (keel::string_tools::get_extension(path) == "keys") {
    keys_file = path;
    wallet_file = keel::string_tools::cut_off_extension(path);
  } else {
    keys_file = path + ".keys";
    wallet_file = path;
  }
}

void wallet2::set_file_names(const std::string& path) { derive_file_names(path, m_keys_file, m_wallet_file); }

void wallet2::wallet_exists(const std::string& path, bool& keys_file_exists, bool& wallet_file_exists) {
  std::string keys_file, wallet_file;
  derive_file_names(path, keys_file, wallet_file);
  // The overloads that take an error code report through it and return false, where the plain ones
  // would throw.
  boost::system::error_code ignore;
  keys_file_exists = boost::filesystem::exists(keys_file, ignore);
  ignore.clear();
  wallet_file_exists = boost::filesystem::exists(wallet_file, ignore);
}

// The account goes into a storage document, from there into a byte string, is enciphered under the
// password's key with a new IV, and is saved together with that IV.
bool wallet2::store_keys(const std::string& keys_file_name, const std::string& password) {
  std::string account_data;
  bool r;
  {
    keel::serialization::portable_storage stg;
    m_account.store(stg);
    r = stg.store_to_binary(account_data);
    // Runs before the result is looked at, so the document's copy of the secret keys is wiped
    // after a failed serialization too.
    wipe_keys_section(stg);
  }
  // Set up ahead of the first check, so that each return below wipes the plain account data.
  const auto wipe_data = keel::misc_utils::create_scope_leave_handler([&] { wipe_string(account_data); });
  CHECK_AND_ASSERT_MES(r, false, "failed to serialize wallet keys");

  crypto::chacha8_key key;
  // The handler is in place before the key is derived and covers the failure returns as well.
  const auto wipe_key = keel::misc_utils::create_scope_leave_handler([&] { wipe_memory(&key, sizeof(key)); });
  derive_key(password, key);

  keys_file_data keys_file_data;
  {
    // The random generator's state is shared by the whole process, so it is used under its lock.
    std::lock_guard<std::mutex> lock(crypto::random_lock);
    // ChaCha is a stream cipher: the same key with the same IV gives the same key stream. A new IV
    // per file keeps two files under one password from sharing it.
    crypto::generate_random_bytes(sizeof(keys_file_data.iv), &keys_file_data.iv);
  }
  // The stream cipher keeps the length, so the enciphered string is exactly as long as the plain
  // one.
  keys_file_data.cipher_data.resize(account_data.size());
  crypto::chacha8(account_data.data(), account_data.size(), key, keys_file_data.iv, &keys_file_data.cipher_data[0]);

  std::string buf;
  r = ::serialization::dump_binary(keys_file_data, buf);
  // Created new: the keys are the only copy of the account's money, never written over.
  r = r && keel::file_io_utils::save_string_to_file(keys_file_name, buf, wallet_file_permissions, true);
  CHECK_AND_ASSERT_MES(r, false, "failed to generate wallet keys file " << keys_file_name);
  return true;
}

// The file stores no mark of the right password. A wrong one deciphers to noise, which shows when
// the document does not parse or when a secret key does not give its stored public key.
void wallet2::load_keys(const std::string& keys_file_name, const std::string& password) {
  wallet2::keys_file_data keys_file_data;
  std::string buf;
  bool r = keel::file_io_utils::load_file_to_string(keys_file_name, buf);
  THROW_WALLET_EXCEPTION_IF(!r, error::file_read_error, keys_file_name);
  r = ::serialization::parse_binary(buf, keys_file_data);
  THROW_WALLET_EXCEPTION_IF(!r, error::wallet_internal_error,
                            "internal error: failed to deserialize \"" + keys_file_name + '\"');

  crypto::chacha8_key key;
  // Sized before the handler is set up and deciphered in place, so the buffer that gets wiped is
  // the one that held the plain data.
  std::string account_data(keys_file_data.cipher_data.size(), '\0');
  {
    // The inner scope ends before the checks that throw invalid_password, so the cipher key and
    // the plain document are gone by then.
    const auto wipe = keel::misc_utils::create_scope_leave_handler([&] {
      wipe_memory(&key, sizeof(key));
      wipe_string(account_data);
    });
    derive_key(password, key);
    crypto::chacha8(keys_file_data.cipher_data.data(), keys_file_data.cipher_data.size(), key, keys_file_data.iv,
                    &account_data[0]);
    keel::serialization::portable_storage stg;
    r = stg.load_from_binary(account_data);
    r = r && m_account.load(stg);
    // Done whatever r says: a document that parsed but did not load into the account can still
    // hold keys.
    wipe_keys_section(stg);
  }

  const dravenholt::account_keys& keys = m_account.get_keys();
  r = r && verify_keys(keys.m_view_secret_key, keys.m_account_address.m_view_public_key);
  r = r && verify_keys(keys.m_spend_secret_key, keys.m_account_address.m_spend_public_key);
  // A failed parse, a failed account load and a mismatched key pair all end here, so a keys file
  // with damaged cipher data is reported as a wrong password.
  THROW_WALLET_EXCEPTION_IF(!r, error::invalid_password);
}

// The order matters: both names are checked before a new account is made, and the keys file is
// written before the cache, so a failure there leaves no cache without its keys.
void wallet2::generate(const std::string& wallet_, const std::string& password) {
  clear();
  set_file_names(wallet_);

  boost::system::error_code ignored_ec;
  // An error of the test is ignored and counts as absence; the writes below still refuse to
  // replace an existing file, because both ask for a new one.
  THROW_WALLET_EXCEPTION_IF(boost::filesystem::exists(m_wallet_file, ignored_ec), error::file_exists, m_wallet_file);
  THROW_WALLET_EXCEPTION_IF(boost::filesystem::exists(m_keys_file, ignored_ec), error::file_exists, m_keys_file);

  m_account.generate();
  m_account_public_address = m_account.get_keys().m_account_address;

  bool r = store_keys(m_keys_file, password);
  THROW_WALLET_EXCEPTION_IF(!r, error::file_save_error, m_keys_file);

  // The address file is only a convenience that the keys can give again, so a failure is logged
  // and the wallet is still created.
  r = keel::file_io_utils::save_string_to_file(m_wallet_file + ".address.txt", m_account.get_public_address_str());
  if (!r) LOG_PRINT_RED_L0("String with address text not saved");

  store_cache(true);
}

void wallet2::load(const std::string& wallet_, const std::string& password) {
  clear();
  set_file_names(wallet_);

  boost::system::error_code e;
  bool exists = boost::filesystem::exists(m_keys_file, e);
  // Unlike in generate, an error of the test is a failure here: a keys file that cannot be
  // examined is reported as not found.
  THROW_WALLET_EXCEPTION_IF(e || !exists, error::file_not_found, m_keys_file);

  // The keys come first: the cache's account is compared with them, and a wrong password throws
  // before the cache file is touched.
  load_keys(m_keys_file, password);
  LOG_PRINT_L0("Loaded wallet keys file, with public address: " << m_account.get_public_address_str());

  e.clear();
  exists = boost::filesystem::exists(m_wallet_file, e);
  if (e || !exists) {
    LOG_PRINT_L0("file not found: " << m_wallet_file << ", starting with empty blockchain");
    // store writes this address into the cache and the next load compares it with the keys, so it
    // must be set even without a cache.
    m_account_public_address = m_account.get_keys().m_account_address;
    return;
  }

  std::string unusable;
  if (!tools::unserialize_obj_from_file(*this, m_wallet_file)) {
    unusable = "it does not load: it is damaged or was written by a newer version";
  } else {
    // A readable cache of another account throws instead of being moved aside, since that file is
    // probably good for its own keys.
    THROW_WALLET_EXCEPTION_IF(
        m_account_public_address.m_spend_public_key != m_account.get_keys().m_account_address.m_spend_public_key ||
            m_account_public_address.m_view_public_key != m_account.get_keys().m_account_address.m_view_public_key,
        error::wallet_files_doesnt_correspond, m_keys_file, m_wallet_file);
    // The chain view needs its genesis id before the records are checked: against an empty one
    // even a transfer at height 0 would not fit.
    if (m_blockchain.empty()) m_blockchain.push_back(genesis_id());
    if (!cache_records_fit()) unusable = "its records do not fit together";
  }
  if (unusable.empty()) return;

  // The cache only saves a refresh: the wallet goes on without it, and keeps the file for inspection.
  reset_after_unusable_cache();
  std::string aside;
  // A failed move changes only the message. The wallet goes on either way, and the next store then
  // writes over the file left in place.
  const std::error_code ec = tools::move_aside(m_wallet_file, aside);
  if (ec)
    LOG_ERROR("Wallet cache file " << m_wallet_file << " is unusable (" << unusable << ") and could not be moved aside to "
                                   << aside << ": " << ec.message() << "; the wallet refreshes from the genesis block");
  else
    LOG_ERROR("Wallet cache file " << m_wallet_file << " is unusable (" << unusable << "); moved it aside to " << aside
                                   << "; the wallet refreshes from the genesis block");
}

void wallet2::store() { store_cache(false); }

void wallet2::store_cache(bool create_new) {
  std::string bytes;
  // The whole archive is built in memory first, so a failed serialization never reaches the file.
  bool r = tools::serialize_obj_to_string(*this, bytes);
  r = r && keel::file_io_utils::save_string_to_file(m_wallet_file, bytes, wallet_file_permissions, create_new);
  THROW_WALLET_EXCEPTION_IF(!r, error::file_save_error, m_wallet_file);
}

bool wallet2::cache_records_fit() const {
  for (const transfer_details& td : m_transfers) {
    // amount() indexes the outputs without a check of its own, so a record with a bad index must
    // be stopped here.
    if (td.m_internal_output_index >= td.m_tx.vout.size()) return false;
    // With 100 block ids the highest block is 99: a transfer at height 99 fits and one at 100 does
    // not.
    if (td.m_block_height >= m_blockchain.size()) return false;
  }
  for (const auto& ki : m_key_images) {
    // The scan uses these numbers as direct indexes into the transfers when it marks spends, and a
    // wrong one would mark another output or read past the end.
    if (ki.second >= m_transfers.size()) return false;
    if (m_transfers[ki.second].m_key_image != ki.first) return false;
  }
  return true;
}

void wallet2::reset_after_unusable_cache() {
  clear();
  // clear keeps the unconfirmed transfers and payments, but here they may come from the unusable
  // archive, so they are dropped separately.
  m_unconfirmed_txs.clear();
  m_payments.clear();
  m_account_public_address = m_account.get_keys().m_account_address;
}

}  // namespace tools
