/*
 * Builds the transfer's word list and does the fee arithmetic on doubles.
 */
#include "app/transfer_form.h"

#include <algorithm>
#include <cmath>

#include "app/number_text.h"

namespace gui {

std::vector<std::string> transfer_words(const std::string& mixin, const std::string& destination,
                                        const std::string& amount, const std::string& payment_id) {
  std::vector<std::string> words = {mixin, destination, amount};
  if (!payment_id.empty()) words.push_back(payment_id);
  return words;
}

std::string total_text(const std::string& amount_field) {
  return with_ticker(fixed12(leading_number(amount_field) + transfer_fee));
}

double donation_amount(double b) {
  // The cap is applied after the minimum: a balance of 2000 gives 10, while 3 gives min(5, 2.995),
  // rounded down to 2.
  return std::floor(std::min(std::max(b * 0.005, 5.0), std::max(b - transfer_fee, 0.0)));
}

}  // namespace gui
