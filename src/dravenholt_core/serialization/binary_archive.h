// The binary archive: the wire and hashing form of transactions, blocks and their parts.
//
// binary_archive<true> writes to an output stream, binary_archive<false> reads from an input
// stream; neither owns its stream, and each lives for one call on one thread. The reader takes
// only canonical input: a varint with a needless continuation byte, one that runs past its
// width, or one cut off by the end of the input fails the stream, so every value has exactly
// one byte form. A failure is sticky: once the stream has failed every later operation is a
// no-op and good() stays false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <limits>
#include <ostream>
#include <type_traits>

#include "dravenholt_core/serialization/variant_tag.h"

template <bool is_saving>
class binary_archive;

template <>
class binary_archive<true> {
public:
  static constexpr bool is_saving = true;

  explicit binary_archive(std::ostream& stream) : m_stream(stream), m_buf(stream.rdbuf()) {}

  std::ostream& stream() { return m_stream; }
  bool good() const { return m_stream.good(); }
  void set_fail() { m_stream.setstate(std::ios::failbit); }

  // Field names and object bounds exist only in the printed form.
  void begin_object() {}
  void end_object() {}
  void tag(const char*) {}

  template <class T>
  void serialize_varint(const T& value) {
    static_assert(std::is_unsigned<T>::value, "unsigned integers only");
    uint64_t v = value;
    char bytes[10];
    size_t n = 0;
    while (v >= 0x80) {
      bytes[n++] = static_cast<char>((v & 0x7f) | 0x80);
      v >>= 7;
    }
    bytes[n++] = static_cast<char>(v);
    put(bytes, n);
  }

  // Fixed width, least significant byte first.
  template <class T>
  void serialize_uint(const T& value) {
    static_assert(std::is_unsigned<T>::value, "unsigned integers only");
    char bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    put(bytes, sizeof(T));
  }

  void serialize_blob(const void* data, size_t size) { put(static_cast<const char*>(data), size); }

  // An array with its element count.
  void begin_array(size_t count) { serialize_varint(count); }
  // An array whose length the reader knows from elsewhere: no count.
  void begin_array() {}
  void delimit_array() {}
  void end_array() {}

  template <class T>
  void begin_variant() {
    const unsigned char tag = serialization::variant_tag<T>::binary;
    put(reinterpret_cast<const char*>(&tag), 1);
  }
  void end_variant() {}

private:
  void put(const char* data, size_t size) {
    if (!good()) return;
    if (m_buf == nullptr || static_cast<size_t>(m_buf->sputn(data, static_cast<std::streamsize>(size))) != size)
      m_stream.setstate(std::ios::badbit);
  }

  std::ostream& m_stream;
  std::streambuf* m_buf;
};

template <>
class binary_archive<false> {
public:
  static constexpr bool is_saving = false;

  // The input runs from the stream's current position to its end.
  explicit binary_archive(std::istream& stream) : m_stream(stream), m_buf(stream.rdbuf()) {
    if (m_buf == nullptr) {
      m_stream.setstate(std::ios::failbit);
      return;
    }
    const std::streampos here = m_stream.tellg();
    m_stream.seekg(0, std::ios::end);
    const std::streampos end = m_stream.tellg();
    m_stream.seekg(here);
    if (!m_stream.good() || here < 0 || end < here) {
      m_stream.setstate(std::ios::failbit);
      return;
    }
    m_remaining = static_cast<uint64_t>(end - here);
  }

  std::istream& stream() { return m_stream; }
  bool good() const { return m_stream.good(); }
  void set_fail() {
    m_stream.setstate(std::ios::failbit);
    m_remaining = 0;
  }
  // Bytes left in the input; 0 once the stream has failed.
  uint64_t remaining_bytes() const { return good() ? m_remaining : 0; }
  // True when the whole input has been consumed; leaves the stream's state as it was.
  bool at_end() const {
    return m_remaining == 0 && std::char_traits<char>::eq_int_type(m_buf->sgetc(), std::char_traits<char>::eof());
  }

  void begin_object() {}
  void end_object() {}
  void tag(const char*) {}

  // Canonical varints only: shortest form, within T's width, not cut off.
  template <class T>
  void serialize_varint(T& value) {
    static_assert(std::is_unsigned<T>::value, "unsigned integers only");
    constexpr int bits = std::numeric_limits<T>::digits;
    if (!good()) return;
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      int byte;
      if (!take(byte)) return;
      if ((shift + 7 >= bits && static_cast<unsigned>(byte) >= (1u << (bits - shift))) ||
          (byte == 0 && shift != 0)) {
        set_fail();
        return;
      }
      v |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) break;
    }
    value = static_cast<T>(v);
  }

  template <class T>
  void serialize_uint(T& value) {
    static_assert(std::is_unsigned<T>::value, "unsigned integers only");
    unsigned char bytes[sizeof(T)];
    if (!get(bytes, sizeof(T))) return;
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    value = static_cast<T>(v);
  }

  void serialize_blob(void* data, size_t size) { get(data, size); }

  // Reads the element count of an array; the caller checks it against the bytes left.
  void begin_array(size_t& count) { serialize_varint(count); }
  void begin_array() {}
  void delimit_array() {}
  void end_array() {}

  // Takes a variant's tag byte.
  bool read_variant_tag(unsigned char& tag) {
    int byte;
    if (!take(byte)) return false;
    tag = static_cast<unsigned char>(byte);
    return true;
  }

private:
  bool take(int& byte) {
    if (!good() || m_remaining == 0) {
      set_fail();
      return false;
    }
    const int c = m_buf->sbumpc();
    if (std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof())) {
      set_fail();
      return false;
    }
    --m_remaining;
    byte = static_cast<unsigned char>(c);
    return true;
  }

  bool get(void* data, size_t size) {
    if (!good() || m_remaining < size) {
      set_fail();
      return false;
    }
    if (static_cast<size_t>(m_buf->sgetn(static_cast<char*>(data), static_cast<std::streamsize>(size))) != size) {
      set_fail();
      return false;
    }
    m_remaining -= size;
    return true;
  }

  std::istream& m_stream;
  std::streambuf* m_buf;
  uint64_t m_remaining = 0;
};
