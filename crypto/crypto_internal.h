// Building blocks shared by the key and the signature operations; not for use outside crypto/.
#pragma once

#include <cstddef>

#include "crypto/crypto.h"
#include "crypto/crypto_ops.h"

namespace crypto {
namespace internal {

// 64 bytes from the random generator reduced mod l. The caller holds random_lock.
void make_random_scalar(ec_scalar& out);
// Keccak-256 of the bytes, reduced mod l.
void hash_bytes_to_scalar(const void* data, std::size_t length, ec_scalar& out);
// The hash reduced mod l.
void hash_to_scalar(const hash& h, ec_scalar& out);
// Hp(key): the hash of the key mapped to the curve and multiplied by 8. Any 32 bytes are taken.
void hash_key_to_point(const public_key& key, ge_p3& out);

}  // namespace internal
}  // namespace crypto
