/*
 * Finds calendar boundaries by splitting a timestamp into local parts, changing the year, month or
 * day numbers, and turning them back through mktime. No step adds a fixed number of seconds, so
 * months of different length and clock changes need no special case. DayLabelIn expects a window
 * whose year and month are filled, as MonthAt does.
 */
#include "web/rAdmin/report_months.h"

#include <ctime>
#include <cstdio>

namespace rAdmin {
namespace {

std::tm LocalParts(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// Local midnight of the given calendar day; mktime normalises a month out
// of 0..11 into the year before or after.
int64_t MidnightOf(int year, int monthIndex, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = monthIndex;
  tm.tm_mday = day;
  // Leaves it to mktime to decide whether daylight saving applies on that date; 0 would misplace
  // midnights in summer by the shift.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

int DaysIn(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

int64_t LocalMidnight(int64_t now) {
  std::tm tm = LocalParts(now);
  return MidnightOf(tm.tm_year + 1900, tm.tm_mon, tm.tm_mday);
}

int64_t YearStart(int64_t now) {
  std::tm tm = LocalParts(now);
  return MidnightOf(tm.tm_year + 1900, 0, 1);
}

MonthWindow MonthAt(int64_t now, int offset) {
  std::tm tm = LocalParts(now);
  // January 2024 with offset -1: 124 * 12 + 0 - 1 = 1487, which gives year 1900 + 123 = 2023 and
  // month 1487 - 1476 + 1 = 12.
  int index = tm.tm_year * 12 + tm.tm_mon + offset;  // months since 1900
  MonthWindow w;
  w.year = 1900 + (index >= 0 ? index / 12 : (index - 11) / 12);
  w.month = index - (w.year - 1900) * 12 + 1;
  w.start = MidnightOf(w.year, w.month - 1, 1);
  // w.month counts from 1, so as a zero-based index it already names the following month; December
  // passes 12, which becomes January of the next year.
  w.end = MidnightOf(w.year, w.month, 1);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d", w.year, w.month);
  w.key = buf;
  std::snprintf(buf, sizeof buf, "%04d-%02d", w.year, w.month);
  w.label = buf;
  return w;
}

std::string DayLabelIn(const MonthWindow& month, int64_t now) {
  int day = LocalParts(now).tm_mday;
  int last = DaysIn(month.year, month.month);
  if (day > last) day = last;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", month.year, month.month, day);
  return buf;
}

}  // namespace rAdmin
