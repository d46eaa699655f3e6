/*
 * Computes CryptoNight hashes and searches nonces with them. In cryptonight_hash the input is
 * absorbed into a 200-byte state; a rounds function then fills the 2 MiB scratchpad from it, mixes
 * the pad with random accesses that each depend on the last, and folds it back into the state; one
 * of four final hashes turns the permuted state into 32 bytes. soft_rounds and aesni_rounds are
 * two forms of the middle stage and must stay bit for bit alike. scan_with reuses one context for
 * a whole scan.
 */
#include "poolminer/cryptonight.h"

#include <cpuid.h>
#include <immintrin.h>
#include <sys/mman.h>

#include <cassert>
#include <cstring>
#include <new>

#include "crypto/aes.h"
#include "crypto/blake256.h"
#include "crypto/groestl.h"
#include "crypto/hash.h"
#include "crypto/jh.h"
#include "crypto/skein.h"
#include "poolminer/log.h"
#include "poolminer/work.h"

namespace poolminer {

namespace {

constexpr size_t SCRATCHPAD_SIZE = 0x200000;
constexpr size_t STATE_SIZE = 200;
constexpr size_t TEXT_SIZE = 128;
constexpr size_t TEXT_OFFSET = 64;  // state bytes 64-191 seed the text
constexpr size_t BLOCKS = TEXT_SIZE / 16;
constexpr size_t ROUNDS = 10;
constexpr size_t KEY_SIZE = 32;
// Turns the low word of a block into a byte offset in the pad: below 2 MiB and a multiple of 16,
// so the 16-byte access there stays inside and aligned. 0x12345678 gives 0x145670.
constexpr uint64_t BLOCK_MASK = 0x1FFFF0;
constexpr size_t PASSES = 0x80000 / 2;  // two steps per pass

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Keeps a value in a general register: a trip through a vector register lengthens the chain
// from one scratchpad load to the next.
inline void in_register(uint64_t& v) { __asm__("" : "+r"(v)); }

void do_blake256_hash(const uint8_t* in, size_t length, uint8_t* out) { crypto::blake256_hash(out, in, length); }
// Groestl, JH and Skein take their length in bits, BLAKE-256 in bytes: 200 state bytes become 1600
// for those three.
void do_groestl256_hash(const uint8_t* in, size_t length, uint8_t* out) { crypto::groestl(in, length * 8, out); }
void do_jh_hash(const uint8_t* in, size_t length, uint8_t* out) {
  const int r = crypto::jh_hash(256, in, length * 8, out);
  assert(r == 0 && "likely(SUCCESS == r) in poolminer/cryptonight");
  (void)r;
}
void do_skein_hash(const uint8_t* in, size_t length, uint8_t* out) {
  const int r = crypto::skein_hash(256, in, length * 8, out);
  assert(r == 0 && "likely(SKEIN_SUCCESS == r) in poolminer/cryptonight");
  (void)r;
}

using final_hash = void (*)(const uint8_t* in, size_t length, uint8_t* out);
constexpr final_hash cn_final_hashes[4] = {do_blake256_hash, do_groestl256_hash, do_jh_hash, do_skein_hash};

}  // namespace

struct cn_context {
  uint8_t* scratchpad = nullptr;  // SCRATCHPAD_SIZE bytes on a 2 MiB boundary
  // Bytes 0-31 are the first AES key and 32-63 the second; the same 64 bytes also seed a and b.
  // The aligned vector loads in aesni_rounds depend on the 16-byte alignment.
  alignas(16) uint8_t state[STATE_SIZE];
  alignas(16) uint8_t text[TEXT_SIZE];
};

void cn_context_deleter::operator()(cn_context* c) const noexcept {
  if (c->scratchpad) munmap(c->scratchpad, SCRATCHPAD_SIZE);
  delete c;
}

cn_context_ptr cn_context_new() {
  cn_context_ptr ctx(new (std::nothrow) cn_context());
  if (!ctx) return ctx;
  // On a 2 MiB boundary so that one huge page can back it: the main loop's random accesses
  // then stay within one TLB entry.
  const size_t span = 2 * SCRATCHPAD_SIZE;
  // Twice the size is mapped so that a whole aligned 2 MiB must lie inside; the rest is given back
  // below. With start at 0x7f0000123000, aligned is 0x7f0000200000: 0xDD000 bytes go in front and
  // 0x123000 behind, leaving exactly the SCRATCHPAD_SIZE that the deleter unmaps.
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + SCRATCHPAD_SIZE - 1) & ~uintptr_t{SCRATCHPAD_SIZE - 1};
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = aligned + SCRATCHPAD_SIZE;
  if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
  ctx->scratchpad = reinterpret_cast<uint8_t*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(ctx->scratchpad, SCRATCHPAD_SIZE, MADV_HUGEPAGE);
#endif
  return ctx;
}

