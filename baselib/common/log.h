#pragma once
// The one logger: a line to standard error, led by the local time
// "YYYY/MM/DD hh:mm:ss" and a blank. Safe to call from any thread.
// Never pass passwords, keys, cookie values or statement values to it.
#include <sstream>
#include <string>
#include <string_view>

namespace baselib::common {

void LogLine(std::string_view text);

// Log(a, b, c) writes the concatenation of its arguments as one line.
template <typename... Args>
void Log(const Args&... args) {
  std::ostringstream out;
  (out << ... << args);
  LogLine(out.str());
}

// Tests capture what is logged; nullptr restores standard error.
using LogSink = void (*)(std::string_view line);
void SetLogSink(LogSink sink);

}  // namespace baselib::common
