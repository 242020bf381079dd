/*
 * Runs upgrade scripts as child processes and turns their end into a restart or a failure report.
 * StartProgramUpgrade claims the running flag and passes a callback to StartShellScript, which
 * spawns bash with its output on a pipe and leaves the waiting to a detached thread. That thread
 * drains the pipe, reaps the child and runs the callback, which picks the exit or the failure
 * hook. Hooks and flag are shared between threads, hence the mutex and the atomic.
 */
#include "web/ZD/upgrade_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "baselib/common/log.h"
#include "baselib/common/spawn.h"
#include "baselib/common/time_forms.h"
#include "baselib/mysql/mysql.h"

namespace ZD {
namespace {

using baselib::common::Log;

// The end of a script's output kept for the report (its last error lines).
constexpr size_t kOutputTail = 2048;

std::mutex g_hooksMu;
UpgradeHooks g_hooks;
std::atomic<bool> g_programUpgradeRunning{false};

// Returns a copy, so the lock is not held while a hook runs.
UpgradeHooks Hooks() {
  std::lock_guard<std::mutex> lock(g_hooksMu);
  return g_hooks;
}

// _exit skips static destructors, which would otherwise run under threads still at work.
void ExitNow(int status) { _exit(status); }

// Reads the child's output to its end, then reaps it. "" or the failure.
std::string WaitFor(pid_t pid, int outFd, const std::string& scriptPath) {
  std::string tail;
  char buf[4096];
  for (;;) {
    // Draining comes before waitpid: a child blocked on a full pipe would never end.
    ssize_t n = read(outFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    tail.append(buf, static_cast<size_t>(n));
    // With 2000 bytes held and 4096 read, the first 4048 of 6096 go and 2048 stay.
    if (tail.size() > kOutputTail) tail.erase(0, tail.size() - kOutputTail);
  }
  close(outFd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  std::string failure = scriptPath + " failed (" +
                        (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                           : std::string("ended by a signal")) +
                        ")";
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
  if (!tail.empty()) failure += ": " + tail;
  return failure;
}

}  // namespace

void RecordUpgradeFailure(const std::string& reason) {
  std::string err = baselib::mysql::ExecuteSql(
      "INSERT INTO logs (`type`, `remark`, `status`, `time`) VALUES (?, ?, ?, ?)",
      {-1, "程序升级失败：" + reason, -1, baselib::common::ConverSqlTime()});
  if (!err.empty()) Log("upgrade: the failure could not be recorded: ", err);
}

void SetUpgradeHooks(UpgradeHooks hooks) {
  std::lock_guard<std::mutex> lock(g_hooksMu);
  g_hooks = std::move(hooks);
}

std::string StartShellScript(const std::string& scriptPath, std::function<void(const std::string& failure)> done) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    std::string err = "start " + scriptPath + ": pipe: " + std::strerror(errno);
    Log(err);
    return err;
  }
  baselib::common::SpawnOptions options;
  options.stdoutFd = fds[1];
  options.stderrFd = fds[1];
  // Its own session: a signal meant for the server's terminal or process
  // group does not cut a script half-way.
  options.newSession = true;
  pid_t pid = 0;
  int rc = baselib::common::SpawnProgram({"/bin/bash", scriptPath}, options, pid);
  // While this copy of the write end stays open, the reading thread never sees end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    std::string err = "start " + scriptPath + ": " + std::strerror(rc);
    Log(err);
    return err;
  }
  std::thread([pid, outFd = fds[0], scriptPath, done = std::move(done)] {
    std::string failure = WaitFor(pid, outFd, scriptPath);
    if (!failure.empty()) Log(failure);
    if (done) done(failure);
  }).detach();
  return "";
}

std::string StartProgramUpgrade(const std::string& dir) {
  // exchange tests and sets in one step, so of two simultaneous calls only one goes on.
  if (g_programUpgradeRunning.exchange(true)) return "an upgrade of the program is already running";
  std::string err = StartShellScript(dir + "upgradeStart.sh", [](const std::string& failure) {
    UpgradeHooks hooks = Hooks();
    if (failure.empty()) {
      Log("upgrade: the new program is in place; exiting with status ", kRestartExitStatus,
          " for the service manager to start it");
      (hooks.exit ? hooks.exit : ExitNow)(kRestartExitStatus);
    } else {
      (hooks.failed ? hooks.failed : RecordUpgradeFailure)(failure);
    }
    // After a success this is reached only if a replaced exit hook returns.
    g_programUpgradeRunning = false;
  });
  // A failed start never runs the callback, so the flag is released here.
  if (!err.empty()) g_programUpgradeRunning = false;
  return err;
}

bool ProgramUpgradeRunning() { return g_programUpgradeRunning; }

}  // namespace ZD
