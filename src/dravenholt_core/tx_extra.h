// The tagged fields of a transaction's extra bytes, their reader and writers, and the payment id
// carried in an extra nonce. Consensus never looks inside an extra: a malformed one is only a
// nuisance to the wallet and the miner, so every reader here tolerates it and says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/variant.hpp>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "dravenholt_core/dravenholt_basic.h"

namespace dravenholt {

constexpr uint8_t TX_EXTRA_TAG_PADDING = 0x00;
constexpr uint8_t TX_EXTRA_TAG_PUBKEY = 0x01;
constexpr uint8_t TX_EXTRA_NONCE = 0x02;
constexpr uint8_t TX_EXTRA_MERGE_MINING_TAG = 0x03;

constexpr size_t TX_EXTRA_PADDING_MAX_COUNT = 255;
constexpr size_t TX_EXTRA_NONCE_MAX_COUNT = 255;

// First byte of a nonce that carries a payment id; the 32 id bytes follow.
constexpr uint8_t TX_EXTRA_NONCE_PAYMENT_ID = 0x00;

// Zero bytes to the end of the extra; size counts the tag too (1 to 255).
struct tx_extra_padding {
  size_t size = 0;
};

struct tx_extra_pub_key {
  crypto::public_key pub_key;
};

// The varint length, then up to 255 bytes.
struct tx_extra_nonce {
  std::string nonce;
};

// A varint-length string holding exactly the depth (varint) and a 32-byte Merkle root.
struct tx_extra_merge_mining_tag {
  size_t depth = 0;
  crypto::hash merkle_root;
};

// The alternative's index equals the field's tag.
typedef boost::variant<tx_extra_padding, tx_extra_pub_key, tx_extra_nonce, tx_extra_merge_mining_tag>
    tx_extra_field_variant;

// Splits an extra into its fields, in order. True when every byte belonged to a well-formed field;
// otherwise one level-0 line with the extra in hex, and tx_extra_fields holds the fields before
// the bad one.
bool parse_tx_extra(const std::vector<uint8_t>& tx_extra, std::vector<tx_extra_field_variant>& tx_extra_fields);

// The first public key field's key, also when a later field is malformed; null_pkey when none.
crypto::public_key get_tx_pub_key_from_extra(const std::vector<uint8_t>& tx_extra);
crypto::public_key get_tx_pub_key_from_extra(const transaction& tx);

// Appends a public key field (tag 1, the 32 key bytes), whatever the extra already holds.
bool add_tx_pub_key_to_extra(transaction& tx, const crypto::public_key& tx_pub_key);

// Appends a nonce field (tag, varint length, bytes), which parse_tx_extra reads back as the same
// nonce. A nonce above 255 bytes is refused with an error line and the extra is left unchanged.
bool add_extra_nonce_to_tx_extra(std::vector<uint8_t>& tx_extra, const std::string& extra_nonce);

// Replaces extra_nonce with the 33-byte payment-id nonce.
void set_payment_id_to_tx_extra_nonce(std::string& extra_nonce, const crypto::hash& payment_id);
// True, with payment_id written, exactly when extra_nonce is a 33-byte payment-id nonce.
bool get_payment_id_from_tx_extra_nonce(const std::string& extra_nonce, crypto::hash& payment_id);

}  // namespace dravenholt
