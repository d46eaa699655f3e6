/*
 * Checks two pure helpers behind the transfer form: one builds the word list of a transfer
 * command, the other suggests a donation from a balance.
 */
#include <gtest/gtest.h>

#include "app/number_text.h"
#include "app/transfer_form.h"

namespace {

using words = std::vector<std::string>;

TEST(transfer_form, words_carry_the_fields_unchanged_and_the_payment_id_only_when_given) {
  EXPECT_EQ(gui::transfer_words("3", "1addr", "1.5", ""), (words{"3", "1addr", "1.5"}));
  // Only an empty payment id is dropped: two spaces still become a fourth word.
  EXPECT_EQ(gui::transfer_words("3", "1addr", "1.5", "  "), (words{"3", "1addr", "1.5", "  "}));
  EXPECT_EQ(gui::transfer_words(" 3", "1addr ", "", "ab"), (words{" 3", "1addr ", "", "ab"}));
}

TEST(transfer_form, donation_is_half_a_percent_between_five_coins_and_the_balance_less_the_fee) {
  // Results are whole coins, rounded down: 1500 gives 7.5, hence 7, while 5.004 less the fee falls
  // below five and gives 4.
  const std::pair<double, const char*> cases[] = {
      {0, "0.000000000000"},    {0.5, "0.000000000000"},  {3, "2.000000000000"},   {100, "5.000000000000"},
      {1500, "7.000000000000"}, {2000, "10.000000000000"}, {5.004, "4.000000000000"}, {6, "5.000000000000"},
      {-1, "0.000000000000"},
  };
  for (const auto& [balance, amount] : cases) EXPECT_EQ(gui::fixed12(gui::donation_amount(balance)), amount) << balance;
}

}  // namespace
