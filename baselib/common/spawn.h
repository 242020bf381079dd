#pragma once
// Starting another program: always an argv (never a shell), standard input
// from /dev/null unless given, every descriptor of this process above 2 closed in the
// child (the server holds sockets and database links), and default signal
// handling with nothing blocked (the server ignores SIGPIPE, a child must not).
#include <sys/types.h>

#include <string>
#include <vector>

namespace baselib::common {

struct SpawnOptions {
  int stdinFd = -1;         // becomes the child's standard input; -1: /dev/null
  int stdoutFd = -1;        // becomes the child's standard output; -1: ours
  int stderrFd = -1;        // likewise for standard error
  bool newSession = false;  // the child leads a session of its own (setsid)
  bool searchPath = false;  // argv[0] without a "/" is looked up in PATH
};

// Starts argv[0] with argv; 0 and pid set, or the errno value of the failure.
int SpawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options, pid_t& pid);

}  // namespace baselib::common
