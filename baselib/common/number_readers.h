#pragma once
// Permissive number readers for request values: anything that is not a
// number reads as 0, never as an error. Also the rounding helpers and the
// integer-to-text conversions.
#include <cstdint>
#include <string>
#include <string_view>

namespace baselib::common {

// The text itself when IsNum accepts it, else "0".
std::string ConvertNumber(std::string_view text);
// The text as a base-10 64-bit integer with an optional sign; 0 when it is
// not a whole number in range ("2.5", "+", "12abc" all give 0).
int64_t StringToInt64(std::string_view text);
// The same reading as StringToInt64, for callers that want a machine integer.
int64_t StringParse(std::string_view text);
// The text as a double; 0 when it is not a number ("1." reads 1, ".5" 0.5).
double StringToFloat64(std::string_view text);
// True when, after dropping one leading "-", then one leading "+", and every
// ".", something is left that IsNum accepts.
bool IsFloat(std::string_view text);
// value rounded to n decimals exactly as printing it with n decimals rounds
// (nearest, an exact tie to even on the binary value). n < 0 leaves it as is.
double FloatRound(double value, int n);
// (value * 100 + 0.5) with the fraction dropped, times 0.01: cents rounded
// half up for positive amounts.
double FloatDecimal(double value);
// Decimal text of an integer.
std::string Int64ToString(int64_t value);
// Decimal text of an integer (the same as Int64ToString).
std::string IntTostriong(int64_t value);

}  // namespace baselib::common
