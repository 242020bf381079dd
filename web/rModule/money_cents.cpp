/*
 * Converts between decimal text and whole cents with integer arithmetic alone. ParseCents reads
 * sign, whole digits and fraction in one pass, and FormatCents writes the result back. Payment
 * booking compares amounts with the first and writes them with the second.
 */
#include "web/rModule/money_cents.h"

#include <limits>

namespace rModule {

std::optional<int64_t> ParseCents(std::string_view text) {
  bool negative = false;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t whole = 0;
  int digits = 0;
  // The spare unit leaves room for the fraction and the rounding cent, so whole * 100 + 99 + 1
  // still fits.
  constexpr int64_t kMaxWhole = std::numeric_limits<int64_t>::max() / 100 - 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    whole = whole * 10 + (text[i] - '0');
    if (whole > kMaxWhole) return std::nullopt;
  }
  int64_t fraction = 0;
  int fractionDigits = 0;
  bool roundUp = false;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      if (fractionDigits < 2) {
        fraction = fraction * 10 + (text[i] - '0');
        ++fractionDigits;
      } else if (fractionDigits == 2) {
        // Only the third decimal decides: "1.005" gives 101, "1.0049" gives 100.
        roundUp = text[i] >= '5';
        ++fractionDigits;
      }
    }
  }
  // Refuses "", "-", "." and "5x".
  if (i != text.size() || digits == 0) return std::nullopt;
  for (; fractionDigits < 2; ++fractionDigits) fraction *= 10;
  int64_t cents = whole * 100 + fraction + (roundUp ? 1 : 0);
  return negative ? -cents : cents;
}

std::string FormatCents(int64_t cents) {
  std::string sign = cents < 0 ? "-" : "";
  // Negating as unsigned also works for the smallest int64_t.
  uint64_t magnitude = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  std::string text = sign + std::to_string(magnitude / 100);
  uint64_t fraction = magnitude % 100;
  if (fraction == 0) return text;
  text += '.';
  text += static_cast<char>('0' + fraction / 10);
  if (fraction % 10 != 0) text += static_cast<char>('0' + fraction % 10);
  return text;
}

}  // namespace rModule
