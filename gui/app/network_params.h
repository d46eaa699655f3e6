// What the wallet application knows of its network: the ticker it shows, the pool its miner
// window mines for, and the address that donations go to.
#pragma once

#include <cstdint>
#include <string>

namespace gui {

constexpr const char* ticker = "DVH";

// The pool the miner window uses. The network has no public pool yet, so this names a pool on
// this machine's loopback: no stranger's host is contacted until one is chosen here.
constexpr const char* pool_host = "127.0.0.1";
constexpr uint16_t pool_port = 3333;

// The network's donation address; the maintainers hold its keys.
constexpr const char* donation_address =
    "1SK3hpHQE3qgpLD5jNq6y9Qv5RrmyFvPhbGv6RY8Aqiu8uiPnpp4LFGgGJMqRgHPGb2Wgf7ToHWHsNVu5rM1giYwAmYmbXJ";

// True when the text is a valid address of this coin (base58 with its tag, both keys on the
// curve). Never throws.
bool is_valid_address(const std::string& address) noexcept;

}  // namespace gui
