#include "baselib/common/number_readers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "baselib/common/patterns.h"

namespace baselib::common {
namespace {

// from_chars takes no leading "+"; the number pattern allows one.
std::string_view WithoutPlus(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return text;
}

template <typename T>
bool ReadWhole(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string ConvertNumber(std::string_view text) {
  return IsNum(text) ? std::string(text) : std::string("0");
}

int64_t StringToInt64(std::string_view text) {
  if (!IsNum(text)) return 0;
  // A point, a bare sign or a value out of range fails the whole read.
  int64_t value = 0;
  return ReadWhole(WithoutPlus(text), value) ? value : 0;
}

int64_t StringParse(std::string_view text) { return StringToInt64(text); }

double StringToFloat64(std::string_view text) {
  if (!IsNum(text)) return 0;
  double value = 0;
  // Out of range (a number of hundreds of digits) is no amount either.
  return ReadWhole(WithoutPlus(text), value) ? value : 0;
}

bool IsFloat(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::string rest;
  for (char c : text)
    if (c != '.') rest.push_back(c);
  return IsNum(rest);
}

double FloatRound(double value, int n) {
  if (n < 0 || !std::isfinite(value)) return value;
  // More decimals than a double can carry change nothing.
  if (n > 1100) return value;
  std::vector<char> buf(static_cast<size_t>(n) + 330);
  const auto printed = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, n);
  if (printed.ec != std::errc()) return value;
  double back = 0;
  std::from_chars(buf.data(), printed.ptr, back);
  return back;
}

double FloatDecimal(double value) { return std::trunc(value * 100 + 0.5) * 0.01; }

std::string Int64ToString(int64_t value) { return std::to_string(value); }

std::string IntTostriong(int64_t value) { return std::to_string(value); }

}  // namespace baselib::common
