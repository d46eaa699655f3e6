#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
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

// Appends to a string through a cursor: the string is grown in blocks ahead of the cursor and
// cut back to the written text when the sink ends, so a piece costs one copy and one test.
class text_sink {
public:
  explicit text_sink(std::string& out) : m_out(out), m_size(out.size()) {}
  ~text_sink() { m_out.resize(m_size); }
  text_sink(const text_sink&) = delete;
  text_sink& operator=(const text_sink&) = delete;

  void put(char c) {
    if (m_size == m_out.size()) grow(1);
    m_out[m_size++] = c;
  }
  void put(const char* text, size_t length) {
    if (m_out.size() - m_size < length) grow(length);
    std::memcpy(&m_out[m_size], text, length);
    m_size += length;
  }
  void put(const std::string& text) { put(text.data(), text.size()); }
  void put_spaces(size_t count) {
    if (m_out.size() - m_size < count) grow(count);
    std::memset(&m_out[m_size], ' ', count);
    m_size += count;
  }
  template <class t_number>
  void put_integer(t_number value) {
    constexpr size_t longest = 24;  // 20 digits and a sign, with room to spare
    if (m_out.size() - m_size < longest) grow(longest);
    char* const begin = &m_out[m_size];
    m_size += static_cast<size_t>(std::to_chars(begin, begin + longest, value).ptr - begin);
  }
  // The escaper appends to the string itself, which then holds exactly the text written.
  void put_escaped(const std::string& text, bool valid_utf8) {
    m_out.resize(m_size);
    misc_utils::parse::append_escape_sequence(m_out, text, valid_utf8);
    m_size = m_out.size();
  }

private:
  void grow(size_t length) {
    constexpr size_t smallest = 64;
    m_out.resize(std::max({m_out.capacity(), 2 * m_out.size(), m_size + length, smallest}));
  }

  std::string& m_out;
  size_t m_size;  // the written text's length; the string holds scratch bytes beyond it
};

void put_text(text_sink& out, const std::string& text, bool valid_utf8) {
  // Most texts need no escape: then they go out in one copy.
  if (misc_utils::parse::needs_no_escape(text, valid_utf8))
    out.put(text);
  else
    out.put_escaped(text, valid_utf8);
}

template <class t_value>
void write_scalar(text_sink& out, const t_value& value, bool valid_utf8) {
  if constexpr (std::is_same_v<t_value, bool>) {
    if (value)
      out.put("true", 4);
    else
      out.put("false", 5);
  } else if constexpr (std::is_same_v<t_value, std::string>) {
    out.put('"');
    put_text(out, value, valid_utf8);
    out.put('"');
  } else if constexpr (std::is_same_v<t_value, double>) {
    if (std::isfinite(value)) {
      // Rare in answers: the stream keeps its default form byte for byte.
      std::ostringstream strm;
      strm << value;
      out.put(strm.str());
    } else {
      out.put("null", 4);
    }
  } else {
    out.put_integer(value);
  }
}

void write_section(text_sink& out, const section& sec, size_t indent, bool insert_newlines, bool valid_utf8);

// Writes one array: "[", the elements joined by ",", "]".
struct array_entry_store_to_json_visitor {
  array_entry_store_to_json_visitor(text_sink& out, size_t indent, bool insert_newlines, bool valid_utf8)
      : m_out(out), m_indent(indent), m_insert_newlines(insert_newlines), m_valid_utf8(valid_utf8) {}

  template <class t_type>
  void operator()(const array_entry_t<t_type>& array) const {
    m_out.put('[');
    bool first = true;
    for (const t_type& element : array.m_values) {
      if (!first) m_out.put(',');
      first = false;
      if constexpr (std::is_same_v<t_type, section>) {
        write_section(m_out, element, m_indent, m_insert_newlines, m_valid_utf8);
      } else if constexpr (std::is_same_v<t_type, array_entry>) {
        std::visit(*this, element.as_variant());
      } else {
        write_scalar(m_out, element, m_valid_utf8);
      }
    }
    m_out.put(']');
  }

  text_sink& m_out;
  size_t m_indent;
  bool m_insert_newlines;
  bool m_valid_utf8;
};

// Writes one entry's value; sections and arrays one level deeper.
struct storage_entry_store_to_json_visitor {
  storage_entry_store_to_json_visitor(text_sink& out, size_t indent, bool insert_newlines, bool valid_utf8)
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

  text_sink& m_out;
  size_t m_indent;
  bool m_insert_newlines;
  bool m_valid_utf8;
};

void write_section(text_sink& out, const section& sec, size_t indent, bool insert_newlines, bool valid_utf8) {
  if (insert_newlines)
    out.put("{\r\n", 3);
  else
    out.put('{');
  const size_t name_indent = 2 * (indent + 1);
  size_t left = sec.m_entries.size();
  for (const auto& [name, entry] : sec.m_entries) {
    out.put_spaces(name_indent);
    out.put('"');
    put_text(out, name, valid_utf8);
    out.put("\": ", 3);
    std::visit(storage_entry_store_to_json_visitor(out, indent + 1, insert_newlines, valid_utf8), entry);
    if (--left)
      out.put(",\r\n", insert_newlines ? 3 : 1);
    else if (insert_newlines)
      out.put("\r\n", 2);
  }
  out.put_spaces(2 * indent);
  out.put('}');
}

}  // namespace

void dump_as_json(std::string& out, const section& sec, size_t indent, bool insert_newlines, bool valid_utf8) {
  text_sink sink(out);
  write_section(sink, sec, indent, insert_newlines, valid_utf8);
}

void dump_as_json(std::ostream& strm, const section& sec, size_t indent, bool insert_newlines, bool valid_utf8) {
  std::string text;
  dump_as_json(text, sec, indent, insert_newlines, valid_utf8);
  strm << text;
}

}  // namespace serialization
}  // namespace keel
