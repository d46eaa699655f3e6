/*
 * Turns the words of a transfer request into an order, stopping at the first bad one. The mixin
 * count is read first, then a payment id is split off the end, then the rest is taken as pairs;
 * this sequence decides which problem is reported when several words are wrong. Everything is
 * gathered in a local order and moved out at the end, so a refused request leaves the caller's
 * order as it was.
 */
#include "vedurorovora/transfer_words.h"

#include <charconv>
#include <cstdint>

#include "dravenholt_core/account_address.h"
#include "dravenholt_core/money.h"
#include "dravenholt_core/tx_extra.h"
#include "wallet/wallet2.h"

namespace dravenholt {

namespace {

bool parse_mixin_count(const std::string& word, uint64_t& count) {
  if (word.empty()) return false;
  for (char c : word)
    if (c < '0' || c > '9') return false;
  const char* end = word.data() + word.size();
  const std::from_chars_result r = std::from_chars(word.data(), end, count);
  // A number above 18446744073709551615 passes the digit test but makes from_chars report out of
  // range, so it is refused here.
  return r.ec == std::errc() && r.ptr == end;
}

}  // namespace

bool parse_transfer_words(const std::vector<std::string>& words, transfer_order& order, transfer_words_error& error) {
  if (words.size() < 3) {
    error = {"wrong number of arguments, expected at least 3, got " + std::to_string(words.size()),
             "wrong number of arguments"};
    return false;
  }
  transfer_order parsed;
  if (!parse_mixin_count(words[0], parsed.mixin_count)) {
    error = {"mixin_count should be non-negative integer, got " + words[0],
             "mixin_count should be a non-negative integer"};
    return false;
  }
  std::vector<std::string> rest(words.begin() + 1, words.end());

  // Four words leave three after the count, so the last is the payment id; five leave four, which
  // are two pairs. Once the id is removed the number is even and at least two, so the loop below
  // finds at least one pair and rest[i + 1] always exists.
  if (rest.size() % 2 == 1) {
    const std::string word = rest.back();
    rest.pop_back();
    crypto::hash payment_id{};
    std::string nonce;
    bool added = tools::wallet2::parse_payment_id(word, payment_id);
    // The id is wrapped in a nonce and the nonce appended to extra; a failed append is refused
    // with the same text as an unreadable id.
    if (added) {
      set_payment_id_to_tx_extra_nonce(nonce, payment_id);
      added = add_extra_nonce_to_tx_extra(parsed.extra, nonce);
    }
    if (!added) {
      error = {"payment id has invalid format: \"" + word + "\", expected 64-character string",
               "payment id has invalid format, expected 64-character string"};
      return false;
    }
  }

  for (size_t i = 0; i < rest.size(); i += 2) {
    const std::string& address_word = rest[i];
    const std::string& amount_word = rest[i + 1];
    tx_destination_entry destination;
    if (!get_account_address_from_str(destination.addr, address_word)) {
      error = {"wrong address: " + address_word, "wrong address"};
      return false;
    }
    if (!parse_amount(destination.amount, amount_word) || destination.amount == 0) {
      error = {"amount is wrong: " + address_word + ' ' + amount_word + ", expected number from 0 to " +
                   print_money(UINT64_MAX),
               "amount is wrong"};
      return false;
    }
    parsed.destinations.push_back(destination);
  }
  order = std::move(parsed);
  return true;
}

}  // namespace dravenholt
