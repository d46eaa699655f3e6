// The document model of the portable storage: sections, typed entries and typed arrays.
//
// A section maps names (byte strings, ordered byte by byte as unsigned values) to entries.
// Every section and value lives in a node-based container, so a pointer to one stays valid
// while other entries or elements are added anywhere in the document.
#pragma once

#include <boost/core/demangle.hpp>
#include <boost/variant/recursive_wrapper.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>

namespace keel {
namespace serialization {

struct section;
struct array_entry;

// One stored value. The alternative's index is part of the contract: conversions and the
// binary type codes are stated per index.
using storage_entry =
    std::variant<uint64_t, uint32_t, uint16_t, uint8_t, int64_t, int32_t, int16_t, int8_t, double,
                 bool, std::string, boost::recursive_wrapper<section>,
                 boost::recursive_wrapper<array_entry>>;

constexpr size_t storage_entry_section_index = 11;
constexpr size_t storage_entry_array_index = 12;

// A typed array: its elements in insertion order, and a read cursor for the walks of the
// storage's get_first_* / get_next_* operations. A cursor that reached the end stays there:
// elements appended later are not seen by that walk. Copies start with the cursor at the end.
template <class t_entry_type>
struct array_entry_t {
  using value_type = t_entry_type;

  array_entry_t() : m_cursor(m_values.end()) {}
  array_entry_t(const array_entry_t& other) : m_values(other.m_values), m_cursor(m_values.end()) {}
  array_entry_t(array_entry_t&& other) noexcept
      : m_values(std::move(other.m_values)), m_cursor(m_values.end()) {}
  array_entry_t& operator=(const array_entry_t& other) {
    m_values = other.m_values;
    m_cursor = m_values.end();
    return *this;
  }
  array_entry_t& operator=(array_entry_t&& other) noexcept {
    m_values = std::move(other.m_values);
    m_cursor = m_values.end();
    return *this;
  }

  // Restarts the walk: the first element, or null for an empty array.
  t_entry_type* get_first_val() {
    m_cursor = m_values.begin();
    return get_next_val();
  }
  // The element under the cursor, moving the cursor on; null at the end.
  t_entry_type* get_next_val() {
    if (m_cursor == m_values.end()) return nullptr;
    t_entry_type* value = &*m_cursor;
    ++m_cursor;
    return value;
  }
  // Drops every element and starts the array anew with one copy of the value.
  t_entry_type& insert_first_val(const t_entry_type& value) {
    m_values.clear();
    m_cursor = m_values.end();
    m_values.push_back(value);
    return m_values.back();
  }
  // Appends; the cursor does not move.
  t_entry_type& insert_next_val(const t_entry_type& value) {
    m_values.push_back(value);
    return m_values.back();
  }

  std::list<t_entry_type> m_values;
  typename std::list<t_entry_type>::iterator m_cursor;
};

// The comparator is transparent so that names can be looked up without a string of their own;
// the order is the same byte-wise one.
struct section {
  std::map<std::string, storage_entry, std::less<>> m_entries;
};

// Alternatives 0 and 12 both hold sections; every operation treats them alike, the readers
// produce 12.
using array_entry_variant =
    std::variant<array_entry_t<section>, array_entry_t<uint64_t>, array_entry_t<uint32_t>,
                 array_entry_t<uint16_t>, array_entry_t<uint8_t>, array_entry_t<int64_t>,
                 array_entry_t<int32_t>, array_entry_t<int16_t>, array_entry_t<int8_t>,
                 array_entry_t<double>, array_entry_t<bool>, array_entry_t<std::string>,
                 array_entry_t<section>, array_entry_t<array_entry>>;

// The value of an array entry: one typed array. A struct so that arrays can hold arrays.
struct array_entry : array_entry_variant {
  using array_entry_variant::array_entry_variant;
  array_entry() = default;

  const array_entry_variant& as_variant() const { return *this; }
  array_entry_variant& as_variant() { return *this; }
  bool holds_sections() const { return index() == 0 || index() == array_entry_sections_index; }

