#pragma once
// A module process started with posix_spawn: standard input from /dev/null,
// standard output and standard error as pipes, every other descriptor
// closed. It is killed through a pidfd, so a signal can never reach a later
// process that reuses the id, and it is always reaped (WaitAndDrain, or
// Service once it reports the end).
#include <poll.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tevra/line_splitter.h"

namespace tevra {

class ChildProcess {
 public:
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts exe with args (argv[0] is exe). Null with error set when a pipe
  // or the start fails.
  static std::shared_ptr<ChildProcess> Spawn(const std::string& exe, const std::vector<std::string>& args,
                                             std::string& error);

  // Sends SIGKILL; harmless once the process has ended.
  void Kill();

  // Reads both output streams at once, passing every line (either stream)
  // to onLine, until the process has ended and what it left in the pipes is
  // read; then reaps it. Returns the exit report: empty for status 0,
  // "exit status N", "signal: <name>", or the failure of the wait.
  // Called once, from one thread.
  std::string WaitAndDrain(const std::function<void(std::string)>& onLine);

  // The same, a step at a time, for a thread that waits on other things in
  // the same poll: after SetLineSink, poll the PollFds together with one's
  // own; Service with the polled entries reads what they hold and returns
  // the exit report once the process has ended and its output is read.
  static constexpr size_t kMaxPollFds = 3;
  void SetLineSink(std::function<void(std::string)> onLine);
  size_t PollFds(pollfd* out) const;
  std::optional<std::string> Service(const pollfd* polled, size_t n);

  pid_t Pid() const { return pid_; }

 private:
  ChildProcess() = default;
  void ReadReady(const pollfd* polled, size_t n);
  void DrainAfterExit();
  std::string Reap();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool reaped_ = false;
  bool exited_ = false;
  std::unique_ptr<LineSplitter> outLines_, errLines_;
};

}  // namespace tevra
