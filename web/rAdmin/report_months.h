#pragma once
// The calendar windows of the statistics reports, in the server's local
// time: today, the current month and year, and the month n months away
// from the current one. A window holds the times start <= t < end, so a
// row stamped at exactly midnight of a month's 1st belongs to that month.
#include <cstdint>
#include <string>

namespace rAdmin {

struct MonthWindow {
  int64_t start = 0;  // local midnight on the month's 1st
  int64_t end = 0;    // local midnight on the 1st of the month after
  std::string key;    // YYYYMM, as the month records store it in `time`
  std::string label;  // YYYY-MM
  int year = 0;
  int month = 0;  // 1..12
};

// Local midnight of the day of now.
int64_t LocalMidnight(int64_t now);
// Local midnight on 1 January of now's year.
int64_t YearStart(int64_t now);
// The calendar month that lies offset months from now's month (0 the
// current month, -1 the one before), whatever the day of the month.
MonthWindow MonthAt(int64_t now, int offset);
// YYYYMMDD of the window's month with now's day of the month; on a day the
// month lacks (the 31st in a 30-day month) its last day.
std::string DayLabelIn(const MonthWindow& month, int64_t now);

}  // namespace rAdmin
