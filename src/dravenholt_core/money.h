// The text form of amounts: exactly 12 fractional digits, one coin being 10^12 atomic units.
#pragma once

#include <cstdint>
#include <string>

namespace dravenholt {

// Reads a decimal amount typed by a user ("1", "1.", ".5", "2.5" with blanks around). More than
// 12 fractional digits are accepted only when the extra ones are zeros. Fails, without a log line
// and leaving amount untouched, on anything else and on values above 2^64 - 1 atomic units.
bool parse_amount(uint64_t& amount, const std::string& text);

// The amount with its point before the last 12 digits and at least one digit before the point.
std::string print_money(uint64_t amount);

}  // namespace dravenholt
