/*
 * Hashes a byte string by way of a large scratchpad, so that the cost lies mostly in memory
 * access. cn_slow_hash asks check_aes_hw which path to take, and both paths go through
 * cn_slow_hash_with: Keccak fills a 200-byte state, a rounds function works on it and the pad, and
 * after a last permutation the state selects the closing hash. The rounds function fills the pad
 * from the state, runs a long chain of dependent reads and writes over it, then folds the pad back
 * into the state. The pad belongs to the calling thread and is reused from hash to hash, so
 * concurrent hashes share only counters and the cached CPU test.
 */
#include "crypto/slow_hash.h"

#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "crypto/aes.h"
#include "crypto/hash.h"
#include "crypto/hash_extra.h"

#if defined(__x86_64__) || defined(__i386__)
#define CN_HAVE_X86 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define CN_HAVE_X86 0
#endif

namespace crypto {

namespace {

constexpr size_t STATE_SIZE = 200;
// State layout for both paths: bytes 0 to 31 key the fill, 32 to 63 key the folding pass, and
// together they seed a and b. Bytes 64 to 191 are the text; 192 to 199 pass through the rounds
// unchanged.
constexpr size_t TEXT_OFFSET = 64;
constexpr size_t TEXT_BLOCKS = CN_TEXT_SIZE / AES_BLOCK_SIZE;
constexpr size_t KEY_SIZE = 32;

// The mask turns a 64-bit value into the offset of an aligned block, which needs a power-of-two
// pad size. With 2 MiB it is 0x1FFFF0, and 0x123456789 gives offset 0x56780.
static_assert(CN_BLOCK_MASK == ((CN_SCRATCHPAD_SIZE - 1) & ~uint64_t{AES_BLOCK_SIZE - 1}),
              "the block mask covers the scratchpad");

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// 64 x 64 -> 128-bit product as (high, low).
inline void mul128(uint64_t x, uint64_t y, uint64_t& hi, uint64_t& lo) {
  const unsigned __int128 p = static_cast<unsigned __int128>(x) * y;
  hi = static_cast<uint64_t>(p >> 64);
  lo = static_cast<uint64_t>(p);
}

// Keeps the compiler from moving a value through vector registers: on the path from one
// scratchpad load to the next, every round trip costs cycles.
inline void in_register(uint64_t& v) { __asm__("" : "+r"(v)); }

// ---- Per-thread scratchpad -------------------------------------------------------------------

std::atomic<size_t> g_allocations{0};
std::atomic<size_t> g_live{0};

struct scratchpad_deleter {
  void operator()(uint8_t* p) const noexcept {
    munmap(p, CN_SCRATCHPAD_SIZE);
    g_live.fetch_sub(1, std::memory_order_relaxed);
  }
};

// Mapped on a 2 MiB boundary so the kernel can back the whole pad with one huge page: the main
// loop's random accesses then never miss the TLB.
uint8_t* map_scratchpad() {
  // Twice the size is sure to contain an aligned pad, and the ends are given back. With 2 MiB and
  // start 0x7f0000100000, aligned is 0x7f0000200000 and 1 MiB is unmapped on each side; an aligned
  // start loses only the second half.
  const size_t span = 2 * CN_SCRATCHPAD_SIZE;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + CN_SCRATCHPAD_SIZE - 1) & ~uintptr_t{CN_SCRATCHPAD_SIZE - 1};
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = aligned + CN_SCRATCHPAD_SIZE;
  if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
  uint8_t* pad = reinterpret_cast<uint8_t*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(pad, CN_SCRATCHPAD_SIZE, MADV_HUGEPAGE);  // advice only; the hash is the same without it
#endif
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_live.fetch_add(1, std::memory_order_relaxed);
  return pad;
}

// Mapped on the thread's first hash and unmapped when the thread exits. Contents left by an
// earlier hash do no harm, because the fill overwrites the whole pad before the main loop reads
// it.
thread_local std::unique_ptr<uint8_t, scratchpad_deleter> t_scratchpad;

// ---- Table path ------------------------------------------------------------------------------

// Ten rounds on each of the eight text blocks, round by round so the eight blocks' lookups
// overlap.
inline void soft_pseudo_round8(uint8_t* text, const uint64_t* k) {
  for (size_t r = 0; r < AES_PSEUDO_ROUNDS; ++r) {
    for (size_t n = 0; n < TEXT_BLOCKS; ++n) {
      uint8_t* block = text + AES_BLOCK_SIZE * n;
      uint64_t lo, hi;
      aes_soft_round(block, k[2 * r], k[2 * r + 1], lo, hi);
      store64(block, lo);
      store64(block + 8, hi);
    }
  }
}

void load_round_keys(const uint8_t* key, uint64_t k[2 * AES_PSEUDO_ROUNDS]) {
  uint8_t expanded[AES_MAX_EXPANDED_KEY];
  aes_expand_key(key, KEY_SIZE, expanded);
  for (size_t i = 0; i < 2 * AES_PSEUDO_ROUNDS; ++i) k[i] = load64(expanded + 8 * i);
}

void cn_rounds_soft(uint8_t* state, uint8_t* pad) {
  uint64_t k[2 * AES_PSEUDO_ROUNDS];
  alignas(16) uint8_t text[CN_TEXT_SIZE];

  load_round_keys(state, k);
  std::memcpy(text, state + TEXT_OFFSET, CN_TEXT_SIZE);
  // The text is not reset between chunks: each 128 bytes of pad are the previous 128 after ten
  // more rounds.
  for (size_t off = 0; off < CN_SCRATCHPAD_SIZE; off += CN_TEXT_SIZE) {
    soft_pseudo_round8(text, k);
    std::memcpy(pad + off, text, CN_TEXT_SIZE);
  }

  uint64_t a0 = load64(state) ^ load64(state + 32);
  uint64_t a1 = load64(state + 8) ^ load64(state + 40);
  uint64_t b0 = load64(state + 16) ^ load64(state + 48);
  uint64_t b1 = load64(state + 24) ^ load64(state + 56);
  // Each step makes two block updates, at j taken from a0 and at k taken from x0. Both addresses
  // depend on data just computed, so the steps cannot be reordered or run side by side.
  for (size_t i = 0; i < CN_ITERATIONS; ++i) {
    uint8_t* pj = pad + (a0 & CN_BLOCK_MASK);
    uint64_t x0, x1;
    aes_soft_round(pj, a0, a1, x0, x1);
    in_register(x0);
    in_register(x1);
    store64(pj, x0 ^ b0);
    store64(pj + 8, x1 ^ b1);
    b0 = x0;
    b1 = x1;
    uint8_t* pk = pad + (x0 & CN_BLOCK_MASK);  // read after the store above: k may equal j
    // Both halves are kept because the stores below overwrite the block, and a is then XORed with
    // its old contents.
    const uint64_t y0 = load64(pk);
    const uint64_t y1 = load64(pk + 8);
    uint64_t hi, lo;
    mul128(x0, y0, hi, lo);
    // The halves cross: the high word of the product goes to the low half of a. The sums wrap
    // separately, with no carry between them; x0 = 2^63 and y0 = 4 add 2 to a0 and 0 to a1.
    a0 += hi;
    a1 += lo;
    store64(pk, a0);
    store64(pk + 8, a1);
    a0 ^= y0;
    a1 ^= y1;
    in_register(a0);
    in_register(a1);
  }

  // The folding pass starts again from the text in the state, which the fill left untouched, and
  // mixes in the pad chunk by chunk under the second key.
  load_round_keys(state + KEY_SIZE, k);
  std::memcpy(text, state + TEXT_OFFSET, CN_TEXT_SIZE);
  for (size_t off = 0; off < CN_SCRATCHPAD_SIZE; off += CN_TEXT_SIZE) {
    for (size_t i = 0; i < CN_TEXT_SIZE; i += 8) store64(text + i, load64(text + i) ^ load64(pad + off + i));
    soft_pseudo_round8(text, k);
  }
  std::memcpy(state + TEXT_OFFSET, text, CN_TEXT_SIZE);
}

// ---- AES-instruction path --------------------------------------------------------------------

#if CN_HAVE_X86

#define CN_AES_TARGET __attribute__((target("aes,sse2")))

// Ten rounds on the eight text blocks, interleaved so the eight independent AESENC chains
// keep the unit busy.
CN_AES_TARGET inline void aesni_pseudo_round8(__m128i t[TEXT_BLOCKS], const __m128i k[AES_PSEUDO_ROUNDS]) {
#pragma GCC unroll 10
  for (size_t r = 0; r < AES_PSEUDO_ROUNDS; ++r) {
#pragma GCC unroll 8
    for (size_t n = 0; n < TEXT_BLOCKS; ++n) t[n] = _mm_aesenc_si128(t[n], k[r]);
  }
}

CN_AES_TARGET void load_round_keys_aesni(const uint8_t* key, __m128i k[AES_PSEUDO_ROUNDS]) {
  alignas(16) uint8_t expanded[AES_MAX_EXPANDED_KEY];
  aes_expand_key(key, KEY_SIZE, expanded);
  for (size_t r = 0; r < AES_PSEUDO_ROUNDS; ++r)
    k[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(expanded + AES_BLOCK_SIZE * r));
}

// Has to give the same result as cn_rounds_soft, or hashes would differ between processors, so
// change the two together. The aligned pad accesses are valid because the pad starts on a multiple
// of its size and the offsets are multiples of 16.
CN_AES_TARGET void cn_rounds_aesni(uint8_t* state, uint8_t* pad) {
  __m128i k[AES_PSEUDO_ROUNDS];
  __m128i t[TEXT_BLOCKS];
  const uint8_t* text = state + TEXT_OFFSET;

  load_round_keys_aesni(state, k);
  for (size_t n = 0; n < TEXT_BLOCKS; ++n) t[n] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text) + n);
  for (size_t off = 0; off < CN_SCRATCHPAD_SIZE; off += CN_TEXT_SIZE) {
    aesni_pseudo_round8(t, k);
    __m128i* dst = reinterpret_cast<__m128i*>(pad + off);
#pragma GCC unroll 8
    for (size_t n = 0; n < TEXT_BLOCKS; ++n) _mm_store_si128(dst + n, t[n]);
  }

  // a lives twice: as a vector (the round key) and its low half in a register (the address).
  // Only the register copy is on the chain from one load to the next; the vector is rebuilt
  // while the next block is still on its way from memory.
  const __m128i* s = reinterpret_cast<const __m128i*>(state);
  __m128i a = _mm_xor_si128(_mm_loadu_si128(s), _mm_loadu_si128(s + 2));
  __m128i b = _mm_xor_si128(_mm_loadu_si128(s + 1), _mm_loadu_si128(s + 3));
  uint64_t a0 = static_cast<uint64_t>(_mm_cvtsi128_si64(a));
  for (size_t i = 0; i < CN_ITERATIONS; ++i) {
    __m128i* pj = reinterpret_cast<__m128i*>(pad + (a0 & CN_BLOCK_MASK));
    const __m128i x = _mm_aesenc_si128(_mm_load_si128(pj), a);
    _mm_store_si128(pj, _mm_xor_si128(b, x));
    b = x;
    const uint64_t x0 = static_cast<uint64_t>(_mm_cvtsi128_si64(x));
    __m128i* pk = reinterpret_cast<__m128i*>(pad + (x0 & CN_BLOCK_MASK));  // after the store: k may equal j
    // Loaded separately so that y0 reaches a general register without passing through a vector.
    // Both loads must come before the store to pk.
    const uint64_t y0 = load64(reinterpret_cast<const uint8_t*>(pk));
    const __m128i y = _mm_load_si128(pk);
    uint64_t hi, lo;
    mul128(x0, y0, hi, lo);
    // _mm_set_epi64x takes the high lane first, so hi is added to the low lane, as a0 += hi does
    // in the table path.
    const __m128i t = _mm_add_epi64(a, _mm_set_epi64x(static_cast<long long>(lo), static_cast<long long>(hi)));
    _mm_store_si128(pk, t);
    a = _mm_xor_si128(t, y);
    // Repeats on the register copy what the add and XOR above did to the low lane, which keeps a0
    // equal to the low half of a.
    a0 = (a0 + hi) ^ y0;
  }

  load_round_keys_aesni(state + KEY_SIZE, k);
  for (size_t n = 0; n < TEXT_BLOCKS; ++n) t[n] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text) + n);
  for (size_t off = 0; off < CN_SCRATCHPAD_SIZE; off += CN_TEXT_SIZE) {
    const __m128i* src = reinterpret_cast<const __m128i*>(pad + off);
#pragma GCC unroll 8
    for (size_t n = 0; n < TEXT_BLOCKS; ++n) t[n] = _mm_xor_si128(t[n], _mm_load_si128(src + n));
    aesni_pseudo_round8(t, k);
  }
  for (size_t n = 0; n < TEXT_BLOCKS; ++n) _mm_storeu_si128(reinterpret_cast<__m128i*>(state + TEXT_OFFSET) + n, t[n]);
}

