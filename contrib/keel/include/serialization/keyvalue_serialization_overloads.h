// The key-value serialization layer: how one field of a record is stored under a key of a
// section and loaded back, chosen by the field's type and the direction.
//
// selector<true> stores, selector<false> loads. Kinds: a value (a base type), a nested record
// (a type with a key map), a list of values or of records (std::list or std::vector), a whole
// entry (storage_entry), and the two blob kinds that a key map names explicitly: a fixed-size
// value, and a list of fixed-size entries, as one string of their bytes.
//
// Loads are lenient: an absent key leaves the field as it was (a list empty) and returns false;
// a nested record under an absent key gains an empty section and returns true; a blob of the
// wrong size is refused with an error line. Only a stored entry that cannot be converted to
// the field's type throws, and nothing here catches it: the record's load guard does.
// Empty lists are never stored, not even their key.
#pragma once

#include <cstring>
#include <list>
#include <string>
#include <type_traits>
#include <vector>

#include "misc_log.h"
#include "storages/portable_storage.h"

namespace keel {
namespace serialization {

using hsection = portable_storage::hsection;

template <class t_type>
struct is_base_serializable_type
    : std::bool_constant<std::is_same_v<t_type, uint64_t> || std::is_same_v<t_type, uint32_t> ||
                         std::is_same_v<t_type, uint16_t> || std::is_same_v<t_type, uint8_t> ||
                         std::is_same_v<t_type, int64_t> || std::is_same_v<t_type, int32_t> ||
                         std::is_same_v<t_type, int16_t> || std::is_same_v<t_type, int8_t> ||
                         std::is_same_v<t_type, double> || std::is_same_v<t_type, bool> ||
                         std::is_same_v<t_type, std::string>> {};

template <bool is_base_type>
struct kv_serialization_overloads_impl_is_base_serializable_types;

// Values and lists of values.
template <>
struct kv_serialization_overloads_impl_is_base_serializable_types<true> {
  template <class t_type>
  static bool kv_serialize(const t_type& d, portable_storage& stg, hsection hparent, const char* pname) {
    return stg.set_value(pname, d, hparent);
  }

  template <class t_type>
  static bool kv_unserialize(t_type& d, portable_storage& stg, hsection hparent, const char* pname) {
    return stg.get_value(pname, d, hparent);
  }

  template <class t_container>
  static bool serialize_stl_container_t_val(const t_container& container, portable_storage& stg, hsection hparent,
                                            const char* pname) {
    using t_value = typename t_container::value_type;
    if (container.empty()) return true;
    auto it = container.begin();
    const t_value first = *it;
    portable_storage::array_handle harray = stg.insert_first_value(pname, first, hparent);
    CHECK_AND_ASSERT_MES(harray, false, "failed to insert first value to storage");
    for (++it; it != container.end(); ++it) {
      const t_value next = *it;
      stg.insert_next_value(harray, next);
    }
    return true;
  }

  template <class t_container>
  static bool unserialize_stl_container_t_val(t_container& container, portable_storage& stg, hsection hparent,
                                              const char* pname) {
    using t_value = typename t_container::value_type;
    container.clear();
    t_value exchange_val{};
    portable_storage::array_handle harray = stg.get_first_value(pname, exchange_val, hparent);
    if (!harray) return false;
    container.push_back(exchange_val);
    while (stg.get_next_value(harray, exchange_val)) container.push_back(exchange_val);
    return true;
  }

  template <class t_type>
  static bool kv_serialize(const std::list<t_type>& d, portable_storage& stg, hsection hparent, const char* pname) {
    return serialize_stl_container_t_val(d, stg, hparent, pname);
  }
  template <class t_type>
  static bool kv_unserialize(std::list<t_type>& d, portable_storage& stg, hsection hparent, const char* pname) {
    return unserialize_stl_container_t_val(d, stg, hparent, pname);
  }
  template <class t_type>
  static bool kv_serialize(const std::vector<t_type>& d, portable_storage& stg, hsection hparent, const char* pname) {
    return serialize_stl_container_t_val(d, stg, hparent, pname);
  }
  template <class t_type>
  static bool kv_unserialize(std::vector<t_type>& d, portable_storage& stg, hsection hparent, const char* pname) {
    return unserialize_stl_container_t_val(d, stg, hparent, pname);
  }
};

// Nested records and lists of records: each record runs its own key map in a section.
template <>
struct kv_serialization_overloads_impl_is_base_serializable_types<false> {
  template <class t_type>
  static bool kv_serialize(const t_type& d, portable_storage& stg, hsection hparent, const char* pname) {
    hsection hchild = stg.open_section(pname, hparent, true);
    CHECK_AND_ASSERT_MES(hchild, false, "serialize_t_obj: failed to open/create section " << pname);
    t_type::template serialize_map<true>(d, stg, hchild);
    return true;
  }

