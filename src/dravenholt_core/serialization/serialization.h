// The generic serializers behind every field list, for the binary archive and the printed form.
//
// A record declares its fields once, in order, in a member template
//   template <class Archive> bool do_serialize_object(Archive& ar);
// (written as an object: braces and keys in the printed form) or, for a record whose form is a
// single value, in a member template do_serialize(Archive&). The same list then drives the
// binary writer, the binary reader and the JSON printer. Every routine returns false on failure
// and leaves the archive's stream failed, so later fields stop at their first check.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/variant.hpp>

#include "dravenholt_core/serialization/binary_archive.h"
#include "dravenholt_core/serialization/json_archive.h"
#include "dravenholt_core/serialization/variant_tag.h"

namespace serialization {

// Fixed-size values written as their raw bytes (hashes, keys, signatures); see BLOB_SERIALIZER.
template <class T>
struct is_blob_type : std::false_type {};

// The fewest bytes one element of type T takes in the binary form; an element count larger than
// the bytes left divided by this is refused before anything is allocated.
template <class T>
constexpr uint64_t min_binary_size() {
  return is_blob_type<T>::value ? sizeof(T) : 1;
}

// Bytes of elements a vector reader reserves before it has read them.
constexpr size_t reserve_limit = 64 * 1024;

template <class Archive>
struct is_binary_archive : std::false_type {};
template <bool is_saving>
struct is_binary_archive<binary_archive<is_saving>> : std::true_type {};

// Fails the archive when cond is false; returns cond.
template <class Archive>
bool check(Archive& ar, bool cond) {
  if (!cond) ar.set_fail();
  return cond;
}

}  // namespace serialization

// Declares a fixed-size plain type as a blob; use at global scope.
#define BLOB_SERIALIZER(type)                          \
  namespace serialization {                            \
  template <>                                          \
  struct is_blob_type<type> : std::true_type {};       \
  }

// Unsigned integers wider than a byte: varints.
template <class Archive, class T>
std::enable_if_t<std::is_unsigned<T>::value && (sizeof(T) > 1), bool> do_serialize(Archive& ar, T& value) {
  ar.serialize_varint(value);
  return ar.good();
}

// Single bytes: one raw byte (a number in the printed form).
template <class Archive>
bool do_serialize(Archive& ar, uint8_t& value) {
  ar.serialize_uint(value);
  return ar.good();
}

template <class Archive, class T>
std::enable_if_t<serialization::is_blob_type<T>::value, bool> do_serialize(Archive& ar, T& value) {
  ar.serialize_blob(&value, sizeof(T));
  return ar.good();
}

// Records written as objects.
template <class Archive, class T>
auto do_serialize(Archive& ar, T& value) -> decltype(value.do_serialize_object(ar), bool()) {
  ar.begin_object();
  if (!value.do_serialize_object(ar)) return serialization::check(ar, false);
  ar.end_object();
  return ar.good();
}

// Records whose form is a single value.
template <class Archive, class T>
auto do_serialize(Archive& ar, T& value) -> decltype(value.do_serialize(ar), bool()) {
  return serialization::check(ar, value.do_serialize(ar));
}

template <class Archive, class T>
bool do_serialize(Archive& ar, std::vector<T>& v) {
  if constexpr (Archive::is_saving) {
    ar.begin_array(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      if (i != 0) ar.delimit_array();
      if (!do_serialize(ar, v[i])) return serialization::check(ar, false);
    }
    ar.end_array();
    return ar.good();
  } else {
    size_t count = 0;
    ar.begin_array(count);
    if (!ar.good()) return false;
    v.clear();
    if (count > ar.remaining_bytes() / serialization::min_binary_size<T>()) return serialization::check(ar, false);
    // An element in memory can be far larger than its fewest bytes on the wire, so only a
    // bounded part of the count is reserved up front; the rest grows with what is really read.
    v.reserve(std::min<size_t>(count, serialization::reserve_limit / sizeof(T) + 1));
    for (size_t i = 0; i < count; ++i) {
      v.emplace_back();
      if (!do_serialize(ar, v.back())) return serialization::check(ar, false);
    }
    return true;
  }
}

// Byte vectors: the count, then the bytes in one run (numbers one by one in the printed form).
template <class Archive>
bool do_serialize(Archive& ar, std::vector<uint8_t>& v) {
  if constexpr (!serialization::is_binary_archive<Archive>::value) {
    ar.begin_array(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      if (i != 0) ar.delimit_array();
      ar.serialize_uint(v[i]);
    }
    ar.end_array();
    return ar.good();
  } else if constexpr (Archive::is_saving) {
    ar.begin_array(v.size());
    ar.serialize_blob(v.data(), v.size());
    return ar.good();
  } else {
    size_t count = 0;
    ar.begin_array(count);
    if (!ar.good()) return false;
    v.clear();
    if (count > ar.remaining_bytes()) return serialization::check(ar, false);
    v.resize(count);
    ar.serialize_blob(v.data(), count);
    return ar.good();
  }
}

