/*
 * Runs a private chronyd as a child process. The constructor writes a configuration, spawns the
 * daemon with its output in a log file, then polls it with the project's own NTP query until a
 * reply passes the check, the child exits or the tries run out. Failures are kept as text in
 * error_ rather than thrown, so callers look there before using the address. The destructor stops
 * and reaps the child while pid_ still names one.
 */
#include "tests/baselib/ntp/chrony_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "baselib/ntp/ntp_query.h"
#include "tests/support/loopback.h"

extern char** environ;

namespace zdtest {
namespace {

// A UDP port on 127.0.0.1 that was free a moment ago.
int FreeUdpPort() {
  LoopbackSocket s = BindLoopback(SOCK_DGRAM);
  if (s.fd >= 0) close(s.fd);
  return s.port;
}

}  // namespace

ChronyServer::ChronyServer(const std::string& dir) {
  const std::string chronyd = "/usr/sbin/chronyd";
  if (access(chronyd.c_str(), X_OK) != 0) {
    error_ = chronyd + " is not installed (Debian package chrony)";
    return;
  }
  port_ = FreeUdpPort();
  std::filesystem::create_directories(dir);
  std::string conf = dir + "/chrony.conf";
  {
    // The inner scope closes the stream, so the configuration is on disk before chronyd reads it.
    std::ofstream out(conf);
    out << "port " << port_ << "\n"
        << "bindaddress 127.0.0.1\n"
        << "allow 127.0.0.1\n"
        << "local stratum 8\n"
        << "cmdport 0\n"
        << "pidfile " << dir << "/chronyd.pid\n"
        << "driftfile " << dir << "/chrony.drift\n";
  }
  // -d: stay in the foreground, -x: never touch the system clock.
  std::vector<std::string> args = {chronyd, "-f", conf, "-d", "-x"};
  // As root, -u root keeps chronyd from switching to another user; otherwise -U turns off its
  // check for root.
  if (geteuid() == 0) {
    args.insert(args.end(), {"-u", "root"});
  } else {
    args.push_back("-U");
  }
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string log = dir + "/chronyd.log";
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Comes after the open, because stderr is copied from the new stdout; both then end up in the
  // log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int rc = posix_spawn(&pid_, chronyd.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    error_ = "cannot start chronyd";
    return;
  }
  // Wait up to about 15 s for its first proper answer.
  std::string last;
  for (int i = 0; i < 50; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped, so its number may be reused; -1 keeps the destructor from
      // signalling a stranger.
      pid_ = -1;
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      error_ = "chronyd exited at start: " + text;
      return;
    }
    auto ex = baselib::ntp::QueryServer(Address(), std::chrono::milliseconds(200));
    if (ex.error.empty() && baselib::ntp::CheckServerReply(ex.reply).empty()) return;
    last = ex.error.empty() ? baselib::ntp::CheckServerReply(ex.reply) : ex.error;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  error_ = "chronyd gave no usable answer: " + last;
}

ChronyServer::~ChronyServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

}  // namespace zdtest
