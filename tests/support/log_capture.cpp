/*
 * Installs a sink that appends each log line to one global text. The text is global because the
 * sink is a plain function without an instance, and a mutex guards it against threads that log
 * while a test reads.
 */
#include "tests/support/log_capture.h"

#include <mutex>
#include <string_view>

#include "baselib/common/log.h"

namespace zdtest {
namespace {

std::mutex g_mutex;
std::string g_text;

void Collect(std::string_view line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_text.append(line);
  g_text.push_back('\n');
}

}  // namespace

LogCapture::LogCapture() {
  Clear();
  baselib::common::SetLogSink(Collect);
}

LogCapture::~LogCapture() { baselib::common::SetLogSink(nullptr); }

std::string LogCapture::Text() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_text;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_text.clear();
}

}  // namespace zdtest
