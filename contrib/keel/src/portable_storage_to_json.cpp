#include <charconv>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <variant>

#include "storages/parserse_base_utils.h"
#include "storages/portable_storage_base.h"
#include "storages/portable_storage_to_json.h"

namespace keel {
namespace serialization {

namespace {

template <class t_number>
void append_integer(std::string& out, t_number value) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), value);
  out.append(digits, end.ptr);
}

// True when the escaper would write every byte of the text as it is (the rule of
// append_escape_sequence): then the text goes out in one append.
bool is_plain_text(const std::string& text, bool valid_utf8) {
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == '"' || byte == '/' || byte == '\\' || (valid_utf8 && byte >= 0x7f)) return false;
  }
  return true;
}

void append_escaped(std::string& out, const std::string& text, bool valid_utf8) {
  if (is_plain_text(text, valid_utf8))
    out.append(text);
  else
    misc_utils::parse::append_escape_sequence(out, text, valid_utf8);
}

template <class t_value>
void write_scalar(std::string& out, const t_value& value, bool valid_utf8) {
  if constexpr (std::is_same_v<t_value, bool>) {
    if (value)
      out.append("true", 4);
    else
      out.append("false", 5);
  } else if constexpr (std::is_same_v<t_value, std::string>) {
    out += '"';
    append_escaped(out, value, valid_utf8);
    out += '"';
  } else if constexpr (std::is_same_v<t_value, double>) {
    if (std::isfinite(value)) {
      // Rare in answers: the stream keeps its default form byte for byte.
      std::ostringstream strm;
      strm << value;
      out += strm.str();
    } else {
      out += "null";
    }
  } else {
    append_integer(out, value);
  }
}

void write_section(std::string& out, const section& sec, size_t indent, bool insert_newlines, bool valid_utf8);

// Writes one array: "[", the elements joined by ",", "]".
struct array_entry_store_to_json_visitor {
  array_entry_store_to_json_visitor(std::string& out, size_t indent, bool insert_newlines, bool valid_utf8)
      : m_out(out), m_indent(indent), m_insert_newlines(insert_newlines), m_valid_utf8(valid_utf8) {}

  template <class t_type>
  void operator()(const array_entry_t<t_type>& array) const {
    m_out += '[';
    bool first = true;
    for (const t_type& element : array.m_values) {
      if (!first) m_out += ',';
      first = false;
      if constexpr (std::is_same_v<t_type, section>) {
        write_section(m_out, element, m_indent, m_insert_newlines, m_valid_utf8);
      } else if constexpr (std::is_same_v<t_type, array_entry>) {
        std::visit(*this, element.as_variant());
      } else {
        write_scalar(m_out, element, m_valid_utf8);
      }
    }
    m_out += ']';
  }

  std::string& m_out;
  size_t m_indent;
  bool m_insert_newlines;
  bool m_valid_utf8;
};

// Writes one entry's value; sections and arrays one level deeper.
struct storage_entry_store_to_json_visitor {
  storage_entry_store_to_json_visitor(std::string& out, size_t indent, bool insert_newlines, bool valid_utf8)
      : m_out(out), m_indent(indent), m_insert_newlines(insert_newlines), m_valid_utf8(valid_utf8) {}

  template <class t_value>
  void operator()(const t_value& value) const {
    write_scalar(m_out, value, m_valid_utf8);
  }
  void operator()(const boost::recursive_wrapper<section>& value) const {
    write_section(m_out, value.get(), m_indent, m_insert_newlines, m_valid_utf8);
  }
  void operator()(const boost::recursive_wrapper<array_entry>& value) const {
    std::visit(array_entry_store_to_json_visitor(m_out, m_indent, m_insert_newlines, m_valid_utf8),
               value.get().as_variant());
  }

  std::string& m_out;
  size_t m_indent;
  bool m_insert_newlines;
  bool m_valid_utf8;
};

// The spaces before a name and its opening quote, in one append for the usual depths.
constexpr size_t quoted_indent_max = 64;
const char quoted_indent[] =
    "                                                                \"";
static_assert(sizeof(quoted_indent) == quoted_indent_max + 2, "64 spaces and the quote");

void write_section(std::string& out, const section& sec, size_t indent, bool insert_newlines, bool valid_utf8) {
  if (insert_newlines)
    out.append("{\r\n", 3);
  else
    out += '{';
  const size_t name_indent = 2 * (indent + 1);
  size_t left = sec.m_entries.size();
  for (const auto& [name, entry] : sec.m_entries) {
    if (name_indent <= quoted_indent_max) {
      out.append(quoted_indent + quoted_indent_max - name_indent, name_indent + 1);
    } else {
      out.append(name_indent, ' ');
      out += '"';
    }
    append_escaped(out, name, valid_utf8);
    out.append("\": ", 3);
    std::visit(storage_entry_store_to_json_visitor(out, indent + 1, insert_newlines, valid_utf8), entry);
    if (--left)
      out.append(",\r\n", insert_newlines ? 3 : 1);
    else if (insert_newlines)
      out.append("\r\n", 2);
  }
  out.append(2 * indent, ' ');
  out += '}';
}

}  // namespace

void dump_as_json(std::string& out, const section& sec, size_t indent, bool insert_newlines, bool valid_utf8) {
  write_section(out, sec, indent, insert_newlines, valid_utf8);
}

void dump_as_json(std::ostream& strm, const section& sec, size_t indent, bool insert_newlines, bool valid_utf8) {
  std::string text;
  write_section(text, sec, indent, insert_newlines, valid_utf8);
  strm << text;
}

}  // namespace serialization
}  // namespace keel
