/*
 * Runs a real smtpd as a child process with its own mounts and reads what it delivers from a
 * maildir. Start lays out a temporary tree, forks, and then polls until the port accepts or the
 * child exits. WaitForMessages polls the maildir in the same way, and the destructor stops the
 * child before it deletes the tree. The failures that Start checks for come back as text, with
 * smtpd's log added when the daemon itself did not come up.
 */
#include "opensmtpd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_smtp_server.h"

namespace fs = std::filesystem;

namespace mailertest {
namespace {

constexpr const char* kSmtpd = "/usr/sbin/smtpd";
// Exit status of a child that was refused its namespace, so that Start can tell this from an exit
// of smtpd.
constexpr int kNoNamespace = 42;

bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Tests only what can be known without starting anything; a refused mount namespace shows up in
// Start's reply instead.
std::string OpenSmtpd::Unavailable() {
  if (access(kSmtpd, X_OK) != 0) return "OpenSMTPD (Debian package opensmtpd) is not installed";
  if (geteuid() != 0) return "OpenSMTPD must be started as root (it drops privileges itself)";
  return {};
}

std::string OpenSmtpd::Start() {
  // mkdtemp fills in the X's in place, so this must be a writable array. If it fails, dir_ stays
  // empty and the destructor removes nothing.
  char tmpl[] = "/tmp/zd-opensmtpd-XXXXXX";
  if (!mkdtemp(tmpl)) return "cannot make a temporary directory";
  dir_ = tmpl;
  chmod(dir_.c_str(), 0711);  // the delivery user must reach the maildir
  fs::create_directories(dir_ / "run");
  fs::create_directories(dir_ / "spool");
  fs::create_directories(dir_ / "mail");
  passwd* nobody = getpwnam("nobody");
  if (!nobody) return "no user nobody to deliver as";
  if (chown((dir_ / "mail").c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return "cannot chown the mailbox";
  port_ = UnusedLoopbackPort();
  const fs::path conf = dir_ / "smtpd.conf";
  std::ofstream(conf) << "table vusers { \"@\" = \"nobody\" }\n"
                      << "listen on 127.0.0.1 port " << port_ << "\n"
                      << "action \"box\" maildir \"" << maildir().string() << "\" virtual <vusers>\n"
                      << "match from local for any action \"box\"\n";
  chmod(conf.c_str(), 0644);
  // Built before fork, so that the child need not allocate memory between fork and exec.
  const std::string run = (dir_ / "run").string(), spool = (dir_ / "spool").string(),
                    logFile = (dir_ / "smtpd.log").string(), confText = conf.string();
  pid_ = fork();
  if (pid_ < 0) return "fork failed";
  if (pid_ == 0) {
    // Making the tree private first keeps the bind mounts from spreading to the rest of the
    // machine.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(run.c_str(), "/run", nullptr, MS_BIND, nullptr) != 0 ||
        mount(spool.c_str(), "/var/spool", nullptr, MS_BIND, nullptr) != 0) {
      _exit(kNoNamespace);
    }
    int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    // With -d smtpd stays in the foreground, so pid_ remains the process to wait for and to
    // signal.
    execl(kSmtpd, "smtpd", "-d", "-f", confText.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // 100 rounds with 100 ms pauses make the 10 s limit. The child is checked first, so an early
  // exit is reported at once with its log.
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped and its number may be reused; -1 keeps the destructor from
      // signalling it.
      pid_ = -1;
      if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) {
        return "no private mount namespace here (unshare/mount refused)";
      }
      return "smtpd exited: " + log();
    }
    if (Accepts(port_)) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "smtpd did not listen within 10 s: " + log();
}

OpenSmtpd::~OpenSmtpd() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

std::string OpenSmtpd::log() const { return ReadAll(dir_ / "smtpd.log"); }

std::string OpenSmtpd::WaitForMessage() const {
  std::vector<std::string> all = WaitForMessages(1);
  return all.empty() ? std::string() : all.front();
}

// Starts afresh on each round, so no message is counted twice. Until the maildir exists the
// iterator only sets ec, which counts as no messages. The order is that of the directory, not of
// delivery.
std::vector<std::string> OpenSmtpd::WaitForMessages(size_t n) const {
  std::vector<std::string> found;
  for (int i = 0; i < 100; ++i) {
    found.clear();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(maildir() / "new", ec)) found.push_back(ReadAll(e.path()));
    if (found.size() >= n) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return found;
}

}  // namespace mailertest
