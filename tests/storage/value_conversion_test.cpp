/*
 * Checks how portable_storage converts a stored value to the type the caller asks for. The main
 * test runs a table of stored kinds against string, 64-bit and 32-bit unsigned targets; each row
 * is stored under one name, read back and judged by the value received or by the exception. A
 * refused conversion must throw, log one error line with the same text and leave the target alone.
 * The smaller tests cover the full message, other target types and a name that is absent.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "log_capture.h"
#include "storages/portable_storage.h"

using keel::serialization::array_entry;
using keel::serialization::portable_storage;
using keel::serialization::section;
using keel::serialization::storage_entry;
using keel::serialization::type_name;
using storage_tests::log_capture;

namespace {

// Selects which variable the loop reads into, and with it the conversion under test, as get_value
// works from the type of its argument.
enum class target { text, u64, u32 };

// One row of the table. Rows that succeed leave message empty, and string rows have no expected
// value here because the loop compares them with one fixed text.
struct conversion_case {
  const char* what;
  storage_entry stored;
  target into;
  bool ok;
  uint64_t number;      // the value received, for integer targets
  std::string message;  // the failure's text; checked as a prefix
};

// Only the start of the message; the source and target type names follow it. Rows may append the
// source name to make the check stricter.
const std::string wrong = "WRONG DATA CONVERSION: from type=";
const std::string negative = "unexpected int value with signed storage value less than 0, and unsigned receiver value";
// Taken from type_name, so the expected text follows the library's own spelling of the type.
const std::string u32_name = type_name<uint32_t>();

// Expected text for an unsigned value above the 32-bit limit. For 4294967296 it reads "uint value
// overhead: try to set value 4294967296 to type", then the type name and the limit 4294967295.
std::string uint_overhead(uint64_t value) {
  return "uint value overhead: try to set value " + std::to_string(value) + " to type " + u32_name +
         " with max possible value = 4294967295";
}
// The signed counterpart, which differs in its first word. It applies to positive values that are
// too large; negative ones get their own message.
std::string int_overhead(int64_t value) {
  return "int value overhead: try to set value " + std::to_string(value) + " to type " + u32_name +
         " with max possible value = 4294967295";
}

// The kind is picked by its position in the entry, 11 for a section and 12 for an array, so
// reordering the alternatives would change what these build.
storage_entry section_entry() { return storage_entry(std::in_place_index<11>); }
storage_entry array_entry_value() { return storage_entry(std::in_place_index<12>, array_entry(std::in_place_index<1>)); }

}  // namespace

// Every stored kind into each of the three targets the system reads.
TEST(value_conversion, matrix_of_stored_kinds_and_targets) {
  // The largest value a 32-bit target accepts. Rows use it and its neighbour 4294967296 to hold
  // the limit from both sides.
  const uint64_t u32_max = 4294967295u;
  // The casts matter: the static type of the argument decides which kind is stored, so uint8_t(1)
  // and int64_t(1) are different rows. A value of -1 read as u32 must report the sign, not the
  // range. Double, bool and digit strings are refused even where the value would fit, as 1.0 and
  // "5" would.
  const conversion_case cases[] = {
      {"u64 into string", storage_entry(uint64_t(1)), target::text, false, 0, wrong},
      {"u64 into u64", storage_entry(uint64_t(18446744073709551615ull)), target::u64, true, 18446744073709551615ull, ""},
      {"u64 max32 into u32", storage_entry(uint64_t(u32_max)), target::u32, true, u32_max, ""},
      {"u64 above into u32", storage_entry(uint64_t(4294967296ull)), target::u32, false, 0, uint_overhead(4294967296ull)},
      {"u32 into string", storage_entry(uint32_t(1)), target::text, false, 0, wrong},
      {"u32 into u64", storage_entry(uint32_t(u32_max)), target::u64, true, u32_max, ""},
      {"u32 into u32", storage_entry(uint32_t(u32_max)), target::u32, true, u32_max, ""},
      {"u16 into string", storage_entry(uint16_t(1)), target::text, false, 0, wrong},
      {"u16 into u64", storage_entry(uint16_t(65535)), target::u64, true, 65535, ""},
      {"u16 into u32", storage_entry(uint16_t(65535)), target::u32, true, 65535, ""},
      {"u8 into string", storage_entry(uint8_t(1)), target::text, false, 0, wrong},
      {"u8 into u64", storage_entry(uint8_t(255)), target::u64, true, 255, ""},
      {"u8 into u32", storage_entry(uint8_t(255)), target::u32, true, 255, ""},
      {"i64 into string", storage_entry(int64_t(1)), target::text, false, 0, wrong},
      {"i64 max into u64", storage_entry(std::numeric_limits<int64_t>::max()), target::u64, true,
       uint64_t(std::numeric_limits<int64_t>::max()), ""},
      {"i64 -1 into u64", storage_entry(int64_t(-1)), target::u64, false, 0, negative},
      {"i64 into u32", storage_entry(int64_t(u32_max)), target::u32, true, u32_max, ""},
      {"i64 above into u32", storage_entry(int64_t(4294967296ll)), target::u32, false, 0, int_overhead(4294967296ll)},
      {"i64 -1 into u32: negative first", storage_entry(int64_t(-1)), target::u32, false, 0, negative},
      {"i32 into string", storage_entry(int32_t(1)), target::text, false, 0, wrong},
      {"i32 into u64", storage_entry(int32_t(7)), target::u64, true, 7, ""},
      {"i32 -1 into u64", storage_entry(int32_t(-1)), target::u64, false, 0, negative},
      {"i32 max into u32", storage_entry(int32_t(2147483647)), target::u32, true, 2147483647, ""},
      {"i32 -1 into u32", storage_entry(int32_t(-1)), target::u32, false, 0, negative},
      {"i16 into string", storage_entry(int16_t(1)), target::text, false, 0, wrong},
      {"i16 into u64", storage_entry(int16_t(32767)), target::u64, true, 32767, ""},
      {"i16 -1 into u32", storage_entry(int16_t(-1)), target::u32, false, 0, negative},
      {"i8 into string", storage_entry(int8_t(1)), target::text, false, 0, wrong},
      {"i8 0 into u64", storage_entry(int8_t(0)), target::u64, true, 0, ""},
      {"i8 -1 into u64", storage_entry(int8_t(-1)), target::u64, false, 0, negative},
      {"i8 into u32", storage_entry(int8_t(127)), target::u32, true, 127, ""},
      {"double into string", storage_entry(1.0), target::text, false, 0, wrong},
      {"double into u64", storage_entry(1.0), target::u64, false, 0, wrong},
      {"double into u32", storage_entry(1.0), target::u32, false, 0, wrong},
      {"bool into string", storage_entry(true), target::text, false, 0, wrong},
      {"bool into u64", storage_entry(true), target::u64, false, 0, wrong},
      {"bool into u32", storage_entry(true), target::u32, false, 0, wrong},
      {"string into string", storage_entry(std::string("a\0b", 3)), target::text, true, 0, ""},
      {"digit string into u64", storage_entry(std::string("5")), target::u64, false, 0, wrong},
      {"string into u32", storage_entry(std::string("5")), target::u32, false, 0, wrong},
      {"section into string", section_entry(), target::text, false, 0, wrong + type_name<section>()},
      {"section into u64", section_entry(), target::u64, false, 0, wrong + type_name<section>()},
      {"section into u32", section_entry(), target::u32, false, 0, wrong},
      {"array into string", array_entry_value(), target::text, false, 0, wrong + type_name<array_entry>()},
      {"array into u64", array_entry_value(), target::u64, false, 0, wrong + type_name<array_entry>()},
      {"array into u32", array_entry_value(), target::u32, false, 0, wrong},
  };
  for (const conversion_case& c : cases) {
    portable_storage ps;
    ps.set_value("v", c.stored, nullptr);
    // Capture starts after the value is stored, so the lines counted below come from the read.
    log_capture log;
    // The starting values match no expected result in the table. A success that wrote nothing and
    // a failure that wrote something both show up.
    std::string text = "previous";
    uint64_t u64 = 12345;
    uint32_t u32 = 12345;
    std::string thrown;
    try {
      switch (c.into) {
        case target::text: EXPECT_TRUE(ps.get_value("v", text, nullptr)) << c.what; break;
        case target::u64: EXPECT_TRUE(ps.get_value("v", u64, nullptr)) << c.what; break;
        case target::u32: EXPECT_TRUE(ps.get_value("v", u32, nullptr)) << c.what; break;
      }
    } catch (const std::runtime_error& e) {
      thrown = e.what();
    }
    if (c.ok) {
      EXPECT_EQ(thrown, "") << c.what;
      if (c.into == target::u64) {
        EXPECT_EQ(u64, c.number) << c.what;
      }
      if (c.into == target::u32) {
        EXPECT_EQ(u32, c.number) << c.what;
      }
      if (c.into == target::text) {
        // The stored string has a zero byte in the middle, so all 3 bytes must arrive, not just
        // the "a".
        EXPECT_EQ(text, std::string("a\0b", 3)) << c.what;
      }
      // A successful conversion is silent.
      EXPECT_TRUE(log.lines().empty()) << c.what;
    } else {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test. If nothing was thrown, the empty text cannot hold the message, the result is npos
      // and the row fails.
      EXPECT_EQ(thrown.rfind(c.message, 0), 0u) << c.what << ": " << thrown;
      // The target keeps its value; the error line, with the same text, came first.
      EXPECT_EQ(text, "previous") << c.what;
      EXPECT_EQ(u64, 12345u) << c.what;
      EXPECT_EQ(u32, 12345u) << c.what;
      std::vector<std::string> errors = log.error_lines();
      // An assertion rather than an expectation, because errors[0] is read next; a miss ends the
      // whole test at this row.
      ASSERT_EQ(errors.size(), 1u) << c.what;
      EXPECT_NE(errors[0].find("contrib/keel/include/storages/portable_storage_val_converters.h"), std::string::npos);
      // The blank before and the newline after require the complete exception text to close the
      // log line.
      EXPECT_NE(errors[0].find(" " + thrown + "\n"), std::string::npos) << c.what;
    }
  }
}

TEST(value_conversion, wrong_conversion_names_both_types) {
  portable_storage ps;
  ps.set_value("v", 1.0, nullptr);
  uint64_t target = 0;
  try {
    ps.get_value("v", target, nullptr);
    // Without this a read that returned normally would pass the test unnoticed.
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // The whole message is compared here, where the table checks just a prefix: the stored type
    // comes first, then the requested one.
    EXPECT_EQ(std::string(e.what()), wrong + type_name<double>() + " to type " + type_name<uint64_t>());
  }
}

TEST(value_conversion, other_integer_targets_are_range_tested) {
  // Record fields of every base type read through the same rule.
  portable_storage ps;
  // The values sit around the limits of the narrow types: 300 is above the 255 of uint8_t, -129 is
  // one below the lowest int8_t, and -128 is exactly that lowest value and must pass.
  ps.set_value("big", uint64_t(300), nullptr);
  ps.set_value("neg", int64_t(-129), nullptr);
  ps.set_value("small", int64_t(-128), nullptr);
  uint8_t u8 = 0;
  int8_t i8 = 0;
  int64_t i64 = 0;
  EXPECT_THROW(ps.get_value("big", u8, nullptr), std::runtime_error);
  EXPECT_THROW(ps.get_value("neg", i8, nullptr), std::runtime_error);
  EXPECT_TRUE(ps.get_value("small", i8, nullptr));
  EXPECT_EQ(i8, -128);
  // A change of signedness is no obstacle when the value fits, so 300 goes from unsigned to
  // signed.
  EXPECT_TRUE(ps.get_value("big", i64, nullptr));
  EXPECT_EQ(i64, 300);
  // The largest uint64_t is beyond int64_t. A plain cast would typically turn it into -1, so the
  // read has to throw.
  ps.set_value("huge", uint64_t(18446744073709551615ull), nullptr);
  EXPECT_THROW(ps.get_value("huge", i64, nullptr), std::runtime_error);
  bool flag = false;
  ps.set_value("flag", true, nullptr);
  EXPECT_TRUE(ps.get_value("flag", flag, nullptr));
  EXPECT_TRUE(flag);
  // A bool target accepts a stored bool, but 300 must not be taken as true.
  EXPECT_THROW(ps.get_value("big", flag, nullptr), std::runtime_error);
}

TEST(value_conversion, absent_name_is_false_and_silent) {
  portable_storage ps;
  // An absent name is an ordinary answer, not an error: the read returns false, throws nothing,
  // logs nothing and leaves v at 9.
  log_capture log;
  uint64_t v = 9;
  EXPECT_FALSE(ps.get_value("absent", v, nullptr));
  EXPECT_EQ(v, 9u);
  EXPECT_TRUE(log.lines().empty());
}
