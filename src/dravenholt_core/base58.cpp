/*
 * Converts byte strings to base58 text and back, and adds a tagged, checksummed envelope on top.
 * encode and decode cut their input into full blocks and a shorter tail for encode_block and
 * decode_block, with lookup tables built at compile time. encode_addr and decode_addr work through
 * encode and decode. Decoding builds its result in locals, so a failure leaves the caller's
 * outputs alone.
 */
#include "dravenholt_core/base58.h"

#include <array>
#include <cstring>

#include "crypto/hash.h"
#include "dravenholt_core/serialization/varint.h"

namespace tools {
namespace base58 {

namespace {

constexpr char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr size_t alphabet_size = sizeof(alphabet) - 1;
static_assert(alphabet_size == 58, "base58 alphabet");

constexpr size_t full_block_size = 8;
constexpr size_t full_encoded_block_size = 11;
constexpr size_t addr_checksum_size = 4;

// By byte count, the fewest characters that hold any value of that size: one byte needs 2, since
// 58 < 256 <= 58 * 58.
constexpr int encoded_block_sizes[] = {0, 2, 3, 5, 6, 7, 9, 10, 11};

// Inverse of encoded_block_sizes; -1 for a length no block encodes to.
constexpr std::array<int, full_encoded_block_size + 1> make_decoded_block_sizes() {
  std::array<int, full_encoded_block_size + 1> sizes{};
  // Left at 0, the lengths 1, 4 and 8 would pass for an empty block.
  for (int& s : sizes) s = -1;
  for (size_t k = 0; k <= full_block_size; ++k) sizes[encoded_block_sizes[k]] = static_cast<int>(k);
  return sizes;
}
constexpr std::array<int, full_encoded_block_size + 1> decoded_block_sizes = make_decoded_block_sizes();

constexpr char reverse_first = '1';
constexpr char reverse_last = 'z';
constexpr std::array<int8_t, reverse_last - reverse_first + 1> make_reverse_alphabet() {
  std::array<int8_t, reverse_last - reverse_first + 1> table{};
  for (auto& v : table) v = -1;
  for (size_t i = 0; i < alphabet_size; ++i) table[alphabet[i] - reverse_first] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, reverse_last - reverse_first + 1> reverse_alphabet = make_reverse_alphabet();
static_assert(reverse_alphabet.size() == 74, "character codes from 1 to z");

// Reads the bytes as a big-endian number and writes digits from the right, stopping at 0, so out
// must already be filled with the zero digit '1'. Byte 255 gives 255 % 58 = 23, 'Q', then 4, '5':
// "5Q".
void encode_block(const unsigned char* block, size_t size, char* out) {
  uint64_t number = 0;
  for (size_t i = 0; i < size; ++i) number = number << 8 | block[i];
  for (int i = encoded_block_sizes[size] - 1; number != 0 && i >= 0; --i) {
    out[i] = alphabet[number % alphabet_size];
    number /= alphabet_size;
  }
}

bool decode_block(const char* block, size_t size, unsigned char* out) {
  if (size > full_encoded_block_size) return false;
  const int out_size = decoded_block_sizes[size];
  // Length 0 is refused too, so out_size is 1 to 8 from here on.
  if (out_size <= 0) return false;
  unsigned __int128 number = 0;
  unsigned __int128 place = 1;
  for (size_t i = size; i-- > 0;) {
    const char c = block[i];
    // Guards the table index; a byte above 127 fails here whether char is signed or not.
    if (c < reverse_first || c > reverse_last) return false;
    const int digit = reverse_alphabet[c - reverse_first];
    if (digit < 0) return false;
    // An 11-character block can exceed 64 bits; such a value fits no block.
    number += place * static_cast<unsigned>(digit);
    if (number > UINT64_MAX) return false;
    place *= alphabet_size;
  }
  // Two characters reach 3363 but one byte ends at 255, so "5R" (256) is refused. Cutting off the
  // high bits instead would let several texts decode to the same bytes.
  if (out_size < 8 && number >= (static_cast<unsigned __int128>(1) << (8 * out_size))) return false;
  for (int i = out_size - 1; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(number);
    number >>= 8;
  }
  return true;
}

}  // namespace

std::string encode(const std::string& data) {
  if (data.empty()) return std::string();
  const size_t full_blocks = data.size() / full_block_size;
  const size_t last_size = data.size() % full_block_size;
  // The fill supplies the leading digits encode_block skips. Ten bytes give 11 + 3 = 14
  // characters.
  std::string text(full_blocks * full_encoded_block_size + encoded_block_sizes[last_size], alphabet[0]);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data.data());
  for (size_t i = 0; i < full_blocks; ++i)
    encode_block(in + i * full_block_size, full_block_size, &text[i * full_encoded_block_size]);
  if (last_size != 0)
    encode_block(in + full_blocks * full_block_size, last_size, &text[full_blocks * full_encoded_block_size]);
  return text;
}

bool decode(const std::string& text, std::string& data) {
  if (text.empty()) {
    data.clear();
    return true;
  }
  const size_t full_blocks = text.size() / full_encoded_block_size;
  const size_t last_size = text.size() % full_encoded_block_size;
  const int last_decoded = decoded_block_sizes[last_size];
  if (last_decoded < 0) return false;
  std::string out(full_blocks * full_block_size + static_cast<size_t>(last_decoded), '\0');
  unsigned char* p = reinterpret_cast<unsigned char*>(&out[0]);
  for (size_t i = 0; i < full_blocks; ++i)
    if (!decode_block(text.data() + i * full_encoded_block_size, full_encoded_block_size, p + i * full_block_size))
      return false;
  if (last_size != 0 &&
      !decode_block(text.data() + full_blocks * full_encoded_block_size, last_size, p + full_blocks * full_block_size))
    return false;
  data = std::move(out);
  return true;
}

std::string encode_addr(uint64_t tag, const std::string& data) {
  std::string buf = get_varint_data(tag);
  buf += data;
  const crypto::hash checksum = crypto::cn_fast_hash(buf.data(), buf.size());
  buf.append(reinterpret_cast<const char*>(&checksum), addr_checksum_size);
  return encode(buf);
}

bool decode_addr(std::string text, uint64_t& tag, std::string& data) {
  std::string buf;
  if (!decode(text, buf)) return false;
  // Leaves at least one byte for the tag and keeps the subtraction below from wrapping.
  if (buf.size() <= addr_checksum_size) return false;
  const size_t body_size = buf.size() - addr_checksum_size;
  const crypto::hash checksum = crypto::cn_fast_hash(buf.data(), body_size);
  if (std::memcmp(&checksum, buf.data() + body_size, addr_checksum_size) != 0) return false;
  uint64_t read_tag = 0;
  const int read = read_varint<64>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(body_size), read_tag);
  // read is the tag's length in bytes and the offset where data starts; a body that ends with the
  // tag gives empty data.
  if (read <= 0) return false;
  tag = read_tag;
  data = buf.substr(static_cast<size_t>(read), body_size - static_cast<size_t>(read));
  return true;
}

}  // namespace base58
}  // namespace tools
