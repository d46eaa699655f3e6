/*
 * Formats a hash through the crypto library's print256 into a string stream.
 */
#include "vedurorovora/hash_text.h"

#include <sstream>

#include "crypto/crypto.h"

namespace dravenholt {

std::string hash_to_text(const crypto::hash& id) {
  std::ostringstream text;
  crypto::print256(text, id);
  return text.str();
}

}  // namespace dravenholt
