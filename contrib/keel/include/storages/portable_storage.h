// The key-value document that carries every P2P, protocol and RPC message.
//
// A document owns one root section; a null section handle stands for the root wherever an
// operation takes a "parent" handle. Handles (sections and arrays) stay valid while entries
// are added anywhere, until their own entry is replaced or erased, the document is loaded
// anew or destroyed. A document has no lock: one thread at a time fills or reads it, and even
// reading moves the cursors stored in its arrays.
//
// Every public operation but get_value, get_first_value and get_next_value runs inside a
// catch-all: an exception becomes the error line "Exception at [<label>], what=<text>" and the
// failure value (false or null). get_value and the value walks let conversion failures through
// to the record's load guard.
#pragma once

#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include "misc_log.h"
#include "storages/portable_storage_base.h"
#include "storages/portable_storage_from_bin.h"
#include "storages/portable_storage_from_json.h"
#include "storages/portable_storage_to_bin.h"
#include "storages/portable_storage_to_json.h"
#include "storages/portable_storage_val_converters.h"

#define PORTABLE_STORAGE_TRY() try {
#define PORTABLE_STORAGE_CATCH(label, fail_value)                                       \
  }                                                                                     \
  catch (const std::exception& ex) {                                                    \
    LOG_ERROR("Exception at [" << label << "], what=" << ex.what());                    \
    return fail_value;                                                                  \
  }                                                                                     \
  catch (...) {                                                                         \
    LOG_ERROR("Exception at [" << label << "], generic exception \"...\"");             \
    return fail_value;                                                                  \
  }

namespace keel {
namespace serialization {

class portable_storage {
public:
  using hsection = section*;
  using array_handle = array_entry*;

  portable_storage() = default;
  virtual ~portable_storage() = default;
  portable_storage(const portable_storage&) = default;
  portable_storage& operator=(const portable_storage&) = default;

  // The named child section. A name that holds another kind is turned into an empty section
  // when create is set (the old value is dropped), else null; a missing name is created when
  // create is set, else null.
  hsection open_section(std::string_view name, hsection hparent, bool create);
  // Inserts an empty section (hparent must not be null); an existing section is returned as
  // it is, any other existing value fails with an error line and null.
  hsection insert_new_section(std::string_view name, hsection hparent);
  // Inserts a copy of the value (hparent must not be null: null gives null, silently). A name
  // already present keeps its entry, which is returned unchanged.
  template <class t_value>
  storage_entry* insert_new_entry_get_storage_entry(std::string_view name, hsection hparent,
                                                    const t_value& value);

  // Stores a base value (or a whole entry) under the name, replacing whatever kind was there.
  template <class t_value>
  bool set_value(std::string_view name, const t_value& value, hsection hparent);
  // False when the name is absent (value unchanged); else converts the entry into the value's
  // type, throwing on a refused conversion.
  template <class t_value>
  bool get_value(std::string_view name, t_value& value, hsection hparent);
  // The whole entry, copied with its kind.
  bool get_value(std::string_view name, storage_entry& value, hsection hparent);

  // Walks of an array of sections. get_first_* restarts the array's cursor.
  array_handle get_first_section(std::string_view name, hsection& hchild, hsection hparent);
  bool get_next_section(array_handle harray, hsection& hchild);
  // Starts the named array of sections anew with one empty section, replacing any other value.
  array_handle insert_first_section(std::string_view name, hsection& hchild, hsection hparent);
  bool insert_next_section(array_handle harray, hsection& hchild);

  // Walks of an array of values; every element is converted into t_value (and may throw).
  template <class t_value>
  array_handle get_first_value(std::string_view name, t_value& value, hsection hparent);
  template <class t_value>
  bool get_next_value(array_handle harray, t_value& value);
  // Starts the named array of t_value anew with one copy of the value, replacing any other value.
  template <class t_value>
  array_handle insert_first_value(std::string_view name, const t_value& value, hsection hparent);
  // Appends to an array of exactly t_value; another element type is refused with an error line.
  template <class t_value>
  bool insert_next_value(array_handle harray, const t_value& value);

  // Binary form. On failure the target is unchanged.
  bool store_to_binary(std::string& target);
  // Clears the document first, whatever the outcome; after a failure it holds the top-level
  // entries read completely before it and is not meant to be used. Both loads refuse a
  // document that would cost more memory than its read_budget allows; the binary load then
  // leaves the document empty and gives the memory back.
  bool load_from_binary(const std::string& source);

  // JSON form (valid_utf8: see dump_as_json of portable_storage_to_json.h). On failure the
  // target is unchanged.
  bool dump_as_json(std::string& target, size_t indent = 0, bool insert_newlines = true, bool valid_utf8 = false);
  // Adds the text's entries to the document (nothing is cleared first).
  bool load_from_json(const std::string& source);

private:
  static constexpr size_t json_text_reserve = 512;
  using entry_iterator = decltype(section::m_entries)::iterator;

