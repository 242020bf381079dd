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
  SetLineSink(onLine);
  for (;;) {
    pollfd p[kMaxPollFds];
    size_t n = PollFds(p);
    int rc = ::poll(p, static_cast<nfds_t>(n), -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return Reap();
    if (std::optional<std::string> report = Service(p, n)) return *report;
  }
}

void ChildProcess::SetLineSink(std::function<void(std::string)> onLine) {
  outLines_ = std::make_unique<LineSplitter>(onLine);
  errLines_ = std::make_unique<LineSplitter>(std::move(onLine));
}

size_t ChildProcess::PollFds(pollfd* out) const {
  size_t n = 0;
  if (out_ >= 0) out[n++] = {out_, POLLIN, 0};
  if (err_ >= 0) out[n++] = {err_, POLLIN, 0};
  if (!exited_ && !reaped_) out[n++] = {pidfd_, POLLIN, 0};
  return n;
}

void ChildProcess::ReadReady(const pollfd* polled, size_t n) {
  char buf[16384];
  for (size_t i = 0; i < n; ++i) {
    if (polled[i].revents == 0) continue;
    int* fd = polled[i].fd == out_ && out_ >= 0 ? &out_ : polled[i].fd == err_ && err_ >= 0 ? &err_ : nullptr;
    if (!fd) continue;
    LineSplitter& lines = fd == &out_ ? *outLines_ : *errLines_;
    ssize_t got = ::read(*fd, buf, sizeof buf);
    if (got > 0) {
      lines.Feed(std::string_view(buf, static_cast<size_t>(got)));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      lines.Finish();
      CloseFd(*fd);
    }
  }
}

void ChildProcess::DrainAfterExit() {
  // Once the process itself has ended, only what is already in the pipes is
  // read, so a descendant that keeps a pipe open cannot hold up the report.
  while (out_ >= 0 || err_ >= 0) {
    pollfd p[2];
    size_t n = 0;
    if (out_ >= 0) p[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) p[n++] = {err_, POLLIN, 0};
    int rc = ::poll(p, static_cast<nfds_t>(n), 0);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    ReadReady(p, n);
  }
}

std::optional<std::string> ChildProcess::Service(const pollfd* polled, size_t n) {
  if (reaped_) return std::nullopt;
  for (size_t i = 0; i < n; ++i) {
    if (polled[i].fd == pidfd_ && (polled[i].revents & POLLIN)) exited_ = true;
  }
  ReadReady(polled, n);
  if (!exited_) return std::nullopt;
  DrainAfterExit();
  return Reap();
}

std::string ChildProcess::Reap() {
  if (outLines_) outLines_->Finish();
  if (errLines_) errLines_->Finish();
  CloseFd(out_);
  CloseFd(err_);

  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  reaped_ = true;  // reaped now, or nothing left to reap
  if (r < 0) return std::string("wait: ") + std::strerror(errno);
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? std::string() : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) return "signal: " + Lowered(strsignal(WTERMSIG(status)));
  return "exit status " + std::to_string(status);
}

}  // namespace tevra
