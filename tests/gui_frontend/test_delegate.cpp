/*
 * Turns event calls that arrive with an untyped delegate pointer into records on the test_delegate
 * behind it. The two output events then also read through the wrapper.
 */
#include "test_delegate.h"

using frontend_tests::event_record;
using frontend_tests::test_delegate;

void onNewBlock(void* delegate, uint64_t height, std::string block_id) {
  static_cast<test_delegate*>(delegate)->add(event_record("block", height, block_id));
}

void onMoneyReceived(void* delegate, uint64_t height, std::string tx_id, uint64_t amount, uint64_t out_index) {
  test_delegate* d = static_cast<test_delegate*>(delegate);
  // The record comes first; add() has released the lock before the read takes the same mutex.
  d->add(event_record("received", height, tx_id, amount, out_index));
  d->read_through_wrapper();
}

void onMoneySpent(void* delegate, uint64_t height, std::string paying_tx_id, uint64_t out_index,
                  std::string spending_tx_id, uint64_t amount) {
  test_delegate* d = static_cast<test_delegate*>(delegate);
  // The amount goes before the output index here, unlike in the parameters; both are uint64_t, so
  // a swap would compile.
  d->add(event_record("spent", height, paying_tx_id, amount, out_index, spending_tx_id));
  d->read_through_wrapper();
}

void onSkipTransaction(void* delegate, uint64_t height, std::string tx_id) {
  static_cast<test_delegate*>(delegate)->add(event_record("skipped", height, tx_id));
}
