// Whole-record shortcuts over a fresh document.
#pragma once

#include <cstddef>
#include <string>

#include "storages/portable_storage.h"

namespace keel {
namespace serialization {

// Stores the record by its key map into a fresh document and writes that as JSON text into
// `target` (valid_utf8: see portable_storage_to_json.h). Always true; when the writing fails the
// target is left as it was.
template <class t_struct>
bool store_t_to_json(const t_struct& str_in, std::string& target, size_t indent = 0, bool insert_newlines = true,
                     bool valid_utf8 = false) {
  portable_storage ps;
  str_in.store(ps);
  ps.dump_as_json(target, indent, insert_newlines, valid_utf8);
  return true;
}

}  // namespace serialization
}  // namespace keel
