// Blob fields of the node's messages, on top of the key-value layer's blob kinds.
//
// An absent key leaves the field as it was (a list empty), as for every other kind. A key that
// is present but holds a blob of the wrong shape (a fixed-size value of another length, a
// packed list whose length is not a multiple of its entry size) throws, so the record's load
// guard fails the whole load and no caller acts on a half-read message.
//
//   KV_MAP_BLOB_CHECKED(top_id)               // exactly sizeof(crypto::hash) bytes
//   KV_MAP_BLOB_LIST_CHECKED(local_peerlist)  // a multiple of sizeof(peerlist_entry) bytes
#pragma once

#include <stdexcept>
#include <string>

#include "serialization/keyvalue_serialization.h"

namespace dravenholt {

template <bool is_store>
struct checked_blob;

template <>
struct checked_blob<true> {
  template <class t_type>
  static bool value(const t_type& d, keel::serialization::portable_storage& stg,
                    keel::serialization::portable_storage::hsection hparent, const char* pname) {
    return keel::serialization::selector<true>::serialize_t_val_as_blob(d, stg, hparent, pname);
  }
  template <class t_container>
  static bool list(const t_container& d, keel::serialization::portable_storage& stg,
                   keel::serialization::portable_storage::hsection hparent, const char* pname) {
    return keel::serialization::selector<true>::serialize_stl_container_pod_val_as_blob(d, stg, hparent, pname);
  }
};

template <>
struct checked_blob<false> {
  template <class t_type>
  static bool value(t_type& d, keel::serialization::portable_storage& stg,
                    keel::serialization::portable_storage::hsection hparent, const char* pname) {
    if (keel::serialization::selector<false>::serialize_t_val_as_blob(d, stg, hparent, pname)) return true;
    refuse_if_present(stg, hparent, pname);
    return false;
  }
  template <class t_container>
  static bool list(t_container& d, keel::serialization::portable_storage& stg,
                   keel::serialization::portable_storage::hsection hparent, const char* pname) {
    if (keel::serialization::selector<false>::serialize_stl_container_pod_val_as_blob(d, stg, hparent, pname))
      return true;
    refuse_if_present(stg, hparent, pname);
    return false;
  }

private:
  // The layer's blob loads return false both for an absent key and, after their size line,
  // for a present blob of the wrong size; only the second one is refused here.
  static void refuse_if_present(keel::serialization::portable_storage& stg,
                                keel::serialization::portable_storage::hsection hparent, const char* pname) {
    keel::serialization::storage_entry stored;
    if (stg.get_value(pname, stored, hparent))
      throw std::runtime_error(std::string("blob of wrong size under \"") + pname + "\"");
  }
};

}  // namespace dravenholt

#define KV_MAP_BLOB_CHECKED_N(field, key) ::dravenholt::checked_blob<is_store>::value(this_ref.field, stg, hparent, key);
#define KV_MAP_BLOB_CHECKED(field) KV_MAP_BLOB_CHECKED_N(field, #field)
#define KV_MAP_BLOB_LIST_CHECKED_N(field, key) \
  ::dravenholt::checked_blob<is_store>::list(this_ref.field, stg, hparent, key);
#define KV_MAP_BLOB_LIST_CHECKED(field) KV_MAP_BLOB_LIST_CHECKED_N(field, #field)
