#include "baselib/common/random_texts.h"

#include "baselib/common/random.h"
#include "baselib/common/time_forms.h"

namespace baselib::common {

std::string GetRandomInt(int64_t n) {
  if (n <= 0) return "";
  return RandomFromAlphabet("0123456789", static_cast<size_t>(n));
}

std::string GetRandomString(int64_t n) {
  if (n <= 0) return "";
  return RandomFromAlphabet(kRandomStringAlphabet, static_cast<size_t>(n));
}

std::string Get_Order_ID_Rand() {
  // One reading of the clock, so the day and the seconds always agree.
  const int64_t now = Get_timestamp();
  return FormatLocalTime(now, TimeForm::kShortDayKey) + std::to_string(now) + GetRandomInt(3);
}

}  // namespace baselib::common
