#include "baselib/common/time_forms.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "baselib/common/number_readers.h"

namespace baselib::common {
namespace {

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool ToLocal(int64_t seconds, std::tm& out) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  return localtime_r(&t, &out) != nullptr;
}

std::string FormatFields(const Fields& f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                f.second);
  return buf;
}

// Reads exactly count ASCII digits at text[pos].
bool Digits(std::string_view text, size_t& pos, size_t count, int& out) {
  if (pos + count > text.size()) return false;
  out = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool Literal(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// "YYYY-MM-DD h:mm:ss" or "... hh:mm:ss", optionally followed by a fraction
// of a second, with every field in range and the day present in its month.
bool ParseFull(std::string_view text, Fields& f) {
  size_t pos = 0;
  if (!Digits(text, pos, 4, f.year) || !Literal(text, pos, '-') || !Digits(text, pos, 2, f.month) ||
      !Literal(text, pos, '-') || !Digits(text, pos, 2, f.day) || !Literal(text, pos, ' '))
    return false;
  if (!Digits(text, pos, 1, f.hour)) return false;
  int second_digit;
  if (Digits(text, pos, 1, second_digit)) f.hour = f.hour * 10 + second_digit;
  if (!Literal(text, pos, ':') || !Digits(text, pos, 2, f.minute) || !Literal(text, pos, ':') ||
      !Digits(text, pos, 2, f.second))
    return false;
  if (pos + 1 < text.size() && (text[pos] == '.' || text[pos] == ',') && text[pos + 1] >= '0' &&
      text[pos + 1] <= '9') {
    for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9';) ++pos;
  }
  if (pos != text.size()) return false;
  return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= DaysInMonth(f.year, f.month) && f.hour <= 23 &&
         f.minute <= 59 && f.second <= 59;
}

bool ShowsWallTime(std::time_t t, const Fields& f) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return false;
  return local.tm_year + 1900 == f.year && local.tm_mon + 1 == f.month && local.tm_mday == f.day &&
         local.tm_hour == f.hour && local.tm_min == f.minute && local.tm_sec == f.second;
}

// The instant the local wall-clock time f names. Of two instants (the hour
// repeated when clocks go back) the earlier wins; a time skipped when clocks
// go forward is read with the offset in force before the change.
bool LocalToUnix(const Fields& f, int64_t& out) {
  std::tm base{};
  base.tm_year = f.year - 1900;
  base.tm_mon = f.month - 1;
  base.tm_mday = f.day;
  base.tm_hour = f.hour;
  base.tm_min = f.minute;
  base.tm_sec = f.second;
  bool found = false;
  for (int isdst : {0, 1}) {
    std::tm attempt = base;
    attempt.tm_isdst = isdst;
    const std::time_t t = std::mktime(&attempt);
    if (!ShowsWallTime(t, f)) continue;
    if (!found || t < out) out = t;
    found = true;
  }
  if (found) return true;
  std::tm attempt = base;
  attempt.tm_isdst = -1;
  errno = 0;
  const std::time_t t = std::mktime(&attempt);
  if (t == static_cast<std::time_t>(-1) && errno != 0) return false;
  out = t;
  return true;
}

// Base-10 integer with an optional sign and nothing else.
bool ReadStrictInt(std::string_view text, int64_t& out) {
  if (text.size() > 1 && text.front() == '+' && text[1] >= '0' && text[1] <= '9') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string FormatLocalTime(int64_t seconds, TimeForm form) {
  std::tm t{};
  if (!ToLocal(seconds, t)) return "";
  const long long year = t.tm_year + 1900LL;
  char buf[64];
  switch (form) {
    case TimeForm::kFull:
      std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d", year, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                    t.tm_min, t.tm_sec);
      break;
    case TimeForm::kDate:
      std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", year, t.tm_mon + 1, t.tm_mday);
      break;
    case TimeForm::kDayKey:
      std::snprintf(buf, sizeof buf, "%04lld%02d%02d", year, t.tm_mon + 1, t.tm_mday);
      break;
    case TimeForm::kShortDayKey:
      std::snprintf(buf, sizeof buf, "%02lld%02d%02d", ((year % 100) + 100) % 100, t.tm_mon + 1, t.tm_mday);
      break;
    case TimeForm::kCompact:
      std::snprintf(buf, sizeof buf, "%04lld%02d%02d%02d%02d%02d", year, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                    t.tm_min, t.tm_sec);
      break;
  }
  return buf;
}

bool Check_TimeFormat(std::string_view text) {
  return text.size() == 19 && ConvertStandardTimeToInt64(text).error.empty();
}

std::string ConvertInt64ToTime2(int64_t seconds) { return FormatLocalTime(seconds, TimeForm::kFull); }

std::string ConvertInt64ToTime_ymd(std::string_view seconds) {
  return FormatLocalTime(StringToInt64(seconds), TimeForm::kDate);
}

std::string ConvertInt64ToTime_ymd_hms(std::string_view seconds) {
  return FormatLocalTime(StringToInt64(seconds), TimeForm::kFull);
}

TimeText ConvertIntToTime(std::string_view seconds) {
  int64_t value = 0;
  if (!ReadStrictInt(seconds, value)) return {"", "not a whole number of seconds: \"" + std::string(seconds) + "\""};
  std::string text = FormatLocalTime(value, TimeForm::kFull);
  if (text.empty()) return {"", "time out of range: " + std::string(seconds)};
  return {std::move(text), ""};
}

TimeSeconds ConvertStandardTimeToInt64(std::string_view text) {
  Fields f;
  if (!ParseFull(text, f)) return {0, "not a date and time \"YYYY-MM-DD hh:mm:ss\": \"" + std::string(text) + "\""};
  int64_t seconds = 0;
  if (!LocalToUnix(f, seconds)) return {0, "time out of range: " + std::string(text)};
  return {seconds, ""};
}

std::string ConvertStandardTimeToInt64string(std::string_view text) {
  const TimeSeconds t = ConvertStandardTimeToInt64(text);
  return t.error.empty() ? std::to_string(t.value) : "0";
}

namespace {
std::atomic<int64_t> clockOffset{0};
}  // namespace

void SetClockOffset(int64_t seconds) { clockOffset.store(seconds); }

int64_t Get_timestamp() { return static_cast<int64_t>(std::time(nullptr)) + clockOffset.load(); }

int64_t ConvertTimeToInt64() { return Get_timestamp(); }

std::string ConverSqlTime() { return std::to_string(Get_timestamp()); }

std::string ConvertToLoaclTimeString() { return FormatLocalTime(Get_timestamp(), TimeForm::kFull); }

std::string Get_yyyyMMdd() { return FormatLocalTime(Get_timestamp(), TimeForm::kDayKey); }

std::string Get_time_yymmddhhssmm() { return FormatLocalTime(Get_timestamp(), TimeForm::kCompact); }

int64_t SubDate_Day(int64_t days) { return Get_timestamp() - days * 86400; }

int64_t AddDate_Month1(std::string_view seconds, int64_t months) {
  std::string start;
  if (!seconds.empty()) {
    TimeText t = ConvertIntToTime(seconds);
    if (!t.error.empty()) return 0;
    start = std::move(t.value);
  } else {
    start = ConvertToLoaclTimeString();
  }
  Fields f;
  if (!ParseFull(start, f)) return 0;
  // Beyond four-digit years there is nothing to write back.
  if (months > 120000 || months < -120000) return 0;
  const int64_t monthIndex = int64_t{f.month} - 1 + months;
  int64_t year = f.year + (monthIndex >= 0 ? monthIndex / 12 : -((-monthIndex + 11) / 12));
  int month = static_cast<int>(monthIndex - (year - f.year) * 12) + 1;
  // A day the target month lacks runs over into the next month.
  if (f.day > DaysInMonth(year, month)) {
    f.day -= DaysInMonth(year, month);
    if (++month > 12) month = 1, ++year;
  }
  if (year < 0 || year > 9999) return 0;
  f.year = static_cast<int>(year);
  f.month = month;
  const TimeSeconds back = ConvertStandardTimeToInt64(FormatFields(f));
  return back.error.empty() ? back.value : 0;
}

}  // namespace baselib::common
