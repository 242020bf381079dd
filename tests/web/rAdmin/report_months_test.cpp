// The calendar windows of the reports, in the zone the tests pin
// (Asia/Shanghai, UTC+8 all year).
#include "web/rAdmin/report_months.h"

#include <gtest/gtest.h>

namespace {

// Unix seconds of a Shanghai wall-clock time.
int64_t Shanghai(int64_t daysSinceEpoch, int h = 0) { return daysSinceEpoch * 86400 + h * 3600 - 8 * 3600; }

// Days since 1970-01-01 of a civil date.
int64_t Days(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

TEST(ReportMonths, WindowsOfMonthsAroundNow) {
  const int64_t now = Shanghai(Days(2026, 3, 31), 12);  // 31 March 2026, noon
  struct Case {
    int offset;
    const char* key;
    const char* label;
    int64_t start, end;
    const char* day;
  };
  const Case cases[] = {
      {0, "202603", "2026-03", Shanghai(Days(2026, 3, 1)), Shanghai(Days(2026, 4, 1)), "20260331"},
      {-1, "202602", "2026-02", Shanghai(Days(2026, 2, 1)), Shanghai(Days(2026, 3, 1)), "20260228"},
      {-3, "202512", "2025-12", Shanghai(Days(2025, 12, 1)), Shanghai(Days(2026, 1, 1)), "20251231"},
      {-13, "202502", "2025-02", Shanghai(Days(2025, 2, 1)), Shanghai(Days(2025, 3, 1)), "20250228"},
      {-18, "202409", "2024-09", Shanghai(Days(2024, 9, 1)), Shanghai(Days(2024, 10, 1)), "20240930"},
      {-25, "202402", "2024-02", Shanghai(Days(2024, 2, 1)), Shanghai(Days(2024, 3, 1)), "20240229"},
      {1, "202604", "2026-04", Shanghai(Days(2026, 4, 1)), Shanghai(Days(2026, 5, 1)), "20260430"},
  };
  for (const Case& c : cases) {
    rAdmin::MonthWindow w = rAdmin::MonthAt(now, c.offset);
    EXPECT_EQ(w.key, c.key) << c.offset;
    EXPECT_EQ(w.label, c.label) << c.offset;
    EXPECT_EQ(w.start, c.start) << c.offset;
    EXPECT_EQ(w.end, c.end) << c.offset;
    EXPECT_EQ(rAdmin::DayLabelIn(w, now), c.day) << c.offset;
  }
  EXPECT_EQ(rAdmin::LocalMidnight(now), Shanghai(Days(2026, 3, 31)));
  EXPECT_EQ(rAdmin::YearStart(now), Shanghai(Days(2026, 1, 1)));
  // The first second of a month is the month's; the last second before
  // midnight is still the day's.
  EXPECT_EQ(rAdmin::MonthAt(Shanghai(Days(2026, 3, 1)), 0).key, "202603");
  EXPECT_EQ(rAdmin::MonthAt(Shanghai(Days(2026, 3, 1)) - 1, 0).key, "202602");
  EXPECT_EQ(rAdmin::LocalMidnight(Shanghai(Days(2026, 3, 1)) - 1), Shanghai(Days(2026, 2, 28)));
}

}  // namespace
