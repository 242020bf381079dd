#pragma once
// An SMTP client (RFC 5321) over a Connection: the greeting, EHLO with HELO
// fallback, STARTTLS, AUTH, MAIL, RCPT, DATA with dot-stuffing and QUIT.
// Server refusals come back as "<code> <text>".
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "baselib/mailer/auth.h"
#include "baselib/mailer/connection.h"

namespace baselib::mailer {

class SmtpClient {
 public:
  // Reads the server's 220 greeting; serverName is the name the client was
  // asked to reach (used by the mechanisms' host checks).
  static std::string New(std::unique_ptr<Connection> conn, std::string serverName, std::unique_ptr<SmtpClient>& out);

  // Greets with localName instead of the default "localhost"; only before
  // any other command.
  std::string Hello(const std::string& localName);
  // Whether the server advertises the extension, and its parameters.
  bool Extension(const std::string& name, std::string* params = nullptr);
  std::string StartTLS(const TLSConfig& config);
  bool IsTls() const { return conn_->IsTls(); }
  std::string Authenticate(Auth& mechanism);
  std::string Mail(const std::string& from);
  std::string Rcpt(const std::string& to);
  // DATA, the dot-stuffed message, the final ".", and the server's verdict.
  std::string Data(std::string_view message);
  std::string Quit();
  void Close() { conn_->Close(); }
  // The last failure met the end of the stream: the server hung up.
  bool PeerClosed() const { return conn_->PeerClosed(); }

 private:
  SmtpClient(std::unique_ptr<Connection> conn, std::string serverName)
      : conn_(std::move(conn)), serverName_(std::move(serverName)) {}

  std::string EnsureHello();
  std::string Ehlo();
  std::string Helo();
  // Sends one command line and reads the reply; expect is a code (250), a
  // class (2 = any 2xx, 25 = any 25x) or 0 (any).
  std::string Command(int expect, const std::string& line, int* code = nullptr, std::string* message = nullptr);
  std::string ReadReply(int expect, int* code, std::string* message);

  std::unique_ptr<Connection> conn_;
  std::string serverName_;
  std::string localName_ = "localhost";
  bool didHello_ = false;
  std::string helloError_;
  std::map<std::string, std::string> ext_;
  std::vector<std::string> auth_;
};

// The message as DATA carries it: a "." leading a line doubled, bare LF
// written as CR LF, ended by CR LF "." CR LF.
std::string DotStuff(std::string_view message);

}  // namespace baselib::mailer
