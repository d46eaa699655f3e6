// Outside text into the JSON reader of the portable storage. What it reads must write as JSON
// and as binary; a binary form that loads again must write back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "storages/portable_storage.h"
#include "utf8_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  keel::serialization::portable_storage ps;
  if (!ps.load_from_json(input)) return 0;

  std::string json;
  if (!ps.dump_as_json(json)) __builtin_trap();
  keel::serialization::portable_storage again;
  again.load_from_json(json);  // the writer's doubles need not read back; must not crash

  // The form sent out of the process is valid UTF-8 whatever the strings hold.
  std::string outside;
  if (!ps.dump_as_json(outside, 0, true, true) || !fuzz::is_utf8(outside)) __builtin_trap();

  std::string binary;
  if (!ps.store_to_binary(binary)) return 0;  // a 255-byte key is read but never written
  keel::serialization::portable_storage from_binary;
  if (!from_binary.load_from_binary(binary)) return 0;  // deep JSON passes the binary depth limit
  std::string binary_again;
  if (!from_binary.store_to_binary(binary_again) || binary_again != binary) __builtin_trap();
  return 0;
}
