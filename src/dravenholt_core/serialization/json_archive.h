// The printed form of records: indented JSON text for people to read, never parsed back.
//
// It walks the same field lists as the binary archive; only the way each field is written
// differs. Integers are decimal (bytes too, never characters), fixed-size values are lower-case
// hex strings, variants are objects of one key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <type_traits>

#include "dravenholt_core/serialization/variant_tag.h"

class json_archive_base {
public:
  json_archive_base(std::ostream& stream, bool indent) : m_stream(stream), m_indent(indent) {}

  std::ostream& stream() { return m_stream; }
  bool good() const { return m_stream.good(); }
  void set_fail() { m_stream.setstate(std::ios::failbit); }

  void begin_object() {
    m_stream << '{';
    ++m_depth;
    m_object_begins = true;
  }

  // The key of the next member; the first member of an object gets no comma.
  void tag(const char* key) {
    if (!m_object_begins) m_stream << ", ";
    make_indent();
    m_stream << '"' << key << "\": ";
    m_object_begins = false;
  }

  void end_object() {
    --m_depth;
    make_indent();
    m_stream << '}';
  }

protected:
  void make_indent() {
    if (!m_indent) return;
    m_stream << '\n';
    for (size_t i = 0; i < 2 * m_depth; ++i) m_stream << ' ';
  }

  std::ostream& m_stream;
  bool m_indent;
  bool m_object_begins = false;
  size_t m_depth = 0;
  // Size given to the most recent array opening, nested ones included: it alone decides
  // whether the next closing bracket starts a new line.
  size_t m_last_array_size = 0;
};

template <bool is_saving>
class json_archive;

template <>
class json_archive<true> : public json_archive_base {
public:
  static constexpr bool is_saving = true;

  explicit json_archive(std::ostream& stream, bool indent = false) : json_archive_base(stream, indent) {}

  template <class T>
  void serialize_varint(const T& value) {
    serialize_uint(value);
  }

  template <class T>
  void serialize_uint(const T& value) {
    static_assert(std::is_unsigned<T>::value, "unsigned integers only");
    m_stream << static_cast<uint64_t>(value);
  }

  void serialize_blob(const void* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(data);
    m_stream << '"';
    for (size_t i = 0; i < size; ++i) m_stream << digits[p[i] >> 4] << digits[p[i] & 0x0f];
    m_stream << '"';
  }

  void begin_array(size_t count) {
    m_last_array_size = count;
    ++m_depth;
    m_stream << "[ ";
  }
  // An array of no announced size: its closing bracket stays on the line.
  void begin_array() { begin_array(0); }
  void delimit_array() { m_stream << ", "; }
  void end_array() {
    --m_depth;
    if (m_last_array_size != 0) make_indent();
    m_stream << ']';
  }

  template <class T>
  void begin_variant() {
    begin_object();
    tag(serialization::variant_tag<T>::json);
  }
  void end_variant() { end_object(); }
};
