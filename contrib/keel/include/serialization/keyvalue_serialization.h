// The key map of a record: one list of its fields that both stores and loads it.
//
//   struct sync_data {
//     uint64_t current_height = 0;
//     crypto::hash top_id{};
//     KV_MAP_BEGIN()
//       KV_MAP_FIELD(current_height)       // stored under "current_height" by its kind
//       KV_MAP_BLOB(top_id)                // the 32 raw bytes as one string
//     KV_MAP_END()
//   };
//
// KV_MAP_BEGIN/KV_MAP_END define serialize_map<is_store>(record, storage, section), which
// walks the map in order through selector<is_store> and ignores each field's result, and:
//   store(storage, section = root) const: writes the keys into the section; true.
//   load(storage, section = root): reads them inside one guard; a std::exception (a stored
//     entry that cannot be converted to its field) is logged as "Exception on unserializing: "
//     with its text and gives false; fields read before it keep what they got.
// Callers value-initialise a record before loading it: absent keys leave fields as they were.
// KV_MAP_BEGIN opens a public section of the record. A record must be a namespace-scope type
// (the map is a member template).
#pragma once

#include <exception>

#include "misc_log.h"
#include "serialization/keyvalue_serialization_overloads.h"
#include "storages/portable_storage.h"

#define KV_MAP_BEGIN()                                                                            \
 public:                                                                                          \
  template <bool is_store, class t_this>                                                          \
  static bool serialize_map(t_this& this_ref, ::keel::serialization::portable_storage& stg,       \
                            ::keel::serialization::portable_storage::hsection hparent) {          \
    (void)this_ref;                                                                               \
    (void)stg;                                                                                    \
    (void)hparent;

// A field by its kind: value, nested record, list of values or records, whole entry.
#define KV_MAP_FIELD_N(field, key) \
  ::keel::serialization::selector<is_store>::serialize(this_ref.field, stg, hparent, key);
#define KV_MAP_FIELD(field) KV_MAP_FIELD_N(field, #field)

// A fixed-size plain value as one string of its bytes.
#define KV_MAP_BLOB_N(field, key) \
  ::keel::serialization::selector<is_store>::serialize_t_val_as_blob(this_ref.field, stg, hparent, key);
#define KV_MAP_BLOB(field) KV_MAP_BLOB_N(field, #field)

// A list of fixed-size plain entries as one string of their bytes laid end to end.
#define KV_MAP_BLOB_LIST_N(field, key)                                                                      \
  ::keel::serialization::selector<is_store>::serialize_stl_container_pod_val_as_blob(this_ref.field, stg, \
                                                                                      hparent, key);
#define KV_MAP_BLOB_LIST(field) KV_MAP_BLOB_LIST_N(field, #field)

#define KV_MAP_END()                                                                                      \
  return true;                                                                                            \
  }                                                                                                       \
  bool store(::keel::serialization::portable_storage& stg,                                                \
             ::keel::serialization::portable_storage::hsection hparent = nullptr) const {                 \
    return serialize_map<true>(*this, stg, hparent);                                                      \
  }                                                                                                       \
  bool load(::keel::serialization::portable_storage& stg,                                                 \
            ::keel::serialization::portable_storage::hsection hparent = nullptr) {                        \
    try {                                                                                                 \
      return serialize_map<false>(*this, stg, hparent);                                                   \
    } catch (const std::exception& err) {                                                                 \
      LOG_ERROR("Exception on unserializing: " << err.what());                                            \
      return false;                                                                                       \
    }                                                                                                     \
  }