  template <class t_type>
  static bool kv_unserialize(t_type& d, portable_storage& stg, hsection hparent, const char* pname) {
    hsection hchild = stg.open_section(pname, hparent, true);
    if (!hchild) return false;
    t_type::template serialize_map<false>(d, stg, hchild);
    return true;
  }

  template <class t_container>
  static bool serialize_stl_container_t_obj(const t_container& container, portable_storage& stg, hsection hparent,
                                            const char* pname) {
    using t_value = typename t_container::value_type;
    if (container.empty()) return true;
    auto it = container.begin();
    hsection hchild = nullptr;
    portable_storage::array_handle harray = stg.insert_first_section(pname, hchild, hparent);
    CHECK_AND_ASSERT_MES(harray && hchild, false, "failed to insert first section with section name " << pname);
    t_value::template serialize_map<true>(*it, stg, hchild);
    for (++it; it != container.end(); ++it) {
      stg.insert_next_section(harray, hchild);
      t_value::template serialize_map<true>(*it, stg, hchild);
    }
    return true;
  }

  template <class t_container>
  static bool unserialize_stl_container_t_obj(t_container& container, portable_storage& stg, hsection hparent,
                                              const char* pname) {
    using t_value = typename t_container::value_type;
    container.clear();
    hsection hchild = nullptr;
    portable_storage::array_handle harray = stg.get_first_section(pname, hchild, hparent);
    if (!harray || !hchild) return false;
    do {
      t_value element{};
      t_value::template serialize_map<false>(element, stg, hchild);
      container.push_back(std::move(element));
    } while (stg.get_next_section(harray, hchild));
    return true;
  }

  template <class t_type>
  static bool kv_serialize(const std::list<t_type>& d, portable_storage& stg, hsection hparent, const char* pname) {
    return serialize_stl_container_t_obj(d, stg, hparent, pname);
  }
  template <class t_type>
  static bool kv_unserialize(std::list<t_type>& d, portable_storage& stg, hsection hparent, const char* pname) {
    return unserialize_stl_container_t_obj(d, stg, hparent, pname);
  }
  template <class t_type>
  static bool kv_serialize(const std::vector<t_type>& d, portable_storage& stg, hsection hparent, const char* pname) {
    return serialize_stl_container_t_obj(d, stg, hparent, pname);
  }
  template <class t_type>
  static bool kv_unserialize(std::vector<t_type>& d, portable_storage& stg, hsection hparent, const char* pname) {
    return unserialize_stl_container_t_obj(d, stg, hparent, pname);
  }
};

// Dispatch by the field's (or the list element's) type.
template <class t_type>
bool kv_serialize(const t_type& d, portable_storage& stg, hsection hparent, const char* pname) {
  return kv_serialization_overloads_impl_is_base_serializable_types<
      is_base_serializable_type<t_type>::value>::kv_serialize(d, stg, hparent, pname);
}
template <class t_type>
bool kv_unserialize(t_type& d, portable_storage& stg, hsection hparent, const char* pname) {
  return kv_serialization_overloads_impl_is_base_serializable_types<
      is_base_serializable_type<t_type>::value>::kv_unserialize(d, stg, hparent, pname);
}
template <class t_type>
bool kv_serialize(const std::list<t_type>& d, portable_storage& stg, hsection hparent, const char* pname) {
  return kv_serialization_overloads_impl_is_base_serializable_types<
      is_base_serializable_type<t_type>::value>::kv_serialize(d, stg, hparent, pname);
}
template <class t_type>
bool kv_unserialize(std::list<t_type>& d, portable_storage& stg, hsection hparent, const char* pname) {
  return kv_serialization_overloads_impl_is_base_serializable_types<
      is_base_serializable_type<t_type>::value>::kv_unserialize(d, stg, hparent, pname);
}
template <class t_type>
bool kv_serialize(const std::vector<t_type>& d, portable_storage& stg, hsection hparent, const char* pname) {
  return kv_serialization_overloads_impl_is_base_serializable_types<
      is_base_serializable_type<t_type>::value>::kv_serialize(d, stg, hparent, pname);
}
template <class t_type>
bool kv_unserialize(std::vector<t_type>& d, portable_storage& stg, hsection hparent, const char* pname) {
  return kv_serialization_overloads_impl_is_base_serializable_types<
      is_base_serializable_type<t_type>::value>::kv_unserialize(d, stg, hparent, pname);
}
// A whole entry, whatever its kind, copied both ways.
inline bool kv_serialize(const storage_entry& d, portable_storage& stg, hsection hparent, const char* pname) {
  return stg.set_value(pname, d, hparent);
}
inline bool kv_unserialize(storage_entry& d, portable_storage& stg, hsection hparent, const char* pname) {
  return stg.get_value(pname, d, hparent);
}

template <bool is_store>
struct selector;

template <>
struct selector<true> {
  template <class t_type>
  static bool serialize(const t_type& d, portable_storage& stg, hsection hparent, const char* pname) {
    return kv_serialize(d, stg, hparent, pname);
  }

