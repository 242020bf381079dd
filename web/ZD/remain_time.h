#pragma once
// The time left until a service's expiry.
#include <chrono>
#include <string>

namespace ZD {

// From now until the Unix second etime (a number text; anything else counts
// as 0) in "hour", "day" (24 h) or "month" (30 days), rounded to 3 decimals
// and written shortest without exponent: "12.5", "-0.042", "0", and "-0"
// for a small negative value. Any other unit, or an expiry past the year
// 9999, gives "0". places is accepted for the callers' sake; it is always 3.
std::string RemainTime(const std::string& etime, const std::string& unit, int places);
// The same with the present moment given.
std::string RemainTimeAt(const std::string& etime, const std::string& unit,
                         std::chrono::system_clock::time_point now);

}  // namespace ZD
