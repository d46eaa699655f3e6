// Block-wise base58 and the address envelope.
//
// Data is cut into 8-byte blocks, each encoded on its own into 11 characters (a shorter last
// block into fewer, see the size tables), so the text length follows from the data length
// alone. None of these functions logs.
#pragma once

#include <cstdint>
#include <string>

namespace tools {
namespace base58 {

std::string encode(const std::string& data);
// On success data gets the bytes; false for a length no data can have, a character outside the
// alphabet, or a block whose value does not fit its size.
bool decode(const std::string& text, std::string& data);

// base58 of varint(tag) || data || the first 4 bytes of the fast hash of varint(tag) || data.
std::string encode_addr(uint64_t tag, const std::string& data);
// Checks the envelope and splits off the tag; tag and data are written only on success.
bool decode_addr(std::string text, uint64_t& tag, std::string& data);

}  // namespace base58
}  // namespace tools