  // The value's bytes, in memory order, as one string entry.
  template <class t_type>
  static bool serialize_t_val_as_blob(const t_type& d, portable_storage& stg, hsection hparent, const char* pname) {
    static_assert(std::is_trivially_copyable_v<t_type>, "blobs are plain values");
    std::string blob(reinterpret_cast<const char*>(&d), sizeof(d));
    return stg.set_value(pname, blob, hparent);
  }

  // The entries' bytes laid end to end as one string entry; an empty list stores nothing.
  template <class t_container>
  static bool serialize_stl_container_pod_val_as_blob(const t_container& d, portable_storage& stg,
                                                      hsection hparent, const char* pname) {
    using t_value = typename t_container::value_type;
    static_assert(std::is_trivially_copyable_v<t_value>, "blob entries are plain values");
    if (d.empty()) return true;
    std::string blob;
    blob.resize(sizeof(t_value) * d.size());
    char* target = &blob[0];
    for (const t_value& value : d) {
      std::memcpy(target, &value, sizeof(t_value));
      target += sizeof(t_value);
    }
    return stg.set_value(pname, blob, hparent);
  }
};

template <>
struct selector<false> {
  template <class t_type>
  static bool serialize(t_type& d, portable_storage& stg, hsection hparent, const char* pname) {
    return kv_unserialize(d, stg, hparent, pname);
  }

  template <class t_type>
  static bool serialize_t_val_as_blob(t_type& d, portable_storage& stg, hsection hparent, const char* pname) {
    static_assert(std::is_trivially_copyable_v<t_type>, "blobs are plain values");
    std::string blob;
    if (!stg.get_value(pname, blob, hparent)) return false;
    // A present blob of another size is a malformed message, not a missing field: it throws, so
    // the record's load guard fails the whole load.
    CHECK_AND_ASSERT_THROW_MES(blob.size() == sizeof(d),
                               "unserialize_t_val_as_blob: size of " << type_name<t_type>() << " = " << sizeof(d)
                                                                     << ", but stored blod size = " << blob.size()
                                                                     << ", value name = " << pname);
    std::memcpy(&d, blob.data(), sizeof(d));
    return true;
  }

  template <class t_container>
  static bool serialize_stl_container_pod_val_as_blob(t_container& d, portable_storage& stg, hsection hparent,
                                                      const char* pname) {
    using t_value = typename t_container::value_type;
    static_assert(std::is_trivially_copyable_v<t_value>, "blob entries are plain values");
    d.clear();
    std::string blob;
    if (!stg.get_value(pname, blob, hparent)) return false;
    CHECK_AND_ASSERT_THROW_MES(blob.size() % sizeof(t_value) == 0,
                               "size in blob " << blob.size()
                                               << " not have not zero modulo for sizeof(value_type) = "
                                               << sizeof(t_value));
    for (size_t offset = 0; offset != blob.size(); offset += sizeof(t_value)) {
      t_value value;
      std::memcpy(&value, blob.data() + offset, sizeof(t_value));
      d.push_back(value);
    }
    return true;
  }
};

}  // namespace serialization
}  // namespace keel
