/*
 * Expands AES keys and applies full encryption rounds through the header's table-driven round. The
 * round functions are stateless and take round keys as plain bytes. The context functions wrap the
 * same expansion: an import copies the key into a context and expands it at once, and the context
 * owns both until it is freed or given another key.
 */
#include "crypto/aes.h"

#include <cstring>
#include <new>

namespace crypto {

// load64 and store64 copy bytes in host order, while the round tables keep row 0 in the low byte;
// the two agree only on a little-endian machine.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the round works on little-endian halves");

namespace {

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

}  // namespace

bool aes_expand_key(const uint8_t* key, size_t key_length, uint8_t* expanded) {
  if (key_length != 16 && key_length != 24 && key_length != 32) return false;
  const size_t nk = key_length / 4;
  // A 16-byte key gives 4 * (4 + 7) = 44 words, or 176 bytes; a 32-byte key gives 60 words, or 240
  // bytes, which expanded must have room for.
  const size_t words = 4 * (nk + 7);
  std::memcpy(expanded, key, key_length);
  uint8_t rcon = 1;
  for (size_t i = nk; i < words; ++i) {
    uint8_t t[4];
    std::memcpy(t, expanded + 4 * (i - 1), 4);
    // The first word of each key-sized group is rotated by one byte, substituted and mixed with
    // the round constant. The old t[0] is saved because it is overwritten before t[3] needs it.
    if (i % nk == 0) {
      const uint8_t first = t[0];
      t[0] = static_cast<uint8_t>(aes_sbox[t[1]] ^ rcon);
      t[1] = aes_sbox[t[2]];
      t[2] = aes_sbox[t[3]];
      t[3] = aes_sbox[first];
      rcon = aes_detail::xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      // Only 32-byte keys get here: they have an extra substitution halfway through each group of
      // eight words.
      for (uint8_t& b : t) b = aes_sbox[b];
    }
    for (size_t n = 0; n < 4; ++n) expanded[4 * i + n] = static_cast<uint8_t>(expanded[4 * (i - nk) + n] ^ t[n]);
  }
  return true;
}

void aesb_single_round(const uint8_t* in, uint8_t* out, const uint8_t* round_key) {
  uint64_t lo, hi;
  aes_soft_round(in, load64(round_key), load64(round_key + 8), lo, hi);
  // Both halves are complete before the first store, so writing over the input does no harm.
  store64(out, lo);
  store64(out + 8, hi);
}

void aesb_pseudo_round(const uint8_t* in, uint8_t* out, const uint8_t* expanded_key) {
  uint8_t block[AES_BLOCK_SIZE];
  std::memcpy(block, in, AES_BLOCK_SIZE);
  for (size_t r = 0; r < AES_PSEUDO_ROUNDS; ++r) {
    const uint8_t* k = expanded_key + r * AES_BLOCK_SIZE;
    uint64_t lo, hi;
    aes_soft_round(block, load64(k), load64(k + 8), lo, hi);
    store64(block, lo);
    store64(block + 8, hi);
  }
  std::memcpy(out, block, AES_BLOCK_SIZE);
}

oaes_ctx* oaes_alloc() { return new (std::nothrow) oaes_ctx(); }

int oaes_key_expand(oaes_ctx* ctx) {
  if (!ctx) return OAES_NO_CONTEXT;
  if (!ctx->key) return OAES_NO_KEY;
  oaes_key& key = *ctx->key;
  key.key_base = key.data.size() / 4;
  key.num_keys = key.key_base + 7;
  try {
    // The expansion writes through a bare pointer, so the vector must have its full size first.
    key.exp_data.assign(key.num_keys * AES_BLOCK_SIZE, 0);
  } catch (const std::bad_alloc&) {
    return OAES_NO_MEMORY;
  }
  return aes_expand_key(key.data.data(), key.data.size(), key.exp_data.data()) ? OAES_SUCCESS
                                                                              : OAES_EXPANSION_FAILED;
}

int oaes_key_import_data(oaes_ctx* ctx, const uint8_t* data, size_t data_length) {
  if (!ctx) return OAES_NO_CONTEXT;
  if (!data) return OAES_NO_KEY_DATA;
  if (data_length != 16 && data_length != 24 && data_length != 32) return OAES_BAD_KEY_LENGTH;
  ctx->key.reset();
  try {
    // The new key is filled before the context takes it, so a failed allocation leaves no
    // half-built key behind.
    auto key = std::make_unique<oaes_key>();
    key->data.assign(data, data + data_length);
    ctx->key = std::move(key);
  } catch (const std::bad_alloc&) {
    return OAES_NO_MEMORY;
  }
  const int rc = oaes_key_expand(ctx);
  // Any failed expansion, lack of memory included, is reported under this one code.
  if (rc != OAES_SUCCESS) {
    ctx->key.reset();
    return OAES_EXPANSION_FAILED;
  }
  return OAES_SUCCESS;
}

int oaes_free(oaes_ctx** ctx) {
  if (!ctx) return OAES_NO_CONTEXT;
  delete *ctx;
  *ctx = nullptr;
  return OAES_SUCCESS;
}

}  // namespace crypto
