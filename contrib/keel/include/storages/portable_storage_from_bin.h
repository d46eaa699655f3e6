// Reader of the binary form of a section, over the caller's bytes.
//
// Every failure writes one error line and throws std::runtime_error with the same text; the
// reader has no failure value of its own. It never reads past its input, compares every
// length with the bytes left before taking anything, and refuses an entry or element count
// that the bytes left cannot hold before it builds a single entry. What the document costs in
// memory is charged against a read_budget of the input's size as it is built, so a small input
// never grows into a large document; past the budget the read throws without a line of its
// own. Nesting is bounded by a depth counter (max_read_depth).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "misc_log.h"
#include "storages/portable_storage_base.h"
#include "storages/portable_storage_read_budget.h"

namespace keel {
namespace serialization {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the binary form is read in place as little-endian");

class throwable_buffer_reader {
public:
  // A reading step that would bring the depth counter to this value fails.
  static constexpr size_t max_read_depth = 100;
  // Fewest bytes one entry of a section takes: name length, type byte, a one-byte value.
  static constexpr size_t min_entry_size = 3;

  // The bytes must stay unchanged while the reader lives. A null pointer or an empty input
  // throws without a line.
  throwable_buffer_reader(const void* ptr, size_t sz);

  void read(section& sec);
  void read(std::string& str);
  void read(void* target, size_t count);
  // A fixed-size value: an integer, a double or a bool.
  template <class t_pod>
  void read(t_pod& value);
  size_t read_varint();
  void read_sec_name(std::string& name);
  storage_entry load_storage_entry();
  array_entry load_storage_array_entry(uint8_t type);
  template <class t_type>
  storage_entry read_se();
  template <class t_type>
  array_entry read_ae();

  size_t remaining() const { return m_count; }

private:
  // Adds one level to the depth counter for its lifetime.
  class recursuion_limitation_guard {
  public:
    explicit recursuion_limitation_guard(size_t& counter) : m_counter(counter) {
      CHECK_AND_ASSERT_THROW_MES(m_counter + 1 < max_read_depth,
                                 "Wrong blob data in portable storage: recursion limitation ("
                                     << max_read_depth << ") exceeded");
      ++m_counter;
    }
    ~recursuion_limitation_guard() { --m_counter; }
    recursuion_limitation_guard(const recursuion_limitation_guard&) = delete;
    recursuion_limitation_guard& operator=(const recursuion_limitation_guard&) = delete;

  private:
    size_t& m_counter;
  };

  uint8_t read_type_byte();
  template <class t_type>
  void read_element(array_entry_t<t_type>& array);
  // Fewest input bytes one array element of type t_type takes.
  template <class t_type>
  static constexpr size_t min_element_size();

