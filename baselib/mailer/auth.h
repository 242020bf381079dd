#pragma once
// SMTP authentication mechanisms as the SMTP client drives them: Start gives
// the mechanism name and an optional initial response, Next answers each
// server challenge. Errors are texts (empty = none).
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace baselib::mailer {

// What the client knows about the server when authentication starts.
struct ServerInfo {
  std::string Name;               // the host name the client was given
  bool TLS = false;               // the connection is encrypted
  std::vector<std::string> Auth;  // advertised mechanisms
};

class Auth {
 public:
  virtual ~Auth() = default;
  virtual std::string Start(const ServerInfo& server, std::string& mechanism, std::optional<std::string>& initial) = 0;
  // fromServer is the decoded challenge; more is false once the server has
  // accepted. A response of nullopt means nothing more to send.
  virtual std::string Next(const std::string& fromServer, bool more, std::optional<std::string>& response) = 0;
};

// PLAIN: credentials only over TLS or to localhost, 127.0.0.1 or ::1, and only
// to the host it was made for.
std::shared_ptr<Auth> PlainAuth(std::string identity, std::string username, std::string password, std::string host);
// CRAM-MD5 with the password as the shared secret.
std::shared_ptr<Auth> CramMD5Auth(std::string username, std::string secret);
// LOGIN, answering the "Username:" and "Password:" prompts.
std::shared_ptr<Auth> LoginAuth(std::string username, std::string password, std::string host);

// The server names that count as this host itself.
bool IsLocalhostName(const std::string& name);

}  // namespace baselib::mailer
