/*
 * Reads JSON text into a portable_storage with a state machine that takes one character at a time,
 * using one parse_object call per object. The nested calls share a parse_context, whose budget is
 * charged for the memory of a value before that value is stored. A nested call starts on the
 * opening brace and moves the caller's iterator to the closing one, from which the caller's loop
 * goes on. Errors travel as exceptions: load_from_json logs them and returns false, while
 * run_handler lets them through.
 */
#include <boost/lexical_cast.hpp>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "misc_log.h"
#include "storages/parserse_base_utils.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_from_json.h"
#include "storages/portable_storage_read_budget.h"

namespace keel {
namespace serialization {
namespace json {

namespace {

using const_iterator = std::string::const_iterator;

// Plain comparisons accept a negative char, which std::isspace and its relatives do not, and they
// do not depend on a locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A state says what is expected next. The text {"a":1} passes through before_object, before_key,
// before_colon, before_value and after_value.
enum match_state {
  before_object,
  before_key,
  before_colon,
  before_value,
  after_value,
  array_first,          // after '[': the first element, or ']'
  array_after_element,  // ',' or ']'
  array_next,           // an element of the kind the first one set
};

// The first element fixes the kind for the rest of the array, so [1,"a"] is refused at the quote.
enum array_mode {
  array_kind_none,
  array_kind_sections,
  array_kind_strings,
  array_kind_numbers,
  array_kind_booleans,
};

// The words are ASCII letters (match_word2), and the global locale is never changed from the
// classic one, so comparing letters without their case needs no locale.
bool is_word(const std::string& word, const char* lower_case) {
  size_t i = 0;
  for (; lower_case[i]; ++i) {
    // The text is shorter than the keyword: "tru" stops here at i = 3.
    if (i == word.size()) return false;
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_case[i]) return false;
  }
  // Refuses a longer text that merely starts with the keyword, such as "trues".
  return i == word.size();
}

// A whole number's text (digits, a leading '-' only for signed types) to its value; a text
// the type cannot hold is refused with the conversion error lexical_cast gives.
template <class t_integer>
t_integer to_integer(const std::string& text) {
  t_integer value = 0;
  const char* const end = text.data() + text.size();
  const std::from_chars_result result = std::from_chars(text.data(), end, value);
  // The first test catches a number out of range, such as 18446744073709551616 for uint64_t. The
  // second catches characters left over after the digits, which from_chars does not count as an
  // error.
  if (result.ec != std::errc() || result.ptr != end)
    throw boost::bad_lexical_cast(typeid(std::string), typeid(t_integer));
  return value;
}

[[noreturn]] void wrong_character(const_iterator it, const_iterator buf_end) {
  CHECK_AND_ASSERT_THROW_MES(false, "Wrong JSON character at: " << quoted_input(it, buf_end));
  // Never reached, because the check above throws; it is there so that the function visibly keeps
  // its [[noreturn]] promise.
  throw std::logic_error("not reached");
}

// What the levels of one parse share.
struct parse_context {
  explicit parse_context(size_t text_size) : budget(text_size) {}

