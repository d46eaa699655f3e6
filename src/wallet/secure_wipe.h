// Overwriting memory that held secrets, in a way the compiler may not drop as a dead store.
#pragma once

#include <cstddef>
#include <string>

#include "storages/portable_storage_base.h"

namespace tools {

void wipe_memory(void* data, size_t size);
// For tests: called with each region just before wipe_memory overwrites it (none by default);
// returns the one it replaces. Set it only while no wipe runs.
using wipe_observer = void (*)(const void* data, size_t size);
wipe_observer set_wipe_observer(wipe_observer observer);
// Overwrites the string's bytes with zeros and empties it (its buffer stays allocated).
void wipe_string(std::string& s);
// Overwrites every string entry of the section and of its nested sections and arrays.
void wipe_section_strings(keel::serialization::section& section);

}  // namespace tools
