// Overwriting memory that held secrets, in a way the compiler may not drop as a dead store.
#pragma once

#include <cstddef>
#include <string>

#include "storages/portable_storage_base.h"

namespace tools {

void wipe_memory(void* data, size_t size);
// Overwrites the string's bytes with zeros and empties it (its buffer stays allocated).
void wipe_string(std::string& s);
// Overwrites every string entry of the section and of its nested sections and arrays.
void wipe_section_strings(keel::serialization::section& section);

}  // namespace tools
