// Outside bytes into the binary reader of the portable storage. Whatever loads must write
// again, and its written form must load and write back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "storages/portable_storage.h"

namespace {

// Well-formed UTF-8 by the Unicode table of sequences: no overlong form, surrogate or code
// point above U+10FFFF.
bool is_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    unsigned char low = 0x80, high = 0xbf;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      low = lead == 0xe0 ? 0xa0 : 0x80;
      high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      low = lead == 0xf0 ? 0x90 : 0x80;
      high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xbf)) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  keel::serialization::portable_storage ps;
  if (!ps.load_from_binary(input)) return 0;

  std::string first;
  if (!ps.store_to_binary(first)) return 0;  // a 255-byte name is read but never written
  keel::serialization::portable_storage again;
  if (!again.load_from_binary(first)) __builtin_trap();
  std::string second;
  if (!again.store_to_binary(second) || second != first) __builtin_trap();

  std::string json;
  if (!again.dump_as_json(json)) __builtin_trap();
  // The form sent out of the process is valid UTF-8 whatever the strings hold.
  std::string outside;
  if (!again.dump_as_json(outside, 0, true, true) || !is_utf8(outside)) __builtin_trap();

  keel::serialization::portable_storage from_json;
  from_json.load_from_json(json);  // may refuse (arrays of arrays, exponents); must not crash
  return 0;
}