#endif  // CN_HAVE_X86

using rounds_function = void (*)(uint8_t* state, uint8_t* pad);

// The low two bits of the permuted state choose one of four closing hashes: a first byte of 0xB6
// gives index 2. out is written only in that last step, so a std::bad_alloc from the scratchpad
// leaves it as it was.
void cn_slow_hash_with(rounds_function rounds, const void* data, size_t length, hash& out) {
  alignas(16) uint8_t state[STATE_SIZE];
  hash_process(state, static_cast<const uint8_t*>(data), length);
  rounds(state, slow_hash_scratchpad());
  hash_permutation(state);
  extra_hashes[state[0] & 3](state, STATE_SIZE, out.data);
}

}  // namespace

void cpuid(uint32_t regs[4], uint32_t leaf) {
#if CN_HAVE_X86
  unsigned int a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(leaf, 0, a, b, c, d);
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
#else
  (void)leaf;
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
#endif
}

// Bit 25 of ECX in CPUID leaf 1 reports the AES instructions, so the result is 0 or 0x2000000, not
// 1. The value -1 means not yet asked; threads that race here store the same answer, so relaxed
// order is enough.
int check_aes_hw() {
  static std::atomic<int> supported{-1};
  int s = supported.load(std::memory_order_relaxed);
  if (s < 0) {
    uint32_t regs[4];
    cpuid(regs, 1);
    s = static_cast<int>(regs[2] & 0x2000000);
    supported.store(s, std::memory_order_relaxed);
  }
  return s;
}

uint8_t* slow_hash_scratchpad() {
  // If mapping throws, the pointer stays empty and the thread's next call tries again.
  if (!t_scratchpad) t_scratchpad.reset(map_scratchpad());
  return t_scratchpad.get();
}

slow_hash_scratchpad_stats get_slow_hash_scratchpad_stats() {
  return {g_allocations.load(std::memory_order_relaxed), g_live.load(std::memory_order_relaxed)};
}

void cn_slow_hash_soft(const void* data, size_t length, hash& out) { cn_slow_hash_with(cn_rounds_soft, data, length, out); }

// On x86 call this only when check_aes_hw() is nonzero: a processor without the AES instructions
// faults on them.
void cn_slow_hash_aesni(const void* data, size_t length, hash& out) {
#if CN_HAVE_X86
  cn_slow_hash_with(cn_rounds_aesni, data, length, out);
#else
  cn_slow_hash_soft(data, length, out);
#endif
}

void cn_slow_hash(const void* data, size_t length, hash& out) {
  if (check_aes_hw())
    cn_slow_hash_aesni(data, length, out);
  else
    cn_slow_hash_soft(data, length, out);
}

}  // namespace crypto
