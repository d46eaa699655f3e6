// The fixed-size key types and the key, derivation, key-image and signature operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/generic_ops.h"
#include "crypto/hash.h"

namespace crypto {

#pragma pack(push, 1)
struct ec_point {
  unsigned char data[32];
};
struct ec_scalar {
  unsigned char data[32];
};
struct public_key : ec_point {};
struct secret_key : ec_scalar {};
struct key_derivation : ec_point {};
struct key_image : ec_point {};
struct signature {
  ec_scalar c, r;
};
#pragma pack(pop)

static_assert(sizeof(public_key) == 32 && sizeof(secret_key) == 32 && sizeof(key_derivation) == 32 &&
                  sizeof(key_image) == 32 && sizeof(signature) == 64,
              "plain byte arrays");

}  // namespace crypto

CRYPTO_MAKE_COMPARABLE(ec_point)
CRYPTO_MAKE_COMPARABLE(ec_scalar)
CRYPTO_MAKE_HASHABLE(public_key)
CRYPTO_MAKE_COMPARABLE(secret_key)
CRYPTO_MAKE_HASHABLE(key_image)
CRYPTO_MAKE_COMPARABLE(key_derivation)
CRYPTO_MAKE_COMPARABLE(signature)
