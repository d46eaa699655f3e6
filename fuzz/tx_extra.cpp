// Outside bytes as a transaction's extra field: the parser and the readers built on it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dravenholt_core/tx_extra.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> extra(data, data + size);
  std::vector<dravenholt::tx_extra_field_variant> fields;
  dravenholt::parse_tx_extra(extra, fields);
  dravenholt::get_tx_pub_key_from_extra(extra);
  for (const auto& field : fields) {
    if (const auto* nonce = boost::get<dravenholt::tx_extra_nonce>(&field)) {
      crypto::hash payment_id;
      dravenholt::get_payment_id_from_tx_extra_nonce(nonce->nonce, payment_id);
    }
  }
  return 0;
}
