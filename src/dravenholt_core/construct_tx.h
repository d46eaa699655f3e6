// Construction of an ordinary, signed transaction from the outputs a sender spends and the
// payments it makes, and the two forms of a to-key input's ring indexes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "dravenholt_core/dravenholt_basic.h"

namespace dravenholt {

// One output to spend, with its ring.
struct tx_source_entry {
  // A ring member: its index among all outputs of the amount, and its one-time key.
  typedef std::pair<uint64_t, crypto::public_key> output_entry;

  std::vector<output_entry> outputs;  // ascending by global index; the real output among them
  size_t real_output = 0;             // position of the real output in `outputs`
  crypto::public_key real_out_tx_key{};  // transaction key of the transaction that made it
  size_t real_output_in_tx_index = 0;    // its position in that transaction's outputs
  uint64_t amount = 0;                   // of the real output and of every ring member
};

// One payment.
struct tx_destination_entry {
  uint64_t amount = 0;
  account_public_address addr;

  tx_destination_entry() = default;
  tx_destination_entry(uint64_t a, const account_public_address& ad) : amount(a), addr(ad) {}
};

// Builds tx: one to-key input per source (in order) with its key image and ring, one output per
// destination (sorted by amount, smallest first) to a fresh one-time key, the given extra
// followed by a fresh transaction key, and one ring signature per input over the prefix hash.
// The outputs may not carry more than the inputs; the difference is the fee.
// Fails with one error line, leaving tx partly built and unusable, when a real_output is out of
// its ring, a ring is not in ascending order of global index (its signature could not verify
// against the chain), the sender's keys do not give a source's real output key, a destination
// amount is 0, an address is not made of curve points, a sum of amounts overflows, or the
// outputs exceed the inputs. Logs no secret key and nothing that tells the real ring member.
bool construct_tx(const account_keys& sender_account_keys, const std::vector<tx_source_entry>& sources,
                  const std::vector<tx_destination_entry>& destinations, std::vector<uint8_t> extra,
                  transaction& tx, uint64_t unlock_time);

// Sorted ascending, each element after the first as its difference from the one before.
std::vector<uint64_t> absolute_output_offsets_to_relative(const std::vector<uint64_t>& off);
// The inverse for a list in relative form: running sums. False, absolute untouched, when a sum
// does not fit in 64 bits.
bool relative_output_offsets_to_absolute(const std::vector<uint64_t>& off, std::vector<uint64_t>& absolute);

}  // namespace dravenholt
