/*
 * Exercises portable_storage as a tree held in memory: sections and values are placed under names,
 * reached again through section and array handles, and read back with conversion. A null section
 * handle stands for the root in most calls, so a test usually opens a section or starts an array,
 * writes through the returned handle and then reads by name. The document cases fix what happens
 * when a name is missing, already taken or holds another kind. The arrays cases depend on call
 * order, because an array carries its own read cursor, which a first read resets and a next read
 * advances.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "storages/portable_storage.h"
#include "test_bytes.h"

using keel::serialization::portable_storage;
using keel::serialization::section;
using keel::serialization::storage_entry;
using storage_tests::log_capture;

namespace {

// The names of the root's entries, in the order the binary writer walks them.
std::vector<std::string> root_names(portable_storage& ps) {
  // The entries are not walked directly: the storage goes to binary, is loaded into a second
  // storage and dumped as text, so the names come back in the order that round trip gives them.
  std::string bin;
  EXPECT_TRUE(ps.store_to_binary(bin));
  portable_storage copy;
  EXPECT_TRUE(copy.load_from_binary(bin));
  std::string json;
  EXPECT_TRUE(copy.dump_as_json(json, 0, false));
  std::vector<std::string> names;
  // A name is found by two blanks and a quote. In `  "ab"` the match is at 0, the name starts at 3
  // and the closing quote is at 5, which gives length 2. A quote elsewhere that follows two blanks
  // would count as a name too, so callers keep the root's content simple.
  for (size_t pos = json.find("  \""); pos != std::string::npos; pos = json.find("  \"", pos + 1)) {
    size_t end = json.find('"', pos + 3);
    names.push_back(json.substr(pos + 3, end - pos - 3));
  }
  return names;
}

// Reading into a storage_entry accepts whatever kind is stored, so this tests presence without a
// conversion that could throw.
bool has_entry(portable_storage& ps, const std::string& name, portable_storage::hsection sec = nullptr) {
  storage_entry e;
  return ps.get_value(name, e, sec);
}

}  // namespace

TEST(document, open_section_rules) {
  portable_storage ps;
  portable_storage::hsection first = ps.open_section("s", nullptr, true);
  ASSERT_NE(first, nullptr);
  // Opening an existing section gives back the same handle whether or not creation is allowed, and
  // adds no second entry.
  EXPECT_EQ(ps.open_section("s", nullptr, true), first);
  EXPECT_EQ(ps.open_section("s", nullptr, false), first);
  EXPECT_EQ(root_names(ps), std::vector<std::string>{"s"});

  // Without the create flag a missing name gives null and must not leave an empty section behind.
  EXPECT_EQ(ps.open_section("missing", nullptr, false), nullptr);
  EXPECT_FALSE(has_entry(ps, "missing"));

  // A name that holds a value is not a section. Without the create flag the open fails and the
  // text survives; with it the value is dropped and an empty section takes its place.
  ps.set_value("str", std::string("text"), nullptr);
  EXPECT_EQ(ps.open_section("str", nullptr, false), nullptr);
  std::string text;
  EXPECT_TRUE(ps.get_value("str", text, nullptr));
  EXPECT_EQ(text, "text");
  portable_storage::hsection replaced = ps.open_section("str", nullptr, true);
  ASSERT_NE(replaced, nullptr);
  storage_entry e;
  ASSERT_TRUE(ps.get_value("str", e, nullptr));
  EXPECT_EQ(e.index(), keel::serialization::storage_entry_section_index);
  EXPECT_TRUE(replaced->m_entries.empty());
}

// Handles are compared and reused as addresses, so growth must not move existing sections. The
// loop adds 2000 entries to the root, beside the kept section, and 2000 inside it.
TEST(document, handles_stay_valid_while_the_document_grows) {
  portable_storage ps;
  portable_storage::hsection kept = ps.open_section("kept", nullptr, true);
  ps.set_value("v", uint64_t(7), kept);
  for (int i = 0; i < 2000; ++i) {
    ps.set_value("n" + std::to_string(i), uint64_t(i), nullptr);
    ps.open_section("s" + std::to_string(i), kept, true);
  }
  uint64_t v = 0;
  EXPECT_TRUE(ps.get_value("v", v, kept));
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(ps.open_section("kept", nullptr, false), kept);
}

TEST(document, inserting_keeps_an_existing_entry) {
  portable_storage ps;
  portable_storage::hsection sec = ps.open_section("s", nullptr, true);
  storage_entry* entry = ps.insert_new_entry_get_storage_entry("n", sec, uint64_t(1));
  ASSERT_NE(entry, nullptr);
  // The second insert offers a string but gets the existing entry back with its number 1 intact.
  // This is the opposite of set_value, which overwrites.
  EXPECT_EQ(ps.insert_new_entry_get_storage_entry("n", sec, std::string("other")), entry);
  EXPECT_EQ(std::get<uint64_t>(*entry), 1u);

  log_capture log;
  // Here a null section does not mean the root: the call returns null and logs nothing.
  EXPECT_EQ(ps.insert_new_entry_get_storage_entry("n", nullptr, uint64_t(1)), nullptr);
  EXPECT_TRUE(log.lines().empty());
}

TEST(document, insert_new_section_over_a_value_fails_with_a_line) {
  portable_storage ps;
  portable_storage::hsection sec = ps.open_section("s", nullptr, true);
  ps.set_value("n", uint64_t(1), sec);
  log_capture log;
  // A value is not silently turned into a section by this call, unlike open_section with the
  // create flag. It returns null, logs one error and leaves the number readable.
  EXPECT_EQ(ps.insert_new_section("n", sec), nullptr);
  std::vector<std::string> errors = log.error_lines();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("contrib/keel/include/storages/portable_storage.h"), std::string::npos);
  EXPECT_NE(errors[0].find("Exception at [portable_storage::insert_new_section], what="), std::string::npos);
  uint64_t n = 0;
  EXPECT_TRUE(ps.get_value("n", n, sec));
  // Repeating the call on a name that is already a section returns that section, so the order in
  // which the two arguments are evaluated does not matter.
  EXPECT_EQ(ps.insert_new_section("n2", sec), ps.insert_new_section("n2", sec));
}

TEST(document, names_are_ordered_byte_by_byte) {
  portable_storage ps;
  // The bytes must compare as unsigned: 0xe9 is 233 and comes last, while as a signed char it
  // would be -23 and come before 0x42. The empty name sorts first, and a prefix such as 0x61 goes
  // before 0x61 0x62.
  for (const char* name : {"\x62", "\x42", "\x61", "\x61\x62", "\xe9", ""}) ps.set_value(name, uint64_t(0), nullptr);
  EXPECT_EQ(root_names(ps), (std::vector<std::string>{"", "\x42", "\x61", "\x61\x62", "\x62", "\xe9"}));
}

TEST(document, set_value_replaces_whatever_kind_was_there) {
  portable_storage ps;
  ps.set_value("height", uint64_t(1), nullptr);
  ps.set_value("height", std::string("one"), nullptr);
  storage_entry e;
  ASSERT_TRUE(ps.get_value("height", e, nullptr));
  EXPECT_EQ(std::get<std::string>(e), "one");
  EXPECT_EQ(root_names(ps).size(), 1u);

  portable_storage::hsection sec = ps.open_section("sec", nullptr, true);
  ps.set_value("inner", uint64_t(1), sec);
  // Overwriting the section discards its content along with it, so the handle sec must not be used
  // after this call.
  EXPECT_TRUE(ps.set_value("sec", uint64_t(2), nullptr));
  EXPECT_EQ(ps.open_section("sec", nullptr, false), nullptr);

  ps.set_value("twice", uint64_t(1), nullptr);
  ps.set_value("twice", uint64_t(2), nullptr);
  uint64_t twice = 0;
  EXPECT_TRUE(ps.get_value("twice", twice, nullptr));
  EXPECT_EQ(twice, 2u);

  // The explicit length 3 keeps the zero byte; built from the literal alone the string would end
  // after "a". The empty name is an ordinary key.
  ps.set_value("", std::string("a\0b", 3), nullptr);
  std::string zeroes;
  EXPECT_TRUE(ps.get_value("", zeroes, nullptr));
  EXPECT_EQ(zeroes, std::string("a\0b", 3));
}

TEST(document, whole_entries_are_deep_copies) {
  portable_storage source;
  portable_storage::hsection sec = source.open_section("obj", nullptr, true);
  source.set_value("k", uint64_t(1), sec);
  storage_entry obj;
  ASSERT_TRUE(source.get_value("obj", obj, nullptr));

  portable_storage target;
  target.set_value("id", obj, nullptr);
  // The source changes from 1 to 2 after the entry was stored in the target, so reading 1 there
  // shows that the nested section is not shared.
  source.set_value("k", uint64_t(2), sec);
  portable_storage::hsection copied = target.open_section("id", nullptr, false);
  ASSERT_NE(copied, nullptr);
  uint64_t k = 0;
  EXPECT_TRUE(target.get_value("k", k, copied));
  EXPECT_EQ(k, 1u);

  // A failed lookup must leave the caller's entry as it was.
  storage_entry untouched(std::string("before"));
  EXPECT_FALSE(target.get_value("absent", untouched, nullptr));
  EXPECT_EQ(std::get<std::string>(untouched), "before");
}

TEST(arrays, walking_sections) {
  portable_storage ps;
  portable_storage::hsection child = nullptr;
  // Starting an array also creates its first element and returns it through child; each later
  // append points child at the new element.
  portable_storage::array_handle harray = ps.insert_first_section("list", child, nullptr);
  ASSERT_NE(harray, nullptr);
  ps.set_value("i", uint64_t(0), child);
  for (uint64_t i = 1; i < 3; ++i) {
    ASSERT_TRUE(ps.insert_next_section(harray, child));
    ps.set_value("i", i, child);
  }
  for (int pass = 0; pass < 2; ++pass) {  // a new first read starts again
    portable_storage::hsection element = nullptr;
    portable_storage::array_handle walk = ps.get_first_section("list", element, nullptr);
    // The walk gets the same handle the insert returned, so the cursor belongs to the array and
    // two walks over one array would disturb each other.
    ASSERT_EQ(walk, harray);
    // The 99 makes a read that stores nothing visible. The loop tests at its end because the first
    // section is already in hand, and expected runs through 0, 1 and 2 to finish at 3.
    uint64_t expected = 0, i = 99;
    do {
      EXPECT_TRUE(ps.get_value("i", i, element));
      EXPECT_EQ(i, expected++);
    } while (ps.get_next_section(walk, element));
    EXPECT_EQ(expected, 3u);
  }
  portable_storage::hsection untouched = nullptr;
  // The last walk used up the array, so another step fails again and leaves the output null. A
  // null array handle is refused as well.
  EXPECT_FALSE(ps.get_next_section(harray, untouched));
  EXPECT_EQ(untouched, nullptr);
  EXPECT_FALSE(ps.get_next_section(nullptr, untouched));
}

TEST(arrays, starting_an_array_replaces_what_was_there) {
  portable_storage ps;
  portable_storage::hsection child = nullptr;
  ps.set_value("n", uint64_t(42), nullptr);
  ASSERT_NE(ps.insert_first_section("n", child, nullptr), nullptr);
  ps.set_value("written", uint64_t(1), child);
  // Starting again under the same name throws away the array with its written element; the new one
  // has a single empty section, so the walk below ends at once.
  ASSERT_NE(ps.insert_first_section("n", child, nullptr), nullptr);
  EXPECT_TRUE(child->m_entries.empty());
  portable_storage::hsection element = nullptr;
  portable_storage::array_handle walk = ps.get_first_section("n", element, nullptr);
  ASSERT_NE(walk, nullptr);
  EXPECT_FALSE(ps.get_next_section(walk, element));

  auto hstrings = ps.insert_first_value("v", std::string("a"), nullptr);
  ASSERT_NE(hstrings, nullptr);
  // The name holds an array, but of strings, so a section walk cannot start on it.
  EXPECT_EQ(ps.get_first_section("v", element, nullptr), nullptr);
  auto hints = ps.insert_first_value("v", int64_t(-1), nullptr);
  ASSERT_NE(hints, nullptr);
  std::string s;
  int64_t first = 0;
  EXPECT_NE(ps.get_first_value("v", first, nullptr), nullptr);
  EXPECT_EQ(first, -1);
}

TEST(arrays, appending_refuses_another_element_type) {
  portable_storage ps;
  auto hdoubles = ps.insert_first_value("d", 1.5, nullptr);
  log_capture log;
  EXPECT_FALSE(ps.insert_next_value(hdoubles, int64_t(1)));
  EXPECT_TRUE(log.contains("unexpected type in insert_next_value: "));
  auto hints = ps.insert_first_value("i", int64_t(1), nullptr);
  // Signedness alone makes the types differ: 1 would fit either way, yet no conversion is tried on
  // append.
  EXPECT_FALSE(ps.insert_next_value(hints, uint64_t(1)));
  portable_storage::hsection child = nullptr;
  EXPECT_FALSE(ps.insert_next_section(hints, child));
  EXPECT_TRUE(log.contains("unexpected type(not 'section') in insert_next_section, type: "));
  EXPECT_EQ(log.error_lines().size(), 3u);
  // The three refusals above logged one error apiece. Null handles are refused silently, so the
  // count stays at 3.
  EXPECT_FALSE(ps.insert_next_value(nullptr, int64_t(1)));
  EXPECT_FALSE(ps.insert_next_section(nullptr, child));
  EXPECT_EQ(log.error_lines().size(), 3u);
  double d = 0;
  EXPECT_NE(ps.get_first_value("d", d, nullptr), nullptr);
  // The array still has its one element, so the refused append stored nothing.
  EXPECT_FALSE(ps.get_next_value(hdoubles, d));
}

TEST(arrays, value_walks_convert_each_element) {
  portable_storage ps;
  auto harray = ps.insert_first_value("v", int64_t(5), nullptr);
  ps.insert_next_value(harray, int64_t(-1));
  uint64_t value = 0;
  // Straight after the first insert the cursor stands at the end.
  EXPECT_FALSE(ps.get_next_value(harray, value));
  ASSERT_EQ(ps.get_first_value("v", value, nullptr), harray);
  EXPECT_EQ(value, 5u);
  // The second element is -1, which no unsigned target can hold. The step throws rather than
  // returning false, and value keeps the 5 from before.
  EXPECT_THROW(ps.get_next_value(harray, value), std::runtime_error);
  EXPECT_EQ(value, 5u);

  // Index 12 selects the array kind of an entry, and the inner index 2 its element kind. The empty
  // array is read out into e, filled there and stored again, since e is a separate entry.
  ps.set_value("narrow", storage_entry(std::in_place_index<12>,
                                       keel::serialization::array_entry(std::in_place_index<2>)),
               nullptr);
  storage_entry e;
  ps.get_value("narrow", e, nullptr);
  auto& narrow = std::get<2>(std::get<12>(e).get().as_variant());
  narrow.m_values = {1, 4294967295u};
  ps.set_value("narrow", e, nullptr);
  auto hnarrow = ps.get_first_value("narrow", value, nullptr);
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(ps.get_next_value(hnarrow, value));
  EXPECT_EQ(value, 4294967295u);

  auto hstrings = ps.insert_first_value("s", uint64_t(1), nullptr);
  ASSERT_NE(hstrings, nullptr);
  std::string text = "kept";
  // Reading a first element of the wrong kind throws, whereas an absent name or a scalar, below,
  // just gives null.
  EXPECT_THROW(ps.get_first_value("s", text, nullptr), std::runtime_error);
  EXPECT_EQ(text, "kept");

  EXPECT_EQ(ps.get_first_value("absent", value, nullptr), nullptr);
  ps.set_value("scalar", uint64_t(1), nullptr);
  EXPECT_EQ(ps.get_first_value("scalar", value, nullptr), nullptr);
}

TEST(arrays, section_handles_inside_arrays_survive_appends) {
  portable_storage ps;
  portable_storage::hsection first = nullptr, child = nullptr;
  auto harray = ps.insert_first_section("a", first, nullptr);
  ps.set_value("k", std::string("first"), first);
  // Each append overwrites child, while first keeps pointing at element 0. Element storage that
  // moved on growth would leave it dangling.
  for (int i = 0; i < 1000; ++i) ps.insert_next_section(harray, child);
  std::string k;
  EXPECT_TRUE(ps.get_value("k", k, first));
  EXPECT_EQ(k, "first");
}
