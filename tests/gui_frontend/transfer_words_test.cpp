/*
 * Checks how the words of a transfer command become a transfer order. The table gives
 * parse_transfer_words a list of words and states either the refusal's two texts or the mixin,
 * amounts and payment id of the accepted order. The words are a mixin count, then address and
 * amount pairs, then possibly a payment id, so an even number of words means that the last one is
 * the id. A second test checks that a refused list changes nothing in an order that already holds
 * values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dravenholt_core/account_address.h"
#include "dravenholt_core/tx_extra.h"
#include "string_tools.h"
#include "vedurorovora/transfer_words.h"
#include "wallet/account.h"

namespace {

// The address comes from a newly generated account, so it is well formed but not a fixed text;
// expected messages that quote an address are therefore put together from the same string.
std::string new_address() {
  dravenholt::account_base account;
  account.generate();
  return account.get_public_address_str();
}

// 64 hex digits make the 32 bytes of a hash. Rows cut one digit off or add one to get lengths of
// 63 and 65, or swap the last digit for "g" to keep the length but break the hex.
const std::string pid(64, 'a');
// UINT64_MAX, 18446744073709551615, with the decimal point set twelve digits from the right.
const std::string largest = "18446744.073709551615";

struct words_case {
  const char* name;
  std::vector<std::string> words;
  bool ok;
  std::string message;  // when refused
  std::string result;
  // Compared only for accepted rows, so the 0 in a refused row says nothing about the parser.
  uint64_t mixin;
  std::vector<uint64_t> amounts;  // when accepted
  bool with_payment_id;
};

TEST(parse_transfer_words, takes_the_mixin_the_pairs_and_an_optional_payment_id) {
  const std::string a = new_address();
  const std::string b = new_address();
  const std::string args = "wrong number of arguments";
  const std::string mixin = "mixin_count should be a non-negative integer";
  const std::string bad_pid = "payment id has invalid format, expected 64-character string";
  // An amount is scaled by 10^12: "1.5" gives 1500000000000 and "0.000000000001" gives 1. In the
  // bad address row the second pair has a zero amount as well, yet the expected text names the
  // address: the earlier fault is the one reported.
  const words_case cases[] = {
      {"none", {}, false, "wrong number of arguments, expected at least 3, got 0", args, 0, {}, false},
      {"two", {"0", a}, false, "wrong number of arguments, expected at least 3, got 2", args, 0, {}, false},
      {"three", {"0", a, "1.5"}, true, "", "", 0, {1500000000000}, false},
      {"largest mixin", {"18446744073709551615", a, "1"}, true, "", "", UINT64_MAX, {1000000000000}, false},
      {"mixin 3", {"3", a, "0.000000000001"}, true, "", "", 3, {1}, false},
      {"signed mixin", {"-1", a, "1"}, false, "mixin_count should be non-negative integer, got -1", mixin, 0, {}, false},
      {"plus mixin", {"+1", a, "1"}, false, "mixin_count should be non-negative integer, got +1", mixin, 0, {}, false},
      {"blank in mixin", {"1 ", a, "1"}, false, "mixin_count should be non-negative integer, got 1 ", mixin, 0, {},
       false},
      {"empty mixin", {"", a, "1"}, false, "mixin_count should be non-negative integer, got ", mixin, 0, {}, false},
      {"mixin overflow", {"18446744073709551616", a, "1"}, false,
       "mixin_count should be non-negative integer, got 18446744073709551616", mixin, 0, {}, false},
      {"four: payment id", {"0", a, "2", pid}, true, "", "", 0, {2000000000000}, true},
      {"five: two pairs", {"0", a, "2", b, "3"}, true, "", "", 0, {2000000000000, 3000000000000}, false},
      {"six: two pairs and an id", {"0", a, "2", b, "3", pid}, true, "", "", 0, {2000000000000, 3000000000000},
       true},
      {"id of 63", {"0", a, "2", pid.substr(1)}, false,
       "payment id has invalid format: \"" + pid.substr(1) + "\", expected 64-character string", bad_pid, 0, {},
       false},
      {"id of 65", {"0", a, "2", pid + "a"}, false,
       "payment id has invalid format: \"" + pid + "a\", expected 64-character string", bad_pid, 0, {}, false},
      {"id not hex", {"0", a, "2", pid.substr(1) + "g"}, false,
       "payment id has invalid format: \"" + pid.substr(1) + "g\", expected 64-character string", bad_pid, 0, {},
       false},
      {"bad address", {"0", "1nope", "2", b, "0"}, false, "wrong address: 1nope", "wrong address", 0, {}, false},
      {"zero amount", {"0", a, "0"}, false, "amount is wrong: " + a + " 0, expected number from 0 to " + largest,
       "amount is wrong", 0, {}, false},
      {"second pair's amount", {"0", a, "1", b, "x"}, false,
       "amount is wrong: " + b + " x, expected number from 0 to " + largest, "amount is wrong", 0, {}, false},
      // Never rounded: a thirteenth digit that is not zero refuses the amount.
      {"thirteen digits", {"0", a, "1.0000000000001"}, false,
       "amount is wrong: " + a + " 1.0000000000001, expected number from 0 to " + largest, "amount is wrong", 0,
       {}, false},
      {"thirteenth digit zero", {"0", a, "1.0000000000000"}, true, "", "", 0, {1000000000000}, false},
      {"above the largest", {"0", a, "18446744.073709551616"}, false,
       "amount is wrong: " + a + " 18446744.073709551616, expected number from 0 to " + largest, "amount is wrong",
       0, {}, false},
      {"the largest", {"0", a, largest}, true, "", "", 0, {UINT64_MAX}, false},
      {"negative amount", {"0", a, "-1"}, false,
       "amount is wrong: " + a + " -1, expected number from 0 to " + largest, "amount is wrong", 0, {}, false},
  };
  for (const words_case& c : cases) {
    SCOPED_TRACE(c.name);
    dravenholt::transfer_order order;
    dravenholt::transfer_words_error error;
    // A row with the wrong outcome ends the whole test, since neither the order nor the error
    // could then be compared sensibly. The error's message is printed to show why a list was
    // refused.
    ASSERT_EQ(c.ok, dravenholt::parse_transfer_words(c.words, order, error)) << error.message;
    if (!c.ok) {
      EXPECT_EQ(c.message, error.message);
      EXPECT_EQ(c.result, error.result);
      continue;
    }
    EXPECT_EQ(c.mixin, order.mixin_count);
    ASSERT_EQ(c.amounts.size(), order.destinations.size());
    for (size_t i = 0; i < c.amounts.size(); ++i) {
      EXPECT_EQ(c.amounts[i], order.destinations[i].amount);
      // Rows have at most two pairs, the first always to a and the second to b, so this also
      // checks that the destinations keep the order of the words.
      EXPECT_EQ(i == 0 ? a : b, dravenholt::get_account_address_as_str(order.destinations[i].addr));
    }
    // Stays empty without a payment id, which makes the last comparison demand an empty extra as
    // well. With one, the expected bytes are built here from pid: hex to hash, hash to nonce,
    // nonce to extra field.
    std::vector<uint8_t> extra;
    if (c.with_payment_id) {
      crypto::hash id;
      ASSERT_TRUE(keel::string_tools::hex_to_pod(pid, id));
      std::string nonce;
      dravenholt::set_payment_id_to_tx_extra_nonce(nonce, id);
      ASSERT_TRUE(dravenholt::add_extra_nonce_to_tx_extra(extra, nonce));
    }
    EXPECT_EQ(extra, order.extra);
  }
}

// The mixin, address and amount are all valid and only the fourth word, taken as the payment id,
// is refused. A parser that filled in the order as it went would leave a mixin of 2 or a
// destination behind.
TEST(parse_transfer_words, a_refusal_leaves_the_order_as_it_was) {
  dravenholt::transfer_order order;
  order.mixin_count = 9;
  dravenholt::transfer_words_error error;
  EXPECT_FALSE(dravenholt::parse_transfer_words({"2", new_address(), "1", "bad"}, order, error));
  EXPECT_EQ(9u, order.mixin_count);
  EXPECT_TRUE(order.destinations.empty());
}

}  // namespace
