/*
 * Builds the complete stamped line first, then gives it to the sink if one is set, or else writes
 * it to standard error under a mutex so that lines of different threads do not mix.
 */
#include "baselib/common/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace baselib::common {
namespace {
std::mutex g_logMutex;
std::atomic<LogSink> g_sink{nullptr};
}  // namespace

void SetLogSink(LogSink sink) { g_sink.store(sink); }

void LogLine(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp);
  line.append(text);
  if (LogSink sink = g_sink.load()) {
    // The sink runs without g_logMutex, so several threads may be inside it at once.
    sink(line);
    return;
  }
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace baselib::common
