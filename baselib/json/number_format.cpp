/*
 * Turns doubles into decimal text in three layouts. Each public function handles infinities and
 * NaN first, then has Decompose split the value into sign, digits and point, and passes these to
 * Fixed or Exponent. The layouts differ in when an exponent is used.
 */
#include "baselib/json/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace baselib::json {
namespace {

// The shortest digits of |value| and its decimal exponent: value = 0.d1d2... * 10^point.
struct Shortest {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; "0" for zero
  int point = 0;       // position of the decimal point relative to digits
};

// 1500 prints as "1.5e+03", which gives digits "15" and point 4, since 0.15 * 10^4 is 1500.
Shortest Decompose(double value) {
  Shortest s;
  s.negative = std::signbit(value);
  double a = std::fabs(value);
  if (a == 0) {
    s.digits = "0";
    // Point 1 makes Fixed print "0"; the sign is kept, so negative zero prints as "-0".
    s.point = 1;
    return s;
  }
  char buf[64];
  // Without a precision, to_chars writes the shortest text that reads back to the same double. It
  // adds no end mark, so res.ptr gives the length.
  auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  std::string text(buf, res.ptr);
  size_t e = text.find('e');
  std::string mantissa = text.substr(0, e);
  int exponent = std::atoi(text.c_str() + e + 1);
  for (char c : mantissa) {
    if (c != '.') s.digits.push_back(c);
  }
  while (s.digits.size() > 1 && s.digits.back() == '0') s.digits.pop_back();
  s.point = exponent + 1;
  return s;
}

// Digits "5" with point -1 give "0.05", "15" with point 4 gives "1500", and "125" with point 2
// gives "12.5".
std::string Fixed(const Shortest& s) {
  std::string out = s.negative ? "-" : "";
  int n = static_cast<int>(s.digits.size());
  if (s.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-s.point), '0');
    out += s.digits;
  } else if (s.point >= n) {
    out += s.digits;
    out.append(static_cast<size_t>(s.point - n), '0');
  } else {
    out += s.digits.substr(0, s.point);
    out += ".";
    out += s.digits.substr(s.point);
  }
  return out;
}

// d.ddde±XX with at least minExpDigits exponent digits.
std::string Exponent(const Shortest& s, int minExpDigits) {
  std::string out = s.negative ? "-" : "";
  out += s.digits.substr(0, 1);
  if (s.digits.size() > 1) {
    out += ".";
    out += s.digits.substr(1);
  }
  int exp = s.point - 1;
  out += exp < 0 ? "e-" : "e+";
  std::string e = std::to_string(exp < 0 ? -exp : exp);
  while (static_cast<int>(e.size()) < minExpDigits) e.insert(e.begin(), '0');
  return out + e;
}

std::string NonFinite(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-Inf" : "+Inf";
}

}  // namespace

std::string FormatJsonNumber(double value) {
  if (!std::isfinite(value)) return NonFinite(value);
  double a = std::fabs(value);
  Shortest s = Decompose(value);
  // Zero is kept out, as it lies below 1e-6 and would print as "0e+0".
  if (a != 0 && (a < 1e-6 || a >= 1e21)) return Exponent(s, 1);
  return Fixed(s);
}

std::string FormatGeneral(double value) {
  if (!std::isfinite(value)) return NonFinite(value);
  Shortest s = Decompose(value);
  int exp = s.point - 1;
  // 123456 has exponent 5 and stays plain; 1234567 has 6 and becomes "1.234567e+06".
  if (value != 0 && (exp < -4 || exp >= 6)) return Exponent(s, 2);
  return Fixed(s);
}

std::string FormatPlain(double value) {
  if (!std::isfinite(value)) return NonFinite(value);
  return Fixed(Decompose(value));
}

}  // namespace baselib::json
