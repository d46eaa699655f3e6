// The wallet's account: its spend and view key pairs and the time it was made.
//
// The secret keys leave this object only through get_keys (for the key operations of the chain
// types) and store (into the keys document, which the keys file enciphers). They are wiped when
// the object goes.
#pragma once

#include <cstdint>
#include <string>

#include "dravenholt_core/dravenholt_basic.h"
#include "storages/portable_storage.h"

namespace dravenholt {

class account_base {
public:
  // All four keys zero, creation time 0.
  account_base();
  ~account_base();
  account_base(const account_base&) = default;
  account_base& operator=(const account_base&) = default;

  // Two independent random key pairs (the view key is not derived from the spend key); the
  // creation time becomes now.
  void generate();

  const account_keys& get_keys() const { return m_keys; }
  uint64_t get_createtime() const { return m_creation_timestamp; }
  // The base58 address text of the public keys.
  std::string get_public_address_str() const;

  // Writes the section "m_keys" (the address section with both public keys, both secret keys,
  // each 32 raw bytes) and "m_creation_timestamp" into hparent (null: the root).
  void store(keel::serialization::portable_storage& stg,
             keel::serialization::portable_storage::hsection hparent = nullptr) const;
  // Reads what store writes. A missing entry, or a key entry that is not 32 bytes long (logged),
  // leaves its member as it was; the caller proves the keys by their public keys. False only
  // when an entry has a kind that cannot be converted (logged as "Exception on unserializing: ").
  bool load(keel::serialization::portable_storage& stg,
            keel::serialization::portable_storage::hsection hparent = nullptr);

private:
  account_keys m_keys;
  uint64_t m_creation_timestamp;
};

}  // namespace dravenholt
