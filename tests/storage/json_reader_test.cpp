/*
 * Pins down how portable_storage reads JSON text: the C++ type each value gets, how string escapes
 * decode, which texts are refused and with what log message, and how deeply objects may nest. The
 * table tests give each row a fresh portable_storage, so nothing stored by one row can satisfy the
 * next. Stored results are read back through get_value and open_section, while messages are
 * checked through a log_capture that has to exist before the load starts. A refused load returns
 * false but is not rolled back, so a test may still look into the storage afterwards.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "log_capture.h"
#include "storages/portable_storage.h"
#include "test_records.h"

using keel::serialization::array_entry;
using keel::serialization::portable_storage;
using keel::serialization::section;
using keel::serialization::storage_entry;
using storage_tests::entries_equal;
using storage_tests::log_capture;

namespace {

// The index, not t_value, decides the element type of the array that is built. The two have to
// agree, because push_back would otherwise convert the values: array_of<9, double> fills the
// double alternative and array_of<5, int64_t> the signed one.
template <size_t index, class t_value>
storage_entry array_of(std::initializer_list<t_value> values) {
  array_entry array(std::in_place_index<index>);
  for (const t_value& v : values) std::get<index>(array.as_variant()).m_values.push_back(v);
  return storage_entry(std::in_place_index<keel::serialization::storage_entry_array_index>, array);
}

// This is the text of boost::bad_lexical_cast::what(), so the rows that use it hold the reader to
// that exact wording for numbers that do not fit.
const std::string bad_cast = "bad lexical cast: source type value could not be interpreted as target";
const std::string cut_off = "Wrong JSON: the text ends before the closing brace of an object";

}  // namespace

TEST(json_reader, values_are_typed_by_their_text) {
  struct typing_case {
    const char* json;
    storage_entry expected;  // under the key "v"
  };
  section one_entry;
  one_entry.m_entries.emplace("a", storage_entry(uint64_t(1)));
  // Under a key, a whole number is unsigned unless it starts with a minus, which is why
  // 9223372036854775808, one past the int64_t maximum, still loads. Inside an array whole numbers
  // are int64_t, even in [5]. A fraction makes a double, and leading zeros stay decimal, so 007 is
  // 7. The last row shows that a comma before the closing brace of an object is accepted.
  const typing_case cases[] = {
      {R"({"v": 5})", storage_entry(uint64_t(5))},
      {R"({"v": 007})", storage_entry(uint64_t(7))},
      {R"({"v": 18446744073709551615})", storage_entry(uint64_t(18446744073709551615ull))},
      {R"({"v": 9223372036854775808})", storage_entry(uint64_t(9223372036854775808ull))},
      {R"({"v": -5})", storage_entry(int64_t(-5))},
      {R"({"v": -9223372036854775808})", storage_entry(std::numeric_limits<int64_t>::min())},
      {R"({"v": 5.0})", storage_entry(5.0)},
      {R"({"v": -0.25})", storage_entry(-0.25)},
      {R"({"v": 1.5e3})", storage_entry(1500.0)},
      {R"({"v": 1.5E-1})", storage_entry(0.15)},
      {R"({"v": true})", storage_entry(true)},
      {R"({"v": TRUE})", storage_entry(true)},
      {R"({"v": False})", storage_entry(false)},
      {R"({"v": "text"})", storage_entry(std::string("text"))},
      {R"({"v": [5]})", array_of<5, int64_t>({5})},
      {R"({"v": [1, -2, 3]})", array_of<5, int64_t>({1, -2, 3})},
      {R"({"v": [2.5, -1.0]})", array_of<9, double>({2.5, -1.0})},
      {R"({"v": ["a", "b"]})", array_of<11, std::string>({"a", "b"})},
      {R"({"v": [true, FALSE]})", array_of<10, bool>({true, false})},
      {R"({"v": [{"a": 1}, {}]})", array_of<12, section>({one_entry, section()})},
      {R"({"v": {"a": 1}})", storage_entry(std::in_place_index<11>, one_entry)},
      {" \t\r\n{ \"v\" : 5 , } trailing text is ignored", storage_entry(uint64_t(5))},
  };
  for (const typing_case& c : cases) {
    portable_storage ps;
    ASSERT_TRUE(ps.load_from_json(c.json)) << c.json;
    // Fetching the entry itself, not a plain number, lets the comparison see which alternative was
    // stored, so int64_t 5 does not pass for uint64_t 5.
    storage_entry got;
    ASSERT_TRUE(ps.get_value("v", got, nullptr)) << c.json;
    EXPECT_TRUE(entries_equal(got, c.expected)) << c.json;
  }
}

TEST(json_reader, strings_and_escapes) {
  struct string_case {
    const char* json;
    std::string expected;
    bool unknown_escape;
  };
  const string_case cases[] = {
      {R"({"v": "a\"b\\c\/d\'e"})", "a\"b\\c/d'e", false},
      {R"({"v": "\b\f\n\r\t\v"})", "\b\f\n\r\t\v", false},
      {R"({"v": "\u0001\u001F\u0000"})", std::string("\x01\x1f\0", 3), false},  // the writer's escapes
      {R"({"v": "\u0041\u007f"})", "A\x7f", false},
      {R"({"v": "caf\u00e9 \u00E9"})", "caf\xc3\xa9 \xc3\xa9", false},
      {R"({"v": "\u07ff\u0800\u20ac\uffff"})", "\xdf\xbf\xe0\xa0\x80\xe2\x82\xac\xef\xbf\xbf", false},
      {R"({"v": "\ud83d\ude00"})", "\xf0\x9f\x98\x80", false},            // a surrogate pair
      {R"({"v": "\uDBFF\uDFFF"})", "\xf4\x8f\xbf\xbf", false},            // the last code point
      {R"({"v": "\ud800x"})", "\xef\xbf\xbdx", false},                     // lone high surrogates
      {R"({"v": "\ud800"})", "\xef\xbf\xbd", false},
      {R"({"v": "\ud800\u0041"})", "\xef\xbf\xbd" "A", false},
      {R"({"v": "\ud800\ud800\udc00"})", "\xef\xbf\xbd\xf0\x90\x80\x80", false},
      {R"({"v": "\udc00\ud800"})", "\xef\xbf\xbd\xef\xbf\xbd", false},   // lone low, then lone high
      {R"({"v": "\u12"})", "u12", true},                                   // not four hex digits
      {R"({"v": "\u12g4"})", "u12g4", true},
      {R"({"v": "\x"})", "x", true},
      {"{\"v\": \"raw\nline\xff\"}", "raw\nline\xff", false},
  };
  for (const string_case& c : cases) {
    portable_storage ps;
    log_capture log;
    ASSERT_TRUE(ps.load_from_json(c.json)) << c.json;
    std::string got;
    ASSERT_TRUE(ps.get_value("v", got, nullptr)) << c.json;
    EXPECT_EQ(got, c.expected) << c.json;
    // The comparison works both ways: a row with a bad escape must write the line, and a row
    // without one must not.
    EXPECT_EQ(log.contains("Unknown escape sequence :\"\\"), c.unknown_escape) << c.json;
  }
}

// Outside text may hold any number of unknown escapes: each is read as before, and the whole
// text writes one line for them.
TEST(json_reader, unknown_escapes_write_one_line_per_text) {
  std::string many;
  for (int i = 0; i < 500000; ++i) many += "\\q";
  // Unknown escapes are spread over a long value, a key, a later value and array elements, so a
  // count kept per string would write more than one line. The key "k\x" is stored as "kx".
  const std::string json = "{\"id\": \"" + many + "\", \"k\\x\": \"\\y\", \"list\": [\"\\z\", \"\\u\"]}";
  // The second round would find no line at all if the limit were kept for the whole process and
  // not for each text.
  for (int round = 0; round < 2; ++round) {
    portable_storage ps;
    log_capture log;
    ASSERT_TRUE(ps.load_from_json(json));
    std::string id;
    ASSERT_TRUE(ps.get_value("id", id, nullptr));
    EXPECT_EQ(id, std::string(500000, 'q'));
    std::string y;
    EXPECT_TRUE(ps.get_value("kx", y, nullptr));
    EXPECT_EQ(y, "y");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << "round " << round;
    // The one line quotes the first unknown escape of the text, here \q.
    EXPECT_NE(lines[0].find("Unknown escape sequence :\"\\q\""), std::string::npos) << lines[0];
  }
}

TEST(json_reader, texts_that_store_nothing) {
  // An empty or blank text counts as success, as do null and an empty array, which leave no entry
  // behind. In the last text reading stops after the first object, so its "v" is not seen.
  for (const char* json : {"", "   \r\n", "{}", R"({"v": null})", R"({"v": NULL})", R"({"v": []})", "{} {\"v\": 1}"}) {
    portable_storage ps;
    EXPECT_TRUE(ps.load_from_json(json)) << json;
    storage_entry e;
    EXPECT_FALSE(ps.get_value("v", e, nullptr)) << json;
  }
  // null leaves an earlier entry of the key as it was; the document is not cleared.
  portable_storage ps;
  ps.set_value("kept", uint64_t(1), nullptr);
  ASSERT_TRUE(ps.load_from_json(R"({"v": 2, "v": null, "w": []})"));
  uint64_t v = 0;
  EXPECT_TRUE(ps.get_value("v", v, nullptr));
  EXPECT_EQ(v, 2u);
  EXPECT_TRUE(ps.get_value("kept", v, nullptr));
}

TEST(json_reader, repeated_keys) {
  portable_storage ps;
  // A repeated key with an object value merges into the section already there, so both "a" and "b"
  // are found. A repeated scalar is replaced, even by another type: 1 gives way to "x".
  ASSERT_TRUE(ps.load_from_json(R"({"o": {"a": 1}, "o": {"b": 2}, "s": 1, "s": "x"})"));
  portable_storage::hsection o = ps.open_section("o", nullptr, false);
  ASSERT_NE(o, nullptr);
  uint64_t n = 0;
  EXPECT_TRUE(ps.get_value("a", n, o));
  EXPECT_TRUE(ps.get_value("b", n, o));
  std::string s;
  EXPECT_TRUE(ps.get_value("s", s, nullptr));
  EXPECT_EQ(s, "x");
}

// One row per failure message; the message is what "Failed to parse json, what: " carries.
TEST(json_reader, malformed_texts_are_refused_with_their_message) {
  struct malformed_case {
    const char* json;
    std::string message;
  };
  // Character errors quote the text from the offending byte onward. In 1e5 the number ends at 1
  // because an exponent is accepted only after a decimal point, so the quote starts at e. The
  // first element fixes an array's type, which refuses [1, 2.5] and [2.5, 1] alike. A text that
  // stops inside a number, word or string gets that token's message, and one that stops between
  // tokens gets cut_off.
  const malformed_case cases[] = {
      {"x{}", "Wrong JSON character at: x{}"},
      {R"({a: 1})", "Wrong JSON character at: a: 1}"},
      {R"({'a': 1})", "Wrong JSON character at: 'a': 1}"},
      {R"({"a" 1})", "Wrong JSON character at: 1}"},
      {R"({"a": 1 /* note */})", "Wrong JSON character at: /* note */}"},
      {R"({"a": 1 "b": 2})", "Wrong JSON character at: \"b\": 2}"},
      {R"({"a": +1})", "Wrong JSON character at: +1}"},
      {R"({"a": .5})", "Wrong JSON character at: .5}"},
      {R"({"a": 1e5})", "Wrong JSON character at: e5}"},
      {R"({"a": true1})", "Wrong JSON character at: 1}"},
      {R"({"a": [1, ]})", "Wrong JSON character at: ]}"},
      {R"({"a": ["s", 1]})", "Wrong JSON character at: 1]}"},
      {R"({"a": [1, [2]]})", "Wrong JSON character at: [2]]}"},
      {R"({"a": [[1]]})", "array of array not suppoerted yet :( sorry"},
      {R"({"a": [1, 2.5]})", "Failed to insert next value"},
      {R"({"a": [2.5, 1]})", "Failed to insert next value"},
      {R"({"a": nothing})", "Unknown value keyword nothing"},
      {R"({"a": [null]})", "Unknown value keyword null"},
      {R"({"a": [true, nope]})", "Unknown value keyword nope"},
      {R"({"a": -})", bad_cast},
      {R"({"a": 1.2.3})", bad_cast},
      {R"({"a": 18446744073709551616})", bad_cast},
      {R"({"a": -9223372036854775809})", bad_cast},
      {R"({"a": [9223372036854775808]})", bad_cast},
      {R"({"a": 12)", "wrong number in json entry: 12"},
      {R"({"a": "abc)", "Failed to match string in json entry: \"abc"},
      {R"({"a": tru)", "failed to match word number in json entry: tru"},
      {R"({"a)", "Failed to match string in json entry: \"a"},
      // A text cut off before its closing brace is refused, wherever it stops.
      {"{", cut_off},
      {R"({"a")", cut_off},
      {R"({"a": "b")", cut_off},
      {R"({"a": "b",)", cut_off},
      {R"({"a": ["x")", cut_off},
      {R"({"a": [1,)", cut_off},
      {R"({"a": {"b": 1})", cut_off},
      {R"({"a": {"b": 1 )", cut_off},
      {R"({"a": [{"b": 1}, {)", cut_off},
  };
  for (const malformed_case& c : cases) {
    portable_storage ps;
    log_capture log;
    EXPECT_FALSE(ps.load_from_json(c.json)) << c.json;
    // The closing newline pins the end of the message, so a longer message that merely starts the
    // same way does not match.
    EXPECT_TRUE(log.contains("Failed to parse json, what: " + c.message + "\n")) << c.json;
  }
}

