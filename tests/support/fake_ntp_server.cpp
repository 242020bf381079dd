/*
 * Receives datagrams on a serving thread, stores each one and sends the current answer back to its
 * sender. The test's thread may change the answer or copy the requests at any moment, so both are
 * held under one mutex.
 */
#include "tests/support/fake_ntp_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace zdtest {

FakeNtpServer::FakeNtpServer() {
  LoopbackSocket sock = BindLoopback(SOCK_DGRAM);
  if (sock.fd < 0) throw std::runtime_error("fake NTP server: cannot bind 127.0.0.1");
  fd_ = sock.fd;
  port_ = sock.port;
  thread_.Start([this] { Serve(); });
}

FakeNtpServer::~FakeNtpServer() {
  // The thread is joined first, since it still polls and reads fd_ until then.
  thread_.Stop();
  close(fd_);
}

std::string FakeNtpServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

void FakeNtpServer::Answer(std::vector<uint8_t> datagram) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(datagram);
}

std::vector<std::vector<uint8_t>> FakeNtpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<uint8_t> FakeNtpServer::Reply(uint8_t mode, uint8_t stratum, uint32_t txSeconds, uint32_t txFraction) {
  std::vector<uint8_t> d(48, 0);
  // The version sits in bits 3 to 5 and the mode in the low three: version 3 with mode 4 gives 24
  // + 4 = 28.
  d[0] = static_cast<uint8_t>(3 << 3 | (mode & 7));
  d[1] = stratum;
  for (int i = 0; i < 4; ++i) {
    // Network byte order, highest byte first: seconds 0x01020304 put 1, 2, 3, 4 into bytes 40 to
    // 43, and the fraction fills 44 to 47 in the same way.
    d[40 + i] = static_cast<uint8_t>(txSeconds >> (24 - 8 * i));
    d[44 + i] = static_cast<uint8_t>(txFraction >> (24 - 8 * i));
  }
  return d;
}

void FakeNtpServer::Serve() {
  while (true) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {thread_.StopFd(), POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    uint8_t buf[512];
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) continue;
    std::vector<uint8_t> answer;
    {
      std::lock_guard lock(mutex_);
      requests_.emplace_back(buf, buf + n);
      // Request and answer are handled under one lock, and the copy is sent after it is released.
      // A client that has its reply therefore finds its request in Requests().
      answer = answer_;
    }
    if (!answer.empty()) {
      sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
  }
}

}  // namespace zdtest
