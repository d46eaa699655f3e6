#include <cmath>
#include <ostream>
#include <string>
#include <variant>

#include "storages/parserse_base_utils.h"
#include "storages/portable_storage_base.h"
#include "storages/portable_storage_to_json.h"

namespace keel {
namespace serialization {

namespace {

template <class t_value>
void write_scalar(std::ostream& strm, const t_value& value, bool valid_utf8) {
  if constexpr (std::is_same_v<t_value, bool>) {
    strm << (value ? "true" : "false");
  } else if constexpr (std::is_same_v<t_value, std::string>) {
    strm << '"' << misc_utils::parse::transform_to_escape_sequence(value, valid_utf8) << '"';
  } else if constexpr (std::is_same_v<t_value, double>) {
    if (std::isfinite(value))
      strm << value;
    else
      strm << "null";
  } else if constexpr (std::is_same_v<t_value, uint8_t>) {
    strm << static_cast<unsigned>(value);
  } else if constexpr (std::is_same_v<t_value, int8_t>) {
    strm << static_cast<int>(value);
  } else {
    strm << value;
  }
}

}  // namespace

// Writes one array: "[", the elements joined by ",", "]".
struct array_entry_store_to_json_visitor {
  array_entry_store_to_json_visitor(std::ostream& strm, size_t indent, bool insert_newlines, bool valid_utf8)
      : m_strm(strm), m_indent(indent), m_insert_newlines(insert_newlines), m_valid_utf8(valid_utf8) {}

  template <class t_type>
  void operator()(const array_entry_t<t_type>& array) const {
    m_strm << "[";
    bool first = true;
    for (const t_type& element : array.m_values) {
      if (!first) m_strm << ",";
      first = false;
      if constexpr (std::is_same_v<t_type, section>) {
        dump_as_json(m_strm, element, m_indent, m_insert_newlines, m_valid_utf8);
      } else if constexpr (std::is_same_v<t_type, array_entry>) {
        std::visit(*this, element.as_variant());
      } else {
        write_scalar(m_strm, element, m_valid_utf8);
      }
    }
    m_strm << "]";
  }

  std::ostream& m_strm;
  size_t m_indent;
  bool m_insert_newlines;
  bool m_valid_utf8;
};

// Writes one entry's value; sections and arrays one level deeper.
struct storage_entry_store_to_json_visitor {
  storage_entry_store_to_json_visitor(std::ostream& strm, size_t indent, bool insert_newlines, bool valid_utf8)
      : m_strm(strm), m_indent(indent), m_insert_newlines(insert_newlines), m_valid_utf8(valid_utf8) {}

  template <class t_value>
  void operator()(const t_value& value) const {
    write_scalar(m_strm, value, m_valid_utf8);
  }
  void operator()(const boost::recursive_wrapper<section>& value) const {
    dump_as_json(m_strm, value.get(), m_indent, m_insert_newlines, m_valid_utf8);
  }
  void operator()(const boost::recursive_wrapper<array_entry>& value) const {
    std::visit(array_entry_store_to_json_visitor(m_strm, m_indent, m_insert_newlines, m_valid_utf8),
               value.get().as_variant());
  }

  std::ostream& m_strm;
  size_t m_indent;
  bool m_insert_newlines;
  bool m_valid_utf8;
};

void dump_as_json(std::ostream& strm, const section& sec, size_t indent, bool insert_newlines, bool valid_utf8) {
  const char* line_break = insert_newlines ? "\r\n" : "";
  const std::string entry_indent(2 * (indent + 1), ' ');
  strm << "{" << line_break;
  size_t left = sec.m_entries.size();
  for (const auto& [name, entry] : sec.m_entries) {
    strm << entry_indent << '"' << misc_utils::parse::transform_to_escape_sequence(name, valid_utf8) << "\": ";
    std::visit(storage_entry_store_to_json_visitor(strm, indent + 1, insert_newlines, valid_utf8), entry);
    if (--left) strm << ",";
    strm << line_break;
  }
  strm << std::string(2 * indent, ' ') << "}";
}

}  // namespace serialization
}  // namespace keel
