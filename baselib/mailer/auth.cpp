/*
 * Implements three SMTP login mechanisms as small classes hidden behind factory functions that
 * return a shared Auth. The client calls Start once, which may refuse the server by returning an
 * error text, and then Next for each challenge until more is false. The objects hold only the
 * credentials and, for two of them, the expected host. No call changes a member, so no progress is
 * remembered between calls and each answer depends on the arguments alone.
 */
#include "baselib/mailer/auth.h"

#include <openssl/hmac.h>

#include <algorithm>

namespace baselib::mailer {

bool IsLocalhostName(const std::string& name) { return name == "localhost" || name == "127.0.0.1" || name == "::1"; }

namespace {

class PlainAuthImpl final : public Auth {
 public:
  PlainAuthImpl(std::string identity, std::string username, std::string password, std::string host)
      : identity_(std::move(identity)), username_(std::move(username)), password_(std::move(password)),
        host_(std::move(host)) {}

  // Both checks come before the outputs are touched, so a refused server leaves mechanism and
  // initial as they were and no password is handed out.
  std::string Start(const ServerInfo& server, std::string& mechanism, std::optional<std::string>& initial) override {
    if (!server.TLS && !IsLocalhostName(server.Name)) return "unencrypted connection";
    if (server.Name != host_) return "wrong host name";
    mechanism = "PLAIN";
    // '\0' is appended as a char, which keeps it as a real byte; a "\0" literal would add nothing.
    // An empty identity gives a text that begins with the NUL.
    initial = identity_ + '\0' + username_ + '\0' + password_;
    return {};
  }

  std::string Next(const std::string&, bool more, std::optional<std::string>& response) override {
    response.reset();
    // Start has already given everything PLAIN has to say, so a further challenge is an error and
    // not a question to answer.
    if (more) return "unexpected server challenge";
    return {};
  }

 private:
  std::string identity_, username_, password_, host_;
};

class CramMD5AuthImpl final : public Auth {
 public:
  CramMD5AuthImpl(std::string username, std::string secret)
      : username_(std::move(username)), secret_(std::move(secret)) {}

  // Neither TLS nor the host name is checked here: the secret itself is not sent, only a digest
  // keyed with it.
  std::string Start(const ServerInfo&, std::string& mechanism, std::optional<std::string>& initial) override {
    mechanism = "CRAM-MD5";
    initial.reset();
    return {};
  }

  std::string Next(const std::string& fromServer, bool more, std::optional<std::string>& response) override {
    response.reset();
    if (!more) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The server's challenge is the message and the secret is the key. MD5 yields 16 bytes, so the
    // answer is the user name, a space and 32 lower-case hex digits.
    HMAC(EVP_md5(), secret_.data(), int(secret_.size()), reinterpret_cast<const unsigned char*>(fromServer.data()),
         fromServer.size(), digest, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = username_ + " ";
    for (unsigned int i = 0; i < len; ++i) {
      // High half first: the byte 0x3C becomes "3c".
      out += kHex[digest[i] >> 4];
      out += kHex[digest[i] & 0x0F];
    }
    response = out;
    return {};
  }

 private:
  std::string username_, secret_;
};

class LoginAuthImpl final : public Auth {
 public:
  LoginAuthImpl(std::string username, std::string password, std::string host)
      : username_(std::move(username)), password_(std::move(password)), host_(std::move(host)) {}

  std::string Start(const ServerInfo& server, std::string& mechanism, std::optional<std::string>& initial) override {
    if (!server.TLS) {
      bool advertised = std::find(server.Auth.begin(), server.Auth.end(), "LOGIN") != server.Auth.end();
      if (!advertised) return "mailer: unencrypted connection";
    }
    // A plain string comparison, so host_ must be spelled just as the name the client was given.
    if (server.Name != host_) return "mailer: wrong host name";
    mechanism = "LOGIN";
    initial.reset();
    return {};
  }

  std::string Next(const std::string& fromServer, bool more, std::optional<std::string>& response) override {
    response.reset();
    if (!more) return {};
    // Prompts must match to the letter, colon included. Their order is not tracked: each one is
    // answered for itself, and other texts end the login with an error that quotes them.
    if (fromServer == "Username:") {
      response = username_;
    } else if (fromServer == "Password:") {
      response = password_;
    } else {
      return "mailer: unexpected server challenge: " + fromServer;
    }
    return {};
  }

 private:
  std::string username_, password_, host_;
};

}  // namespace

std::shared_ptr<Auth> PlainAuth(std::string identity, std::string username, std::string password, std::string host) {
  return std::make_shared<PlainAuthImpl>(std::move(identity), std::move(username), std::move(password),
                                         std::move(host));
}

std::shared_ptr<Auth> CramMD5Auth(std::string username, std::string secret) {
  return std::make_shared<CramMD5AuthImpl>(std::move(username), std::move(secret));
}

std::shared_ptr<Auth> LoginAuth(std::string username, std::string password, std::string host) {
  return std::make_shared<LoginAuthImpl>(std::move(username), std::move(password), std::move(host));
}

}  // namespace baselib::mailer
