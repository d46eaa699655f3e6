#include "dravenholt_core/parse_hash.h"

#include <cstring>
#include <iostream>

#include "string_tools.h"

bool parse_hash256(std::string str_hash, crypto::hash& h) {
  std::string bytes;
  // The length is checked first: an odd last digit would otherwise make a byte of its own.
  if (str_hash.size() != 2 * sizeof(crypto::hash) || !keel::string_tools::parse_hexstr_to_binbuff(str_hash, bytes) ||
      bytes.size() != sizeof(crypto::hash)) {
    std::cout << "invalid hash format: <" << str_hash << ">" << std::endl;
    return false;
  }
  std::memcpy(&h, bytes.data(), sizeof(h));
  return true;
}
