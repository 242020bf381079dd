/*
 * Parses a server address, opens a connected UDP socket and moves datagrams over it. Send and
 * Receive both go through Wait, which polls against one absolute deadline, so time used by one
 * call is gone for the next. Until Open has succeeded, both return an error.
 */
#include "baselib/ntp/udp_connection.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace baselib::ntp {

HostPort SplitHostPort(std::string_view server, uint16_t defaultPort) {
  HostPort hp;
  std::string_view port;
  if (!server.empty() && server.front() == '[') {
    size_t close = server.find(']');
    if (close == std::string_view::npos) {
      hp.error = "bad server address: " + std::string(server);
      return hp;
    }
    hp.host = server.substr(1, close - 1);
    std::string_view rest = server.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        hp.error = "bad server address: " + std::string(server);
        return hp;
      }
      port = rest.substr(1);
    }
  } else {
    // Only a single colon marks a port: "host:123" is split, while "::1" has two and is taken
    // whole as the host.
    size_t colon = server.find(':');
    if (colon != std::string_view::npos && server.find(':', colon + 1) == std::string_view::npos) {
      hp.host = server.substr(0, colon);
      port = server.substr(colon + 1);
    } else {
      hp.host = server;  // a name, an IPv4 address or a bare IPv6 address
    }
  }
  if (hp.host.empty()) {
    hp.error = "no server address";
    return hp;
  }
  // A null data pointer means no port was written, which selects the default. "host:" leaves an
  // empty but non-null view and is refused below.
  if (port.data() == nullptr) {
    hp.port = std::to_string(defaultPort);
    return hp;
  }
  unsigned n = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n < 1 || n > 65535) {
    hp.error = "bad server port: " + std::string(port);
    return hp;
  }
  hp.port = std::to_string(n);
  return hp;
}

UdpConnection::~UdpConnection() {
  if (fd_ >= 0) close(fd_);
}

std::string UdpConnection::Open(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return "lookup " + host + ": " + gai_strerror(rc);
  std::string err = "dial udp " + host + ":" + port + ": no address";
  // Addresses are tried in the resolver's order; when none connects, err holds the reason of the
  // last one tried.
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = "dial udp " + host + ":" + port + ": " + std::strerror(errno);
      continue;
    }
    // Connecting a UDP socket only fixes the peer and sends nothing, so success does not show that
    // a server is listening.
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      fd_ = fd;
      err.clear();
      break;
    }
    err = "dial udp " + host + ":" + port + ": " + std::strerror(errno);
    close(fd);
  }
  freeaddrinfo(found);
  peer_ = host + ":" + port;
  return err;
}

std::string UdpConnection::Wait(short events) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (deadline_ != std::chrono::steady_clock::time_point::max() && left.count() <= 0) {
      return "udp " + peer_ + ": i/o timeout";
    }
    // The cast above dropped any part of a millisecond, so one is added: with 2.7 ms left, poll
    // gets 3 and does not wake early. Without a deadline, -1 waits indefinitely.
    int ms = deadline_ == std::chrono::steady_clock::time_point::max() ? -1 : static_cast<int>(left.count()) + 1;
    pollfd p{fd_, events, 0};
    int n = poll(&p, 1, ms);
    // After a signal the remaining time is computed afresh, so interruptions do not lengthen the
    // wait.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "udp " + peer_ + ": " + std::strerror(errno);
    if (n > 0) return "";
  }
}

std::string UdpConnection::Send(const void* data, size_t size) {
  if (fd_ < 0) return "udp: not connected";
  if (std::string err = Wait(POLLOUT); !err.empty()) return err;
  ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
  if (n < 0) return "write udp " + peer_ + ": " + std::strerror(errno);
  return "";
}

UdpConnection::Received UdpConnection::Receive(void* data, size_t size) {
  if (fd_ < 0) return {0, "udp: not connected"};
  while (true) {
    if (std::string err = Wait(POLLIN); !err.empty()) return {0, err};
    // poll can report a datagram that the kernel then discards, for instance on a bad checksum.
    // MSG_DONTWAIT keeps recv from blocking past the deadline in that case; the loop waits again
    // instead.
    ssize_t n = recv(fd_, data, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n < 0) return {0, "read udp " + peer_ + ": " + std::strerror(errno)};
    return {static_cast<size_t>(n), ""};
  }
}

}  // namespace baselib::ntp