TEST(json_reader, entries_before_the_failure_stay) {
  portable_storage ps;
  // The x fails only after "a" and "s" were stored. A caller that gets false must therefore expect
  // a partly filled storage.
  EXPECT_FALSE(ps.load_from_json(R"({"a": 1, "s": {"b": 2}, "c": x1})"));
  uint64_t n = 0;
  EXPECT_TRUE(ps.get_value("a", n, nullptr));
  portable_storage::hsection s = ps.open_section("s", nullptr, false);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(ps.get_value("b", n, s));
}

TEST(json_reader, nesting_limit_on_both_sides) {
  // The loops start at 1 because the innermost object is itself a level: three levels give {"a":
  // {"a": {"v": 1}}}.
  auto nested_objects = [](size_t levels) {
    std::string json;
    for (size_t i = 1; i < levels; ++i) json += "{\"a\": ";
    json += "{\"v\": 1}";
    for (size_t i = 1; i < levels; ++i) json += "}";
    return json;
  };
  // Arrays add no level of their own, so 100 objects with 99 arrays between them still load.
  auto nested_arrays = [](size_t levels) {  // objects inside arrays of objects
    std::string json;
    for (size_t i = 1; i < levels; ++i) json += "{\"a\": [";
    json += "{\"v\": 1}";
    for (size_t i = 1; i < levels; ++i) json += "]}";
    return json;
  };
  const std::string limit = "Wrong JSON data: recursion limitation (100) exceeded";
  struct depth_case {
    std::string json;
    bool ok;
  };
  const depth_case cases[] = {
      {nested_objects(100), true},
      {nested_objects(101), false},
      {nested_arrays(100), true},
      {nested_arrays(101), false},
      {nested_objects(100000), false},  // refused at the limit, long before the stack is at risk
  };
  for (const depth_case& c : cases) {
    portable_storage ps;
    log_capture log;
    // Only the size is printed on failure, as the largest text is about 700000 bytes.
    EXPECT_EQ(ps.load_from_json(c.json), c.ok) << c.json.size();
    EXPECT_EQ(log.contains(limit), !c.ok) << c.json.size();
  }
}

