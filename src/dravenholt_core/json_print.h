// The JSON print form of transactions and blocks, for the console, the pool listing and logs.
// Nothing parses it back.
#pragma once

#include <string>

#include "dravenholt_core/dravenholt_basic.h"

namespace dravenholt {

// Indented JSON text of the record; the empty string, with an error line, when the record has
// no printed form (a version above 1, a signature list that does not match the inputs).
std::string obj_to_json_str(const transaction& tx);
std::string obj_to_json_str(const block& b);

}  // namespace dravenholt
