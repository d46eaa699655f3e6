// Skein: UBI chaining of Threefish over a configuration block, the message and the output
// counter. Skein-512 and Skein-1024 share the code and differ in their Threefish constants.
#include "crypto/skein.h"

#include <cstddef>
#include <cstring>

namespace crypto {

namespace {

constexpr uint64_t key_parity = 0x1BD11BDAA9FC1A22ULL;

// Tweak word 1 fields.
constexpr uint64_t flag_first = 1ULL << 62;
constexpr uint64_t flag_final = 1ULL << 63;
constexpr uint64_t flag_bit_pad = 1ULL << 55;
constexpr uint64_t type_cfg = 4ULL << 56;
constexpr uint64_t type_msg = 48ULL << 56;
constexpr uint64_t type_out = 63ULL << 56;

template <size_t words>
struct threefish;

template <>
struct threefish<8> {
  static constexpr int rounds = 72;
  static constexpr unsigned rotation[8][4] = {{46, 36, 19, 37}, {33, 27, 14, 42}, {17, 49, 36, 39},
                                              {44, 9, 54, 56},  {39, 30, 34, 24}, {13, 50, 10, 17},
                                              {25, 29, 39, 43}, {8, 35, 56, 22}};
  static constexpr unsigned permutation[8] = {2, 1, 4, 7, 6, 5, 0, 3};
};

template <>
struct threefish<16> {
  static constexpr int rounds = 80;
  static constexpr unsigned rotation[8][8] = {
      {24, 13, 8, 47, 8, 17, 22, 37},   {38, 19, 10, 55, 49, 18, 23, 52}, {33, 4, 51, 13, 34, 41, 59, 17},
      {5, 20, 48, 41, 47, 28, 16, 25},  {41, 9, 37, 31, 12, 47, 44, 30},  {16, 34, 56, 51, 4, 53, 42, 41},
      {31, 44, 47, 46, 19, 42, 44, 25}, {9, 48, 35, 52, 23, 31, 37, 20}};
  static constexpr unsigned permutation[16] = {0, 9, 2, 13, 6, 11, 4, 15, 10, 7, 12, 3, 14, 5, 8, 1};
};

inline uint64_t rotl64(uint64_t x, unsigned n) { return (x << n) | (x >> (64 - n)); }

inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

inline void store_le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

template <size_t words>
struct skein_context {
  static constexpr size_t block_size = 8 * words;
  uint64_t chain[words];
  uint64_t tweak[2];  // tweak[0] is the byte position, tweak[1] the type and flags
  uint8_t buf[block_size];
  size_t buflen;
};

// Threefish encryption of the block under the chaining value and tweak, fed forward (UBI).
template <size_t words>
void Skein_Process_Block(skein_context<words>& ctx, const uint8_t* block, size_t byte_count) {
  using tf = threefish<words>;
  ctx.tweak[0] += byte_count;
  uint64_t ks[words + 1];
  ks[words] = key_parity;
  for (size_t i = 0; i < words; ++i) {
    ks[i] = ctx.chain[i];
    ks[words] ^= ks[i];
  }
  const uint64_t ts[3] = {ctx.tweak[0], ctx.tweak[1], ctx.tweak[0] ^ ctx.tweak[1]};

  uint64_t m[words], v[words];
  for (size_t i = 0; i < words; ++i) v[i] = m[i] = load_le64(block + 8 * i);

  auto inject = [&](size_t s) {
    for (size_t i = 0; i < words; ++i) v[i] += ks[(s + i) % (words + 1)];
    v[words - 3] += ts[s % 3];
    v[words - 2] += ts[(s + 1) % 3];
    v[words - 1] += s;
  };
  for (int d = 0; d < tf::rounds; ++d) {
    if (d % 4 == 0) inject(static_cast<size_t>(d / 4));
    for (size_t j = 0; j < words / 2; ++j) {
      v[2 * j] += v[2 * j + 1];
      v[2 * j + 1] = rotl64(v[2 * j + 1], tf::rotation[d % 8][j]) ^ v[2 * j];
    }
    uint64_t t[words];
    for (size_t i = 0; i < words; ++i) t[i] = v[tf::permutation[i]];
    std::memcpy(v, t, sizeof(v));
  }
  inject(static_cast<size_t>(tf::rounds / 4));

  for (size_t i = 0; i < words; ++i) ctx.chain[i] = v[i] ^ m[i];
  ctx.tweak[1] &= ~flag_first;
}

template <size_t words>
void start_ubi(skein_context<words>& ctx, uint64_t type) {
  ctx.tweak[0] = 0;
  ctx.tweak[1] = flag_first | type;
  ctx.buflen = 0;
}

// Buffers input; a full buffer is processed only once more input follows, since the last block
// must carry the final flag.
template <size_t words>
void Skein_Update(skein_context<words>& ctx, const uint8_t* in, size_t len) {
  constexpr size_t bs = skein_context<words>::block_size;
  if (len > bs - ctx.buflen) {
    if (ctx.buflen > 0) {
      const size_t take = bs - ctx.buflen;
      std::memcpy(ctx.buf + ctx.buflen, in, take);
      in += take;
      len -= take;
      Skein_Process_Block(ctx, ctx.buf, bs);
      ctx.buflen = 0;
    }
    for (; len > bs; in += bs, len -= bs) Skein_Process_Block(ctx, in, bs);
  }
  if (len > 0) {
    std::memcpy(ctx.buf + ctx.buflen, in, len);
    ctx.buflen += len;
  }
}

template <size_t words>
void finish_ubi(skein_context<words>& ctx) {
  constexpr size_t bs = skein_context<words>::block_size;
  ctx.tweak[1] |= flag_final;
  std::memset(ctx.buf + ctx.buflen, 0, bs - ctx.buflen);
  Skein_Process_Block(ctx, ctx.buf, ctx.buflen);
}

template <size_t words>
void skein(size_t hashbytes, const uint8_t* data, uint64_t databitlen, uint8_t* hashval) {
  constexpr size_t bs = skein_context<words>::block_size;
  skein_context<words> ctx;

  // Configuration block: schema "SHA3", version 1, output length in bits, no tree.
  std::memset(ctx.chain, 0, sizeof(ctx.chain));
  uint8_t cfg[32] = {'S', 'H', 'A', '3', 1, 0};
  store_le64(cfg + 8, 8 * uint64_t{hashbytes});
  start_ubi(ctx, type_cfg);
  Skein_Update(ctx, cfg, sizeof(cfg));
  finish_ubi(ctx);

  start_ubi(ctx, type_msg);
  const size_t whole = static_cast<size_t>(databitlen / 8);
  const unsigned rem_bits = static_cast<unsigned>(databitlen % 8);
  Skein_Update(ctx, data, whole);
  if (rem_bits > 0) {
    // Bit padding: a 1 bit after the last message bit, zeros to the byte's end, and a flag.
    const uint8_t pad = static_cast<uint8_t>(0x80 >> rem_bits);
    const uint8_t last = static_cast<uint8_t>((data[whole] & (0xFF << (8 - rem_bits))) | pad);
    Skein_Update(ctx, &last, 1);
    ctx.tweak[1] |= flag_bit_pad;
  }
  finish_ubi(ctx);

  // Output: UBI of a 64-bit counter per block of digest, each from the same chaining value.
  uint64_t message_chain[words];
  std::memcpy(message_chain, ctx.chain, sizeof(message_chain));
  for (uint64_t counter = 0; counter * bs < hashbytes; ++counter) {
    std::memcpy(ctx.chain, message_chain, sizeof(message_chain));
    uint8_t c[8];
    store_le64(c, counter);
    start_ubi(ctx, type_out);
    Skein_Update(ctx, c, sizeof(c));
    finish_ubi(ctx);
    uint8_t out[bs];
    for (size_t i = 0; i < words; ++i) store_le64(out + 8 * i, ctx.chain[i]);
    const size_t done = static_cast<size_t>(counter * bs);
    const size_t n = hashbytes - done < bs ? hashbytes - done : bs;
    std::memcpy(hashval + done, out, n);
  }
}

}  // namespace

int skein_hash(int hashbitlen, const uint8_t* data, uint64_t databitlen, uint8_t* hashval) {
  if (hashbitlen <= 0) return 2;
  const size_t hashbytes = (static_cast<size_t>(hashbitlen) + 7) / 8;
  if (hashbitlen <= 512)
    skein<8>(hashbytes, data, databitlen, hashval);
  else
    skein<16>(hashbytes, data, databitlen, hashval);
  return 0;
}

}  // namespace crypto
