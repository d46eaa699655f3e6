#include "net/connection_eviction.h"

#include <unordered_map>

namespace keel {
namespace net_utils {

size_t choose_inbound_victim(const std::vector<uint32_t>& slots) {
  std::unordered_map<uint32_t, size_t> per_address;
  per_address.reserve(slots.size());
  for (uint32_t address : slots) ++per_address[address];
  size_t victim = slots.size();
  size_t victim_count = 0;
  // Later slots are newer: on a tie in count the later one wins.
  for (size_t i = slots.size() / 2; i < slots.size(); ++i) {
    const size_t count = per_address[slots[i]];
    if (count >= victim_count) {
      victim = i;
      victim_count = count;
    }
  }
  return victim;
}

}  // namespace net_utils
}  // namespace keel
