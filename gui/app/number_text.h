// Numbers in the window's texts. Both directions ignore the user's locale: the wallet's amount
// parser takes a point as the decimal separator and no grouping.
#pragma once

#include <string>

namespace gui {

// The number at the start of the text, after leading blanks: an optional sign, digits with an
// optional fraction and exponent. 0 when the text does not start with one.
double leading_number(const std::string& text) noexcept;

// The value with exactly 12 fraction digits, as "%0.12lf" writes it in the C locale.
std::string fixed12(double value);

// The text followed by a blank and the ticker.
std::string with_ticker(const std::string& amount);

}  // namespace gui
