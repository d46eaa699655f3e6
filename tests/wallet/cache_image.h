// Cache files written by the test's own class, in the layout a wallet of a given class version
// writes, so that the wallet's reader meets files it did not write itself; and read back the
// same way, to see what the wallet stored.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/version.hpp>

#include "dravenholt_core/blob_hashing.h"
#include "dravenholt_core/genesis.h"
#include "wallet/wallet2.h"
#include "wallet/wallet2_boost_serialization.h"

namespace wallet_tests {

struct cache_members {
  std::vector<crypto::hash> blockchain;
  tools::wallet2::transfer_container transfers;
  dravenholt::account_public_address address;
  std::unordered_map<crypto::key_image, uint64_t> key_images;
  std::unordered_map<crypto::hash, tools::wallet2::unconfirmed_transfer_details> unconfirmed;
  tools::wallet2::payment_container payments;

  template <class Archive>
  void serialize(Archive& a, const unsigned int ver) {
    if (ver < 5) return;
    a & blockchain;
    a & transfers;
    a & address;
    a & key_images;
    if (ver < 6) return;
    a & unconfirmed;
    if (ver < 7) return;
    a & payments;
  }
};

template <unsigned V>
struct cache_image : cache_members {};

inline crypto::hash genesis_id() {
  dravenholt::block genesis;
  dravenholt::generate_genesis_block(genesis);
  return dravenholt::get_block_hash(genesis);
}
inline const crypto::hash& cached_genesis_id() {
  static const crypto::hash id = genesis_id();
  return id;
}

template <unsigned V>
void write_cache(const std::string& path, const cache_members& members) {
  cache_image<V> image;
  static_cast<cache_members&>(image) = members;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  boost::archive::binary_oarchive a(file);
  const cache_image<V>& const_image = image;
  a << const_image;
}

// Reads a cache file of any version up to 7; throws on a damaged file.
inline cache_members read_cache(const std::string& path) {
  cache_image<7> image;
  std::ifstream file(path, std::ios::binary);
  boost::archive::binary_iarchive a(file);
  a >> image;
  return image;
}

// A transaction paying the amounts, with the unlock time.
inline dravenholt::transaction paying_tx(const std::vector<uint64_t>& amounts, uint64_t unlock_time = 0) {
  dravenholt::transaction tx;
  tx.version = 1;
  tx.unlock_time = unlock_time;
  for (uint64_t amount : amounts) {
    dravenholt::tx_out out;
    out.amount = amount;
    crypto::secret_key s;
    dravenholt::txout_to_key key;
    crypto::generate_keys(key.key, s);
    out.target = key;
    tx.vout.push_back(out);
  }
  return tx;
}

inline tools::wallet2::transfer_details transfer(uint64_t height, uint64_t amount, uint64_t unlock_time = 0,
                                                 bool spent = false) {
  tools::wallet2::transfer_details td;
  td.m_block_height = height;
  td.m_tx = paying_tx({amount}, unlock_time);
  td.m_internal_output_index = 0;
  td.m_global_output_index = height * 3;
  td.m_spent = spent;
  crypto::public_key p;
  crypto::secret_key s;
  crypto::generate_keys(p, s);
  std::memcpy(&td.m_key_image, &p, sizeof(p));
  return td;
}

// A chain view of the genesis id and count - 1 further ids.
inline std::vector<crypto::hash> chain_of(size_t count) {
  std::vector<crypto::hash> ids;
  ids.push_back(cached_genesis_id());
  for (size_t i = 1; i < count; ++i) {
    crypto::hash h{};
    std::memcpy(h.data, &i, sizeof(i));
    ids.push_back(h);
  }
  return ids;
}

// Adds the transfers with their key images.
inline void add_transfers(cache_members& m, const std::vector<tools::wallet2::transfer_details>& transfers) {
  for (const auto& td : transfers) {
    m.key_images[td.m_key_image] = m.transfers.size();
    m.transfers.push_back(td);
  }
}

}  // namespace wallet_tests

BOOST_CLASS_VERSION(wallet_tests::cache_image<4>, 4)
BOOST_CLASS_VERSION(wallet_tests::cache_image<5>, 5)
BOOST_CLASS_VERSION(wallet_tests::cache_image<6>, 6)
BOOST_CLASS_VERSION(wallet_tests::cache_image<7>, 7)
BOOST_CLASS_VERSION(wallet_tests::cache_image<8>, 8)

namespace wallet_tests {

// Writes a cache image of the version for the generated account at path and opens the wallet.
template <unsigned V = 7>
std::unique_ptr<tools::wallet2> open_with_cache(const std::string& path, const std::string& password,
                                                cache_members members) {
  write_cache<V>(path, members);
  auto w = std::make_unique<tools::wallet2>();
  w->load(path, password);
  return w;
}

// A fresh wallet at path with the empty password; its public address.
inline dravenholt::account_public_address generate_wallet(const std::string& path) {
  tools::wallet2 w;
  w.generate(path, "");
  return w.get_account().get_keys().m_account_address;
}

// The members of a consistent cache for the address: the chain view of count ids and no records.
inline cache_members cache_for(const dravenholt::account_public_address& address, size_t chain_size) {
  cache_members m;
  m.address = address;
  m.blockchain = chain_of(chain_size);
  return m;
}

}  // namespace wallet_tests
