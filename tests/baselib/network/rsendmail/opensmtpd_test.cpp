// One delivery through a real MTA: Debian's OpenSMTPD, started by the test on
// a free loopback port with its own configuration, delivering into a maildir
// that the test then reads. smtpd's spool and control socket have fixed
// paths, so it runs in a private mount namespace with both bound to the
// test's own directories (another instance on this machine is no obstacle).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "baselib/network/rsendmail.h"
#include "fake_smtp_server.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSmtpd = "/usr/sbin/smtpd";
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

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class OpenSmtpd {
 public:
  // Returns why it could not start (empty on success).
  std::string Start() {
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
    port_ = mailertest::UnusedLoopbackPort();
    const fs::path conf = dir_ / "smtpd.conf";
    std::ofstream(conf) << "table vusers { \"@\" = \"nobody\" }\n"
                        << "listen on 127.0.0.1 port " << port_ << "\n"
                        << "action \"box\" maildir \"" << maildir().string() << "\" virtual <vusers>\n"
                        << "match from local for any action \"box\"\n";
    chmod(conf.c_str(), 0644);
    const std::string run = (dir_ / "run").string(), spool = (dir_ / "spool").string(),
                      log = (dir_ / "smtpd.log").string(), confText = conf.string();
    pid_ = fork();
    if (pid_ < 0) return "fork failed";
    if (pid_ == 0) {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(run.c_str(), "/run", nullptr, MS_BIND, nullptr) != 0 ||
          mount(spool.c_str(), "/var/spool", nullptr, MS_BIND, nullptr) != 0) {
        _exit(kNoNamespace);
      }
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      execl(kSmtpd, "smtpd", "-d", "-f", confText.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) {
          return "no private mount namespace here (unshare/mount refused)";
        }
        return "smtpd exited: " + ReadAll(dir_ / "smtpd.log");
      }
      if (Accepts(port_)) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "smtpd did not listen within 10 s: " + ReadAll(dir_ / "smtpd.log");
  }

  ~OpenSmtpd() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  int port() const { return port_; }
  fs::path maildir() const { return dir_ / "mail" / "Maildir"; }
  std::string log() const { return ReadAll(dir_ / "smtpd.log"); }

  // The first delivered message, waiting up to 10 s for it.
  std::string WaitForMessage() const {
    for (int i = 0; i < 100; ++i) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(maildir() / "new", ec)) return ReadAll(e.path());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
  }

 private:
  fs::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace

TEST(RSendMailThroughOpenSmtpd, MessageLandsInTheMailbox) {
  if (access(kSmtpd, X_OK) != 0) GTEST_SKIP() << "OpenSMTPD (Debian package opensmtpd) is not installed";
  if (geteuid() != 0) GTEST_SKIP() << "OpenSMTPD must be started as root (it drops privileges itself)";
  OpenSmtpd mta;
  if (std::string why = mta.Start(); !why.empty()) {
    if (why.rfind("no private mount namespace", 0) == 0) GTEST_SKIP() << "cannot run OpenSMTPD here: " << why;
    FAIL() << why;
  }
  std::string err = baselib::network::RSendMail({{"host", "127.0.0.1"},
                                                 {"port", std::to_string(mta.port())},
                                                 {"username", "billing@example.com"},
                                                 {"password", "unused-without-auth"},
                                                 {"sendername", "财务系统"},
                                                 {"to", "client@example.com"},
                                                 {"title", "Auto zdBilling Backup - - 2024/05/31 23:59:00"},
                                                 {"content", "<p>续费成功</p>"}});
  ASSERT_EQ(err, "") << mta.log();
  std::string message = mta.WaitForMessage();
  ASSERT_FALSE(message.empty()) << "nothing delivered; smtpd said:\n" << mta.log();
  EXPECT_NE(message.find("Subject: Auto zdBilling Backup - - 2024/05/31 23:59:00"), std::string::npos) << message;
  EXPECT_NE(message.find("From: =?UTF-8?q?=E8=B4=A2=E5=8A=A1=E7=B3=BB=E7=BB=9F?= <billing@example.com>"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("<p>=E7=BB=AD=E8=B4=B9=E6=88=90=E5=8A=9F</p>"), std::string::npos) << message;
  EXPECT_NE(message.find("Received: "), std::string::npos) << message;  // the MTA's own trace line
}
