// Ids as the front end hands them out: "<", the 32 bytes in stored order as lower-case hex, ">".
#pragma once

#include <string>

#include "crypto/hash.h"

namespace dravenholt {

std::string hash_to_text(const crypto::hash& id);

}  // namespace dravenholt
