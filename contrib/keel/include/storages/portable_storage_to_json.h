// JSON writer of the portable storage.
//
// A section is written as an object, its entries in name order, each on its own line at
// 2 x (indent + 1) spaces; the closing brace at 2 x indent spaces, with no line break after it.
// Line breaks are CR LF when asked for, else nothing. Array elements are joined by "," with no
// spaces. Numbers are decimal (8-bit values too), doubles in the stream's default form (six
// significant digits); a double that is not finite is written as null, since JSON has no such
// number. Strings and names are escaped by transform_to_escape_sequence, so every text
// written is standard JSON; with valid_utf8 (text sent out of the process) it is also valid
// UTF-8, at the price of bytes that are not. Never fails but for memory.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

namespace keel {
namespace serialization {

struct section;

void dump_as_json(std::ostream& strm, const section& sec, size_t indent, bool insert_newlines,
                  bool valid_utf8 = false);
// The same text appended to out, without going through a stream.
void dump_as_json(std::string& out, const section& sec, size_t indent, bool insert_newlines,
                  bool valid_utf8 = false);

}  // namespace serialization
}  // namespace keel
