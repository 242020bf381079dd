/*
 * Checks the conversions between Unix seconds and local date texts, in both directions, along with
 * month arithmetic and the forms of the current time. Results depend on the process's time zone,
 * so each test first pins TZ through a scope object that puts the old zone back at its end.
 * Expected seconds are fixed numbers where the zone matters, and texts read back through the same
 * functions elsewhere. Forms of the current time cannot be fixed, so they are held between two
 * clock readings taken around them.
 */
#include "baselib/common/time_forms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace baselib::common {
namespace {

// Pins TZ for one test and restores the previous zone afterwards.
class ZoneScope {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv gave. tzset
  // then makes the C library take up the new zone.
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // A TZ that was not set is removed again rather than set to "", since an empty TZ means UTC and
  // not the system's zone.
  ~ZoneScope() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which differs from a TZ set to an empty text.
  std::optional<std::string> old_;
};

// Asia/Shanghai (CTest's zone) has no daylight saving today: UTC+8.
TEST(TimeForms, FormsInLocalTime) {
  ZoneScope zone("Asia/Shanghai");
  const int64_t t = 1706666400;  // 2024-01-31 10:00:00 +08:00
  EXPECT_EQ(ConvertInt64ToTime2(t), "2024-01-31 10:00:00");
  EXPECT_EQ(FormatLocalTime(t, TimeForm::kDate), "2024-01-31");
  EXPECT_EQ(FormatLocalTime(t, TimeForm::kDayKey), "20240131");
  EXPECT_EQ(FormatLocalTime(t, TimeForm::kShortDayKey), "240131");
  EXPECT_EQ(FormatLocalTime(t, TimeForm::kCompact), "20240131100000");
  EXPECT_EQ(ConvertInt64ToTime_ymd("1706666400"), "2024-01-31");
  EXPECT_EQ(ConvertInt64ToTime_ymd_hms("1706666400"), "2024-01-31 10:00:00");
  // Not a number: the readers take 0, the Unix epoch in local time.
  EXPECT_EQ(ConvertInt64ToTime_ymd_hms("abc"), "1970-01-01 08:00:00");
  EXPECT_EQ(ConvertInt64ToTime_ymd("1.5"), "1970-01-01");
}

// Unlike the readers above, this one refuses a text that is not wholly a number and reports an
// error with an empty value. A single plus sign is allowed, a leading blank is not, and the twenty
// nines overflow 64 bits.
TEST(TimeForms, ConvertIntToTimeIsStrict) {
  ZoneScope zone("Asia/Shanghai");
  EXPECT_EQ(ConvertIntToTime("1706666400").value, "2024-01-31 10:00:00");
  EXPECT_EQ(ConvertIntToTime("+0").value, "1970-01-01 08:00:00");
  for (const char* bad : {"", "abc", "1.5", " 1", "+-1", "99999999999999999999"}) {
    const TimeText r = ConvertIntToTime(bad);
    EXPECT_EQ(r.value, "") << bad;
    EXPECT_NE(r.error, "") << bad;
  }
}

TEST(TimeForms, ReadingFullDateAndTime) {
  ZoneScope zone("Asia/Shanghai");
  struct Case {
    const char* text;
    int64_t seconds;  // 0 = refused
    bool checkFormat;
  };
  // Reading is looser than the format check: a one-digit hour and a fraction of a second are read,
  // the fraction being dropped, yet both fail Check_TimeFormat. Days are checked against the month
  // and year, so February 29 passes in 2024 and not in 2023.
  const Case cases[] = {
      {"2024-01-31 10:00:00", 1706666400, true},
      {"2024-01-31 9:00:00", 1706662800, false},  // one-digit hour: read, but 18 characters
      {"2024-01-31 10:00:00.123", 1706666400, false},
      {"2024-02-29 00:00:00", 1709136000, true},
      {"2023-02-29 00:00:00", 0, false},
      {"2024-04-31 00:00:00", 0, false},
      {"2024-13-01 00:00:00", 0, false},
      {"2024-01-31 24:00:00", 0, false},
      {"2024-01-31 10:60:00", 0, false},
      {"2024-01-31 10:00:60", 0, false},
      {"2024-1-31 10:00:00", 0, false},
      {"2024-01-31T10:00:00", 0, false},
      {"2024-01-31 10:00:00 ", 0, false},
      {"2024-01-31 10:00:00.", 0, false},
      {"2024-01-31 100:00:00", 0, false},
      {"", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TimeSeconds r = ConvertStandardTimeToInt64(c.text);
    EXPECT_EQ(r.value, c.seconds);
    // Error and value go together: a refused text has an error and 0 seconds. The epoch itself
    // would also be 0, so it cannot be a row of this table.
    EXPECT_EQ(r.error.empty(), c.seconds != 0);
    EXPECT_EQ(ConvertStandardTimeToInt64string(c.text), std::to_string(c.seconds));
    EXPECT_EQ(Check_TimeFormat(c.text), c.checkFormat);
  }
}

// The month moves and the day number stays; a day the new month lacks runs over into the next one.
// January 31, 2023 plus one month is "February 31", three days past the 28th, hence March 3. In
// 2024 February has 29 days, hence March 2.
TEST(TimeForms, AddDateMonth) {
  ZoneScope zone("Asia/Shanghai");
  const auto at = [](const char* text) { return ConvertStandardTimeToInt64(text).value; };
  const auto add = [](const char* text, int64_t n) {
    return ConvertInt64ToTime2(AddDate_Month1(std::to_string(ConvertStandardTimeToInt64(text).value), n));
  };
  EXPECT_EQ(AddDate_Month1(std::to_string(at("2023-01-31 10:00:00")), 1), at("2023-03-03 10:00:00"));
  EXPECT_EQ(add("2024-01-31 10:00:00", 1), "2024-03-02 10:00:00");  // leap year
  EXPECT_EQ(add("2024-03-31 23:59:59", -1), "2024-03-02 23:59:59");
  EXPECT_EQ(add("2024-01-15 08:30:00", 12), "2025-01-15 08:30:00");
  EXPECT_EQ(add("2024-01-15 08:30:00", -13), "2022-12-15 08:30:00");
  EXPECT_EQ(add("2024-12-31 00:00:00", 2), "2025-03-03 00:00:00");
  EXPECT_EQ(add("2024-05-31 00:00:00", 0), "2024-05-31 00:00:00");
  EXPECT_EQ(AddDate_Month1("abc", 1), 0);
  EXPECT_EQ(AddDate_Month1("1.5", 1), 0);
  // A million months is over 83,000 years; a result out of range gives 0, as unreadable input
  // does.
  EXPECT_EQ(AddDate_Month1("0", 1000000), 0);  // beyond four-digit years

  // The empty text starts from now.
  const int64_t before = Get_timestamp();
  const int64_t moved = AddDate_Month1("", 1);
  const int64_t after = Get_timestamp();
  // The start lies between before and after. A month is at least 28 days, and days here are
  // exactly 86400 seconds because the zone has no clock change; the upper bound leaves three days
  // of slack over 31.
  EXPECT_GE(moved, before + 28 * 86400);
  EXPECT_LE(moved, after + 31 * 86400 + 3 * 86400);
}

TEST(TimeForms, AcrossDaylightSavingChange) {
  ZoneScope zone("Europe/Berlin");  // 2024-03-31 02:00 -> 03:00, 2024-10-27 03:00 -> 02:00
  // Either side of the spring change: one hour of wall clock apart is one hour.
  EXPECT_EQ(ConvertStandardTimeToInt64("2024-03-31 01:30:00").value, 1711845000);  // 00:30 UTC
  EXPECT_EQ(ConvertStandardTimeToInt64("2024-03-31 03:30:00").value, 1711848600);  // 01:30 UTC
  // The last second of winter time and the first of summer time: the clock text jumps by an hour
  // and a second while the count grows by one.
  EXPECT_EQ(ConvertInt64ToTime2(1711846799), "2024-03-31 01:59:59");
  EXPECT_EQ(ConvertInt64ToTime2(1711846800), "2024-03-31 03:00:00");
  // A skipped time reads with the offset before the change.
  EXPECT_EQ(ConvertStandardTimeToInt64("2024-03-31 02:30:00").value, 1711848600);
  // A repeated time reads as the earlier instant (summer time).
  EXPECT_EQ(ConvertStandardTimeToInt64("2024-10-27 02:30:00").value, 1729989000);  // 00:30 UTC
  EXPECT_EQ(ConvertInt64ToTime2(1729989000), "2024-10-27 02:30:00");
  // An hour after the line above, yet the same text. Reading such a text back therefore cannot
  // always return the seconds it was made from.
  EXPECT_EQ(ConvertInt64ToTime2(1729992600), "2024-10-27 02:30:00");

  // A month across the change keeps the wall-clock time, so it is an hour
  // shorter or longer than whole days.
  const int64_t march = ConvertStandardTimeToInt64("2024-03-15 10:00:00").value;
  const int64_t april = AddDate_Month1(std::to_string(march), 1);
  EXPECT_EQ(ConvertInt64ToTime2(april), "2024-04-15 10:00:00");
  EXPECT_EQ(april - march, 31 * 86400 - 3600);
  const int64_t back = AddDate_Month1(std::to_string(april), -1);
  EXPECT_EQ(back, march);
  const int64_t october = ConvertStandardTimeToInt64("2024-10-20 10:00:00").value;
  EXPECT_EQ(AddDate_Month1(std::to_string(october), 1) - october, 31 * 86400 + 3600);
}

TEST(TimeForms, NowForms) {
  ZoneScope zone("Asia/Shanghai");
  const int64_t before = Get_timestamp();
  const std::string sql = ConverSqlTime();
  const std::string full = ConvertToLoaclTimeString();
  const std::string day = Get_yyyyMMdd();
  const std::string compact = Get_time_yymmddhhssmm();
  const int64_t after = ConvertTimeToInt64();
  // The order of calls matters: before is read first and after last, so the time in between must
  // lie within them.
  EXPECT_GE(std::stoll(sql), before);
  EXPECT_LE(std::stoll(sql), after);
  EXPECT_TRUE(Check_TimeFormat(full));
  EXPECT_EQ(day, full.substr(0, 4) + full.substr(5, 2) + full.substr(8, 2));
  ASSERT_EQ(compact.size(), 14u);
  EXPECT_EQ(compact.substr(0, 8), day);
  const int64_t weekAgo = SubDate_Day(7);
  EXPECT_GE(weekAgo, before - 7 * 86400);
  EXPECT_LE(weekAgo, Get_timestamp() - 7 * 86400);
}

}  // namespace
}  // namespace baselib::common
