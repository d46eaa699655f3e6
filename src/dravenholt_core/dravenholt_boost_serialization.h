// The form of the shared types inside Boost binary archives (the blockchain, pool and wallet
// cache files). Separate from the wire form: variants are stored by their position in the type
// list, counts and machine words are 8 raw bytes, and Boost adds its class information.
//
// Nothing here checks anything: a stream error or a read past the end raises Boost's archive
// exception, and an object being loaded may then be partly filled; the file routines that own
// the archive catch it and discard the object.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <boost/serialization/split_free.hpp>
#include <boost/serialization/variant.hpp>
#include <boost/serialization/vector.hpp>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "dravenholt_core/dravenholt_basic.h"

namespace boost {
namespace serialization {

// The fixed-size values are arrays of chars: a count (32 or 64), then the bytes.
template <class Archive>
void serialize(Archive& a, crypto::hash& x, const unsigned int) {
  a & reinterpret_cast<char(&)[sizeof(crypto::hash)]>(x);
}
template <class Archive>
void serialize(Archive& a, crypto::public_key& x, const unsigned int) {
  a & reinterpret_cast<char(&)[sizeof(crypto::public_key)]>(x);
}
template <class Archive>
void serialize(Archive& a, crypto::key_image& x, const unsigned int) {
  a & reinterpret_cast<char(&)[sizeof(crypto::key_image)]>(x);
}
template <class Archive>
void serialize(Archive& a, crypto::signature& x, const unsigned int) {
  a & reinterpret_cast<char(&)[sizeof(crypto::signature)]>(x);
}

template <class Archive>
void serialize(Archive& a, dravenholt::txout_to_script& x, const unsigned int) {
  a & x.keys;
  a & x.script;
}
template <class Archive>
void serialize(Archive& a, dravenholt::txout_to_scripthash& x, const unsigned int) {
  a & x.hash;
}
template <class Archive>
void serialize(Archive& a, dravenholt::txout_to_key& x, const unsigned int) {
  a & x.key;
}
template <class Archive>
void serialize(Archive& a, dravenholt::txin_gen& x, const unsigned int) {
  a & x.height;
}
template <class Archive>
void serialize(Archive& a, dravenholt::txin_to_script& x, const unsigned int) {
  a & x.prev;
  a & x.prevout;
  a & x.sigset;
}
template <class Archive>
void serialize(Archive& a, dravenholt::txin_to_scripthash& x, const unsigned int) {
  a & x.prev;
  a & x.prevout;
  a & x.script;
  a & x.sigset;
}
template <class Archive>
void serialize(Archive& a, dravenholt::txin_to_key& x, const unsigned int) {
  a & x.amount;
  a & x.key_offsets;
  a & x.k_image;
}
template <class Archive>
void serialize(Archive& a, dravenholt::tx_out& x, const unsigned int) {
  a & x.amount;
  a & x.target;
}

// The prefix fields stand directly in the transaction; the prefix has no record of its own.
template <class Archive>
void serialize(Archive& a, dravenholt::transaction& x, const unsigned int) {
  a & x.version;
  a & x.unlock_time;
  a & x.vin;
  a & x.vout;
  a & x.extra;
  a & x.signatures;
}

// Likewise the header fields stand directly in the block.
template <class Archive>
void serialize(Archive& a, dravenholt::block& b, const unsigned int) {
  a & b.major_version;
  a & b.minor_version;
  a & b.timestamp;
  a & b.prev_id;
  a & b.nonce;
  a & b.miner_tx;
  a & b.tx_hashes;
}

template <class Archive>
void serialize(Archive& a, dravenholt::account_public_address& x, const unsigned int) {
  a & x.m_spend_public_key;
  a & x.m_view_public_key;
}

// Unordered sets, maps and multimaps: the element count as 8 raw bytes, then the elements (a map: each key,
// then its value) in the writer's iteration order, which a reader must not rely on. Loading
// empties the container first; a key that repeats keeps its first entry.

template <class Archive, class K, class H, class E, class A>
void save(Archive& a, const std::unordered_set<K, H, E, A>& s, const unsigned int) {
  const uint64_t count = s.size();
  a << count;
  for (const K& element : s) a << element;
}

template <class Archive, class K, class H, class E, class A>
void load(Archive& a, std::unordered_set<K, H, E, A>& s, const unsigned int) {
  s.clear();
  uint64_t count = 0;
  a >> count;
  for (uint64_t i = 0; i < count; ++i) {
    K element;
    a >> element;
    s.insert(std::move(element));
  }
}

template <class Archive, class K, class H, class E, class A>
void serialize(Archive& a, std::unordered_set<K, H, E, A>& s, const unsigned int version) {
  split_free(a, s, version);
}

namespace hash_map_archive {
// The count, then every key and value; a multimap's repeated keys are kept.
template <class Archive, class Map>
void save_hash_map(Archive& a, const Map& m) {
  const uint64_t count = m.size();
  a << count;
  for (const auto& entry : m) {
    a << entry.first;
    a << entry.second;
  }
}

template <class Archive, class Map>
void load_hash_map(Archive& a, Map& m) {
  m.clear();
  uint64_t count = 0;
  a >> count;
  for (uint64_t i = 0; i < count; ++i) {
    typename Map::key_type key;
    typename Map::mapped_type value;
    a >> key;
    a >> value;
    m.emplace(std::move(key), std::move(value));
  }
}
}  // namespace hash_map_archive

template <class Archive, class K, class V, class H, class E, class A>
void save(Archive& a, const std::unordered_map<K, V, H, E, A>& m, const unsigned int) {
  hash_map_archive::save_hash_map(a, m);
}

template <class Archive, class K, class V, class H, class E, class A>
void load(Archive& a, std::unordered_map<K, V, H, E, A>& m, const unsigned int) {
  hash_map_archive::load_hash_map(a, m);
}

template <class Archive, class K, class V, class H, class E, class A>
void serialize(Archive& a, std::unordered_map<K, V, H, E, A>& m, const unsigned int version) {
  split_free(a, m, version);
}

template <class Archive, class K, class V, class H, class E, class A>
void save(Archive& a, const std::unordered_multimap<K, V, H, E, A>& m, const unsigned int) {
  hash_map_archive::save_hash_map(a, m);
}

template <class Archive, class K, class V, class H, class E, class A>
void load(Archive& a, std::unordered_multimap<K, V, H, E, A>& m, const unsigned int) {
  hash_map_archive::load_hash_map(a, m);
}

template <class Archive, class K, class V, class H, class E, class A>
void serialize(Archive& a, std::unordered_multimap<K, V, H, E, A>& m, const unsigned int version) {
  split_free(a, m, version);
}

}  // namespace serialization
}  // namespace boost