namespace {

// The AES key context of one hash, keyed from the state and freed on every path.
class aes_key {
public:
  aes_key() : m_ctx(crypto::oaes_alloc()) {}
  ~aes_key() { crypto::oaes_free(&m_ctx); }
  aes_key(const aes_key&) = delete;
  aes_key& operator=(const aes_key&) = delete;

  // Imports the 32 key bytes; round keys 0 to 9 of the expansion come back in keys.
  bool import(const uint8_t* key, uint8_t keys[ROUNDS * 16]) {
    if (!m_ctx || crypto::oaes_key_import_data(m_ctx, key, KEY_SIZE) != crypto::OAES_SUCCESS) return false;
    // Only the first 160 bytes of the expanded key are wanted: ten round keys of 16 bytes, though
    // AES-256 itself expands to fifteen.
    std::memcpy(keys, m_ctx->key->exp_data.data(), ROUNDS * 16);
    return true;
  }

private:
  crypto::oaes_ctx* m_ctx;
};

// ---- software rounds ----------------------------------------------------------------------

// Ten rounds on the eight text blocks, round by round, so that the blocks' table lookups overlap.
inline void soft_pseudo_round8(uint8_t* text, const uint64_t* k) {
  // No key is XORed in before the first round and the tenth is a full round too, so an ordinary
  // AES encryption call can't replace this.
  for (size_t r = 0; r < ROUNDS; ++r) {
    for (size_t n = 0; n < BLOCKS; ++n) {
      uint8_t* block = text + 16 * n;
      uint64_t lo, hi;
      crypto::aes_soft_round(block, k[2 * r], k[2 * r + 1], lo, hi);
      store64(block, lo);
      store64(block + 8, hi);
    }
  }
}

// One step of the main loop: a and b in, the AES result of this step out in x.
inline void soft_step(uint8_t* pad, uint64_t& a0, uint64_t& a1, uint64_t b0, uint64_t b1, uint64_t& x0,
                      uint64_t& x1) {
  uint8_t* pj = pad + (a0 & BLOCK_MASK);
  crypto::aes_soft_round(pj, a0, a1, x0, x1);
  in_register(x0);
  in_register(x1);
  store64(pj, x0 ^ b0);
  store64(pj + 8, x1 ^ b1);
  uint8_t* pk = pad + (x0 & BLOCK_MASK);  // after the store: k may be j
  // Both words of y are read before the block is overwritten, since the old value is XORed into a
  // at the end.
  const uint64_t y0 = load64(pk);
  const uint64_t y1 = load64(pk + 8);
  uint64_t hi;
  const uint64_t lo = umul64_wide(x0, y0, &hi);
  // The halves cross over: the high half of the product goes to the low word of a, the low half to
  // the high word. With x0 = 2^63 and y0 = 4 the product is 2^65, so a0 grows by 2 and a1 by 0. No
  // carry passes between the words.
  a0 += hi;
  a1 += lo;
  // The pad gets the plain sum; the XOR with y comes after and affects only the a of the next
  // step.
  store64(pk, a0);
  store64(pk + 8, a1);
  a0 ^= y0;
  a1 ^= y1;
  in_register(a0);
  in_register(a1);
}

// Fails only when a key import fails. The state is then only partly worked, so cryptonight_hash
// must not go on to the final hash.
bool soft_rounds(cn_context& ctx) {
  uint8_t* const pad = ctx.scratchpad;
  uint8_t* const state = ctx.state;
  uint8_t* const text = ctx.text;
  aes_key aes;
  uint8_t key_bytes[ROUNDS * 16];
  uint64_t k[2 * ROUNDS];

  if (!aes.import(state, key_bytes)) return false;
  for (size_t i = 0; i < 2 * ROUNDS; ++i) k[i] = load64(key_bytes + 8 * i);
  std::memcpy(text, state + TEXT_OFFSET, TEXT_SIZE);
  // Each 128 bytes of the pad are the previous 128 put through ten more rounds, so the 16384
  // chunks can only be made in order.
  for (size_t off = 0; off < SCRATCHPAD_SIZE; off += TEXT_SIZE) {
    soft_pseudo_round8(text, k);
    std::memcpy(pad + off, text, TEXT_SIZE);
  }

  uint64_t a0 = load64(state) ^ load64(state + 32);
  uint64_t a1 = load64(state + 8) ^ load64(state + 40);
  uint64_t b0 = load64(state + 16) ^ load64(state + 48);
  uint64_t b1 = load64(state + 24) ^ load64(state + 56);
  uint64_t x0, x1;
  for (size_t i = 0; i < PASSES; ++i) {
    soft_step(pad, a0, a1, b0, b1, x0, x1);
    // The result of one step is the b of the next. As b is passed by value, this call can write
    // its result into b0 and b1, which leaves b right for the next pass without copying.
    soft_step(pad, a0, a1, x0, x1, b0, b1);  // x and b swap roles
  }

  if (!aes.import(state + KEY_SIZE, key_bytes)) return false;
  for (size_t i = 0; i < 2 * ROUNDS; ++i) k[i] = load64(key_bytes + 8 * i);
  // The text starts over from the state, not from where the fill left it; state bytes 64-191 are
  // unchanged up to here.
  std::memcpy(text, state + TEXT_OFFSET, TEXT_SIZE);
  for (size_t off = 0; off < SCRATCHPAD_SIZE; off += TEXT_SIZE) {
    for (size_t i = 0; i < TEXT_SIZE; i += 8) store64(text + i, load64(text + i) ^ load64(pad + off + i));
    soft_pseudo_round8(text, k);
  }
  // Only these 128 bytes of the state change; bytes 0-63 and 192-199 reach the permutation as
  // hash_process left them.
  std::memcpy(state + TEXT_OFFSET, text, TEXT_SIZE);
  return true;
}

// ---- AES instructions ---------------------------------------------------------------------

#define CN_AESNI __attribute__((target("aes,sse2")))

CN_AESNI inline __m128i aesni_single_round(__m128i in, __m128i round_key) { return _mm_aesenc_si128(in, round_key); }

// Ten rounds with round keys 0 to 9 on each of the eight text blocks, interleaved so the eight
// independent chains keep the AES unit busy.
CN_AESNI inline void aesni_pseudo_round(__m128i t[BLOCKS], const __m128i k[ROUNDS]) {
#pragma GCC unroll 10
  for (size_t r = 0; r < ROUNDS; ++r) {
#pragma GCC unroll 8
    for (size_t n = 0; n < BLOCKS; ++n) t[n] = aesni_single_round(t[n], k[r]);
  }
}

// One step: a lives both as a vector (the round key) and, for the address, its low word in a
// general register, which alone is on the chain from one load to the next.
CN_AESNI inline void aesni_step(uint8_t* pad, __m128i& a, uint64_t& a0, __m128i b, __m128i& x) {
  __m128i* pj = reinterpret_cast<__m128i*>(pad + (a0 & BLOCK_MASK));
  x = aesni_single_round(_mm_load_si128(pj), a);
  _mm_store_si128(pj, _mm_xor_si128(b, x));
  const uint64_t x0 = static_cast<uint64_t>(_mm_cvtsi128_si64(x));
  __m128i* pk = reinterpret_cast<__m128i*>(pad + (x0 & BLOCK_MASK));  // after the store: k may be j
  const uint64_t y0 = load64(reinterpret_cast<const uint8_t*>(pk));
  const __m128i y = _mm_load_si128(pk);
  uint64_t hi;
  const uint64_t lo = umul64_wide(x0, y0, &hi);
  // _mm_set_epi64x takes the upper lane first, so hi is added to the low word and lo to the high
  // word, as in soft_step.
  const __m128i sum = _mm_add_epi64(a, _mm_set_epi64x(static_cast<long long>(lo), static_cast<long long>(hi)));
  _mm_store_si128(pk, sum);
  a = _mm_xor_si128(sum, y);
  // Repeats in scalar form what the vector lines did to the low lane. a0 must equal the low word
  // of a on return, or the next step works on the wrong block.
  a0 = (a0 + hi) ^ y0;
}

// Goes through the same stages as soft_rounds, with the text, a and b held in vectors. On a
// processor without AES instructions it stops with an illegal instruction.
CN_AESNI bool aesni_rounds(cn_context& ctx) {
  uint8_t* const pad = ctx.scratchpad;
  uint8_t* const state = ctx.state;
  aes_key aes;
  alignas(16) uint8_t key_bytes[ROUNDS * 16];
  __m128i k[ROUNDS];
  __m128i t[BLOCKS];

  if (!aes.import(state, key_bytes)) return false;
  for (size_t r = 0; r < ROUNDS; ++r) k[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(key_bytes) + r);
  const __m128i* text = reinterpret_cast<const __m128i*>(state + TEXT_OFFSET);
  for (size_t n = 0; n < BLOCKS; ++n) t[n] = _mm_load_si128(text + n);
  for (size_t off = 0; off < SCRATCHPAD_SIZE; off += TEXT_SIZE) {
    aesni_pseudo_round(t, k);
    __m128i* dst = reinterpret_cast<__m128i*>(pad + off);
#pragma GCC unroll 8
    for (size_t n = 0; n < BLOCKS; ++n) _mm_store_si128(dst + n, t[n]);
  }

  const __m128i* s = reinterpret_cast<const __m128i*>(state);
  __m128i a = _mm_xor_si128(_mm_load_si128(s), _mm_load_si128(s + 2));
  __m128i b = _mm_xor_si128(_mm_load_si128(s + 1), _mm_load_si128(s + 3));
  __m128i x;
  uint64_t a0 = static_cast<uint64_t>(_mm_cvtsi128_si64(a));
  for (size_t i = 0; i < PASSES; ++i) {
    aesni_step(pad, a, a0, b, x);
    aesni_step(pad, a, a0, x, b);  // x and b swap roles
  }

  if (!aes.import(state + KEY_SIZE, key_bytes)) return false;
  for (size_t r = 0; r < ROUNDS; ++r) k[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(key_bytes) + r);
  for (size_t n = 0; n < BLOCKS; ++n) t[n] = _mm_load_si128(text + n);
  for (size_t off = 0; off < SCRATCHPAD_SIZE; off += TEXT_SIZE) {
    const __m128i* src = reinterpret_cast<const __m128i*>(pad + off);
#pragma GCC unroll 8
    for (size_t n = 0; n < BLOCKS; ++n) t[n] = _mm_xor_si128(t[n], _mm_load_si128(src + n));
    aesni_pseudo_round(t, k);
  }
  __m128i* out = reinterpret_cast<__m128i*>(state + TEXT_OFFSET);
  for (size_t n = 0; n < BLOCKS; ++n) _mm_store_si128(out + n, t[n]);
  return true;
}

using rounds_function = bool (*)(cn_context& ctx);

inline bool cryptonight_hash(rounds_function rounds, uint8_t* out, const uint8_t* in, size_t length,
                             cn_context& ctx) {
  crypto::hash_process(ctx.state, in, length);
  if (!rounds(ctx)) return false;
  crypto::hash_permutation(ctx.state);
  // The choice is made after the permutation, from the two lowest bits of the first state byte:
  // 0x5E gives 2, which is JH. out is first written here, so a failure in the rounds leaves it
  // alone.
  cn_final_hashes[ctx.state[0] & 3](ctx.state, STATE_SIZE, out);
  return true;
}

uint32_t hash_word7(const uint8_t* hash) {
  uint32_t w;
  std::memcpy(&w, hash + 28, 4);
  return w;
}

template <bool (*Hash)(uint8_t*, const uint8_t*, size_t, cn_context&)>
int scan_with(cn_context& ctx, const std::atomic<uint64_t>& restart, uint8_t* blob, size_t blob_size,
              uint32_t target7, uint32_t max_nonce, uint64_t& hashes_done) {
  const uint32_t first = work_nonce(blob);
  uint32_t n = first;
  alignas(16) uint8_t hash[CN_HASH_SIZE];
  for (uint32_t i = 0;; ++i) {
    n = first + i;
    // The blob keeps the last nonce tried; miner_thread relies on that to submit a share and to go
    // on at the next nonce.
    set_work_nonce(blob, n);
    if (!Hash(hash, blob, blob_size, ctx)) {
      miner_log(LOG_PRIO_ERROR, "Not enough memory for an AES key context");
      hashes_done = i;
      return 0;
    }
    if (hash_word7(hash) < target7) {
      hashes_done = uint64_t{i} + 1;
      return 1;
    }
    // Tested after hashing: with first 100 and max_nonce 102 the nonces 100 to 103 are hashed, and
    // a max_nonce below first still gives one hash.
    if (n > max_nonce) break;
    // Relaxed order is enough, because the flag carries no data: miner_thread reads the job itself
    // under current_work_lock.
    if (restart.load(std::memory_order_relaxed)) break;
  }
  // The 32-bit arithmetic gives the right count across a wrap: from 0xFFFFFFFE to 1 it is 4.
  hashes_done = static_cast<uint32_t>(n - first + 1);
  return 0;
}

}  // namespace

