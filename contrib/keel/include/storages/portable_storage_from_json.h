// JSON reader of the portable storage: one object of JSON text into a document.
//
// Objects become sections, strings, numbers and true/false typed values, arrays typed arrays
// of one kind (no arrays of arrays). A number with a decimal point is a double; under a key,
// one with a leading '-' an int64 and any other a uint64; in an array every whole number is an
// int64. null and empty arrays store nothing. Words match in any letter case. Text after the
// top-level closing brace is ignored. Objects nest at most max_json_depth deep, and a text that
// ends before the closing brace of an object it began is refused. What the stored values cost
// in memory is charged against a read_budget of the text's size, and a text past it is refused
// like a malformed one. Unknown escapes write one log line per text, however many it holds.
// The document is not cleared; on failure it keeps what was stored before the failing character,
// but a text refused for its cost leaves the document empty and its memory handed back.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace keel {
namespace serialization {

class portable_storage;
struct section;

namespace json {

// The deepest nesting of objects accepted, the top-level object counting as 1.
constexpr size_t max_json_depth = 100;

// Parses one object, the position on or before its opening brace, into the section (null: the
// root). On success the position is left on the object's closing brace. Throws on any error.
// The budget is of the text from the position to the end.
void run_handler(section* current_section, std::string::const_iterator& sec_buf_begin,
                 std::string::const_iterator buf_end, portable_storage& stg, size_t depth = 1);

// True when the text was read; a failure is logged ("Failed to parse json, what: ...").
// An empty text, or whitespace only, reads as nothing and is true.
bool load_from_json(const std::string& buff_json, portable_storage& stg);
// The same, adding to top_level_nulls the names whose value is null in the top-level object, in
// text order: null stores nothing, and only this tells it from an absent name.
bool load_from_json(const std::string& buff_json, portable_storage& stg, std::vector<std::string>& top_level_nulls);

}  // namespace json
}  // namespace serialization
}  // namespace keel
