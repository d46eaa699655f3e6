/*
 * Both conversions move the decimal point within a string of digits, so no floating-point rounding
 * can alter an amount.
 */
#include "dravenholt_core/money.h"

#include "dravenholt_core/consensus_config.h"
#include "string_tools.h"

namespace dravenholt {

bool parse_amount(uint64_t& amount, const std::string& text) {
  std::string digits = text;
  keel::string_tools::trim(digits);

  size_t fraction_size = 0;
  const size_t point = digits.find('.');
  if (point != std::string::npos) {
    fraction_size = digits.size() - point - 1;
    while (fraction_size > DISPLAY_DECIMAL_POINT) {
      if (digits.back() != '0') return false;
      digits.pop_back();
      --fraction_size;
    }
    digits.erase(point, 1);
  }

  // A lone "." ends up empty here; the zero padding below would turn it into a valid 0.
  if (digits.empty()) return false;
  // "2.5" is now "25" with one fractional digit, so 11 zeros make it 2500000000000.
  digits.append(DISPLAY_DECIMAL_POINT - fraction_size, '0');
  return keel::string_tools::get_xtype_from_string(amount, digits);
}

std::string print_money(uint64_t amount) {
  std::string text = std::to_string(amount);
  // Pads to 13 digits: 5 becomes "0000000000005", then "0.000000000005".
  if (text.size() <= DISPLAY_DECIMAL_POINT) text.insert(0, DISPLAY_DECIMAL_POINT + 1 - text.size(), '0');
  text.insert(text.size() - DISPLAY_DECIMAL_POINT, 1, '.');
  return text;
}

}  // namespace dravenholt
