#pragma once
// Debian's chronyd serving NTP on a loopback port with its own
// configuration, for tests against a real NTP server. Not setting the
// clock (-x); it serves the local clock as a stratum-8 source.
#include <sys/types.h>

#include <string>

namespace zdtest {

class ChronyServer {
 public:
  // Starts chronyd under dir and waits until it answers; on failure
  // error() says why (chronyd missing, not allowed to run, no answer).
  explicit ChronyServer(const std::string& dir);
  ~ChronyServer();
  ChronyServer(const ChronyServer&) = delete;
  ChronyServer& operator=(const ChronyServer&) = delete;

  const std::string& error() const { return error_; }
  // "127.0.0.1:port"
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace zdtest
