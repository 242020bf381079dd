#pragma once
// A real MTA for delivery tests: Debian's OpenSMTPD, started on a free
// loopback port with its own configuration, delivering every message into a
// maildir that the test then reads. smtpd's spool and control socket have
// fixed paths, so it runs in a private mount namespace with both bound to
// the test's own directories (another instance on this machine is no
// obstacle). It must be started as root (it drops privileges itself).
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace mailertest {

class OpenSmtpd {
 public:
  // Why the MTA cannot run on this machine at all (not installed, not
  // root, no private mount namespace): tests skip then. Empty when it can.
  static std::string Unavailable();

  // Returns why it could not start (empty on success). A reply beginning
  // with "no private mount namespace" means this machine cannot run it.
  std::string Start();
  ~OpenSmtpd();

  int port() const { return port_; }
  std::filesystem::path maildir() const { return dir_ / "mail" / "Maildir"; }
  std::string log() const;

  // The first delivered message, waiting up to 10 s for it.
  std::string WaitForMessage() const;
  // All delivered messages once there are at least n (waiting up to 10 s),
  // else those there are.
  std::vector<std::string> WaitForMessages(size_t n) const;

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace mailertest
