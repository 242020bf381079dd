#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "baselib/common/time_forms.h"
#include "web/ZD/remain_time.h"

namespace ZD {
namespace {

using Clock = std::chrono::system_clock;

// Pins TZ for one test and restores the previous zone.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

int64_t Local(const char* text) {
  auto t = baselib::common::ConvertStandardTimeToInt64(text);
  EXPECT_EQ(t.error, "") << text;
  return t.value;
}

Clock::time_point At(int64_t seconds) { return Clock::time_point(std::chrono::seconds(seconds)); }

TEST(RemainTime, UnitsAndRounding) {
  ZoneScope zone("Asia/Shanghai");
  const int64_t now = Local("2024-01-31 12:00:00");
  struct Case {
    std::string etime;
    const char* unit;
    const char* want;
  };
  const Case cases[] = {
      {std::to_string(now + 36 * 3600), "hour", "36"},
      {std::to_string(now + 36 * 3600), "day", "1.5"},
      {std::to_string(now + 36 * 3600), "month", "0.05"},
      {std::to_string(now - 150), "hour", "-0.042"},
      {std::to_string(now - 150), "day", "-0.002"},
      {std::to_string(now - 150), "month", "-0"},
      {std::to_string(now), "day", "0"},
      {std::to_string(now + 36 * 3600), "week", "0"},
      {std::to_string(now + 36 * 3600), "", "0"},
      // 29 February exists in 2024: to 1 March is 30 days.
      {std::to_string(Local("2024-03-01 12:00:00")), "month", "1"},
      {std::to_string(Local("2024-02-29 23:59:59")), "day", "29.5"},
      {std::to_string(Local("2024-02-01 00:00:00")), "hour", "12"},
      // Past the year 9999 there is no answer.
      {std::to_string(Local("9999-12-31 23:59:59")), "hour", "69915444"},
      {std::to_string(Local("9999-12-31 23:59:59") + 1), "hour", "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RemainTimeAt(c.etime, c.unit, At(now)), c.want) << c.etime << " " << c.unit;
  }
}

TEST(RemainTime, NotANumberCountsAsZero) {
  ZoneScope zone("Asia/Shanghai");
  const int64_t now = 3600 * 24;  // one day after the epoch
  for (const char* etime : {"", "abc", "12x", "1e9"}) {
    EXPECT_EQ(RemainTimeAt(etime, "day", At(now)), "-1") << etime;
  }
  EXPECT_EQ(RemainTimeAt("+90000", "hour", At(now)), "1");
}

TEST(RemainTime, RealHoursAcrossDaylightSaving) {
  // New York moved its clocks forward on 10 March 2024: noon to noon is 23 h.
  ZoneScope zone("America/New_York");
  const int64_t now = Local("2024-03-09 12:00:00");
  EXPECT_EQ(RemainTimeAt(std::to_string(Local("2024-03-10 12:00:00")), "hour", At(now)), "23");
}

TEST(RemainTime, AgainstTheClock) {
  // An expiry 36 hours from now reads 36 h whatever the fraction of the
  // current second.
  int64_t etime = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count() +
                  36 * 3600;
  EXPECT_EQ(RemainTime(std::to_string(etime), "hour", 3), "36");
}

}  // namespace
}  // namespace ZD
