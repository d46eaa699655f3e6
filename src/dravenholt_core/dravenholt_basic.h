// Transactions, blocks and the account records, with the one field list of each record.
//
// All are plain values: copies are deep, nothing is shared. Each record's field list drives the
// binary writer and reader and the JSON printer alike; the forms refuse a transaction version or
// block major version above 1 and a signature list that does not match the inputs (see
// transaction::do_serialize_object).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/variant.hpp>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "dravenholt_core/serialization/serialization.h"

BLOB_SERIALIZER(crypto::hash)
BLOB_SERIALIZER(crypto::public_key)
BLOB_SERIALIZER(crypto::key_image)
BLOB_SERIALIZER(crypto::signature)

namespace dravenholt {

// A byte string of any bytes: the binary form of a transaction or block, a hashing blob.
typedef std::string blobdata;

inline constexpr crypto::hash null_hash{};
inline constexpr crypto::public_key null_pkey{};

// Outputs

struct txout_to_script {
  std::vector<crypto::public_key> keys;
  std::vector<uint8_t> script;

  template <class Archive>
  bool do_serialize_object(Archive& ar) {
    return serialization::field(ar, "keys", keys) && serialization::field(ar, "script", script);
  }
};

struct txout_to_scripthash {
  crypto::hash hash{};

  template <class Archive>
  bool do_serialize(Archive& ar) {
    ar.serialize_blob(&hash, sizeof(hash));
    return ar.good();
  }
};

struct txout_to_key {
  crypto::public_key key{};

  template <class Archive>
  bool do_serialize(Archive& ar) {
    ar.serialize_blob(&key, sizeof(key));
    return ar.good();
  }
};

// Alternatives in this order; the order is the Boost-archive position.
typedef boost::variant<txout_to_script, txout_to_scripthash, txout_to_key> txout_target_variant;

struct tx_out {
  uint64_t amount = 0;
  txout_target_variant target;

  template <class Archive>
  bool do_serialize_object(Archive& ar) {
    return serialization::varint_field(ar, "amount", amount) && serialization::field(ar, "target", target);
  }
};

// Inputs

// The only input of a coinbase transaction.
struct txin_gen {
  size_t height = 0;

  template <class Archive>
  bool do_serialize_object(Archive& ar) {
    return serialization::varint_field(ar, "height", height);
  }
};

struct txin_to_script {
  crypto::hash prev{};
  size_t prevout = 0;
  std::vector<uint8_t> sigset;

  template <class Archive>
  bool do_serialize_object(Archive& ar) {
    return serialization::field(ar, "prev", prev) && serialization::varint_field(ar, "prevout", prevout) &&
           serialization::field(ar, "sigset", sigset);
  }
};

struct txin_to_scripthash {
  crypto::hash prev{};
  size_t prevout = 0;
  txout_to_script script;
  std::vector<uint8_t> sigset;

  template <class Archive>
  bool do_serialize_object(Archive& ar) {
    return serialization::field(ar, "prev", prev) && serialization::varint_field(ar, "prevout", prevout) &&
           serialization::field(ar, "script", script) && serialization::field(ar, "sigset", sigset);
  }
};

// Spends one output of `amount` out of a ring: key_offsets are the ring members' global output
// indexes for that amount, the first absolute and each further one relative to the one before.
struct txin_to_key {
  uint64_t amount = 0;
  std::vector<uint64_t> key_offsets;
  crypto::key_image k_image{};

  template <class Archive>
  bool do_serialize_object(Archive& ar) {
    return serialization::varint_field(ar, "amount", amount) &&
           serialization::field(ar, "key_offsets", key_offsets) && serialization::field(ar, "k_image", k_image);
  }
};

// Alternatives in this order; a default value holds a txin_gen of height 0.
typedef boost::variant<txin_gen, txin_to_script, txin_to_scripthash, txin_to_key> txin_variant;

// The number of ring signatures an input carries: one per ring member of a key input, none else.
inline size_t get_signature_count(const txin_variant& input) {
  const txin_to_key* key = boost::get<txin_to_key>(&input);
  return key ? key->key_offsets.size() : 0;
}

// Transactions

// The signed part of a transaction.
class transaction_prefix {
public:
  size_t version = 0;  // only 0 and 1 have a binary and a printed form
  uint64_t unlock_time = 0;
  std::vector<txin_variant> vin;
  std::vector<tx_out> vout;
  std::vector<uint8_t> extra;

