#include "tevra/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "baselib/common/spawn.h"
#include "tevra/line_splitter.h"

namespace tevra {
namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string Lowered(const char* text) {
  std::string s = text ? text : "";
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

ChildProcess::~ChildProcess() {
  // A process nobody waited for is ended and reaped here, never left behind.
  if (pid_ > 0 && !reaped_) {
    if (pidfd_ >= 0) Kill(); else ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  CloseFd(out_);
  CloseFd(err_);
  CloseFd(pidfd_);
}

std::shared_ptr<ChildProcess> ChildProcess::Spawn(const std::string& exe, const std::vector<std::string>& args,
                                                  std::string& error) {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return nullptr;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return nullptr;
  }
  // The server holds many sockets; none of them may leak into a module.
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  baselib::common::SpawnOptions options;
  options.stdoutFd = outPipe[1];
  options.stderrFd = errPipe[1];
  pid_t pid = -1;
  int rc = baselib::common::SpawnProgram(argv, options, pid);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    error = "cannot start " + exe + ": " + std::strerror(rc);
    return nullptr;
  }
  std::shared_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  child->out_ = outPipe[0];
  child->err_ = errPipe[0];
  child->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (child->pidfd_ < 0) {
    // Without a handle the process cannot be watched safely: end it now.
    error = std::string("cannot watch the started program: ") + std::strerror(errno);
    ::kill(pid, SIGKILL);  // not yet reaped, so the id is still this child's
    return nullptr;        // the destructor reaps it
  }
  ::fcntl(child->pidfd_, F_SETFD, FD_CLOEXEC);
  return child;
}

void ChildProcess::Kill() {
  // The pidfd stays open until this object goes, so it always names this
  // process, reaped or not.
  if (pidfd_ >= 0) ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
}

std::string ChildProcess::WaitAndDrain(const std::function<void(std::string)>& onLine) {
  LineSplitter outLines(onLine), errLines(onLine);
  int* fds[2] = {&out_, &err_};
  LineSplitter* splitters[2] = {&outLines, &errLines};
  bool exited = false;
  char buf[16384];
  // Read until both streams end; once the process itself has ended, only
  // what is already in the pipes is read, so a descendant that keeps a pipe
  // open cannot hold up the report.
  while (out_ >= 0 || err_ >= 0) {
    pollfd p[3];
    int n = 0;
    int idx[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      if (*fds[i] >= 0) {
        idx[i] = n;
        p[n++] = {*fds[i], POLLIN, 0};
      }
    }
    int pidIdx = -1;
    if (!exited) {
      pidIdx = n;
      p[n++] = {pidfd_, POLLIN, 0};
    }
    int rc = ::poll(p, static_cast<nfds_t>(n), exited ? 0 : -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;  // after the exit: the pipes are empty
    if (pidIdx >= 0 && (p[pidIdx].revents & POLLIN)) exited = true;
    for (int i = 0; i < 2; ++i) {
      if (idx[i] < 0 || p[idx[i]].revents == 0) continue;
      ssize_t got = ::read(*fds[i], buf, sizeof buf);
      if (got > 0) {
        splitters[i]->Feed(std::string_view(buf, static_cast<size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        CloseFd(*fds[i]);
      }
    }
  }
  outLines.Finish();
  errLines.Finish();
  CloseFd(out_);
  CloseFd(err_);

  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) {
    reaped_ = true;  // nothing left to reap
    return std::string("wait: ") + std::strerror(errno);
  }
  reaped_ = true;
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? std::string() : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) return "signal: " + Lowered(strsignal(WTERMSIG(status)));
  return "exit status " + std::to_string(status);
}

}  // namespace tevra
