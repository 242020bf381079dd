#pragma once
// Delivery to an SMTP server: connect (implicit TLS on 465, else STARTTLS
// when offered), authenticate, then one transaction per message.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "baselib/mailer/auth.h"
#include "baselib/mailer/connection.h"
#include "baselib/mailer/send.h"

namespace baselib::mailer {

class SmtpClient;

struct Dialer {
  std::string Host;
  int Port = 0;
  std::string Username;
  std::string Password;
  // Chosen by the first Dial from what the server advertises, unless set.
  std::shared_ptr<baselib::mailer::Auth> Auth;
  bool SSL = false;  // TLS from the first byte
  // The message goes only over TLS (implicit or STARTTLS), to this host too:
  // a server that offers no STARTTLS is refused before anything is sent.
  bool RequireTLS = false;
  baselib::mailer::TLSConfig TLSConfig;
  std::string LocalName;  // EHLO name; empty: "localhost"
  std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(10)};
  // Limit of every later step: the TLS handshake, each command and reply,
  // each chunk of the message.
  std::chrono::milliseconds Timeout{std::chrono::seconds(60)};

  // Connects, secures and authenticates.
  std::string Dial(std::unique_ptr<SendCloser>& out);
  // Dial, send every message, close.
  std::string DialAndSend(const std::vector<const Message*>& messages);
};

// SSL is set exactly when port is 465.
Dialer NewDialer(const std::string& host, int port, const std::string& username, const std::string& password);
inline Dialer NewPlainDialer(const std::string& host, int port, const std::string& username,
                             const std::string& password) {
  return NewDialer(host, port, username, password);
}

}  // namespace baselib::mailer
