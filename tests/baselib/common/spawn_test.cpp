// Starting programs: what a child gets of this process and what it does not.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "baselib/common/spawn.h"

namespace baselib::common {
namespace {

// Runs argv with its standard output into a pipe; the output, or "" when it
// could not start or did not exit with 0.
std::string Output(const std::vector<std::string>& argv, SpawnOptions options = {}) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return "";
  options.stdoutFd = p[1];
  pid_t pid = 0;
  int rc = SpawnProgram(argv, options, pid);
  close(p[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  if (rc != 0) return "";
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

std::string StatusLine(const std::string& status, const std::string& name) {
  size_t at = status.find("\n" + name + ":");
  if (at == std::string::npos) return "";
  size_t end = status.find('\n', at + 1);
  return status.substr(at + 1, end - at - 1);
}

// Whether a "SigIgn:\t<hex>" line of /proc/PID/status names the signal.
bool SignalInMask(const std::string& line, int signal) {
  size_t tab = line.find('\t');
  EXPECT_NE(tab, std::string::npos) << line;
  if (tab == std::string::npos) return true;
  unsigned long long mask = std::stoull(line.substr(tab + 1), nullptr, 16);
  return (mask >> (signal - 1)) & 1;
}

TEST(SpawnProgram, ChildGetsNoDescriptorsAndDefaultSignals) {
  // A descriptor without close-on-exec, as a careless library might leave one.
  int leaked = dup2(open("/dev/null", O_RDONLY), 50);
  ASSERT_EQ(leaked, 50);
  auto oldPipe = signal(SIGPIPE, SIG_IGN);  // as the server has it
  sigset_t usr1, old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &old);

  std::string fds = Output({"/bin/ls", "/proc/self/fd"});
  std::string status = Output({"/bin/cat", "/proc/self/status"});

  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  signal(SIGPIPE, oldPipe);
  close(leaked);

  EXPECT_NE(fds.find("0\n1\n2\n"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("50"), std::string::npos) << fds;
  // (Only the signals set here are looked at: the C library keeps its own
  // real-time ones out of reach.)
  EXPECT_FALSE(SignalInMask(StatusLine(status, "SigIgn"), SIGPIPE)) << status;
  EXPECT_FALSE(SignalInMask(StatusLine(status, "SigBlk"), SIGUSR1)) << status;
}

TEST(SpawnProgram, PathSearchSessionAndFailures) {
  SpawnOptions search;
  search.searchPath = true;
  EXPECT_EQ(Output({"echo", "hi"}, search), "hi\n");
  pid_t pid = 0;
  EXPECT_EQ(SpawnProgram({"echo", "hi"}, {}, pid), ENOENT);  // no search without asking
  EXPECT_EQ(SpawnProgram({}, {}, pid), EINVAL);
  EXPECT_EQ(SpawnProgram({"/nonexistent/program"}, {}, pid), ENOENT);

  SpawnOptions session;
  session.newSession = true;
  std::string ids = Output({"/bin/sh", "-c", "echo $$; cut -d' ' -f6 /proc/$$/stat"}, session);
  // The shell leads its own session: its session id is its process id.
  size_t nl = ids.find('\n');
  ASSERT_NE(nl, std::string::npos) << ids;
  std::string own = ids.substr(0, nl);
  std::string sid = ids.substr(nl + 1);
  sid.erase(0, sid.find_first_not_of(' '));
  sid.erase(sid.find_last_not_of(" \n") + 1);
  EXPECT_EQ(sid, own);
}

TEST(SpawnProgram, StandardInputIsNullOrTheGivenDescriptor) {
  EXPECT_EQ(Output({"/bin/cat"}), "");
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  ASSERT_EQ(write(p[1], "fed\n", 4), 4);
  close(p[1]);
  SpawnOptions options;
  options.stdinFd = p[0];
  EXPECT_EQ(Output({"/bin/cat"}, options), "fed\n");
  close(p[0]);
}

}  // namespace
}  // namespace baselib::common
