// Helpers of the message record tests: a record to and from both document forms, the keys a
// stored record leaves, and values that differ from every default.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <variant>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "storages/portable_storage.h"

namespace msg_test {

using keel::serialization::portable_storage;
using keel::serialization::section;
using keel::serialization::storage_entry;

// These templates carry a record through a portable_storage in either direction, so a test can
// compare bytes, text or key sets without knowing the record's type. Storing reports failure
// through EXPECT and still returns a string, while loading returns false and leaves the verdict to
// the caller, which lets tests expect a refusal. For key sets, a stored record is read back as one
// section and walked recursively into path and kind strings.
template <class t_record>
std::string to_binary(const t_record& record) {
  portable_storage ps;
  EXPECT_TRUE(record.store(ps));
  std::string out;
  EXPECT_TRUE(ps.store_to_binary(out));
  return out;
}

template <class t_record>
std::string to_json(const t_record& record) {
  portable_storage ps;
  EXPECT_TRUE(record.store(ps));
  std::string out;
  EXPECT_TRUE(ps.dump_as_json(out, 0, true));
  return out;
}

template <class t_record>
bool from_binary(const std::string& bytes, t_record& record) {
  // Parsing comes first: if it fails, the record has not been touched. If the record's own load
  // fails, fields read before the failure may already have changed.
  portable_storage ps;
  if (!ps.load_from_binary(bytes)) return false;
  return record.load(ps);
}

template <class t_record>
bool from_json(const std::string& text, t_record& record) {
  portable_storage ps;
  if (!ps.load_from_json(text)) return false;
  return record.load(ps);
}

inline const char* kind_name(size_t index) {
  // The order must follow the alternatives of storage_entry, as the index selects the name: 0 is
  // "u64" and 11 is "section". An index past the table gives "?".
  static const char* const names[] = {"u64", "u32", "u16", "u8",     "i64",     "i32",  "i16",
                                      "i8",  "double", "bool", "string", "section", "array"};
  return index < sizeof(names) / sizeof(names[0]) ? names[index] : "?";
}

inline const char* array_kind_name(size_t index) {
  // "sections" stands at both 0 and 12 because two alternatives hold sections, and collect_keys
  // reads both.
  static const char* const names[] = {"sections", "u64",  "u32",  "u16",    "u8",       "i64",   "i32",
                                      "i16",      "i8",   "double", "bool", "strings", "sections", "arrays"};
  return index < sizeof(names) / sizeof(names[0]) ? names[index] : "?";
}

// The prefix already ends in its separator, so "b." and "txs" join to "b.txs".
inline void collect_keys(const section& sec, const std::string& prefix, std::set<std::string>& out) {
  for (const auto& [name, entry] : sec.m_entries) {
    const std::string path = prefix + name;
    if (entry.index() == keel::serialization::storage_entry_array_index) {
      const auto& array = std::get<keel::serialization::storage_entry_array_index>(entry).get();
      out.insert(path + "=array of " + array_kind_name(array.index()));
      if (array.holds_sections()) {
        // The index picks the alternative first, as std::get throws when asked for one that is not
        // held.
        const auto& sections = array.index() == 0 ? std::get<0>(array.as_variant()).m_values
                                                  : std::get<12>(array.as_variant()).m_values;
        // Elements share the path "blocks[].", so the set merges them: two blocks give one
        // "blocks[].block=string", and a key that one element lacks stays hidden if another has
        // it.
        for (const section& element : sections) collect_keys(element, path + "[].", out);
      }
      continue;
    }
    out.insert(path + "=" + kind_name(entry.index()));
    if (entry.index() == keel::serialization::storage_entry_section_index)
      collect_keys(std::get<keel::serialization::storage_entry_section_index>(entry).get(), path + ".", out);
  }
}

// Every entry that storing the record writes, as "path=kind": "b.txs=array of strings",
// "blocks[].block=string" for the sections of an array.
template <class t_record>
std::set<std::string> stored_keys(const t_record& record) {
  portable_storage ps;
  // The record goes into a section of its own so that its entries can be fetched as one value; the
  // walk then starts with an empty prefix, and "record" appears in no path.
  portable_storage::hsection holder = ps.open_section("record", nullptr, true);
  EXPECT_TRUE(record.store(ps, holder));
  storage_entry whole;
  EXPECT_TRUE(ps.get_value("record", whole, nullptr));
  std::set<std::string> out;
  collect_keys(std::get<keel::serialization::storage_entry_section_index>(whole).get(), "", out);
  return out;
}

// Distinct non-zero bytes per seed.
template <class t_pod>
t_pod pod_from_seed(unsigned seed) {
  t_pod value;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&value);
  // The sum is cut to eight bits: seed 1 gives 38, 49, 60 and so on. Writing sizeof(t_pod) bytes
  // leaves no part of the value uninitialised.
  for (size_t i = 0; i < sizeof(t_pod); ++i) bytes[i] = static_cast<unsigned char>(seed * 37 + i * 11 + 1);
  return value;
}

inline crypto::hash hash_n(unsigned seed) { return pod_from_seed<crypto::hash>(seed); }

// Every byte value, so blobs cross both forms with escapes, control bytes and high bytes.
inline std::string all_bytes(unsigned rotate = 0) {
  std::string out;
  for (unsigned i = 0; i < 256; ++i) out.push_back(static_cast<char>((i + rotate) & 0xff));
  return out;
}

// Text that the JSON writer has to escape.
inline std::string tricky_text(const std::string& tag) { return tag + " \"q\" / \\ \t\r\n\x01\x7f\xc3\xa9"; }

}  // namespace msg_test
