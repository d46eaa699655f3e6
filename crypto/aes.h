// AES (FIPS-197) as CryptoNight uses it: the key expansion and single full encryption rounds
// in software, computed with the four forward round tables, and a small key context.
//
// A "round" here is always a full round: SubBytes, ShiftRows, MixColumns, then XOR with the
// round key, exactly what the AESENC instruction computes. There is no initial key addition
// and no shortened last round.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace crypto {

constexpr size_t AES_BLOCK_SIZE = 16;
constexpr size_t AES_MAX_ROUND_KEYS = 15;  // AES-256
constexpr size_t AES_MAX_EXPANDED_KEY = AES_MAX_ROUND_KEYS * AES_BLOCK_SIZE;
// The slow hash runs ten rounds with round keys 0 to 9.
constexpr size_t AES_PSEUDO_ROUNDS = 10;
constexpr size_t AES_PSEUDO_KEY_BYTES = AES_PSEUDO_ROUNDS * AES_BLOCK_SIZE;

namespace aes_detail {

constexpr uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

constexpr std::array<uint8_t, 256> make_sbox() {
  // Powers of the generator 3 give the logarithms, and with them the inverses in GF(2^8).
  std::array<uint8_t, 256> exp{}, log{};
  uint8_t p = 1;
  for (int i = 0; i < 255; ++i) {
    exp[i] = p;
    log[p] = static_cast<uint8_t>(i);
    p = static_cast<uint8_t>(p ^ xtime(p));  // p * 3
  }
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    uint8_t v = x == 0 ? 0 : exp[(255 - log[x]) % 255];
    uint8_t r = 0x63;  // the affine map: v XOR its rotations by 1 to 4 bits, XOR 0x63
    for (int k = 0; k < 5; ++k) {
      r ^= v;
      v = static_cast<uint8_t>((v << 1) | (v >> 7));
    }
    s[x] = r;
  }
  return s;
}

constexpr uint32_t rotl32(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// te[r][x]: the column a byte x in row r contributes after SubBytes and MixColumns,
// as a little-endian word (row 0 in the low byte).
constexpr std::array<std::array<uint32_t, 256>, 4> make_round_tables(const std::array<uint8_t, 256>& sbox) {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = sbox[x];
    const uint32_t w = uint32_t{xtime(s)} | uint32_t{s} << 8 | uint32_t{s} << 16 |
                       uint32_t{static_cast<uint8_t>(xtime(s) ^ s)} << 24;
    t[0][x] = w;
    t[1][x] = rotl32(w, 8);
    t[2][x] = rotl32(w, 16);
    t[3][x] = rotl32(w, 24);
  }
  return t;
}

}  // namespace aes_detail

inline constexpr std::array<uint8_t, 256> aes_sbox = aes_detail::make_sbox();
alignas(64) inline constexpr std::array<std::array<uint32_t, 256>, 4> aes_round_tables =
    aes_detail::make_round_tables(aes_sbox);

// One full encryption round of the 16 bytes at in, with the round key as two little-endian
// 64-bit halves (bytes 0-7 and 8-15); the result comes back in the same form. The bytes are
// taken straight from memory, which beats shifting them out of registers. Inline so the hash
// loops keep their blocks close.
inline void aes_soft_round(const uint8_t* in, uint64_t key_lo, uint64_t key_hi, uint64_t& lo, uint64_t& hi) {
  const auto& t = aes_round_tables;
  // Output column c takes row r from input column c + r (ShiftRows).
  const uint32_t c0 = t[0][in[0]] ^ t[1][in[5]] ^ t[2][in[10]] ^ t[3][in[15]];
  const uint32_t c1 = t[0][in[4]] ^ t[1][in[9]] ^ t[2][in[14]] ^ t[3][in[3]];
  const uint32_t c2 = t[0][in[8]] ^ t[1][in[13]] ^ t[2][in[2]] ^ t[3][in[7]];
  const uint32_t c3 = t[0][in[12]] ^ t[1][in[1]] ^ t[2][in[6]] ^ t[3][in[11]];
  lo = (uint64_t{c0} | uint64_t{c1} << 32) ^ key_lo;
  hi = (uint64_t{c2} | uint64_t{c3} << 32) ^ key_hi;
}

// FIPS-197 key expansion. key_length must be 16, 24 or 32; writes key_length / 4 + 7 round keys
// of 16 bytes to expanded (round key r at bytes 16r to 16r+15; the key itself comes first).
// Returns false, writing nothing, for any other length.
bool aes_expand_key(const uint8_t* key, size_t key_length, uint8_t* expanded);

// One full round; out may be in.
void aesb_single_round(const uint8_t* in, uint8_t* out, const uint8_t* round_key);
// Ten full rounds with round keys 0 to 9 of expanded_key (its first 160 bytes); out may be in.
void aesb_pseudo_round(const uint8_t* in, uint8_t* out, const uint8_t* expanded_key);

// Key context: holds one imported key and its expansion until the next import or oaes_free.
enum oaes_result : int {
  OAES_SUCCESS = 0,
  OAES_EXPANSION_FAILED = 1,
  OAES_NO_CONTEXT = 2,
  OAES_NO_KEY_DATA = 3,
  OAES_BAD_KEY_LENGTH = 4,
  OAES_NO_KEY = 7,
  OAES_NO_MEMORY = 8,
};

struct oaes_key {
  std::vector<uint8_t> data;      // the key bytes
  std::vector<uint8_t> exp_data;  // num_keys round keys of 16 bytes
  size_t num_keys = 0;            // key length in words + 7
  size_t key_base = 0;            // key length in 32-bit words
};

struct oaes_ctx {
  std::unique_ptr<oaes_key> key;
};

// A context without a key; null when memory runs out. Release it with oaes_free.
oaes_ctx* oaes_alloc();
// Replaces the context's key with a copy of the 16, 24 or 32 key bytes and expands it.
// On OAES_NO_CONTEXT, OAES_NO_KEY_DATA or OAES_BAD_KEY_LENGTH the previous key stays; on
// OAES_NO_MEMORY or OAES_EXPANSION_FAILED the context is left without a key.
int oaes_key_import_data(oaes_ctx* ctx, const uint8_t* data, size_t data_length);
// Recomputes the expansion of the key the context holds.
int oaes_key_expand(oaes_ctx* ctx);
// Frees the context and its key and sets *ctx to null; OAES_SUCCESS also when *ctx is already
// null, OAES_NO_CONTEXT when ctx itself is null.
int oaes_free(oaes_ctx** ctx);

}  // namespace crypto
