/*
 * Pins the binary portable storage format from both sides: the exact bytes the writer emits, and
 * what the reader accepts, refuses and logs. Documents are built through the storage's own calls
 * or given as hex, and results are compared as hex or read back through the getters. Where a
 * refusal matters, a log_capture made before the call collects its lines, so the message is
 * checked along with the return value. The tests share no documents.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "log_capture.h"
#include "storages/portable_storage.h"
#include "test_bytes.h"

using keel::serialization::array_entry;
using keel::serialization::array_entry_t;
using keel::serialization::portable_storage;
using keel::serialization::section;
using keel::serialization::storage_entry;
using storage_tests::from_hex;
using storage_tests::header_hex;
using storage_tests::log_capture;
using storage_tests::to_hex;

namespace {

// Error lines are expected to carry the path of the source that logged them, which lets a test
// tell the reader's or writer's own line from the one logged by the storage class around it.
const char* const reader_file = "contrib/keel/include/storages/portable_storage_from_bin.h";
const char* const storage_file = "contrib/keel/include/storages/portable_storage.h";
const char* const writer_file = "contrib/keel/include/storages/portable_storage_to_bin.h";

std::string stored(portable_storage& ps) {
  std::string out;
  EXPECT_TRUE(ps.store_to_binary(out));
  return to_hex(out);
}

std::string packed_section(const section& sec) {
  std::stringstream ss;
  keel::serialization::pack_entry_to_buff(ss, sec);
  return to_hex(ss.str());
}

// The alternative is picked by index because 0 and 12 both hold sections, so the element type
// alone could not name one. The index is not the wire code: alternative 2 holds uint32, which is
// written as 86.
template <size_t index, class t_value>
storage_entry array_of(std::initializer_list<t_value> values) {
  array_entry array(std::in_place_index<index>);
  for (const t_value& v : values) std::get<index>(array.as_variant()).m_values.push_back(v);
  return storage_entry(std::in_place_index<keel::serialization::storage_entry_array_index>, array);
}

}  // namespace

TEST(binary_format, example_documents_are_written_byte_for_byte) {
  portable_storage empty;
  // The header is spelled out here and taken from header_hex() below, so this line fixes the nine
  // header bytes themselves. The last 00 is the root's entry count.
  EXPECT_EQ(stored(empty), "01 11 01 01 01 01 02 01 01 00");

  portable_storage one;
  one.set_value("a", uint32_t(5), nullptr);
  // 04 is the entry count 1 shifted left by two, the low two bits marking the width. Then come the
  // name's length and text, the uint32 code 06 and the value in little-endian order.
  EXPECT_EQ(stored(one), header_hex() + " 04 01 61 06 05 00 00 00");

  portable_storage three;
  three.open_section("x", nullptr, true);
  three.set_value("s", std::string("hi"), nullptr);
  auto harray = three.insert_first_value("l", uint8_t(1), nullptr);
  three.insert_next_value(harray, uint8_t(2));
  // Entries come out as l, s, x although they went in as x, s, l. 0C is the count 3; 88 is the
  // uint8 code 08 with the array flag 80, and the 08 after it is the element count 2.
  EXPECT_EQ(stored(three), header_hex() + " 0C 01 6C 88 08 01 02 01 73 0A 08 68 69 01 78 0C 00");
}

TEST(binary_format, example_documents_read_back) {
  portable_storage ps;
  ASSERT_TRUE(ps.load_from_binary(from_hex(header_hex() + " 0C 01 6C 88 08 01 02 01 73 0A 08 68 69 01 78 0C 00")));
  std::string s;
  EXPECT_TRUE(ps.get_value("s", s, nullptr));
  EXPECT_EQ(s, "hi");
  EXPECT_NE(ps.open_section("x", nullptr, false), nullptr);
  // The elements are stored as uint8 but read into a uint64, so the getters must widen. A false
  // from get_next_value marks the end of the array.
  uint64_t element = 0;
  auto harray = ps.get_first_value("l", element, nullptr);
  ASSERT_NE(harray, nullptr);
  EXPECT_EQ(element, 1u);
  EXPECT_TRUE(ps.get_next_value(harray, element));
  EXPECT_EQ(element, 2u);
  EXPECT_FALSE(ps.get_next_value(harray, element));
  EXPECT_EQ(stored(ps), header_hex() + " 0C 01 6C 88 08 01 02 01 73 0A 08 68 69 01 78 0C 00");
}

TEST(binary_format, entry_values_are_written_by_their_codes) {
  struct entry_case {
    const char* what;
    storage_entry value;
    const char* hex;  // name "v" is 01 76
  };
  // Integers keep their own width in little-endian two's complement, so an int16 of -2 is FE FF.
  // An array has one flagged code, a size-marked count and then bare elements without codes of
  // their own. Section alternatives 0 and 12 are both written as 8C.
  const entry_case cases[] = {
      {"int64", storage_entry(int64_t(-2)), "01 FE FF FF FF FF FF FF FF"},
      {"int32", storage_entry(int32_t(-2)), "02 FE FF FF FF"},
      {"int16", storage_entry(int16_t(-2)), "03 FE FF"},
      {"int8", storage_entry(int8_t(-1)), "04 FF"},
      {"uint64", storage_entry(uint64_t(0x0102030405060708)), "05 08 07 06 05 04 03 02 01"},
      {"uint32", storage_entry(uint32_t(1)), "06 01 00 00 00"},
      {"uint16", storage_entry(uint16_t(0x0102)), "07 02 01"},
      {"uint8", storage_entry(uint8_t(200)), "08 C8"},
      {"double", storage_entry(1.5), "09 00 00 00 00 00 00 F8 3F"},
      {"string", storage_entry(std::string("OK")), "0A 08 4F 4B"},
      {"bool", storage_entry(true), "0B 01"},
      {"section", storage_entry(std::in_place_index<11>), "0C 00"},
      {"empty uint32 array", array_of<2, uint32_t>({}), "86 00"},
      {"two empty sections", array_of<12, section>({section(), section()}), "8C 08 00 00"},
      {"sections, first alternative", array_of<0, section>({section()}), "8C 04 00"},
      {"strings", array_of<11, std::string>({"a", ""}), "8A 08 04 61 00"},
      {"bools", array_of<10, bool>({true, false}), "8B 08 01 00"},
  };
  for (const entry_case& c : cases) {
    portable_storage ps;
    ps.set_value("v", c.value, nullptr);
    EXPECT_EQ(stored(ps), header_hex() + " 04 01 76 " + c.hex) << c.what;
  }
}

TEST(binary_format, named_edge_cases_of_the_packer) {
  portable_storage hop;
  hop.set_value("hop", uint32_t(1), nullptr);
  EXPECT_EQ(stored(hop), header_hex() + " 04 03 68 6F 70 06 01 00 00 00");

  portable_storage status;
  status.set_value("status", std::string("OK"), nullptr);
  EXPECT_EQ(stored(status), header_hex() + " 04 06 73 74 61 74 75 73 0A 08 4F 4B");

  // An array holding the arrays [1] and [2, 3] of uint8.
  array_entry first(std::in_place_index<4>), second(std::in_place_index<4>);
  std::get<4>(first.as_variant()).m_values = {1};
  std::get<4>(second.as_variant()).m_values = {2, 3};
  array_entry nested(std::in_place_index<13>);
  std::get<13>(nested.as_variant()).m_values = {first, second};
  section sec;
  sec.m_entries.emplace("n", storage_entry(std::in_place_index<12>, nested));
  // 8D 08 opens an array of two arrays. Each inner array repeats its own flagged code and count:
  // 88 04 01 is [1] and 88 08 02 03 is [2, 3].
  EXPECT_EQ(packed_section(sec), "04 01 6E 8D 08 88 04 01 88 08 02 03");

  portable_storage order;
  order.set_value("height", uint64_t(1), nullptr);
  order.set_value("blocks", uint64_t(1), nullptr);
  order.set_value("block_header", uint64_t(1), nullptr);
  std::string out;
  ASSERT_TRUE(order.store_to_binary(out));
  // The underscore is 5F and the s is 73, so block_header sorts before blocks.
  EXPECT_LT(out.find("block_header"), out.find("blocks"));
  EXPECT_LT(out.find("blocks"), out.find("height"));
}

TEST(binary_format, sections_are_written_in_byte_order_of_names) {
  section sec;
  // The expected order is 42, 61, 61 62, 62: upper case before lower, and a prefix before the
  // longer name. The names go in differently, so insertion order could not pass.
  for (const char* name : {"\x62", "\x42", "\x61", "\x61\x62"}) sec.m_entries.emplace(name, storage_entry(uint8_t(0)));
  EXPECT_EQ(packed_section(sec), "10 01 42 08 00 01 61 08 00 02 61 62 08 00 01 62 08 00");
}

TEST(binary_format, size_marked_numbers_take_the_smallest_width) {
  struct varint_case {
    uint64_t value;
    const char* hex;
  };
  // The low two bits give the width (0, 1, 2, 3 for 1, 2, 4, 8 bytes) and the number sits above
  // them. For 300, 300 * 4 + 1 = 1201 = 04B1, written B1 04. The rows sit on both sides of each
  // change of width: 63 and 64, 16383 and 16384, 1073741823 and 1073741824.
  const varint_case cases[] = {
      {0, "00"},
      {63, "FC"},
      {64, "01 01"},
      {300, "B1 04"},
      {16383, "FD FF"},
      {16384, "02 00 01 00"},
      {1073741823, "FE FF FF FF"},
      {1073741824, "03 00 00 00 01 00 00 00"},
      {4611686018427387903ull, "FF FF FF FF FF FF FF FF"},
  };
  for (const varint_case& c : cases) {
    std::stringstream ss;
    size_t width = keel::serialization::pack_varint(ss, c.value);
    EXPECT_EQ(to_hex(ss.str()), c.hex) << c.value;
    EXPECT_EQ(width, ss.str().size()) << c.value;
  }
  log_capture log;
  std::stringstream ss;
  // This is 2^62, the first number that does not fit in the 62 bits left beside the width mark. It
  // must throw rather than be cut short.
  EXPECT_THROW(keel::serialization::pack_varint(ss, 4611686018427387904ull), std::runtime_error);
  EXPECT_TRUE(log.contains("failed to pack varint - too big amount = 4611686018427387904"));
}

TEST(binary_format, reader_takes_any_width_for_any_size) {
  // The count 2 of a uint8 array written in four bytes, and the entry count 1 in eight.
  portable_storage ps;
  // 07 followed by seven zero bytes is 1 * 4 + 3, the entry count 1 with the eight-byte mark; 0A
  // 00 00 00 is 2 * 4 + 2, the element count 2 with the four-byte mark.
  ASSERT_TRUE(ps.load_from_binary(from_hex(header_hex() + " 07 00 00 00 00 00 00 00 01 6C 88 0A 00 00 00 07 09")));
  uint64_t value = 0;
  auto harray = ps.get_first_value("l", value, nullptr);
  ASSERT_NE(harray, nullptr);
  EXPECT_EQ(value, 7u);
  EXPECT_TRUE(ps.get_next_value(harray, value));
  EXPECT_EQ(value, 9u);
}

TEST(binary_format, every_kind_survives_store_and_load) {
  portable_storage ps;
  ps.set_value("u64", uint64_t(18446744073709551615ull), nullptr);
  ps.set_value("i8", storage_entry(int8_t(-128)), nullptr);
  ps.set_value("d", 0.25, nullptr);
  ps.set_value("b", false, nullptr);
  // The length 9 is given because the literal holds a zero byte, at which a plain C string would
  // end.
  ps.set_value("s", std::string("with\0zero", 9), nullptr);
  auto child = ps.open_section("sec", nullptr, true);
  ps.set_value("inner", int64_t(-5), child);
  portable_storage::hsection element = nullptr;
  auto harray = ps.insert_first_section("secs", element, nullptr);
  ps.set_value("k", uint32_t(1), element);
  // The call points element at the newly added section, so the next set_value writes k there and
  // not into the first one.
  ps.insert_next_section(harray, element);
  ps.set_value("k", uint32_t(2), element);
  auto hstrings = ps.insert_first_value("strs", std::string("x"), nullptr);
  ps.insert_next_value(hstrings, std::string("y"));
  std::string first;
  ASSERT_TRUE(ps.store_to_binary(first));

  portable_storage back;
  ASSERT_TRUE(back.load_from_binary(first));
  std::string second;
  ASSERT_TRUE(back.store_to_binary(second));
  // Comparing bytes checks the types as well as the values: if i8 came back as a wider integer,
  // its code and length would change.
  EXPECT_EQ(to_hex(first), to_hex(second));
  std::string s;
  EXPECT_TRUE(back.get_value("s", s, nullptr));
  EXPECT_EQ(s, std::string("with\0zero", 9));
  portable_storage::hsection loaded = nullptr;
  auto hloaded = back.get_first_section("secs", loaded, nullptr);
  ASSERT_NE(hloaded, nullptr);
  uint64_t k = 0;
  EXPECT_TRUE(back.get_value("k", k, loaded));
  EXPECT_EQ(k, 1u);
  ASSERT_TRUE(back.get_next_section(hloaded, loaded));
  EXPECT_TRUE(back.get_value("k", k, loaded));
  EXPECT_EQ(k, 2u);
}

TEST(binary_format, reader_quirks) {
  portable_storage ps;
  // The same name twice: the first value stays.
  ASSERT_TRUE(ps.load_from_binary(from_hex(header_hex() + " 08 01 61 08 01 01 61 08 02")));
  uint64_t a = 0;
  EXPECT_TRUE(ps.get_value("a", a, nullptr));
  EXPECT_EQ(a, 1u);
  // Bytes after the root section are ignored.
  EXPECT_TRUE(ps.load_from_binary(from_hex(header_hex() + " 00 DE AD")));
  // The header and an empty section: an empty document.
  EXPECT_TRUE(ps.load_from_binary(from_hex(header_hex() + " 00")));
  // The empty document loaded just above has replaced the earlier one, so its entry a is gone.
  EXPECT_FALSE(ps.get_value("a", a, nullptr));
  // Code 0D, then a flagged code: an array.
  ASSERT_TRUE(ps.load_from_binary(from_hex(header_hex() + " 04 01 61 0D 85 04 07 00 00 00 00 00 00 00")));
  // After 0D, 85 names an array of uint64, 04 is the count 1, and eight bytes hold the 7.
  EXPECT_NE(ps.get_first_value("a", a, nullptr), nullptr);
  EXPECT_EQ(a, 7u);
  // An array of arrays reads back to the same nested arrays.
  const std::string nested = header_hex() + " 04 01 6E 8D 08 88 04 01 88 08 02 03";
  ASSERT_TRUE(ps.load_from_binary(from_hex(nested)));
  EXPECT_EQ(stored(ps), nested);
}

TEST(binary_format, loading_clears_the_document_first) {
  portable_storage ps;
  ps.set_value("old", uint64_t(1), nullptr);
  // Two bytes are fewer than the nine of the header, yet the old entry must be gone afterwards:
  // clearing comes before the header is checked.
  EXPECT_FALSE(ps.load_from_binary(from_hex("01 11")));
  uint64_t v = 0;
  EXPECT_FALSE(ps.get_value("old", v, nullptr));
  // A failed load keeps the top-level entries read completely before the failure.
  EXPECT_FALSE(ps.load_from_binary(from_hex(header_hex() + " 08 01 61 08 01 01 62 05 00")));
  // The input announces two entries. a is complete, but b claims a uint64 with one byte left, so a
  // false return can leave a partly filled document behind.
  EXPECT_TRUE(ps.get_value("a", v, nullptr));
  EXPECT_FALSE(ps.get_value("b", v, nullptr));
}

// One row per failure message of the reader and of the header checks.
TEST(binary_format, malformed_inputs_are_refused_with_their_message) {
  struct malformed_case {
    const char* what;
    std::string input;
    std::string message;
    bool from_reader;  // the reader's own line, then the "Exception at [" line
  };
  const std::string h = header_hex() + " ";
  // Some rows worked out: 0A 14 claims a string of 20 / 4 = 5 bytes with 3 left. The byte holding
  // the width mark still counts among the bytes left, hence 3 in the row of the 8-byte mark. Two
  // entries are refused with 4 bytes left, so a count is weighed against a least size per entry,
  // not one byte each. Two uint64 need 16 bytes where 8 remain. A zero byte that ends a message is
  // added as a character, since a literal would stop before it.
  const malformed_case cases[] = {
      {"empty input", "",
       "portable_storage: wrong binary format, packet size = 0 less than expected sizeof(storage_block_header)=9",
       false},
      {"8 bytes", "01 11 01 01 01 01 02 01",
       "portable_storage: wrong binary format, packet size = 8 less than expected sizeof(storage_block_header)=9",
       false},
      {"first signature", "01 11 01 02 01 01 02 01 01 00", "portable_storage: wrong binary format - signature missmatch",
       false},
      {"second signature", "01 11 01 01 01 01 02 02 01 00",
       "portable_storage: wrong binary format - signature missmatch", false},
      {"version 2", "01 11 01 01 01 01 02 01 02 00",
       std::string("portable_storage: wrong binary format - unknown format ver = ") + '\x02', false},
      {"header only", header_hex(),
       "Exception at [portable_storage::load_from_binary], what=throwable_buffer_reader: sz==0", false},
      {"no varint left", h + "04 01 61 0A", "empty buff, expected place for varint", true},
      {"entry code 00", h + "04 01 61 00", std::string("unknown entry_type code = ") + '\0', true},
      {"entry code 0E", h + "04 01 61 0E", "unknown entry_type code = \x0e", true},
      {"element code 0", h + "04 01 61 80 00", std::string("unknown entry_type code = ") + '\0', true},
      {"element code 14", h + "04 01 61 8E 00", "unknown entry_type code = \x0e", true},
      {"0D without flag", h + "04 01 61 0D 05 00", "wrong type sequenses", true},
      {"array of arrays, element without flag", h + "04 01 61 8D 04 05 00", "wrong type sequenses", true},
      {"string of 2000000000", h + "04 01 61 0A 03 50 D6 DC 01 00 00 00",
       "to big string len value in storage: 2000000000", true},
      {"string past the end", h + "04 01 61 0A 14 41 42 43", "string len count value 5 goes out of remain storage len 3",
       true},
      {"size mark of 8 bytes, 3 left", h + "04 01 61 0A 03 00 00",
       " attempt to read 8 bytes from buffer with 3 bytes remained", true},
      {"uint64 cut off", h + "04 01 61 05 00 00", " attempt to read 8 bytes from buffer with 2 bytes remained", true},
      {"name cut off", h + "04 05 61 62 63", " attempt to read 5 bytes from buffer with 3 bytes remained", true},
      {"entry count above the bytes left", h + "08 01 61 08 01",
       "entries count value 2 does not fit in remain storage len 4", true},
      {"huge entry count", h + "FF FF FF FF FF FF FF FF",
       "entries count value 4611686018427387903 does not fit in remain storage len 0", true},
      {"element count above the bytes left", h + "04 01 61 85 08 00 00 00 00 00 00 00 00",
       "elements count value 2 does not fit in remain storage len 8", true},
      {"huge count of sections", h + "04 01 61 8C FE FF FF FF",
       "elements count value 1073741823 does not fit in remain storage len 0", true},
      {"huge count of arrays", h + "04 01 61 8D FE FF FF FF 88 00",
       "elements count value 1073741823 does not fit in remain storage len 2", true},
  };
  for (const malformed_case& c : cases) {
    log_capture log;
    portable_storage ps;
    EXPECT_FALSE(ps.load_from_binary(from_hex(c.input))) << c.what;
    std::vector<std::string> errors = log.error_lines();
    if (c.from_reader) {
      // Guards the indexing below. It leaves the whole test, so the rows after a wrong line count
      // are not run.
      ASSERT_EQ(errors.size(), 2u) << c.what;
      EXPECT_NE(errors[0].find(reader_file), std::string::npos) << c.what;
      EXPECT_NE(errors[0].find(" " + c.message + "\n"), std::string::npos) << c.what << ": " << errors[0];
      // The exception's text is cut at a zero byte by what(); compare up to it.
      std::string text = c.message.substr(0, c.message.find('\0'));
      EXPECT_NE(errors[1].find("Exception at [portable_storage::load_from_binary], what=" + text), std::string::npos)
          << c.what << ": " << errors[1];
    } else {
      ASSERT_EQ(errors.size(), 1u) << c.what;
      EXPECT_NE(errors[0].find(storage_file), std::string::npos) << c.what;
      EXPECT_NE(errors[0].find(c.message + "\n"), std::string::npos) << c.what << ": " << errors[0];
    }
  }
}

namespace {

// `levels` sections, each the only entry "a" of the one before, the innermost holding `innermost`.
std::string nested_sections(int levels, const std::string& innermost) {
  std::string hex = innermost;
  // Built from the inside out: each pass wraps the text as the one entry (04) named a (01 61) of
  // section type (0C). The innermost text must therefore start with an entry count, such as 00 for
  // an empty section.
  for (int i = 0; i < levels; ++i) hex = "04 01 61 0C " + hex;
  return header_hex() + " " + hex;
}

// `levels` arrays of one section each, each section holding the next array under "a".
std::string nested_section_arrays(int levels) {
  std::string hex = "00";
  // 8C 04 is an array holding one section, so each level costs the reader an array as well as a
  // section.
  for (int i = 0; i < levels; ++i) hex = "04 01 61 8C 04 " + hex;
  return header_hex() + " " + hex;
}

}  // namespace

TEST(binary_format, depth_limit_on_both_sides) {
  const std::string integer = "04 01 62 08 07";
  const std::string string = "04 01 62 0A 04 7A";
  const std::string recursion = "Wrong blob data in portable storage: recursion limitation (100) exceeded";
  struct depth_case {
    const char* what;
    std::string input;
    bool ok;
  };
  // The limit of 100 counts steps of the reader's recursion, not sections. 31 sections around an
  // integer pass, but the same 31 around a string do not, so a string takes the reader deeper.
  // Arrays of sections use the limit up faster: 18 pass and 19 fail.
  const depth_case cases[] = {
      {"31 sections, integer inside", nested_sections(31, integer), true},
      {"31 sections, string inside", nested_sections(31, string), false},
      {"30 sections, string inside", nested_sections(30, string), true},
      {"32 sections, empty", nested_sections(32, "00"), false},
      {"18 arrays of sections", nested_section_arrays(18), true},
      {"19 arrays of sections", nested_section_arrays(19), false},
  };
  for (const depth_case& c : cases) {
    log_capture log;
    portable_storage ps;
    EXPECT_EQ(ps.load_from_binary(from_hex(c.input)), c.ok) << c.what;
    // A refused row must fail for its depth and not for some other error in the hex, and a row
    // that loads must not log the message.
    EXPECT_EQ(log.contains(recursion), !c.ok) << c.what;
  }
  // Deep documents are written: the writer has no limit of its own.
  portable_storage deep;
  portable_storage::hsection sec = nullptr;
  // Each new section becomes the parent of the next. The 200 levels are far beyond what the reader
  // takes, so this document could be stored but not loaded again.
  for (int i = 0; i < 200; ++i) sec = deep.open_section("a", sec, true);
  std::string out;
  EXPECT_TRUE(deep.store_to_binary(out));
}

TEST(binary_format, long_names_are_read_but_not_written) {
  const std::string name(255, 'n');
  portable_storage ps;
  // A name's length is one plain byte without a width mark, so FF means 255, the most it can
  // express.
  ASSERT_TRUE(ps.load_from_binary(from_hex(header_hex() + " 04 FF") + name + from_hex("08 01")));
  uint64_t v = 0;
  EXPECT_TRUE(ps.get_value(name, v, nullptr));

  log_capture log;
  // The starting text shows whether a failed store leaves the caller's string alone.
  std::string out = "unchanged";
  EXPECT_FALSE(ps.store_to_binary(out));
  EXPECT_EQ(out, "unchanged");
  std::vector<std::string> errors = log.error_lines();
  ASSERT_EQ(errors.size(), 2u);
  // The name is outside input: the line quotes its first 200 bytes only.
  const std::string message = "storage_entry_name is too long: 255, val: " + std::string(200, 'n');
  EXPECT_NE(errors[0].find(writer_file), std::string::npos);
  EXPECT_NE(errors[0].find(message + "\n"), std::string::npos);
  EXPECT_NE(errors[1].find("Exception at [portable_storage::store_to_binary], what=" + message + "\n"),
            std::string::npos);

  portable_storage longest;
  // One character less is accepted, which puts the writer's limit at 254.
  longest.set_value(std::string(254, 'n'), uint64_t(1), nullptr);
  EXPECT_TRUE(longest.store_to_binary(out));
}

TEST(binary_format, small_inputs_stay_small) {
  // Counts that the bytes left cannot hold are refused before any element is built, so a few
  // bytes can never claim gigabytes; the largest claims of each kind fail at once.
  for (const char* body : {"FF FF FF FF FF FF FF FF", "04 01 61 88 FF FF FF FF FF FF FF FF",
                           "04 01 61 8A FF FF FF FF FF FF FF FF", "04 01 61 8C FF FF FF FF FF FF FF FF",
                           "04 01 61 8D FF FF FF FF FF FF FF FF"}) {
    // Eight FF bytes are the largest count the format can express, 4611686018427387903. It is
    // claimed for root entries, then for arrays of uint8 (88), strings (8A), sections (8C) and
    // arrays (8D).
    portable_storage ps;
    EXPECT_FALSE(ps.load_from_binary(from_hex(header_hex() + " " + body))) << body;
  }
  // Exactly as many one-byte elements as bytes left is fine.
  portable_storage ps;
  // 0C is the count 3 and exactly three bytes follow, so the check must let a count equal to the
  // bytes left pass.
  EXPECT_TRUE(ps.load_from_binary(from_hex(header_hex() + " 04 01 61 88 0C 01 02 03")));
}
