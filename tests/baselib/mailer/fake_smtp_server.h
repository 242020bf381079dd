#pragma once
// A scripted SMTP server on a loopback address for dialogue tests: plain,
// STARTTLS or implicit TLS; PLAIN, LOGIN and CRAM-MD5; and misbehaviours
// (dropping the line at MAIL FROM, never answering). It records what each
// connection said.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_ca.h"

namespace mailertest {

enum class TlsMode { None, StartTls, Implicit };

struct FakeSmtpConfig {
  std::string address = "127.0.0.1";
  TlsMode tls = TlsMode::None;
  const zdtest::TestCa* ca = nullptr;  // signs the server certificate (for 127.0.0.1) when TLS is on
  std::string authMechanisms;        // the AUTH line's text; empty: no AUTH
  std::string username = "user@example.com";
  std::string password = "s3cret-pass";
  std::string loginPrompt = "Username:";  // first LOGIN challenge
  int dropAtMail = 0;                // this many connections are cut at MAIL FROM
  bool silent = false;               // accept, then say nothing
  std::string afterStartTlsReply;    // sent in the clear with the STARTTLS reply, in one write
};

struct SmtpSession {
  std::vector<std::string> commands;  // every line received outside DATA
  std::string data;                   // the message, dot-unstuffed
  std::string mechanism;              // the AUTH mechanism that succeeded
  bool tlsAtAuth = false;
  bool tlsAtMail = false;
};

class FakeSmtpServer {
 public:
  explicit FakeSmtpServer(FakeSmtpConfig config);
  ~FakeSmtpServer();
  int port() const { return port_; }
  // Waits for the connection handler to finish before reading.
  std::vector<SmtpSession> Sessions();

 private:
  void Serve();
  void Handle(int fd);

  FakeSmtpConfig config_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<SmtpSession> sessions_;
  std::thread thread_;
  void* sslCtx_ = nullptr;
};

// A loopback port that nothing listens on (bound once, then released).
int UnusedLoopbackPort();

}  // namespace mailertest
