// Writer of the binary form of a section: entry count, then every entry in name order.
//
// One pass, straight into the caller's stream. A name of 255 bytes or more, or a count above
// portable_raw_size_max, writes an error line and throws std::runtime_error with the same
// text; what was written before stays in the stream. No depth limit: the writer nests as deep
// as the document does.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>

#include "misc_log.h"
#include "storages/portable_storage_base.h"

namespace keel {
namespace serialization {

// Writes the number as a size-marked number of the smallest width; returns the width.
inline size_t pack_varint(std::ostream& strm, uint64_t val) {
  if (val <= 63) {
    uint8_t v = static_cast<uint8_t>(val << 2 | portable_raw_size_mark_byte);
    strm.write(reinterpret_cast<const char*>(&v), sizeof(v));
    return sizeof(v);
  }
  if (val <= 16383) {
    uint16_t v = static_cast<uint16_t>(val << 2 | portable_raw_size_mark_word);
    strm.write(reinterpret_cast<const char*>(&v), sizeof(v));
    return sizeof(v);
  }
  if (val <= 1073741823) {
    uint32_t v = static_cast<uint32_t>(val << 2 | portable_raw_size_mark_dword);
    strm.write(reinterpret_cast<const char*>(&v), sizeof(v));
    return sizeof(v);
  }
  CHECK_AND_ASSERT_THROW_MES(val <= portable_raw_size_max, "failed to pack varint - too big amount = " << val);
  uint64_t v = val << 2 | portable_raw_size_mark_int64;
  strm.write(reinterpret_cast<const char*>(&v), sizeof(v));
  return sizeof(v);
}

bool pack_entry_to_buff(std::ostream& strm, const section& sec);

template <class t_pod>
void pack_pod(std::ostream& strm, const t_pod& value) {
  if constexpr (std::is_same_v<t_pod, bool>) {
    char byte = value ? 1 : 0;
    strm.put(byte);
  } else {
    strm.write(reinterpret_cast<const char*>(&value), sizeof(value));
  }
}

inline void pack_string(std::ostream& strm, const std::string& value) {
  pack_varint(strm, value.size());
  strm.write(value.data(), static_cast<std::streamsize>(value.size()));
}

// Writes one array: the flagged element code, the element count and the elements.
struct array_entry_store_visitor {
  explicit array_entry_store_visitor(std::ostream& strm) : m_strm(strm) {}

  template <class t_type>
  bool operator()(const array_entry_t<t_type>& array) const {
    m_strm.put(static_cast<char>(serialize_flag_array | serialize_type_code<t_type>::value));
    pack_varint(m_strm, array.m_values.size());
    for (const t_type& element : array.m_values) {
      if constexpr (std::is_same_v<t_type, std::string>) {
        pack_string(m_strm, element);
      } else if constexpr (std::is_same_v<t_type, section>) {
        pack_entry_to_buff(m_strm, element);
      } else if constexpr (std::is_same_v<t_type, array_entry>) {
        std::visit(*this, element.as_variant());
      } else {
        pack_pod(m_strm, element);
      }
    }
    return true;
  }

  std::ostream& m_strm;
};

// Writes one entry's type code and value.
struct storage_entry_store_visitor {
  explicit storage_entry_store_visitor(std::ostream& strm) : m_strm(strm) {}

  template <class t_pod>
  bool operator()(const t_pod& value) const {
    m_strm.put(static_cast<char>(serialize_type_code<t_pod>::value));
    pack_pod(m_strm, value);
    return true;
  }
  bool operator()(const std::string& value) const {
    m_strm.put(static_cast<char>(serialize_type_string));
    pack_string(m_strm, value);
    return true;
  }
  bool operator()(const boost::recursive_wrapper<section>& value) const {
    m_strm.put(static_cast<char>(serialize_type_object));
    return pack_entry_to_buff(m_strm, value.get());
  }
  bool operator()(const boost::recursive_wrapper<array_entry>& value) const {
    return std::visit(array_entry_store_visitor(m_strm), value.get().as_variant());
  }

  std::ostream& m_strm;
};

inline bool pack_entry_to_buff(std::ostream& strm, const section& sec) {
  pack_varint(strm, sec.m_entries.size());
  for (const auto& [name, entry] : sec.m_entries) {
    CHECK_AND_ASSERT_THROW_MES(name.size() < 255, "storage_entry_name is too long: " << name.size()
                                                                                     << ", val: " << quoted_input(name));
    strm.put(static_cast<char>(name.size()));
    strm.write(name.data(), static_cast<std::streamsize>(name.size()));
    std::visit(storage_entry_store_visitor(strm), entry);
  }
  return true;
}

}  // namespace serialization
}  // namespace keel
