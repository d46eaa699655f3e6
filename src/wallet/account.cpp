/*
 * Creates an account's keys and moves them between memory and a portable_storage tree. Storing and
 * loading walk the same sections by the same names, through two helpers that treat each key as a
 * raw block of bytes. A name or key layout changed on one side must change on the other, or
 * existing data no longer loads. Temporary strings that held key bytes are wiped after use, and
 * the destructor wipes the secret keys.
 */
#include "wallet/account.h"

#include <cstring>
#include <ctime>
#include <exception>

#include "crypto/crypto.h"
#include "dravenholt_core/account_address.h"
#include "misc_log.h"
#include "wallet/secure_wipe.h"

namespace dravenholt {

namespace {

using keel::serialization::portable_storage;

// T must be a plain block of bytes without pointers, since its memory is copied as it stands. The
// local string is wiped because freeing it would leave key bytes on the heap.
template <class T>
void store_blob(portable_storage& stg, portable_storage::hsection section, const char* name, const T& value) {
  std::string blob(reinterpret_cast<const char*>(&value), sizeof(T));
  stg.set_value(name, blob, section);
  tools::wipe_string(blob);
}

template <class T>
void load_blob(portable_storage& stg, portable_storage::hsection section, const char* name, const char* type_name,
               T& value) {
  std::string blob;
  if (!stg.get_value(name, blob, section)) return;
  // Without this check a short entry would make the memcpy read past the end of the blob.
  if (blob.size() != sizeof(T)) {
    LOG_ERROR("unserialize_t_val_as_blob: size of " << type_name << " = " << sizeof(T)
                                                     << ", but stored blod size = " << blob.size()
                                                     << ", value name = " << name);
  } else {
    std::memcpy(&value, blob.data(), sizeof(T));
  }
  // Runs after a size mismatch too, since a rejected entry may still hold secret bytes.
  tools::wipe_string(blob);
}

}  // namespace

account_base::account_base() : m_keys(), m_creation_timestamp(0) {}

// Only the secret halves need wiping. Each copy of an account holds its own secrets and wipes them
// when it is destroyed.
account_base::~account_base() {
  tools::wipe_memory(&m_keys.m_spend_secret_key, sizeof(m_keys.m_spend_secret_key));
  tools::wipe_memory(&m_keys.m_view_secret_key, sizeof(m_keys.m_view_secret_key));
}

// Overwrites the present keys in place, so an account that has not been stored loses them.
void account_base::generate() {
  crypto::generate_keys(m_keys.m_account_address.m_spend_public_key, m_keys.m_spend_secret_key);
  crypto::generate_keys(m_keys.m_account_address.m_view_public_key, m_keys.m_view_secret_key);
  m_creation_timestamp = static_cast<uint64_t>(std::time(nullptr));
}

std::string account_base::get_public_address_str() const {
  return get_account_address_as_str(m_keys.m_account_address);
}

void account_base::store(portable_storage& stg, portable_storage::hsection hparent) const {
  portable_storage::hsection keys = stg.open_section("m_keys", hparent, true);
  // A section that cannot be opened costs only the entries beneath it, and the timestamp is
  // written regardless. The caller gets no result, just the log line.
  if (!keys) {
    LOG_ERROR("serialize_t_obj: failed to open/create section " << "m_keys");
  } else {
    portable_storage::hsection address = stg.open_section("m_account_address", keys, true);
    if (!address) {
      LOG_ERROR("serialize_t_obj: failed to open/create section " << "m_account_address");
    } else {
      store_blob(stg, address, "m_spend_public_key", m_keys.m_account_address.m_spend_public_key);
      store_blob(stg, address, "m_view_public_key", m_keys.m_account_address.m_view_public_key);
    }
    store_blob(stg, keys, "m_spend_secret_key", m_keys.m_spend_secret_key);
    store_blob(stg, keys, "m_view_secret_key", m_keys.m_view_secret_key);
  }
  stg.set_value("m_creation_timestamp", m_creation_timestamp, hparent);
}

bool account_base::load(portable_storage& stg, portable_storage::hsection hparent) {
  // Members are filled one by one, so an exception midway leaves those already read changed. After
  // false, the account may be a mix of old and new values.
  try {
    portable_storage::hsection keys = stg.open_section("m_keys", hparent, true);
    if (keys) {
      portable_storage::hsection address = stg.open_section("m_account_address", keys, true);
      if (address) {
        load_blob(stg, address, "m_spend_public_key", "crypto::public_key",
                  m_keys.m_account_address.m_spend_public_key);
        load_blob(stg, address, "m_view_public_key", "crypto::public_key",
                  m_keys.m_account_address.m_view_public_key);
      }
      // Sits outside the address branch, so the secret keys are read even when the address section
      // could not be opened.
      load_blob(stg, keys, "m_spend_secret_key", "crypto::secret_key", m_keys.m_spend_secret_key);
      load_blob(stg, keys, "m_view_secret_key", "crypto::secret_key", m_keys.m_view_secret_key);
    }
    stg.get_value("m_creation_timestamp", m_creation_timestamp, hparent);
    return true;
  } catch (const std::exception& e) {
    LOG_ERROR("Exception on unserializing: " << e.what());
    return false;
  }
}

}  // namespace dravenholt