// Byte strings (binary form only): varint length, then the bytes.
template <class Archive>
bool do_serialize(Archive& ar, std::string& s) {
  static_assert(serialization::is_binary_archive<Archive>::value, "strings have no printed form");
  if constexpr (Archive::is_saving) {
    ar.begin_array(s.size());
    ar.serialize_blob(s.data(), s.size());
    return ar.good();
  } else {
    size_t size = 0;
    ar.begin_array(size);
    if (!ar.good()) return false;
    if (size > ar.remaining_bytes()) return serialization::check(ar, false);
    std::string bytes(size, '\0');
    ar.serialize_blob(&bytes[0], size);
    if (!ar.good()) return false;
    s = std::move(bytes);
    return true;
  }
}

// Writes a variant's tag, then the held alternative; marks the stream failed on failure.
template <class Archive>
struct serializer : boost::static_visitor<bool> {
  explicit serializer(Archive& archive) : ar(archive) {}
  template <class T>
  bool operator()(T& alternative) const {
    ar.template begin_variant<T>();
    if (!do_serialize(ar, alternative)) return serialization::check(ar, false);
    ar.end_variant();
    return ar.good();
  }
  Archive& ar;
};

// Given a tag already taken from the input, reads the matching alternative into the variant.
template <class Archive, class Variant, class... Ts>
struct variant_reader;

template <class Archive, class Variant>
struct variant_reader<Archive, Variant> {
  static bool read(Archive& ar, Variant&, unsigned char) { return serialization::check(ar, false); }
};

template <class Archive, class Variant, class T, class... Rest>
struct variant_reader<Archive, Variant, T, Rest...> {
  static bool read(Archive& ar, Variant& v, unsigned char tag) {
    if (tag != serialization::variant_tag<T>::binary) return variant_reader<Archive, Variant, Rest...>::read(ar, v, tag);
    T alternative{};
    if (!do_serialize(ar, alternative)) return serialization::check(ar, false);
    v = std::move(alternative);
    return true;
  }
};

template <class Archive, class... Ts>
bool do_serialize(Archive& ar, boost::variant<Ts...>& v) {
  if constexpr (Archive::is_saving) {
    return boost::apply_visitor(serializer<Archive>(ar), v);
  } else {
    unsigned char tag = 0;
    if (!ar.read_variant_tag(tag)) return false;
    return variant_reader<Archive, boost::variant<Ts...>, Ts...>::read(ar, v, tag);
  }
}

namespace serialization {

// A named field through its type's serializer.
template <class Archive, class T>
bool field(Archive& ar, const char* name, T& value) {
  ar.tag(name);
  return do_serialize(ar, value) && ar.good();
}

// A named integer as a varint whatever its width.
template <class Archive, class T>
bool varint_field(Archive& ar, const char* name, T& value) {
  ar.tag(name);
  ar.serialize_varint(value);
  return ar.good();
}

// A named integer in its fixed width, least significant byte first.
template <class Archive, class T>
bool uint_field(Archive& ar, const char* name, T& value) {
  ar.tag(name);
  ar.serialize_uint(value);
  return ar.good();
}

// One whole value. A writer succeeds when the value was written and the stream is good; a reader
// also requires that the value used up the whole input, so trailing bytes fail.
template <class Archive, class T>
bool serialize(Archive& ar, T& value) {
  if (!do_serialize(ar, value) || !ar.good()) return false;
  if constexpr (!Archive::is_saving) {
    if (!ar.at_end()) return check(ar, false);
  }
  return true;
}

// Reads exactly one value from blob; anything before or after it fails the read.
template <class T>
bool parse_binary(const std::string& blob, T& value) {
  // Reads the blob in place; a string stream would copy it first.
  boost::iostreams::stream<boost::iostreams::array_source> stream(blob.data(), blob.size());
  binary_archive<false> ar(stream);
  return serialize(ar, value);
}

// Writes one value; blob gets everything written, also when writing failed.
template <class T>
bool dump_binary(const T& value, std::string& blob) {
  std::string out;
  bool ok;
  {
    boost::iostreams::stream<boost::iostreams::back_insert_device<std::string>> stream(out);
    binary_archive<true> ar(stream);
    ok = serialize(ar, const_cast<T&>(value));
    stream.flush();
    ok = ok && stream.good();
  }
  blob = std::move(out);
  return ok;
}

}  // namespace serialization
