// Base64 decoding with the standard alphabet.
#pragma once

#include <string>

namespace keel {
namespace string_encoding {

// Decodes until the first '=' or the first character outside the alphabet; never fails.
// A final group of two characters gives one byte, of three two bytes, of one nothing.
std::string base64_decode(const std::string& text);

}  // namespace string_encoding
}  // namespace keel
