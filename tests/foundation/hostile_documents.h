// Portable-storage documents, binary and JSON, that are small on the wire and large once parsed:
// many empty or tiny elements, each backed by the few bytes its count check asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

// A size-marked number in its 4-byte form (values below 2^30).
inline std::string size_mark(uint64_t n) {
  const uint32_t v = static_cast<uint32_t>(n << 2) | 2;
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

inline std::string binary_header() { return std::string("\x01\x11\x01\x01\x01\x01\x02\x01\x01", 9); }

// A document whose root holds the one entry `key` of that type byte, followed by its value.
inline std::string binary_document(const std::string& key, uint8_t type, const std::string& value) {
  return binary_header() + size_mark(1) + static_cast<char>(key.size()) + key + static_cast<char>(type) + value;
}

// An array value: count, then n copies of the element's bytes.
inline std::string array_value(size_t n, const std::string& element) {
  std::string out = size_mark(n);
  out.reserve(out.size() + n * element.size());
  for (size_t i = 0; i != n; ++i) out += element;
  return out;
}

struct document {
  std::string name;
  std::string bytes;
};

// The binary shapes, each about `size` bytes, under `key`.
inline std::vector<document> binary_shapes(size_t size, const std::string& key = "a") {
  const std::string zero(1, '\0');
  const std::string one_u8_entry("\x04\x00\x08\x00", 4);     // a section: 1 entry, empty name, uint8 0
  const std::string holds_array("\x04\x01""b\x8c\x04\x00", 6);  // a section: "b", array of 1 empty section
  const std::string empty_array("\x8c\x00", 2);              // an element array: type, count 0
  std::vector<document> out = {
      {"array of empty sections", binary_document(key, 0x8c, array_value(size, zero))},
      {"array of empty strings", binary_document(key, 0x8a, array_value(size, zero))},
      {"array of one-byte integers", binary_document(key, 0x88, array_value(size, zero))},
      {"array of sections with one small entry", binary_document(key, 0x8c, array_value(size / 4, one_u8_entry))},
      {"array of empty arrays", binary_document(key, 0x8d, array_value(size / 2, empty_array))},
      {"array of sections holding arrays", binary_document(key, 0x8c, array_value(size / 6, holds_array))},
  };
  // One section with many small entries, each a distinct three-byte name and a uint8.
  const size_t entries = size / 6;
  std::string section = size_mark(entries + 1) + static_cast<char>(key.size()) + key + "\x08" + zero;
  for (size_t i = 0; i != entries; ++i)
    section += std::string("\x03") + static_cast<char>(i) + static_cast<char>(i >> 8) + static_cast<char>(i >> 16) +
               "\x08" + zero;
  out.push_back({"section of many small entries", binary_header() + section});
  return out;
}

inline std::string repeated(const std::string& text, size_t n) {
  std::string out;
  out.reserve(text.size() * n);
  for (size_t i = 0; i != n; ++i) out += text;
  return out;
}

// The JSON shapes, each about `size` bytes of text, under `key`.
inline std::vector<document> json_shapes(size_t size, const std::string& key = "a") {
  const std::string head = "{\"" + key + "\": [";
  auto array = [&](const std::string& element) {
    const size_t n = size / (element.size() + 1);
    return head + element + repeated("," + element, n - 1) + "]}";
  };
  std::string keys = "{";
  for (size_t i = 0; i != size / 9; ++i)
    keys += std::string(i ? "," : "") + "\"" + static_cast<char>('A' + i % 26) + static_cast<char>('A' + i / 26 % 26) +
            static_cast<char>('A' + i / 676 % 26) + static_cast<char>('A' + i / 17576 % 26) + "\":1";
  keys += "}";
  return {
      {"array of empty objects", array("{}")},
      {"array of empty strings", array("\"\"")},
      {"array of small numbers", array("1")},
      {"array of objects with one small entry", array("{\"b\":1}")},
      {"array of objects holding arrays", array("{\"b\":[{}]}")},
      {"object of many small entries", keys},
  };
}

}  // namespace hostile
