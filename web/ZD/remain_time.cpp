/*
 * Turns an expiry second into the time left in the asked unit, negative once it has passed;
 * RemainTime supplies the clock and RemainTimeAt does the arithmetic.
 */
#include "web/ZD/remain_time.h"

#include <ctime>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/json/number_format.h"

namespace ZD {

std::string RemainTime(const std::string& etime, const std::string& unit, int /*places*/) {
  return RemainTimeAt(etime, unit, std::chrono::system_clock::now());
}

std::string RemainTimeAt(const std::string& etime, const std::string& unit,
                         std::chrono::system_clock::time_point now) {
  int64_t seconds = baselib::common::IsNum(etime) ? baselib::common::StringToInt64(etime) : 0;
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // tm_year counts from 1900; localtime_r gives null when the year does not fit its field.
  if (!localtime_r(&t, &local) || local.tm_year + 1900 > 9999) return "0";

  double left = static_cast<double>(seconds) -
                std::chrono::duration<double>(now.time_since_epoch()).count();
  double hours = left / 3600;
  double value = 0;
  if (unit == "hour") {
    value = hours;
  } else if (unit == "day") {
    value = hours / 24;
  } else if (unit == "month") {
    value = hours / 24 / 30;
  }
  // An unknown unit arrives here as 0. With 45000 seconds left, "hour" gives 12.5 and "day" 0.521.
  return baselib::json::FormatPlain(baselib::common::FloatRound(value, 3));
}

}  // namespace ZD
