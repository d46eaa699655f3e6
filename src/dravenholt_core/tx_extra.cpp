/*
 * Splits a transaction's extra bytes into tagged fields and builds the public key and nonce fields
 * that go into them. Parsing reads one tag byte at a time and lets that tag choose the reader for
 * what follows, all of them sharing one cursor whose failure is permanent. The writers only append
 * and do not look at what is already there, so the order of calls decides the order of fields. The
 * payment id helpers work on the content of a nonce, not on the extra: set the id into a nonce
 * first, then append that nonce.
 */
#include "dravenholt_core/tx_extra.h"

#include <cstring>
#include <iterator>

#include "dravenholt_core/serialization/varint.h"
#include "misc_log.h"
#include "string_tools.h"

namespace dravenholt {

namespace {

// A read cursor over extra bytes. Once a read fails the cursor stays failed and has no bytes left.
class extra_reader {
public:
  extra_reader(const uint8_t* begin, const uint8_t* end) : m_pos(begin), m_end(end) {}

  // Reports 0 after a failure, so the size checks in the read methods refuse every later read of
  // one or more bytes.
  size_t remaining() const { return m_good ? static_cast<size_t>(m_end - m_pos) : 0; }
  bool good() const { return m_good; }
  void fail() { m_good = false; }

  bool read_byte(uint8_t& b) {
    if (remaining() < 1) return fail_read();
    b = *m_pos++;
    return true;
  }

  bool read_bytes(void* out, size_t size) {
    // Checked before copying: a short read leaves both out and the position unchanged.
    if (remaining() < size) return fail_read();
    std::memcpy(out, m_pos, size);
    m_pos += size;
    return true;
  }

  // A varint cut off by the end of the bytes keeps what was gathered (the next read that needs a
  // byte fails); one that overflows 64 bits or has a needless zero byte fails at once.
  bool read_varint(uint64_t& value) {
    // Needs its own test of the failed state, because the call below works on the raw pointers and
    // not on remaining().
    if (!m_good) return false;
    const int read = tools::read_varint<64>(m_pos, m_end, value);
    if (read < 0) return fail_read();
    m_pos += read;
    return true;
  }

  // A varint length, then that many bytes.
  bool read_string(std::string& out) {
    uint64_t size;
    // The comparison is made in 64 bits before the cast to size_t, so a huge length cannot be
    // narrowed into a small one. A length cut off after gathering a non-zero value is refused too,
    // as no bytes remain.
    if (!read_varint(size) || size > remaining()) return fail_read();
    out.assign(reinterpret_cast<const char*>(m_pos), static_cast<size_t>(size));
    m_pos += size;
    return true;
  }

private:
  bool fail_read() {
    m_good = false;
    return false;
  }

