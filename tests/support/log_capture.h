#pragma once
// Collects what baselib::common::Log writes while an instance lives (one at
// a time), for tests that check what reaches the log and what never does.
#include <string>

namespace zdtest {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line so far, each followed by "\n".
  std::string Text() const;
  void Clear();
};

}  // namespace zdtest