  static constexpr size_t array_entry_sections_index = 12;
};

// The array alternative that holds elements of type t_value (sections: 12).
template <class t_value>
struct array_index_of;
template <> struct array_index_of<uint64_t> : std::integral_constant<size_t, 1> {};
template <> struct array_index_of<uint32_t> : std::integral_constant<size_t, 2> {};
template <> struct array_index_of<uint16_t> : std::integral_constant<size_t, 3> {};
template <> struct array_index_of<uint8_t> : std::integral_constant<size_t, 4> {};
template <> struct array_index_of<int64_t> : std::integral_constant<size_t, 5> {};
template <> struct array_index_of<int32_t> : std::integral_constant<size_t, 6> {};
template <> struct array_index_of<int16_t> : std::integral_constant<size_t, 7> {};
template <> struct array_index_of<int8_t> : std::integral_constant<size_t, 8> {};
template <> struct array_index_of<double> : std::integral_constant<size_t, 9> {};
template <> struct array_index_of<bool> : std::integral_constant<size_t, 10> {};
template <> struct array_index_of<std::string> : std::integral_constant<size_t, 11> {};
template <> struct array_index_of<section> : std::integral_constant<size_t, 12> {};
template <> struct array_index_of<array_entry> : std::integral_constant<size_t, 13> {};

// Whole-entry builders: base values by their own alternative, sections and arrays wrapped.
template <class t_value>
storage_entry to_storage_entry(const t_value& value) {
  return storage_entry(std::in_place_type<t_value>, value);
}
inline storage_entry to_storage_entry(const section& value) {
  return storage_entry(std::in_place_index<storage_entry_section_index>, value);
}
inline storage_entry to_storage_entry(const array_entry& value) {
  return storage_entry(std::in_place_index<storage_entry_array_index>, value);
}
inline storage_entry to_storage_entry(const storage_entry& value) { return value; }

// The run-time name of a type, for failure messages only.
template <class t_type>
std::string type_name() {
  return boost::core::demangle(typeid(t_type).name());
}

// Error lines that quote outside input quote at most this many bytes of it.
constexpr size_t max_quoted_input_size = 200;

template <class t_iterator>
std::string quoted_input(t_iterator begin, t_iterator end) {
  std::string text;
  for (; begin != end && text.size() < max_quoted_input_size; ++begin) text.push_back(*begin);
  return text;
}
inline std::string quoted_input(const std::string& input) {
  return quoted_input(input.begin(), input.end());
}

// Binary form: header, size marks, type codes.
constexpr uint32_t portable_storage_signature_a = 0x01011101;
constexpr uint32_t portable_storage_signature_b = 0x01020101;
constexpr uint8_t portable_storage_format_ver = 1;

#pragma pack(push, 1)
struct storage_block_header {
  uint32_t m_signature_a;
  uint32_t m_signature_b;
  uint8_t m_ver;
};
#pragma pack(pop)
static_assert(sizeof(storage_block_header) == 9, "the header is 9 bytes");

constexpr uint8_t portable_raw_size_mark_mask = 0x03;
constexpr uint8_t portable_raw_size_mark_byte = 0;
constexpr uint8_t portable_raw_size_mark_word = 1;
constexpr uint8_t portable_raw_size_mark_dword = 2;
constexpr uint8_t portable_raw_size_mark_int64 = 3;
constexpr uint64_t portable_raw_size_max = 4611686018427387903ull;

constexpr uint8_t serialize_type_int64 = 1;
constexpr uint8_t serialize_type_int32 = 2;
constexpr uint8_t serialize_type_int16 = 3;
constexpr uint8_t serialize_type_int8 = 4;
constexpr uint8_t serialize_type_uint64 = 5;
constexpr uint8_t serialize_type_uint32 = 6;
constexpr uint8_t serialize_type_uint16 = 7;
constexpr uint8_t serialize_type_uint8 = 8;
constexpr uint8_t serialize_type_double = 9;
constexpr uint8_t serialize_type_string = 10;
constexpr uint8_t serialize_type_bool = 11;
constexpr uint8_t serialize_type_object = 12;
constexpr uint8_t serialize_type_array = 13;
constexpr uint8_t serialize_flag_array = 0x80;

// The type code of values (and of array elements) of type t_value.
template <class t_value>
struct serialize_type_code;
template <> struct serialize_type_code<int64_t> : std::integral_constant<uint8_t, serialize_type_int64> {};
template <> struct serialize_type_code<int32_t> : std::integral_constant<uint8_t, serialize_type_int32> {};
template <> struct serialize_type_code<int16_t> : std::integral_constant<uint8_t, serialize_type_int16> {};
template <> struct serialize_type_code<int8_t> : std::integral_constant<uint8_t, serialize_type_int8> {};
template <> struct serialize_type_code<uint64_t> : std::integral_constant<uint8_t, serialize_type_uint64> {};
template <> struct serialize_type_code<uint32_t> : std::integral_constant<uint8_t, serialize_type_uint32> {};
template <> struct serialize_type_code<uint16_t> : std::integral_constant<uint8_t, serialize_type_uint16> {};
template <> struct serialize_type_code<uint8_t> : std::integral_constant<uint8_t, serialize_type_uint8> {};
template <> struct serialize_type_code<double> : std::integral_constant<uint8_t, serialize_type_double> {};
template <> struct serialize_type_code<std::string> : std::integral_constant<uint8_t, serialize_type_string> {};
template <> struct serialize_type_code<bool> : std::integral_constant<uint8_t, serialize_type_bool> {};
template <> struct serialize_type_code<section> : std::integral_constant<uint8_t, serialize_type_object> {};
template <> struct serialize_type_code<array_entry> : std::integral_constant<uint8_t, serialize_type_array> {};

}  // namespace serialization
}  // namespace keel
