#pragma once
// An SNTP responder on 127.0.0.1 (ephemeral UDP port) for tests: it answers
// every request with the datagram it is given (or stays silent) and keeps
// the requests it received.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/loopback.h"

namespace zdtest {

class FakeNtpServer {
 public:
  FakeNtpServer();
  ~FakeNtpServer();
  FakeNtpServer(const FakeNtpServer&) = delete;
  FakeNtpServer& operator=(const FakeNtpServer&) = delete;

  // "127.0.0.1:port"
  std::string Address() const;
  // The datagram sent back; empty: no answer at all.
  void Answer(std::vector<uint8_t> datagram);
  std::vector<std::vector<uint8_t>> Requests() const;

  // A 48-byte server reply: mode 4, version 3, the stratum and the transmit
  // timestamp given.
  static std::vector<uint8_t> Reply(uint8_t mode, uint8_t stratum, uint32_t txSeconds, uint32_t txFraction);

 private:
  void Serve();

  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<uint8_t> answer_;
  std::vector<std::vector<uint8_t>> requests_;
  ServingThread thread_;
};

}  // namespace zdtest
