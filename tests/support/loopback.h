#pragma once
// Building blocks of the fakes on 127.0.0.1: a socket on a port the kernel
// picks, and a serving thread that a stop pipe ends.
#include <functional>
#include <thread>

namespace zdtest {

struct LoopbackSocket {
  int fd = -1;  // -1 when no socket could be bound
  int port = 0;
};
// A socket of type (SOCK_STREAM, listening, or SOCK_DGRAM) bound to 127.0.0.1.
LoopbackSocket BindLoopback(int type);

class ServingThread {
 public:
  ServingThread();
  ~ServingThread();
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;

  // Runs loop on its own thread; the loop polls StopFd() beside its socket
  // and returns once that is readable.
  void Start(std::function<void()> loop);
  int StopFd() const { return pipe_[0]; }
  // Signals the loop and waits for it (also done by the destructor).
  void Stop();

 private:
  int pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace zdtest
