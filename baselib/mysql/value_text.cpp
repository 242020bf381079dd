/*
 * Rewrites the server's date text as a timestamp with a zone offset. The fields are checked by
 * position, read as local time, and passed through mktime and localtime_r to learn the offset in
 * force at that moment.
 */
#include "baselib/mysql/value_text.h"

#include <cstdio>
#include <ctime>

namespace baselib::mysql {
namespace {

// Leaves out unchanged on failure, and checks the length before touching any character.
bool ReadDigits(std::string_view s, size_t pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string DateTimeToRfc3339(std::string_view s) {
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!ReadDigits(s, 0, 4, year) || s.size() < 10 || s[4] != '-' || !ReadDigits(s, 5, 2, month) ||
      s[7] != '-' || !ReadDigits(s, 8, 2, day)) {
    return std::string(s);
  }
  std::string fraction;
  if (s.size() > 10) {
    if (s.size() < 19 || s[10] != ' ' || !ReadDigits(s, 11, 2, hour) || s[13] != ':' ||
        !ReadDigits(s, 14, 2, minute) || s[16] != ':' || !ReadDigits(s, 17, 2, second)) {
      return std::string(s);
    }
    if (s.size() > 20 && s[19] == '.') fraction = std::string(s.substr(20));
  }
  // Answered before the conversion, because month 0 and day 0 are no calendar date; the time of
  // day is ignored here.
  if (year == 0 && month == 0 && day == 0) return "0001-01-01T00:00:00Z";
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();

  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime decide whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  std::tm local{};
  localtime_r(&t, &local);
  long offset = local.tm_gmtoff;

  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string out(buf);
  if (!fraction.empty()) out += "." + fraction;
  if (offset == 0) {
    out += "Z";
  } else {
    char sign = offset < 0 ? '-' : '+';
    // The sign is split off so that the divisions work on a positive number: -12600 seconds gives
    // 3 and 30, written "-03:30".
    long a = offset < 0 ? -offset : offset;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, a / 3600, (a % 3600) / 60);
    out += buf;
  }
  return out;
}

}  // namespace baselib::mysql
