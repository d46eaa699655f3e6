// Scalars modulo l = 2^252 + c, c = 27742317777372353535851937790883648493 (about 2^124.4).
//
// Values are held in 21-bit limbs of 64-bit signed integers (limb 12 has weight 2^252), and
// reduced with 2^252 = -c mod l: a fold replaces X = hi * 2^252 + lo by lo - hi * c. From any
// |X| < 2^512 three folds give |X| < 2^253, two more give X in [-c, l), and adding l when the
// value is negative ends in [0, l). No step branches on the value.
#include <cstring>

#include "crypto/crypto_ops.h"

namespace crypto {

namespace {

constexpr int limb_bits = 21;
constexpr int64_t limb_mask = (int64_t(1) << limb_bits) - 1;
constexpr int nlimbs = 24;

// c = l - 2^252 in six unsigned 21-bit limbs.
constexpr int64_t c_limbs[6] = {1430509, 1626855, 1442968, 997804, 1960495, 683900};

typedef int64_t limbs[nlimbs];

// Limbs 0 .. count-2 take 21 bits each, the last one takes every remaining bit of the input.
void load(limbs r, const unsigned char* s, int nbytes) {
  const int count = nbytes == 64 ? 24 : 12;
  for (int k = 0; k < nlimbs; ++k) r[k] = 0;
  for (int k = 0; k < count; ++k) {
    const int pos = k * limb_bits, first = pos >> 3;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
      if (first + i < nbytes) v = v << 8 | s[first + i];
      else v <<= 8;
    }
    v >>= pos & 7;
    if (k + 1 < count) v &= limb_mask;
    r[k] = static_cast<int64_t>(v);
  }
}

// Floor carries: limbs 0 .. 22 end in [0, 2^21), limb 23 keeps the sign of the value.
void carry(limbs s) {
  for (int k = 0; k < nlimbs - 1; ++k) {
    const int64_t c = s[k] >> limb_bits;
    s[k + 1] += c;
    s[k] &= limb_mask;
  }
}

// X = hi * 2^252 + lo becomes lo - hi * c; expects carried limbs and leaves carried limbs.
void fold(limbs s) {
  int64_t hi[12];
  for (int j = 0; j < 12; ++j) {
    hi[j] = s[12 + j];
    s[12 + j] = 0;
  }
  for (int j = 0; j < 12; ++j)
    for (int i = 0; i < 6; ++i) s[i + j] -= hi[j] * c_limbs[i];
  carry(s);
}

// Reduces carried limbs of |X| < 2^512 into [0, l) and writes 32 bytes.
void reduce_store(unsigned char* out, limbs s, int folds) {
  for (int i = 0; i < folds; ++i) fold(s);
  // Now X is in [-c, l): add l exactly when X < 0.
  const int64_t negative = s[nlimbs - 1] >> 63;
  for (int i = 0; i < 6; ++i) s[i] += c_limbs[i] & negative;
  s[12] += 1 & negative;
  carry(s);

  uint64_t acc = 0;
  int bits = 0, o = 0;
  for (int k = 0; k < 13; ++k) {
    acc |= static_cast<uint64_t>(s[k]) << bits;
    bits += limb_bits;
    while (bits >= 8 && o < 32) {
      out[o++] = static_cast<unsigned char>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
  while (o < 32) {
    out[o++] = static_cast<unsigned char>(acc);
    acc >>= 8;
  }
}

// Fold counts: a 512-bit value needs 3 folds to come below 2^253 and 2 more to reach [-c, l);
// a 256-bit value, a sum or a difference of reduced values needs 1 and 2.
constexpr int folds_wide = 5;
constexpr int folds_narrow = 3;

}  // namespace

void sc_0(unsigned char* s) { std::memset(s, 0, 32); }

void sc_reduce(unsigned char* s) {
  limbs t;
  load(t, s, 64);
  reduce_store(s, t, folds_wide);
}

void sc_reduce32(unsigned char* s) {
  limbs t;
  load(t, s, 32);
  reduce_store(s, t, folds_narrow);
}

void sc_add(unsigned char* s, const unsigned char* a, const unsigned char* b) {
  limbs x, y;
  load(x, a, 32);
  load(y, b, 32);
  for (int k = 0; k < nlimbs; ++k) x[k] += y[k];
  carry(x);
  reduce_store(s, x, folds_narrow);
}

void sc_sub(unsigned char* s, const unsigned char* a, const unsigned char* b) {
  limbs x, y;
  load(x, a, 32);
  load(y, b, 32);
  for (int k = 0; k < nlimbs; ++k) x[k] -= y[k];
  carry(x);
  reduce_store(s, x, folds_narrow);
}

void sc_mulsub(unsigned char* s, const unsigned char* a, const unsigned char* b,
               const unsigned char* c) {
  limbs x, y, z;
  load(x, a, 32);
  load(y, b, 32);
  load(z, c, 32);
  // 12 x 12 limbs of at most 25 bits: each column stays below 2^54.
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) z[i + j] -= x[i] * y[j];
  carry(z);
  reduce_store(s, z, folds_wide);
}

int sc_check(const unsigned char* s) {
  // Words of l - 1; the sign of (L_k - s_k) weighted by 2^k is negative exactly when s > l - 1.
  static constexpr int64_t L[8] = {0x5CF5D3EC, 0x5812631A, 0xA2F79CD6, 0x14DEF9DE, 0, 0, 0,
                                   0x10000000};
  int64_t sum = 0;
  for (int k = 0; k < 8; ++k) {
    const int64_t w = int64_t(s[4 * k]) | int64_t(s[4 * k + 1]) << 8 |
                      int64_t(s[4 * k + 2]) << 16 | int64_t(s[4 * k + 3]) << 24;
    const int64_t d = L[k] - w;
    const int64_t sign = (d >> 63) | static_cast<int64_t>(static_cast<uint64_t>(-d) >> 63);
    sum += sign * (int64_t(1) << k);
  }
  return static_cast<int>(sum >> 63);
}

int sc_isnonzero(const unsigned char* s) {
  unsigned char r = 0;
  for (int i = 0; i < 32; ++i) r |= s[i];
  return (r + 0xff) >> 8;
}

}  // namespace crypto
