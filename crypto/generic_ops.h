// Bytewise comparison and hashing of the fixed-size cryptographic value types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

// Equality over all bytes of a plain value type.
#define CRYPTO_MAKE_COMPARABLE(type)                                                     \
  namespace crypto {                                                                     \
  inline bool operator==(const type& a, const type& b) {                                 \
    return std::memcmp(&a, &b, sizeof(type)) == 0;                                       \
  }                                                                                      \
  inline bool operator!=(const type& a, const type& b) { return !(a == b); }             \
  }

// As a key of hash maps and sets: bytes 0 to 7 as a little-endian 64-bit number.
#define CRYPTO_MAKE_HASHABLE(type)                                                       \
  CRYPTO_MAKE_COMPARABLE(type)                                                           \
  namespace std {                                                                        \
  template <>                                                                            \
  struct hash<crypto::type> {                                                            \
    size_t operator()(const crypto::type& value) const {                                 \
      const unsigned char* p = reinterpret_cast<const unsigned char*>(&value);           \
      uint64_t h = 0;                                                                    \
      for (int i = 7; i >= 0; --i) h = h << 8 | p[i];                                    \
      return static_cast<size_t>(h);                                                     \
    }                                                                                    \
  };                                                                                     \
  }
