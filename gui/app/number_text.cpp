/*
 * Converts between text and double with from_chars and to_chars, which ignore the locale. The
 * parser first marks where the number ends and then converts just that range, so text after it
 * does no harm.
 */
#include "app/number_text.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "app/network_params.h"

namespace gui {

namespace {

size_t digits_from(const std::string& s, size_t i) {
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

}  // namespace

double leading_number(const std::string& text) noexcept {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // from_chars accepts no plus sign, so the range starts after the sign and the minus is applied
  // at the end.
  const size_t number = i;
  size_t end = digits_from(text, i);
  bool any = end > i;
  if (end < text.size() && text[end] == '.') {
    const size_t frac_end = digits_from(text, end + 1);
    any = any || frac_end > end + 1;
    end = frac_end;
  }
  if (!any) return 0;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    size_t e = end + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    const size_t exp_end = digits_from(text, e);
    // An exponent counts only with digits: "2e+" reads as 2.
    if (exp_end > e) end = exp_end;
  }
  double value = 0;
  const auto r = std::from_chars(text.data() + number, text.data() + end, value, std::chars_format::general);
  if (r.ec != std::errc() || !std::isfinite(value)) return 0;
  return negative ? -value : value;
}

std::string fixed12(double value) {
  // The largest double has 309 integer digits; sign, point and 12 fraction digits make 323
  // characters.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 12);
  if (r.ec != std::errc()) return "0.000000000000";
  return std::string(buf, r.ptr);
}

std::string with_ticker(const std::string& amount) { return amount + " " + ticker; }

}  // namespace gui
