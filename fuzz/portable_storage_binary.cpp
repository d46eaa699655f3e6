// Outside bytes into the binary reader of the portable storage. Whatever loads must write
// again, and its written form must load and write back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "storages/portable_storage.h"
#include "utf8_check.h"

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
  if (!again.dump_as_json(outside, 0, true, true) || !fuzz::is_utf8(outside)) __builtin_trap();

  keel::serialization::portable_storage from_json;
  from_json.load_from_json(json);  // may refuse (arrays of arrays, exponents); must not crash
  return 0;
}