  // One budget for the whole parse, built from the length of the text. A budget per level would
  // let deep nesting multiply the allowance.
  read_budget budget;
  bool unknown_escape_logged = false;
  // Null when the caller did not ask for the names of null values.
  std::vector<std::string>* top_level_nulls = nullptr;
};

// Memory of the values the levels store (parsed_cost): an entry under a name, an array begun
// under a name, one more element.
size_t named_entry_cost(const std::string& name) {
  return parsed_cost::section_entry + parsed_cost::string_bytes(name.size());
}
template <class t_value>
size_t first_element_cost(const std::string& name) {
  // Covers the entry, the array and one element. For a string element the caller adds the bytes of
  // its text.
  return named_entry_cost(name) + parsed_cost::array_value + parsed_cost::array_element<t_value>();
}

void parse_object(section* current_section, const_iterator& sec_buf_begin, const_iterator buf_end,
                  portable_storage& stg, size_t depth, parse_context& context);

}  // namespace

void run_handler(section* current_section, const_iterator& sec_buf_begin, const_iterator buf_end,
                 portable_storage& stg, size_t depth) {
  // The budget is based on the text from the current position to buf_end, not on any text before
  // it. The depth passed in counts towards the nesting limit.
  parse_context context(static_cast<size_t>(buf_end - sec_buf_begin));
  parse_object(current_section, sec_buf_begin, buf_end, stg, depth, context);
}

namespace {

bool load_with_context(const std::string& buff_json, portable_storage& stg, parse_context& context) {
  const_iterator sec_buf_begin = buff_json.begin();
  try {
    // The outermost object has depth 1 and a null section pointer; nested objects get the section
    // created for them.
    parse_object(nullptr, sec_buf_begin, buff_json.end(), stg, 1, context);
    return true;
  } catch (const read_budget_exceeded& ex) {
    LOG_PRINT_RED_L0("Failed to parse json, what: " << ex.what());
    // Over budget, the values stored so far are given up as well. After the other errors they stay
    // in stg, so a caller should not use stg when the result is false.
    stg = portable_storage();
    // Has to follow the reset above, which is what frees the values.
    return_freed_memory();
    return false;
  } catch (const std::exception& ex) {
    LOG_PRINT_RED_L0("Failed to parse json, what: " << ex.what());
    return false;
  } catch (...) {
    LOG_PRINT_RED_L0("Failed to parse json");
    return false;
  }
}

}  // namespace

namespace {

void parse_object(section* current_section, const_iterator& sec_buf_begin, const_iterator buf_end,
                  portable_storage& stg, size_t depth, parse_context& context) {
  read_budget& budget = context.budget;
  bool* escape_logged = &context.unknown_escape_logged;
  // Checked on entry, so that the text cannot drive the recursion as deep as it likes: an object
  // at max_json_depth is still read, one a level deeper throws.
  CHECK_AND_ASSERT_THROW_MES(depth <= max_json_depth,
                             "Wrong JSON data: recursion limitation (" << max_json_depth << ") exceeded");
  // A working copy; the caller's iterator moves only when the closing brace is found.
  const_iterator it = sec_buf_begin;
  std::string name;
  std::string val;
  match_state state = before_object;
  array_mode array_md = array_kind_none;
  // Refers to the array being filled. The first element sets it and the closing bracket clears it.
  portable_storage::array_handle h_array = nullptr;
  bool is_float = false;
  bool is_signed = false;

  // The increment relies on the match helpers and nested calls leaving the iterator on the last
  // character of what they read. After the number in "12," it must stand on the 2, so that the
  // next round sees the comma.
  for (; it != buf_end; ++it) {
    const char c = *it;
    switch (state) {
      case before_object:
        if (c == '{')
          state = before_key;
        else if (!is_space(c))
          wrong_character(it, buf_end);
        break;

      case before_key:
        if (c == '}') {
          // Hands the position of the brace, not the one after it, to the caller, whose own loop
          // steps past it.
          sec_buf_begin = it;
          return;
        } else if (c == '"') {
          // The name must last until its value is complete, as the array states use it too; that
          // is why string values go into val.
          misc_utils::parse::match_string2(it, buf_end, name, escape_logged);
          state = before_colon;
        } else if (!is_space(c)) {
          wrong_character(it, buf_end);
        }
        break;

      case before_colon:
        if (c == ':')
          state = before_value;
        else if (!is_space(c))
          wrong_character(it, buf_end);
        break;

      case before_value:
        if (c == '"') {
          misc_utils::parse::match_string2(it, buf_end, val, escape_logged);
          // Charged before the storage copies the text, so an exhausted budget throws before that
          // memory is used.
          budget.charge(named_entry_cost(name) + parsed_cost::string_bytes(val.size()));
          stg.set_value(name, val, current_section);
          state = after_value;
        } else if (is_digit(c) || c == '-') {
          // Cleared for each number, since the same variables serve the whole object and must not
          // carry over a result from an earlier one.
          is_float = false;
          is_signed = false;
          misc_utils::parse::match_number2(it, buf_end, val, is_float, is_signed);
          budget.charge(named_entry_cost(name));
          // The text decides the stored type: 1.5 becomes a double, -12 an int64_t and 12 a
          // uint64_t. Whole numbers avoid double, which cannot hold each of them exactly above
          // 2^53.
          if (is_float)
            stg.set_value(name, boost::lexical_cast<double>(val), current_section);
          else if (is_signed)
            stg.set_value(name, to_integer<int64_t>(val), current_section);
          else
            stg.set_value(name, to_integer<uint64_t>(val), current_section);
          state = after_value;
        } else if (is_letter(c)) {
          misc_utils::parse::match_word2(it, buf_end, val);
          // Names are reported for the outermost object alone: {"a":null,"b":{"c":null}} reports a
          // but not c.
          if (is_word(val, "null")) {
            // stores nothing
            if (depth == 1 && context.top_level_nulls) context.top_level_nulls->push_back(name);
          } else if (is_word(val, "true")) {
            budget.charge(named_entry_cost(name));
            stg.set_value(name, true, current_section);
          } else if (is_word(val, "false")) {
            budget.charge(named_entry_cost(name));
            stg.set_value(name, false, current_section);
          } else {
            CHECK_AND_ASSERT_THROW_MES(false, "Unknown value keyword " << quoted_input(val));
          }
          state = after_value;
        } else if (c == '[') {
          // Nothing is charged or stored yet, because the array's type is unknown until its first
          // element.
          state = array_first;
        } else if (c == '{') {
          budget.charge(named_entry_cost(name) + parsed_cost::section_value);
          section* new_sec = stg.open_section(name, current_section, true);
          CHECK_AND_ASSERT_THROW_MES(new_sec, "Failed to insert new section in json: " << quoted_input(it, buf_end));
          // The iterator still stands on the opening brace, which the nested call expects in its
          // before_object state. On return it stands on the matching closing brace.
          parse_object(new_sec, it, buf_end, stg, depth + 1, context);
          state = after_value;
        } else if (!is_space(c)) {
          wrong_character(it, buf_end);
        }
        break;

      case after_value:
        if (c == ',') {
          state = before_key;
        } else if (c == '}') {
          sec_buf_begin = it;
          return;
        } else if (!is_space(c)) {
          wrong_character(it, buf_end);
        }
        break;

      case array_first:
        if (c == '"') {
          misc_utils::parse::match_string2(it, buf_end, val, escape_logged);
          // This first string pays for the name and the array as well as for itself; later ones
          // pay for themselves only.
          budget.charge(first_element_cost<std::string>(name) + parsed_cost::string_bytes(val.size()));
          h_array = stg.insert_first_value(name, val, current_section);
          CHECK_AND_ASSERT_THROW_MES(h_array, " failed to insert values entry");
          state = array_after_element;
          array_md = array_kind_strings;
        } else if (c == '{') {
          section* new_sec = nullptr;
          budget.charge(first_element_cost<section>(name));
          // Creates the array and its first section together: the handle is kept for further
          // elements, and new_sec receives the section to fill.
          h_array = stg.insert_first_section(name, new_sec, current_section);
          CHECK_AND_ASSERT_THROW_MES(h_array && new_sec, "failed to create new section");
          parse_object(new_sec, it, buf_end, stg, depth + 1, context);
          state = array_after_element;
          array_md = array_kind_sections;
        } else if (c == '[') {
          // An array cannot directly hold another, so [[1]] is refused, while an array of objects
          // that contain arrays is accepted.
          CHECK_AND_ASSERT_THROW_MES(false, "array of array not suppoerted yet :( sorry");
        } else if (is_digit(c) || c == '-') {
          is_float = false;
          is_signed = false;
          misc_utils::parse::match_number2(it, buf_end, val, is_float, is_signed);
          budget.charge(is_float ? first_element_cost<double>(name) : first_element_cost<int64_t>(name));
          // Whole numbers in arrays are stored as int64_t whatever their sign, so that [1,-2] has
          // a single element type. The price is range: 9223372036854775808 is accepted as a named
          // value but throws here.
          if (is_float)
            h_array = stg.insert_first_value(name, boost::lexical_cast<double>(val), current_section);
          else
            h_array = stg.insert_first_value(name, to_integer<int64_t>(val), current_section);
          CHECK_AND_ASSERT_THROW_MES(h_array, " failed to insert values section entry");
          state = array_after_element;
          array_md = array_kind_numbers;
        } else if (c == ']') {
          // An empty array leaves no entry under its name, since there was no element to give it a
          // type.
          state = after_value;
          array_md = array_kind_none;
        } else if (is_letter(c)) {
          misc_utils::parse::match_word2(it, buf_end, val);
          budget.charge(first_element_cost<bool>(name));
          // Only true and false are accepted; null has no place in an array and is refused as an
          // unknown keyword.
          if (is_word(val, "true")) {
            h_array = stg.insert_first_value(name, true, current_section);
          } else if (is_word(val, "false")) {
            h_array = stg.insert_first_value(name, false, current_section);
          } else {
            CHECK_AND_ASSERT_THROW_MES(false, "Unknown value keyword " << quoted_input(val));
          }
          CHECK_AND_ASSERT_THROW_MES(h_array, " failed to insert values section entry");
          state = array_after_element;
          array_md = array_kind_booleans;
        } else if (!is_space(c)) {
          wrong_character(it, buf_end);
        }
        break;

      case array_after_element:
        if (c == ',') {
          state = array_next;
        } else if (c == ']') {
          // Drops the handle and the kind together, so that nothing of this array reaches the next
          // one in the same object.
          h_array = nullptr;
          array_md = array_kind_none;
          state = after_value;
        } else if (!is_space(c)) {
          wrong_character(it, buf_end);
        }
        break;

      case array_next:
        // Each kind accepts only its own opening character, besides spaces. A closing bracket is
        // not among them, so [1,] is refused.
        switch (array_md) {
          case array_kind_sections:
            if (c == '{') {
              section* new_sec = nullptr;
              // The name and the array were paid for with the first element, so only the element
              // itself is charged.
              budget.charge(parsed_cost::array_element<section>());
              // new_sec is used at once, before another element is added to the array.
              bool res = stg.insert_next_section(h_array, new_sec);
              CHECK_AND_ASSERT_THROW_MES(res && new_sec, "failed to insert next section");
              parse_object(new_sec, it, buf_end, stg, depth + 1, context);
              state = array_after_element;
            } else if (!is_space(c)) {
              wrong_character(it, buf_end);
            }
            break;
          case array_kind_strings:
            if (c == '"') {
              misc_utils::parse::match_string2(it, buf_end, val, escape_logged);
              budget.charge(parsed_cost::array_element<std::string>() + parsed_cost::string_bytes(val.size()));
              bool res = stg.insert_next_value(h_array, val);
              // The storage has the last word on whether a value fits the array; a refusal ends
              // the parse instead of losing the element.
              CHECK_AND_ASSERT_THROW_MES(res, "failed to insert values");
              state = array_after_element;
            } else if (!is_space(c)) {
              wrong_character(it, buf_end);
            }
            break;
          case array_kind_numbers:
            if (is_digit(c) || c == '-') {
              is_float = false;
              is_signed = false;
              misc_utils::parse::match_number2(it, buf_end, val, is_float, is_signed);
              // The cost follows the element at hand and not the first one, as [1,2.5] brings a
              // whole number and then a double. Whether the storage takes such a mix is checked
              // below.
              budget.charge(is_float ? parsed_cost::array_element<double>() : parsed_cost::array_element<int64_t>());
              bool res = is_float ? stg.insert_next_value(h_array, boost::lexical_cast<double>(val))
                                  : stg.insert_next_value(h_array, to_integer<int64_t>(val));
              CHECK_AND_ASSERT_THROW_MES(res, "Failed to insert next value");
              state = array_after_element;
            } else if (!is_space(c)) {
              wrong_character(it, buf_end);
            }
            break;
          case array_kind_booleans:
            if (is_letter(c)) {
              misc_utils::parse::match_word2(it, buf_end, val);
              budget.charge(parsed_cost::array_element<bool>());
              // Stays false until one of the keywords matches and the storage accepts the value.
              bool res = false;
              if (is_word(val, "true"))
                res = stg.insert_next_value(h_array, true);
              else if (is_word(val, "false"))
                res = stg.insert_next_value(h_array, false);
              else
                CHECK_AND_ASSERT_THROW_MES(false, "Unknown value keyword " << quoted_input(val));
              CHECK_AND_ASSERT_THROW_MES(res, " failed to insert values section entry");
              state = array_after_element;
            } else if (!is_space(c)) {
              wrong_character(it, buf_end);
            }
            break;
          case array_kind_none:
          default:
            // A guard for later changes: array_next is entered only after a first element, and
            // each branch that stores one also sets the kind.
            CHECK_AND_ASSERT_THROW_MES(false, "Bad array state");
        }
        break;

      default:
        CHECK_AND_ASSERT_THROW_MES(false, "WRONG JSON STATE");
    }
  }
  // Only a text that never began its object may end here: a cut-off object is refused rather
  // than taken for complete.
  CHECK_AND_ASSERT_THROW_MES(depth == 1 && state == before_object,
                             "Wrong JSON: the text ends before the closing brace of an object");
}

}  // namespace

// An empty or all-space text gives true and stores nothing. Unlike run_handler, this does not pass
// on the parser's exceptions.
bool load_from_json(const std::string& buff_json, portable_storage& stg) {
  parse_context context(buff_json.size());
  return load_with_context(buff_json, stg, context);
}

bool load_from_json(const std::string& buff_json, portable_storage& stg, std::vector<std::string>& top_level_nulls) {
  parse_context context(buff_json.size());
  // Names are appended in text order and the list is not cleared first. Those found before an
  // error remain in it, even when the result is false.
  context.top_level_nulls = &top_level_nulls;
  return load_with_context(buff_json, stg, context);
}

}  // namespace json
}  // namespace serialization
}  // namespace keel
