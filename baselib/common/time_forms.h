#pragma once
// Unix seconds and their text forms in the server's local time zone:
// "YYYY-MM-DD hh:mm:ss", "YYYY-MM-DD", "YYYYMMDD", "YYMMDD" and
// "YYYYMMDDhhmmss", zero-padded, 24-hour clock.
//
// A wall-clock time that falls into a daylight-saving gap reads with the
// offset in force before the change (02:30 on a spring-forward night is
// 03:30 summer time); one that occurs twice reads as the earlier instant.
#include <cstdint>
#include <string>
#include <string_view>

namespace baselib::common {

// The local text forms of a point in time.
enum class TimeForm {
  kFull,         // YYYY-MM-DD hh:mm:ss
  kDate,         // YYYY-MM-DD
  kDayKey,       // YYYYMMDD
  kShortDayKey,  // YYMMDD
  kCompact,      // YYYYMMDDhhmmss
};

// Unix seconds in one of the local forms; empty when the time is beyond what
// the calendar functions can represent.
std::string FormatLocalTime(int64_t seconds, TimeForm form);

struct TimeText {
  std::string value;
  std::string error;  // empty on success
};

struct TimeSeconds {
  int64_t value = 0;
  std::string error;  // empty on success
};

// True when the text is exactly "YYYY-MM-DD hh:mm:ss" (19 characters) and a
// real local date and time.
bool Check_TimeFormat(std::string_view text);
// Unix seconds as "YYYY-MM-DD hh:mm:ss".
std::string ConvertInt64ToTime2(int64_t seconds);
// Unix seconds given as text (read with StringToInt64) as "YYYY-MM-DD".
std::string ConvertInt64ToTime_ymd(std::string_view seconds);
// Unix seconds given as text (read with StringToInt64) as "YYYY-MM-DD hh:mm:ss".
std::string ConvertInt64ToTime_ymd_hms(std::string_view seconds);
// Unix seconds given as text, read strictly as a base-10 integer, as
// "YYYY-MM-DD hh:mm:ss"; the empty text and an error when it is not one.
TimeText ConvertIntToTime(std::string_view seconds);
// "YYYY-MM-DD hh:mm:ss" (the hour may have one digit, a fraction after the
// seconds is ignored) as Unix seconds; 0 and an error when it is not a real
// local date and time.
TimeSeconds ConvertStandardTimeToInt64(std::string_view text);
// As ConvertStandardTimeToInt64, as decimal text; "0" on failure.
std::string ConvertStandardTimeToInt64string(std::string_view text);

// Now, in Unix seconds.
int64_t Get_timestamp();
// Moves this process's "now" (every reader above) by seconds from the system
// clock, so that tests can age services and run the tasks days later.
void SetClockOffset(int64_t seconds);
// Now, in Unix seconds (the same as Get_timestamp).
int64_t ConvertTimeToInt64();
// Now as decimal Unix seconds: the value written into every time column.
std::string ConverSqlTime();
// Now as "YYYY-MM-DD hh:mm:ss".
std::string ConvertToLoaclTimeString();
// Today as "YYYYMMDD".
std::string Get_yyyyMMdd();
// Now as "YYYYMMDDhhmmss".
std::string Get_time_yymmddhhssmm();
// Unix seconds n days before now.
int64_t SubDate_Day(int64_t days);
// The time given as Unix seconds text (now when empty) moved by n calendar
// months, keeping the day and the time of day; a day the target month lacks
// runs over into the next month (31 January + 1 month = 3 March). 0 when the
// text is not an integer or the result is no valid time.
int64_t AddDate_Month1(std::string_view seconds, int64_t months);

}  // namespace baselib::common
