/*
 * Starts a program with its standard output on a pipe, collects the output and then the exit code.
 */
#include "tests/support/run_program.h"

#include <sys/wait.h>
#include <unistd.h>

#include "baselib/common/spawn.h"

namespace zdtest {

ProgramRun RunProgram(const std::vector<std::string>& argv) {
  ProgramRun run;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return run;
  baselib::common::SpawnOptions options;
  options.stdoutFd = pipeFds[1];
  options.searchPath = true;
  pid_t pid = 0;
  int rc = baselib::common::SpawnProgram(argv, options, pid);
  // The parent's write end must be closed, or the read below would never see the end of the
  // output.
  close(pipeFds[1]);
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) run.output.append(buf, static_cast<size_t>(n));
    int status = 0;
    // Waiting comes after reading, since a child blocked on a full pipe would not exit.
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(pipeFds[0]);
  return run;
}

}  // namespace zdtest