  const uint8_t* m_ptr;
  size_t m_count;
  size_t m_recursion_count = 0;
  read_budget m_budget;
};

inline throwable_buffer_reader::throwable_buffer_reader(const void* ptr, size_t sz)
    : m_ptr(static_cast<const uint8_t*>(ptr)), m_count(sz), m_budget(sz) {
  if (!ptr) throw std::runtime_error("throwable_buffer_reader: ptr==nullptr");
  if (!sz) throw std::runtime_error("throwable_buffer_reader: sz==0");
}

inline void throwable_buffer_reader::read(void* target, size_t count) {
  recursuion_limitation_guard guard(m_recursion_count);
  CHECK_AND_ASSERT_THROW_MES(count <= m_count, " attempt to read " << count << " bytes from buffer with "
                                                                    << m_count << " bytes remained");
  std::memcpy(target, m_ptr, count);
  m_ptr += count;
  m_count -= count;
}

template <class t_pod>
void throwable_buffer_reader::read(t_pod& value) {
  static_assert(std::is_arithmetic_v<t_pod>, "fixed-size values only");
  recursuion_limitation_guard guard_a(m_recursion_count);
  recursuion_limitation_guard guard_b(m_recursion_count);
  if constexpr (std::is_same_v<t_pod, bool>) {
    uint8_t byte = 0;
    read(&byte, 1);
    value = byte != 0;
  } else {
    read(&value, sizeof(value));
  }
}

inline size_t throwable_buffer_reader::read_varint() {
  recursuion_limitation_guard guard(m_recursion_count);
  CHECK_AND_ASSERT_THROW_MES(m_count >= 1, "empty buff, expected place for varint");
  switch (*m_ptr & portable_raw_size_mark_mask) {
    case portable_raw_size_mark_byte: {
      uint8_t v = 0;
      read(v);
      return v >> 2;
    }
    case portable_raw_size_mark_word: {
      uint16_t v = 0;
      read(v);
      return v >> 2;
    }
    case portable_raw_size_mark_dword: {
      uint32_t v = 0;
      read(v);
      return v >> 2;
    }
    default: {
      uint64_t v = 0;
      read(v);
      return static_cast<size_t>(v >> 2);
    }
  }
}

inline void throwable_buffer_reader::read(std::string& str) {
  recursuion_limitation_guard guard(m_recursion_count);
  size_t len = read_varint();
  CHECK_AND_ASSERT_THROW_MES(len < 2000000000, "to big string len value in storage: " << len);
  CHECK_AND_ASSERT_THROW_MES(len <= m_count, "string len count value " << len << " goes out of remain storage len "
                                                                       << m_count);
  m_budget.charge(parsed_cost::string_bytes(len));
  str.assign(reinterpret_cast<const char*>(m_ptr), len);
  m_ptr += len;
  m_count -= len;
}

inline uint8_t throwable_buffer_reader::read_type_byte() {
  recursuion_limitation_guard guard(m_recursion_count);
  uint8_t type = 0;
  read(&type, 1);
  return type;
}

inline void throwable_buffer_reader::read_sec_name(std::string& name) {
  recursuion_limitation_guard guard(m_recursion_count);
  uint8_t len = read_type_byte();  // the same one-level, one-byte step
  char buffer[255];
  read(buffer, len);
  name.assign(buffer, len);
}

inline void throwable_buffer_reader::read(section& sec) {
  recursuion_limitation_guard guard(m_recursion_count);
  sec.m_entries.clear();
  size_t count = read_varint();
  CHECK_AND_ASSERT_THROW_MES(count <= m_count / min_entry_size,
                             "entries count value " << count << " does not fit in remain storage len " << m_count);
  std::string name;
  for (size_t i = 0; i != count; ++i) {
    read_sec_name(name);
    m_budget.charge(parsed_cost::section_entry + parsed_cost::string_bytes(name.size()));
    storage_entry entry = load_storage_entry();
    // A repeated name keeps the entry read first.
    sec.m_entries.try_emplace(name, std::move(entry));
  }
}

inline storage_entry throwable_buffer_reader::load_storage_entry() {
  recursuion_limitation_guard guard(m_recursion_count);
  uint8_t type = read_type_byte();
  if (type & serialize_flag_array) {
    m_budget.charge(parsed_cost::array_value);
    return storage_entry(std::in_place_index<storage_entry_array_index>, load_storage_array_entry(type));
  }
  switch (type) {
    case serialize_type_int64: return read_se<int64_t>();
    case serialize_type_int32: return read_se<int32_t>();
    case serialize_type_int16: return read_se<int16_t>();
    case serialize_type_int8: return read_se<int8_t>();
    case serialize_type_uint64: return read_se<uint64_t>();
    case serialize_type_uint32: return read_se<uint32_t>();
    case serialize_type_uint16: return read_se<uint16_t>();
    case serialize_type_uint8: return read_se<uint8_t>();
    case serialize_type_double: return read_se<double>();
    case serialize_type_string: return read_se<std::string>();
    case serialize_type_bool: return read_se<bool>();
    case serialize_type_object: return read_se<section>();
    case serialize_type_array: return read_se<array_entry>();
    default: CHECK_AND_ASSERT_THROW_MES(false, "unknown entry_type code = " << static_cast<char>(type));
  }
  return storage_entry();  // not reached
}

template <class t_type>
storage_entry throwable_buffer_reader::read_se() {
  if constexpr (std::is_same_v<t_type, section>) {
    recursuion_limitation_guard guard(m_recursion_count);
    m_budget.charge(parsed_cost::section_value);
    storage_entry entry(std::in_place_index<storage_entry_section_index>);
    read(std::get<storage_entry_section_index>(entry).get());
    return entry;
  } else if constexpr (std::is_same_v<t_type, array_entry>) {
    recursuion_limitation_guard guard(m_recursion_count);
    uint8_t type = read_type_byte();
    CHECK_AND_ASSERT_THROW_MES(type & serialize_flag_array, "wrong type sequenses");
    m_budget.charge(parsed_cost::array_value);
    return storage_entry(std::in_place_index<storage_entry_array_index>, load_storage_array_entry(type));
  } else if constexpr (std::is_same_v<t_type, std::string>) {
    recursuion_limitation_guard guard_a(m_recursion_count);
    recursuion_limitation_guard guard_b(m_recursion_count);
    storage_entry entry(std::in_place_type<std::string>);
    read(std::get<std::string>(entry));
    return entry;
  } else {
    recursuion_limitation_guard guard_a(m_recursion_count);
    recursuion_limitation_guard guard_b(m_recursion_count);
    t_type value{};
    if constexpr (std::is_same_v<t_type, bool>) {
      uint8_t byte = 0;
      read(&byte, 1);
      value = byte != 0;
    } else {
      read(&value, sizeof(value));
    }
    return storage_entry(std::in_place_type<t_type>, value);
  }
}

inline array_entry throwable_buffer_reader::load_storage_array_entry(uint8_t type) {
  recursuion_limitation_guard guard(m_recursion_count);
  uint8_t code = type & static_cast<uint8_t>(~serialize_flag_array);
  switch (code) {
    case serialize_type_int64: return read_ae<int64_t>();
    case serialize_type_int32: return read_ae<int32_t>();
    case serialize_type_int16: return read_ae<int16_t>();
    case serialize_type_int8: return read_ae<int8_t>();
    case serialize_type_uint64: return read_ae<uint64_t>();
    case serialize_type_uint32: return read_ae<uint32_t>();
    case serialize_type_uint16: return read_ae<uint16_t>();
    case serialize_type_uint8: return read_ae<uint8_t>();
    case serialize_type_double: return read_ae<double>();
    case serialize_type_string: return read_ae<std::string>();
    case serialize_type_bool: return read_ae<bool>();
    case serialize_type_object: return read_ae<section>();
    case serialize_type_array: return read_ae<array_entry>();
    default: CHECK_AND_ASSERT_THROW_MES(false, "unknown entry_type code = " << static_cast<char>(code));
  }
  return array_entry();  // not reached
}

template <class t_type>
constexpr size_t throwable_buffer_reader::min_element_size() {
  if constexpr (std::is_same_v<t_type, std::string> || std::is_same_v<t_type, section>) {
    return 1;  // a length or an entry count of zero
  } else if constexpr (std::is_same_v<t_type, array_entry>) {
    return 2;  // a type byte and an element count of zero
  } else if constexpr (std::is_same_v<t_type, bool>) {
    return 1;
  } else {
    return sizeof(t_type);
  }
}

template <class t_type>
void throwable_buffer_reader::read_element(array_entry_t<t_type>& array) {
  m_budget.charge(parsed_cost::array_element<t_type>());
  if constexpr (std::is_same_v<t_type, std::string>) {
    recursuion_limitation_guard guard(m_recursion_count);
    array.m_values.emplace_back();
    read(array.m_values.back());
  } else if constexpr (std::is_same_v<t_type, section>) {
    recursuion_limitation_guard guard(m_recursion_count);
    array.m_values.emplace_back();
    read(array.m_values.back());
  } else if constexpr (std::is_same_v<t_type, array_entry>) {
    recursuion_limitation_guard guard(m_recursion_count);
    uint8_t type = read_type_byte();
    CHECK_AND_ASSERT_THROW_MES(type & serialize_flag_array, "wrong type sequenses");
    array.m_values.push_back(load_storage_array_entry(type));
  } else {
    t_type value{};
    read(value);
    array.m_values.push_back(value);
  }
}

template <class t_type>
array_entry throwable_buffer_reader::read_ae() {
  recursuion_limitation_guard guard(m_recursion_count);
  size_t count = read_varint();
  CHECK_AND_ASSERT_THROW_MES(count <= m_count / min_element_size<t_type>(),
                             "elements count value " << count << " does not fit in remain storage len " << m_count);
  constexpr size_t index = array_index_of<t_type>::value;
  array_entry result(std::in_place_index<index>);
  auto& array = std::get<index>(result.as_variant());
  for (size_t i = 0; i != count; ++i) read_element(array);
  return result;
}

}  // namespace serialization
}  // namespace keel