  template <class Archive>
  bool do_serialize_object(Archive& ar) {
    if (!serialization::varint_field(ar, "version", version)) return false;
    if (!serialization::check(ar, version <= 1)) return false;
    return serialization::varint_field(ar, "unlock_time", unlock_time) && serialization::field(ar, "vin", vin) &&
           serialization::field(ar, "vout", vout) && serialization::field(ar, "extra", extra);
  }
};

// Invariant kept by every form: `signatures` is empty (then no input may need a signature) or
// has one entry per input, entry i holding exactly get_signature_count(vin[i]) signatures.
class transaction : public transaction_prefix {
public:
  std::vector<std::vector<crypto::signature>> signatures;

  transaction() { set_null(); }
  virtual ~transaction() = default;
  transaction(const transaction&) = default;
  transaction(transaction&&) = default;
  transaction& operator=(const transaction&) = default;
  transaction& operator=(transaction&&) = default;

  void set_null() {
    version = 0;
    unlock_time = 0;
    vin.clear();
    vout.clear();
    extra.clear();
    signatures.clear();
  }

  // The signatures carry no count: each input's count follows from the input itself.
  template <class Archive>
  bool do_serialize_object(Archive& ar) {
    if (!transaction_prefix::do_serialize_object(ar)) return false;
    ar.tag("signatures");
    ar.begin_array();
    if constexpr (!Archive::is_saving) signatures.resize(vin.size());
    const bool expected = !signatures.empty();
    if (!serialization::check(ar, !expected || signatures.size() == vin.size())) return false;
    for (size_t i = 0; i < vin.size(); ++i) {
      const size_t count = get_signature_count(vin[i]);
      if (!expected) {
        if (!serialization::check(ar, count == 0)) return false;
        continue;
      }
      std::vector<crypto::signature>& entry = signatures[i];
      if constexpr (!Archive::is_saving) {
        entry.clear();
        if (!serialization::check(ar, count <= ar.remaining_bytes() / sizeof(crypto::signature))) return false;
        entry.resize(count);
      }
      if (!serialization::check(ar, entry.size() == count)) return false;
      // One run of bytes: raw in the binary form, one hex string in the printed form.
      if (count != 0) ar.serialize_blob(entry.data(), count * sizeof(crypto::signature));
      if (!ar.good()) return false;
      if (i + 1 < vin.size()) ar.delimit_array();
    }
    ar.end_array();
    return ar.good();
  }
};

// Blocks

struct block_header {
  uint8_t major_version = 0;  // only 0 and 1 have a binary and a printed form
  uint8_t minor_version = 0;
  uint64_t timestamp = 0;
  crypto::hash prev_id{};
  uint32_t nonce = 0;

  template <class Archive>
  bool do_serialize_object(Archive& ar) {
    if (!serialization::varint_field(ar, "major_version", major_version)) return false;
    if (!serialization::check(ar, major_version <= 1)) return false;
    return serialization::varint_field(ar, "minor_version", minor_version) &&
           serialization::varint_field(ar, "timestamp", timestamp) && serialization::field(ar, "prev_id", prev_id) &&
           serialization::uint_field(ar, "nonce", nonce);
  }
};

struct block : public block_header {
  transaction miner_tx;
  std::vector<crypto::hash> tx_hashes;  // the other transactions' ids, without the coinbase

  template <class Archive>
  bool do_serialize_object(Archive& ar) {
    return block_header::do_serialize_object(ar) && serialization::field(ar, "miner_tx", miner_tx) &&
           serialization::field(ar, "tx_hashes", tx_hashes);
  }
};

// Accounts

struct account_public_address {
  crypto::public_key m_spend_public_key{};
  crypto::public_key m_view_public_key{};

  template <class Archive>
  bool do_serialize_object(Archive& ar) {
    return serialization::field(ar, "m_spend_public_key", m_spend_public_key) &&
           serialization::field(ar, "m_view_public_key", m_view_public_key);
  }
};

struct account_keys {
  account_public_address m_account_address;
  crypto::secret_key m_spend_secret_key{};
  crypto::secret_key m_view_secret_key{};
};

struct keypair {
  crypto::public_key pub{};
  crypto::secret_key sec{};
};

}  // namespace dravenholt


VARIANT_TAG(dravenholt::txin_gen, 0xff, "gen")
VARIANT_TAG(dravenholt::txin_to_script, 0x00, "script")
VARIANT_TAG(dravenholt::txin_to_scripthash, 0x01, "scripthash")
VARIANT_TAG(dravenholt::txin_to_key, 0x02, "key")
VARIANT_TAG(dravenholt::txout_to_script, 0x00, "script")
VARIANT_TAG(dravenholt::txout_to_scripthash, 0x01, "scripthash")
VARIANT_TAG(dravenholt::txout_to_key, 0x02, "key")