bool cryptonight_hash_soft_aes(uint8_t out[CN_HASH_SIZE], const uint8_t* in, size_t length, cn_context& ctx) {
  return cryptonight_hash(soft_rounds, out, in, length, ctx);
}

bool cryptonight_hash_aesni(uint8_t out[CN_HASH_SIZE], const uint8_t* in, size_t length, cn_context& ctx) {
  return cryptonight_hash(aesni_rounds, out, in, length, ctx);
}

bool has_aes_instructions() {
  unsigned int a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & 0x2000000) != 0;
}

// Maps and unmaps a whole scratchpad for this one hash; for many hashes a kept context is cheaper.
bool cryptonight_digest(uint8_t out[CN_HASH_SIZE], const uint8_t* in, size_t length) {
  cn_context_ptr ctx = cn_context_new();
  return ctx && cryptonight_hash_soft_aes(out, in, length, *ctx);
}

int cryptonight_scan(const std::atomic<uint64_t>& restart, uint8_t* blob, size_t blob_size, const uint32_t target[8],
                     uint32_t max_nonce, uint64_t& hashes_done) {
  const bool aesni = has_aes_instructions();
  cn_context_ptr ctx = cn_context_new();
  if (!ctx) {
    miner_log(LOG_PRIO_ERROR, "Not enough memory for a hashing context");
    hashes_done = 0;
    return 0;
  }
  if (aesni)
    return scan_with<cryptonight_hash_aesni>(*ctx, restart, blob, blob_size, target[7], max_nonce, hashes_done);
  return scan_with<cryptonight_hash_soft_aes>(*ctx, restart, blob, blob_size, target[7], max_nonce, hashes_done);
}

}  // namespace poolminer
