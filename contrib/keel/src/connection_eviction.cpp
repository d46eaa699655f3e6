#include "net/connection_eviction.h"

#include <cstring>
#include <unordered_map>

namespace keel {
namespace net_utils {

uint32_t address_network(uint32_t address) {
  // The bytes in dotted order whatever the host's byte order.
  unsigned char bytes[sizeof(address)];
  std::memcpy(bytes, &address, sizeof(address));
  return static_cast<uint32_t>(bytes[0]) << 8 | bytes[1];
}

size_t choose_inbound_victim(const std::vector<uint32_t>& slots) {
  std::unordered_map<uint32_t, size_t> per_network;
  per_network.reserve(slots.size());
  for (uint32_t address : slots) ++per_network[address_network(address)];
  size_t victim = slots.size();
  size_t victim_count = 0;
  // Later slots are newer: on a tie in count the later one wins.
  for (size_t i = slots.size() / 2; i < slots.size(); ++i) {
    const size_t count = per_network[address_network(slots[i])];
    if (count >= victim_count) {
      victim = i;
      victim_count = count;
    }
  }
  return victim;
}

}  // namespace net_utils
}  // namespace keel
