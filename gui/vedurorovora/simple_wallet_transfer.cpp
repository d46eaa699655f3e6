#include <exception>
#include <string>
#include <vector>

#include "dravenholt_core/blob_hashing.h"
#include "misc_log.h"
#include "vedurorovora/console_message.h"
#include "vedurorovora/hash_text.h"
#include "vedurorovora/simple_wallet.h"
#include "vedurorovora/transfer_words.h"
#include "vedurorovora/wallet_error_texts.h"

namespace dravenholt {

std::string simple_wallet::transfer(const std::vector<std::string>& words) {
  if (!try_connect_to_daemon()) return "cannot connect to daemon";
  try {
    transfer_order order;
    transfer_words_error refused;
    if (!parse_transfer_words(words, order, refused)) {
      message_failure() << refused.message;
      return refused.result;
    }
    transaction tx;
    m_wallet->transfer(order.destinations, order.mixin_count, 0, FIXED_TRANSFER_FEE, order.extra, tx);
    message_success() << "Money successfully sent, transaction " << hash_to_text(get_transaction_hash(tx));
  } catch (...) {
    const error_texts texts = transfer_error_texts(std::current_exception());
    if (!texts.log_line.empty()) LOG_ERROR(texts.log_line);
    message_failure() << texts.message;
    return texts.result;
  }
  // The outputs just spent are marked in memory only until this store; a failure is printed, but
  // the money is gone, so the transfer still counts as sent.
  store_wallet();
  return std::string();
}

}  // namespace dravenholt
