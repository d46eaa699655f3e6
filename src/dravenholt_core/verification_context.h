// What a caller learns from handing a transaction to the pool or a block to the chain store.
#pragma once

namespace dravenholt {

// All flags false when the caller makes the record; the pool sets them (a transaction the pool
// or the main chain already holds leaves them all clear).
struct tx_verification_context {
  bool m_should_be_relayed = false;       // pooled as an ordinary transaction; peers may get it
  bool m_verification_failed = false;     // refused as invalid
  bool m_verification_impossible = false; // came with a block, its inputs do not check now; pooled anyway
  bool m_added_to_pool = false;
};

// All flags false when the caller makes the record; block intake fills them.
struct block_verification_context {
  bool m_added_to_main = false;         // the block is now the top of the main chain
  bool m_verification_failed = false;   // the block broke a consensus rule
  bool m_orphaned = false;              // its parent is neither in the main chain nor an alternative block
  bool m_already_known = false;         // the id is already main, alternative or invalid
};

}  // namespace dravenholt
