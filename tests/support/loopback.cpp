/*
 * Gives the fakes a bound socket and a thread that can be woken from poll. Stopping writes one
 * byte to a pipe the loop watches, then joins.
 */
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace zdtest {

LoopbackSocket BindLoopback(int type) {
  LoopbackSocket s;
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (type == SOCK_STREAM && listen(fd, 16) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    return s;
  }
  s.fd = fd;
  s.port = ntohs(a.sin_port);
  return s;
}

ServingThread::ServingThread() {
  if (pipe(pipe_) != 0) throw std::runtime_error("cannot make a pipe");
}

ServingThread::~ServingThread() {
  Stop();
  close(pipe_[0]);
  close(pipe_[1]);
}

void ServingThread::Start(std::function<void()> loop) { thread_ = std::thread(std::move(loop)); }

void ServingThread::Stop() {
  // A thread never started or already joined is not joinable, so Stop may be called twice.
  if (!thread_.joinable()) return;
  if (write(pipe_[1], "x", 1) != 1) std::abort();
  thread_.join();
}

}  // namespace zdtest
