/*
 * Supplies addresses to try and opens a listening socket on one of them. The two strategies differ
 * in how they name and fill in an address; both end in ListenOn, which returns a descriptor the
 * caller must close.
 */
#include "tevra/listen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tevra/randstr.h"

namespace tevra {
namespace {

int ListenOn(int family, const sockaddr* sa, socklen_t len, const std::string& proto, const std::string& addr,
             std::string& error) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "listen " + proto + " " + addr + ": " + std::strerror(errno);
    return -1;
  }
  if (family == AF_INET) {
    // Lets a port be bound again while old connections on it are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  if (::bind(fd, sa, len) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // The text is made before close, which may change errno.
    error = "listen " + proto + " " + addr + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string TcpStrategy::NextAddr() {
  // The first call gives port 1024, and the 500th gives 1523.
  if (port_ < 1024) port_ = 1023;
  ++port_;
  return "127.0.0.1:" + std::to_string(port_);
}

int TcpStrategy::Listen(const std::string& addr, std::string& error) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // std::stoi throws when no number follows the colon, so addr must have the form NextAddr
  // returns.
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))));
  return ListenOn(AF_INET, reinterpret_cast<sockaddr*>(&sa), sizeof sa, "tcp", addr, error);
}

std::string UnixStrategy::NextAddr() {
  std::string name = Randstr(8);
  if (dir_.empty()) return name;
  // Normalising works on the text alone: "/run/x/.." with the name "abc" becomes "/run/abc".
  return (std::filesystem::path(dir_) / name).lexically_normal().string();
}

int UnixStrategy::Listen(const std::string& addr, std::string& error) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (addr.size() >= sizeof sa.sun_path) {
    error = "listen unix " + addr + ": socket path too long";
    return -1;
  }
  std::memcpy(sa.sun_path, addr.data(), addr.size());
  return ListenOn(AF_UNIX, reinterpret_cast<sockaddr*>(&sa), sizeof sa, "unix", addr, error);
}

}  // namespace tevra