  const uint8_t* m_pos;
  const uint8_t* m_end;
  bool m_good = true;
};

// Padding has no length of its own and runs to the end of the extra, so it can only be the last
// field. With count starting at 1, 254 zero bytes after the tag give 255 and pass; one more gives
// 256 and fails.
bool read_padding(extra_reader& reader, tx_extra_padding& field) {
  size_t count = 1;  // the tag
  while (reader.remaining() > 0) {
    uint8_t b;
    reader.read_byte(b);
    if (b != 0) return false;
    if (++count > TX_EXTRA_PADDING_MAX_COUNT) return false;
  }
  field.size = count;
  return true;
}

bool read_nonce(extra_reader& reader, tx_extra_nonce& field) {
  if (!reader.read_string(field.nonce) || !reader.good()) return false;
  return field.nonce.size() <= TX_EXTRA_NONCE_MAX_COUNT;
}

// Parses the string's content with a second cursor, so a bad depth or root cannot read into the
// next field. A depth of 1 takes one byte and makes the content 33 bytes long; a depth of 300
// takes two and makes it 34.
bool read_merge_mining_tag(extra_reader& reader, tx_extra_merge_mining_tag& field) {
  std::string inner;
  if (!reader.read_string(inner)) return false;
  const uint8_t* begin = reinterpret_cast<const uint8_t*>(inner.data());
  extra_reader inner_reader(begin, begin + inner.size());
  uint64_t depth = 0;
  // The results of these two reads can be ignored because a failure sticks and good() reports it
  // at the end.
  inner_reader.read_varint(depth);
  field.depth = static_cast<size_t>(depth);
  inner_reader.read_bytes(&field.merkle_root, sizeof(field.merkle_root));
  return inner_reader.good() && inner_reader.remaining() == 0;
}

// field is assigned only after its reader succeeded, so a failed read leaves it as it was.
bool read_field(extra_reader& reader, uint8_t tag, tx_extra_field_variant& field) {
  switch (tag) {
    case TX_EXTRA_TAG_PADDING: {
      tx_extra_padding padding;
      if (!read_padding(reader, padding)) return false;
      field = padding;
      return true;
    }
    case TX_EXTRA_TAG_PUBKEY: {
      tx_extra_pub_key pub_key;
      if (!reader.read_bytes(&pub_key.pub_key, sizeof(pub_key.pub_key))) return false;
      field = pub_key;
      return true;
    }
    case TX_EXTRA_NONCE: {
      tx_extra_nonce nonce;
      if (!read_nonce(reader, nonce)) return false;
      field = std::move(nonce);
      return true;
    }
    case TX_EXTRA_MERGE_MINING_TAG: {
      tx_extra_merge_mining_tag tag_field;
      if (!read_merge_mining_tag(reader, tag_field)) return false;
      field = tag_field;
      return true;
    }
    default:
      // An unknown tag says nothing about its length, so it cannot be skipped and parsing has to
      // stop.
      return false;
  }
}

std::string extra_hex(const std::vector<uint8_t>& tx_extra) {
  return keel::string_tools::buff_to_hex_nodelimer(std::string(tx_extra.begin(), tx_extra.end()));
}

}  // namespace

bool parse_tx_extra(const std::vector<uint8_t>& tx_extra, std::vector<tx_extra_field_variant>& tx_extra_fields) {
  tx_extra_fields.clear();
  if (tx_extra.empty()) return true;

  extra_reader reader(tx_extra.data(), tx_extra.data() + tx_extra.size());
  // The loop body needs at least one byte, which the early return for an empty extra ensures. Key
  // bytes after tag 1, then 02 01 aa, make 33 + 3 = 36 bytes and two fields.
  do {
    uint8_t tag = 0;
    tx_extra_field_variant field;
    if (!reader.read_byte(tag) || !read_field(reader, tag, field)) {
      reader.fail();
      LOG_PRINT_L0("failed to deserialize extra field. extra = " << extra_hex(tx_extra));
      return false;
    }
    tx_extra_fields.push_back(std::move(field));
  } while (reader.remaining() > 0);
  return true;
}

crypto::public_key get_tx_pub_key_from_extra(const std::vector<uint8_t>& tx_extra) {
  std::vector<tx_extra_field_variant> fields;
  parse_tx_extra(tx_extra, fields);  // a key before a malformed field still counts
  for (const tx_extra_field_variant& field : fields) {
    if (const tx_extra_pub_key* pub_key = boost::get<tx_extra_pub_key>(&field)) return pub_key->pub_key;
  }
  return null_pkey;
}

crypto::public_key get_tx_pub_key_from_extra(const transaction& tx) { return get_tx_pub_key_from_extra(tx.extra); }

// Does not check for an earlier key: if there is one, get_tx_pub_key_from_extra keeps returning
// that one. The key must also not follow padding, whose reader refuses the non-zero tag.
bool add_tx_pub_key_to_extra(transaction& tx, const crypto::public_key& tx_pub_key) {
  tx.extra.push_back(TX_EXTRA_TAG_PUBKEY);
  const uint8_t* key = reinterpret_cast<const uint8_t*>(&tx_pub_key);
  tx.extra.insert(tx.extra.end(), key, key + sizeof(tx_pub_key));
  return true;
}

bool add_extra_nonce_to_tx_extra(std::vector<uint8_t>& tx_extra, const std::string& extra_nonce) {
  // Tested before the first push_back, which is what keeps a refused extra unchanged. A 200-byte
  // nonce passes and is stored as the tag, the length bytes c8 01 and the data, 203 bytes in all.
  CHECK_AND_ASSERT_MES(extra_nonce.size() <= TX_EXTRA_NONCE_MAX_COUNT, false, "extra nonce could be 255 bytes max");
  tx_extra.push_back(TX_EXTRA_NONCE);
  // The length goes in the varint form the reader expects: one byte below 128, two from 128 on.
  tools::write_varint(std::back_inserter(tx_extra), extra_nonce.size());
  tx_extra.insert(tx_extra.end(), extra_nonce.begin(), extra_nonce.end());
  return true;
}

void set_payment_id_to_tx_extra_nonce(std::string& extra_nonce, const crypto::hash& payment_id) {
  extra_nonce.clear();
  extra_nonce.push_back(static_cast<char>(TX_EXTRA_NONCE_PAYMENT_ID));
  extra_nonce.append(reinterpret_cast<const char*>(&payment_id), sizeof(payment_id));
}

bool get_payment_id_from_tx_extra_nonce(const std::string& extra_nonce, crypto::hash& payment_id) {
  // The exact size is required first, which makes both the first byte and the copy of the id in
  // bounds. payment_id is left alone on false.
  if (extra_nonce.size() != sizeof(crypto::hash) + 1) return false;
  if (static_cast<uint8_t>(extra_nonce[0]) != TX_EXTRA_NONCE_PAYMENT_ID) return false;
  std::memcpy(&payment_id, extra_nonce.data() + 1, sizeof(payment_id));
  return true;
}

}  // namespace dravenholt