  hsection get_root_or(hsection hparent) { return hparent ? hparent : &m_root; }
  storage_entry* find_storage_entry(std::string_view name, hsection hparent);
  template <size_t index>
  array_entry* start_array(std::string_view name, hsection hparent);
  // Inserts the name with a copy of the value at the place lower_bound gave for it (the name is
  // absent), under insert_new_entry_get_storage_entry's own guard.
  template <class t_value>
  storage_entry* insert_entry_at(entry_iterator hint, std::string_view name, hsection sec, const t_value& value);

  section m_root;
};

inline storage_entry* portable_storage::find_storage_entry(std::string_view name, hsection hparent) {
  hsection sec = get_root_or(hparent);
  auto it = sec->m_entries.find(name);
  return it == sec->m_entries.end() ? nullptr : &it->second;
}

inline portable_storage::hsection portable_storage::open_section(std::string_view name, hsection hparent,
                                                                    bool create) {
  PORTABLE_STORAGE_TRY();
  hsection sec = get_root_or(hparent);
  auto it = sec->m_entries.find(name);
  if (it == sec->m_entries.end()) return create ? insert_new_section(name, sec) : nullptr;
  if (it->second.index() == storage_entry_section_index)
    return &std::get<storage_entry_section_index>(it->second).get();
  if (!create) return nullptr;
  it->second = storage_entry(std::in_place_index<storage_entry_section_index>);
  return &std::get<storage_entry_section_index>(it->second).get();
  PORTABLE_STORAGE_CATCH("portable_storage::open_section", nullptr);
}

inline portable_storage::hsection portable_storage::insert_new_section(std::string_view name,
                                                                          hsection hparent) {
  PORTABLE_STORAGE_TRY();
  if (!hparent) return nullptr;
  storage_entry* entry = insert_entry_at(hparent->m_entries.lower_bound(name), name, hparent, section());
  if (!entry) return nullptr;
  return &std::get<storage_entry_section_index>(*entry).get();
  PORTABLE_STORAGE_CATCH("portable_storage::insert_new_section", nullptr);
}

template <class t_value>
storage_entry* portable_storage::insert_new_entry_get_storage_entry(std::string_view name, hsection hparent,
                                                                    const t_value& value) {
  PORTABLE_STORAGE_TRY();
  if (!hparent) return nullptr;
  return insert_entry_at(hparent->m_entries.lower_bound(name), name, hparent, value);
  PORTABLE_STORAGE_CATCH("portable_storage::insert_new_entry_get_storage_entry", nullptr);
}

template <class t_value>
storage_entry* portable_storage::insert_entry_at(entry_iterator hint, std::string_view name, hsection sec,
                                                 const t_value& value) {
  PORTABLE_STORAGE_TRY();
  // A name already present keeps its entry; the value is then dropped.
  if (hint != sec->m_entries.end() && hint->first == name) return &hint->second;
  // The entry is built in its node: a section or an array is then allocated once, where a
  // finished entry moved in would allocate its block anew.
  entry_iterator it;
  if constexpr (std::is_same_v<t_value, section>) {
    it = sec->m_entries.emplace_hint(hint, std::piecewise_construct, std::forward_as_tuple(name),
                                     std::forward_as_tuple(std::in_place_index<storage_entry_section_index>, value));
  } else if constexpr (std::is_same_v<t_value, array_entry>) {
    it = sec->m_entries.emplace_hint(hint, std::piecewise_construct, std::forward_as_tuple(name),
                                     std::forward_as_tuple(std::in_place_index<storage_entry_array_index>, value));
  } else if constexpr (std::is_same_v<t_value, storage_entry>) {
    it = sec->m_entries.emplace_hint(hint, std::piecewise_construct, std::forward_as_tuple(name),
                                     std::forward_as_tuple(value));
  } else {
    it = sec->m_entries.emplace_hint(hint, std::piecewise_construct, std::forward_as_tuple(name),
                                     std::forward_as_tuple(std::in_place_type<t_value>, value));
  }
  return &it->second;
  PORTABLE_STORAGE_CATCH("portable_storage::insert_new_entry_get_storage_entry", nullptr);
}

template <class t_value>
bool portable_storage::set_value(std::string_view name, const t_value& value, hsection hparent) {
  PORTABLE_STORAGE_TRY();
  hsection sec = get_root_or(hparent);
  auto it = sec->m_entries.lower_bound(name);
  if (it == sec->m_entries.end() || it->first != name) return insert_entry_at(it, name, sec, value) != nullptr;
  storage_entry replacement = to_storage_entry(value);
  it->second = std::move(replacement);
  return true;
  PORTABLE_STORAGE_CATCH("portable_storage::template<>set_value", false);
}

template <class t_value>
bool portable_storage::get_value(std::string_view name, t_value& value, hsection hparent) {
  storage_entry* entry = find_storage_entry(name, hparent);
  if (!entry) return false;
  std::visit(get_value_visitor<t_value>(value), *entry);
  return true;
}

inline bool portable_storage::get_value(std::string_view name, storage_entry& value, hsection hparent) {
  storage_entry* entry = find_storage_entry(name, hparent);
  if (!entry) return false;
  value = *entry;
  return true;
}

inline portable_storage::array_handle portable_storage::get_first_section(std::string_view name,
                                                                             hsection& hchild, hsection hparent) {
  PORTABLE_STORAGE_TRY();
  storage_entry* entry = find_storage_entry(name, hparent);
  if (!entry || entry->index() != storage_entry_array_index) return nullptr;
  array_entry& array = std::get<storage_entry_array_index>(*entry).get();
  if (!array.holds_sections()) return nullptr;
  auto& sections = array.index() == 0 ? std::get<0>(array.as_variant())
                                      : std::get<array_entry::array_entry_sections_index>(array.as_variant());
  section* first = sections.get_first_val();
  if (!first) return nullptr;
  hchild = first;
  return &array;
  PORTABLE_STORAGE_CATCH("portable_storage::get_first_section", nullptr);
}

inline bool portable_storage::get_next_section(array_handle harray, hsection& hchild) {
  PORTABLE_STORAGE_TRY();
  if (!harray || !harray->holds_sections()) return false;
  auto& sections = harray->index() == 0 ? std::get<0>(harray->as_variant())
                                        : std::get<array_entry::array_entry_sections_index>(harray->as_variant());
  section* next = sections.get_next_val();
  if (!next) return false;
  hchild = next;
  return true;
  PORTABLE_STORAGE_CATCH("portable_storage::get_next_section", false);
}

// The named entry as an array of alternative `index`: kept when it already is an array of that
// element type (sections: either section alternative), else replaced by an empty one. Null
// when no entry results.
template <size_t index>
array_entry* portable_storage::start_array(std::string_view name, hsection hparent) {
  hsection sec = get_root_or(hparent);
  auto it = sec->m_entries.lower_bound(name);
  storage_entry* entry = nullptr;
  if (it == sec->m_entries.end() || it->first != name) {
    entry = insert_entry_at(it, name, sec, array_entry(std::in_place_index<index>));
    if (!entry) return nullptr;
  } else {
    entry = &it->second;
    if (entry->index() != storage_entry_array_index)
      *entry = storage_entry(std::in_place_index<storage_entry_array_index>, array_entry(std::in_place_index<index>));
  }
  array_entry& array = std::get<storage_entry_array_index>(*entry).get();
  bool same_type = index == array_entry::array_entry_sections_index ? array.holds_sections() : array.index() == index;
  if (!same_type) array = array_entry(std::in_place_index<index>);
  return &array;
}

inline portable_storage::array_handle portable_storage::insert_first_section(std::string_view name,
                                                                                hsection& hchild, hsection hparent) {
  PORTABLE_STORAGE_TRY();
  array_entry* array = start_array<array_entry::array_entry_sections_index>(name, hparent);
  if (!array) return nullptr;
  auto& sections = array->index() == 0 ? std::get<0>(array->as_variant())
                                       : std::get<array_entry::array_entry_sections_index>(array->as_variant());
  hchild = &sections.insert_first_val(section());
  return array;
  PORTABLE_STORAGE_CATCH("portable_storage::insert_first_section", nullptr);
}

inline bool portable_storage::insert_next_section(array_handle harray, hsection& hchild) {
  PORTABLE_STORAGE_TRY();
  if (!harray) return false;
  if (!harray->holds_sections()) {
    std::string held = std::visit([](const auto& a) { return type_name<std::decay_t<decltype(a)>>(); },
                                  harray->as_variant());
    LOG_ERROR("unexpected type(not 'section') in insert_next_section, type: " << held);
    return false;
  }
  auto& sections = harray->index() == 0 ? std::get<0>(harray->as_variant())
                                        : std::get<array_entry::array_entry_sections_index>(harray->as_variant());
  hchild = &sections.insert_next_val(section());
  return true;
  PORTABLE_STORAGE_CATCH("portable_storage::insert_next_section", false);
}

template <class t_value>
portable_storage::array_handle portable_storage::get_first_value(std::string_view name, t_value& value,
                                                                    hsection hparent) {
  storage_entry* entry = find_storage_entry(name, hparent);
  if (!entry || entry->index() != storage_entry_array_index) return nullptr;
  array_entry& array = std::get<storage_entry_array_index>(*entry).get();
  bool found = std::visit(
      [&value](auto& typed) {
        auto* element = typed.get_first_val();
        if (!element) return false;
        convert_t(*element, value);
        return true;
      },
      array.as_variant());
  return found ? &array : nullptr;
}

template <class t_value>
bool portable_storage::get_next_value(array_handle harray, t_value& value) {
  if (!harray) return false;
  return std::visit(
      [&value](auto& typed) {
        auto* element = typed.get_next_val();
        if (!element) return false;
        convert_t(*element, value);
        return true;
      },
      harray->as_variant());
}

template <class t_value>
portable_storage::array_handle portable_storage::insert_first_value(std::string_view name, const t_value& value,
                                                                       hsection hparent) {
  PORTABLE_STORAGE_TRY();
  constexpr size_t index = array_index_of<t_value>::value;
  array_entry* array = start_array<index>(name, hparent);
  if (!array) return nullptr;
  std::get<index>(array->as_variant()).insert_first_val(value);
  return array;
  PORTABLE_STORAGE_CATCH("portable_storage::insert_first_value", nullptr);
}

template <class t_value>
bool portable_storage::insert_next_value(array_handle harray, const t_value& value) {
  PORTABLE_STORAGE_TRY();
  constexpr size_t index = array_index_of<t_value>::value;
  if (!harray) return false;
  if (harray->index() != index) {
    std::string held = std::visit([](const auto& a) { return type_name<std::decay_t<decltype(a)>>(); },
                                  harray->as_variant());
    LOG_ERROR("unexpected type in insert_next_value: " << held);
    return false;
  }
  std::get<index>(harray->as_variant()).insert_next_val(value);
  return true;
  PORTABLE_STORAGE_CATCH("portable_storage::insert_next_value", false);
}

inline bool portable_storage::store_to_binary(std::string& target) {
  PORTABLE_STORAGE_TRY();
  std::stringstream ss;
  storage_block_header header{portable_storage_signature_a, portable_storage_signature_b,
                              portable_storage_format_ver};
  ss.write(reinterpret_cast<const char*>(&header), sizeof(header));
  pack_entry_to_buff(ss, m_root);
  target = ss.str();
  return true;
  PORTABLE_STORAGE_CATCH("portable_storage::store_to_binary", false);
}

inline bool portable_storage::load_from_binary(const std::string& source) {
  PORTABLE_STORAGE_TRY();
  m_root.m_entries.clear();
  if (source.size() < sizeof(storage_block_header)) {
    LOG_ERROR("portable_storage: wrong binary format, packet size = "
              << source.size() << " less than expected sizeof(storage_block_header)=" << sizeof(storage_block_header));
    return false;
  }
  storage_block_header header;
  std::memcpy(&header, source.data(), sizeof(header));
  if (header.m_signature_a != portable_storage_signature_a || header.m_signature_b != portable_storage_signature_b) {
    LOG_ERROR("portable_storage: wrong binary format - signature missmatch");
    return false;
  }
  if (header.m_ver != portable_storage_format_ver) {
    LOG_ERROR("portable_storage: wrong binary format - unknown format ver = " << static_cast<char>(header.m_ver));
    return false;
  }
  throwable_buffer_reader reader(source.data() + sizeof(storage_block_header),
                                 source.size() - sizeof(storage_block_header));
  try {
    reader.read(m_root);
  } catch (const read_budget_exceeded&) {
    m_root.m_entries.clear();
    return_freed_memory();
    throw;
  }
  return true;
  PORTABLE_STORAGE_CATCH("portable_storage::load_from_binary", false);
}

inline bool portable_storage::dump_as_json(std::string& target, size_t indent, bool insert_newlines,
                                           bool valid_utf8) {
  PORTABLE_STORAGE_TRY();
  if (target.empty()) {
    // The usual case, a cleared answer body: written in place, it keeps the storage it has.
    // A failure clears it again, which is how it was.
    try {
      target.reserve(json_text_reserve);
      ::keel::serialization::dump_as_json(target, m_root, indent, insert_newlines, valid_utf8);
    } catch (...) {
      target.clear();
      throw;
    }
    return true;
  }
  std::string text;
  // Most answers fit: the text then grows in one block instead of doubling up from nothing.
  text.reserve(json_text_reserve);
  ::keel::serialization::dump_as_json(text, m_root, indent, insert_newlines, valid_utf8);
  target.swap(text);
  return true;
  PORTABLE_STORAGE_CATCH("portable_storage::dump_as_json", false);
}

inline bool portable_storage::load_from_json(const std::string& source) {
  PORTABLE_STORAGE_TRY();
  return json::load_from_json(source, *this);
  PORTABLE_STORAGE_CATCH("portable_storage::load_from_json", false);
}

}  // namespace serialization
}  // namespace keel
