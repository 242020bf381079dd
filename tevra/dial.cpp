/*
 * Opens a stream socket to a unix path or a numeric IPv4 address and bounds the connect by a
 * deadline. Each branch checks its address before it makes a socket, so a bad address costs no
 * descriptor. Failures leave fd at -1 and a reason in why, which the end of Dial turns into one
 * error text.
 */
#include "tevra/dial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "baselib/common/text_case.h"

namespace tevra {
namespace {

// Starts a non-blocking connect and waits for it at most timeout.
bool ConnectWithin(int fd, const sockaddr* sa, socklen_t len, std::chrono::milliseconds timeout,
                   std::string& why) {
  // The flags are put back after success, so the caller gets a blocking socket; after a failure
  // Dial closes it instead.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, sa, len);
  if (rc != 0 && errno != EINPROGRESS && errno != EAGAIN) {
    why = std::strerror(errno);
    return false;
  }
  if (rc != 0) {
    pollfd p{fd, POLLOUT, 0};
    // A fixed deadline on the steady clock keeps interrupted polls and clock changes from
    // stretching the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        why = "i/o timeout";
        return false;
      }
      int pr = ::poll(&p, 1, static_cast<int>(left.count()));
      if (pr < 0 && errno == EINTR) continue;
      // The next round finds no time left and reports the timeout.
      if (pr == 0) continue;
      break;
    }
    // Writability tells just that the attempt has ended; SO_ERROR tells how.
    int soErr = 0;
    socklen_t sl = sizeof soErr;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &sl);
    if (soErr != 0) {
      why = std::strerror(soErr);
      return false;
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return true;
}

}  // namespace

int Dial(const std::string& proto, const std::string& addr, std::chrono::milliseconds timeout, std::string& error) {
  std::string why;
  int fd = -1;
  if (proto == "unix") {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (addr.empty()) {
      why = "missing address";
    } else if (addr.size() >= sizeof sa.sun_path) {
      why = "socket path too long";
    } else {
      // The size check leaves room for a zero byte, which the zeroed structure supplies.
      std::memcpy(sa.sun_path, addr.data(), addr.size());
      fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) why = std::strerror(errno);
      else if (!ConnectWithin(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa, timeout, why)) {
        ::close(fd);
        fd = -1;
      }
    }
  } else {
    // Only numeric loopback addresses are announced; no name is looked up.
    size_t colon = addr.rfind(':');
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    char* end = nullptr;
    long port = colon == std::string::npos ? -1 : std::strtol(addr.c_str() + colon + 1, &end, 10);
    if (addr.empty()) {
      why = "missing address";
    } else if (colon == std::string::npos || port <= 0 || port > 65535 || *end != '\0' ||
               ::inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr) != 1) {
      why = "invalid address";
    } else {
      sa.sin_port = htons(static_cast<uint16_t>(port));
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) why = std::strerror(errno);
      else if (!ConnectWithin(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa, timeout, why)) {
        ::close(fd);
        fd = -1;
      }
    }
  }
  if (fd < 0) {
    error = "dial " + proto + (addr.empty() ? "" : " " + addr) + ": " + baselib::common::AsciiLower(why);
  }
  return fd;
}

}  // namespace tevra
