#pragma once
// A connected UDP socket with one deadline for everything sent and read on
// it: replies from any other address are dropped by the kernel.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace baselib::ntp {

// "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 address has no
// port. The port is defaultPort when absent; error set when it is not 1-65535.
struct HostPort {
  std::string host;
  std::string port;
  std::string error;
};
HostPort SplitHostPort(std::string_view server, uint16_t defaultPort);

class UdpConnection {
 public:
  UdpConnection() = default;
  ~UdpConnection();
  UdpConnection(const UdpConnection&) = delete;
  UdpConnection& operator=(const UdpConnection&) = delete;

  // Resolves host and port and connects; "" or the error text.
  std::string Open(const std::string& host, const std::string& port);
  void SetDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

  std::string Send(const void* data, size_t size);
  struct Received {
    size_t bytes = 0;
    std::string error;
  };
  // One datagram, at most size bytes of it.
  Received Receive(void* data, size_t size);

 private:
  // Waits until the socket is ready for events or the deadline passes.
  std::string Wait(short events);

  int fd_ = -1;
  std::string peer_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace baselib::ntp
