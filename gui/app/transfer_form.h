// The transfer form: the words handed to the wallet, the total with the fee, and the amount
// that the Donate button proposes.
#pragma once

#include <string>
#include <vector>

namespace gui {

// The fixed fee of every transfer, in coins (5000000000 atomic units).
constexpr double transfer_fee = 0.005;

constexpr const char* zero_amount = "0.000000000000";

// Mixin count, destination, amount, and the payment id only when its field is not empty; each
// as the field holds it, untrimmed.
std::vector<std::string> transfer_words(const std::string& mixin, const std::string& destination,
                                        const std::string& amount, const std::string& payment_id);

// The total field's text for an amount field's text: its leading number plus the fee, with
// 12 fraction digits and the ticker.
std::string total_text(const std::string& amount_field);

// Half a percent of the unlocked balance, at least 5 coins, at most the balance less the fee
// and never below 0, rounded down to a whole coin.
double donation_amount(double unlocked_balance);

}  // namespace gui
