/*
 * Converts both ways in UTC through gmtime_r and timegm, so the process's time zone has no effect.
 */
#include "baselib/http/http_date.h"

namespace baselib::http {

std::string FormatHttpDate(time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<time_t> ParseHttpDate(const std::string& text) {
  struct tm tm = {};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // strptime stops after the pattern, so text left over must be refused here.
  if (!end || *end != '\0') return std::nullopt;
  return timegm(&tm);
}

}  // namespace baselib::http