TEST(json_reader, error_lines_quote_at_most_200_bytes_of_the_text) {
  const std::string tail(1000, 'x');
  struct quote_case {
    std::string json;
    std::string message;
  };
  // Every row has a quotable part well over 200 bytes. The two rows of w differ in the closing
  // brace: with it the word is complete and unknown, without it the text ends inside the word.
  const quote_case cases[] = {
      {"{\"a\": 1, " + tail, "Wrong JSON character at: "},
      {"{\"a\": " + std::string(1000, 'w') + "}", "Unknown value keyword "},
      {"{\"a\": \"" + tail, "Failed to match string in json entry: "},
      {"{\"a\": " + std::string(1000, '1'), "wrong number in json entry: "},
      {"{\"a\": " + std::string(1000, 'w'), "failed to match word number in json entry: "},
  };
  for (const quote_case& c : cases) {
    portable_storage ps;
    log_capture log;
    EXPECT_FALSE(ps.load_from_json(c.json));
    std::vector<std::string> errors = log.error_lines();
    ASSERT_EQ(errors.size(), 1u) << c.message;
    size_t at = errors[0].find(c.message);
    ASSERT_NE(at, std::string::npos) << c.message;
    EXPECT_EQ(errors[0].size() - (at + c.message.size()), 200u + 1) << c.message;  // the quote and "\n"
    // The bound covers every captured line, not just the error, so the long text cannot leak out
    // through another message.
    for (const std::string& line : log.lines()) EXPECT_LT(line.size(), 400u) << c.message;
  }
}
