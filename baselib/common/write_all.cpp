#include "baselib/common/write_all.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace baselib::common {

bool WriteAll(int fd, std::string_view data) {
  // send() is what lets a socket refuse SIGPIPE; anything else says
  // ENOTSOCK once and takes write() from then on.
  bool socket = true;
  while (!data.empty()) {
    ssize_t n = socket ? ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) : ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (socket && errno == ENOTSOCK) {
        socket = false;
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace baselib::common
