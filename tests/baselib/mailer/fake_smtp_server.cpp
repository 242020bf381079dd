/*
 * Plays the server side of an SMTP dialogue on one background thread, so that a test can drive a
 * client against it and then examine what was said. The constructor binds and listens before it
 * starts the thread, so port() is valid and clients can queue as soon as it returns. Serve accepts
 * one connection at a time and passes it to Handle, which answers by the config and stores one
 * SmtpSession when the dialogue ends. Sessions() stops the accept loop and joins the thread before
 * it copies the records, so call it only once the client is done.
 */
#include "fake_smtp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "baselib/encryption/encryption.h"

namespace mailertest {
namespace {

using baselib::encryption::Base64Decode;
using baselib::encryption::Base64Encode;

// One connection's line I/O, in the clear or over TLS.
class Line {
 public:
  explicit Line(int fd) : fd_(fd) {}
  ~Line() {
    if (ssl_) SSL_free(ssl_);
  }
  // ssl_ is set before the handshake, so tls() is true and the destructor frees the object even
  // when SSL_accept fails.
  bool StartTls(SSL_CTX* ctx) {
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    return SSL_accept(ssl_) == 1;
  }
  bool tls() const { return ssl_ != nullptr; }
  void Write(const std::string& s) {
    if (ssl_) {
      SSL_write(ssl_, s.data(), int(s.size()));
    } else {
      (void)!::write(fd_, s.data(), s.size());
    }
  }
  void Reply(const std::string& s) { Write(s + "\r\n"); }
  // Returns one line without its LF or CRLF; bytes past it wait in buf_, because one read can
  // bring several lines or half of one. With "QUIT\r\nX" the LF is at 5 and the CR at 4, so the
  // line is the first four characters and "X" remains. False means end of stream, an error or the
  // receive timeout, and an unfinished line is not handed out.
  bool Read(std::string& line) {
    while (true) {
      size_t lf = buf_.find('\n');
      if (lf != std::string::npos) {
        line = buf_.substr(0, lf > 0 && buf_[lf - 1] == '\r' ? lf - 1 : lf);
        buf_.erase(0, lf + 1);
        return true;
      }
      char tmp[4096];
      int n = ssl_ ? SSL_read(ssl_, tmp, sizeof tmp) : int(::read(fd_, tmp, sizeof tmp));
      if (n <= 0) return false;
      buf_.append(tmp, size_t(n));
    }
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  std::string buf_;
};

std::string Decode(const std::string& b64) {
  std::string out;
  Base64Decode(b64, out);
  return out;
}

// The HMAC-MD5 of the challenge, keyed with the secret, in lower-case hex with the high nibble
// first: 16 digest bytes give 32 characters, and the byte 0x3a becomes "3a".
std::string CramDigest(const std::string& secret, const std::string& challenge) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_md5(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(challenge.data()),
       challenge.size(), d, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[d[i] >> 4];
    out += hex[d[i] & 15];
  }
  return out;
}

}  // namespace

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. Nothing
// reserves the number once the socket is closed.
int UnusedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

FakeSmtpServer::FakeSmtpServer(FakeSmtpConfig config) : config_(std::move(config)) {
  if (config_.tls != TlsMode::None) {
    if (!config_.ca) throw std::runtime_error("fake SMTP server: TLS needs a test CA");
    sslCtx_ = config_.ca->NewServerContext();
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, config_.address.c_str(), &addr.sin_addr);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 8) != 0) {
    throw std::runtime_error("fake SMTP server: cannot listen on " + config_.address);
  }
  socklen_t len = sizeof addr;
  // sin_port was left at zero, so the kernel chose the port.
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the thread uses listenFd_ and sslCtx_ without a lock and both must be
  // set by then.
  thread_ = std::thread([this] { Serve(); });
}

FakeSmtpServer::~FakeSmtpServer() {
  // The thread has to end before the socket and the TLS context are released, since it uses both.
  // After Sessions() it is already joined and joinable() is false.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
  if (sslCtx_) SSL_CTX_free(static_cast<SSL_CTX*>(sslCtx_));
}

// Setting stopping_ does not cut a running dialogue or drop a queued client; those are served and
// recorded first. A second call returns the same records.
std::vector<SmtpSession> FakeSmtpServer::Sessions() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  return sessions_;
}

void FakeSmtpServer::Serve() {
  // Connections are served one at a time; the client under test makes them
  // one after another. Stops once asked and no client is waiting.
  while (true) {
    pollfd p{listenFd_, POLLIN, 0};
    // Without the 100 ms limit an idle poll would block for good, stopping_ would not be looked
    // at, and join would hang.
    int ready = ::poll(&p, 1, 100);
    if (ready <= 0) {
      if (stopping_) return;
      continue;
    }
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval tv{10, 0};  // a broken test must not hang the server
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Handle(fd);
    ::close(fd);
  }
}

// Runs one dialogue over fd, which Serve closes afterwards. Each way out goes through finish, so a
// failed handshake or a dropped line still yields a session with what was heard until then.
void FakeSmtpServer::Handle(int fd) {
  SmtpSession s;
  Line line(fd);
  auto finish = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    sessions_.push_back(s);
  };
  SSL_CTX* ctx = static_cast<SSL_CTX*>(sslCtx_);
  if (config_.tls == TlsMode::Implicit && !line.StartTls(ctx)) return finish();
  std::string cmd;
  // Reading goes on without an answer, which holds the connection open until the client gives up
  // or the receive timeout passes.
  if (config_.silent) {
    while (line.Read(cmd)) s.commands.push_back(cmd);
    return finish();
  }
  line.Reply("220 fake.test ESMTP ready");
  while (line.Read(cmd)) {
    s.commands.push_back(cmd);
    // Only the verb is upper-cased; the recorded line keeps its spelling. For a bare "QUIT" find
    // gives npos and substr takes the whole line.
    std::string verb = cmd.substr(0, cmd.find(' '));
    for (auto& c : verb) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (verb == "EHLO") {
      std::vector<std::string> ext = {"fake.test greets you", "8BITMIME"};
      // Offered only in the clear, so the EHLO repeated after the handshake gets a list without
      // it.
      if (config_.tls == TlsMode::StartTls && !line.tls()) ext.push_back("STARTTLS");
      if (!config_.authMechanisms.empty()) ext.push_back("AUTH " + config_.authMechanisms);
      ext.push_back("HELP");
      // A hyphen after the code means that more lines follow, a space marks the last. With neither
      // TLS nor AUTH the reply ends in "250-8BITMIME" and "250 HELP".
      for (size_t i = 0; i < ext.size(); ++i) line.Reply((i + 1 < ext.size() ? "250-" : "250 ") + ext[i]);
    } else if (verb == "HELO") {
      line.Reply("250 fake.test");
    } else if (verb == "STARTTLS" && config_.tls == TlsMode::StartTls && !line.tls()) {
      line.Write("220 2.0.0 ready to start TLS\r\n" + config_.afterStartTlsReply);
      if (!line.StartTls(ctx)) return finish();
    } else if (verb == "AUTH") {
      s.tlsAtAuth = line.tls();
      // 5 is the length of "AUTH ". From "AUTH PLAIN abcd" come mech "PLAIN" and initial "abcd";
      // without a second space initial stays empty.
      std::string rest = cmd.size() > 5 ? cmd.substr(5) : "";
      std::string mech = rest.substr(0, rest.find(' '));
      std::string initial = rest.find(' ') == std::string::npos ? "" : rest.substr(rest.find(' ') + 1);
      // Stays false for a mechanism not handled below, which therefore gets the 535 reply.
      bool ok = false;
      std::string answer;
      if (mech == "PLAIN") {
        if (initial.empty()) {
          line.Reply("334 ");
          if (!line.Read(initial)) return finish();
        }
        // A PLAIN message is an empty authorization identity, NUL, user name, NUL, password. The
        // explicit length 1 is needed, as a string built from "\0" alone would be empty.
        ok = Decode(initial) == std::string("\0", 1) + config_.username + '\0' + config_.password;
      } else if (mech == "LOGIN") {
        std::string user, pass;
        line.Reply("334 " + Base64Encode(config_.loginPrompt));
        if (!line.Read(user)) return finish();
        // A lone "*" cancels the exchange. It is put into commands, unlike the other AUTH answers,
        // so that a test can see it.
        if (user == "*") {
          s.commands.push_back(user);
          line.Reply("501 5.0.0 AUTH aborted");
          continue;
        }
        line.Reply("334 " + Base64Encode("Password:"));
        if (!line.Read(pass)) return finish();
        ok = Decode(user) == config_.username && Decode(pass) == config_.password;
      } else if (mech == "CRAM-MD5") {
        const std::string challenge = "<1896.697170952@fake.test>";
        line.Reply("334 " + Base64Encode(challenge));
        if (!line.Read(answer)) return finish();
        ok = Decode(answer) == config_.username + " " + CramDigest(config_.password, challenge);
      }
      if (ok) s.mechanism = mech;
      line.Reply(ok ? "235 2.7.0 Authentication successful" : "535 5.7.8 Authentication credentials invalid");
    } else if (verb == "MAIL") {
      s.tlsAtMail = line.tls();
      if (config_.dropAtMail > 0) {
        // The count lives in config_ and carries over between connections: with 1, the first
        // connection to reach MAIL is cut and the next goes through.
        --config_.dropAtMail;
        return finish();
      }
      line.Reply("250 2.1.0 Ok");
    } else if (verb == "RCPT") {
      line.Reply("250 2.1.5 Ok");
    } else if (verb == "DATA") {
      line.Reply("354 End data with <CR><LF>.<CR><LF>");
      std::string text;
      // The end test comes before the leading dot is removed; the other way round, a body line
      // sent as ".." would become "." and end the message early.
      while (line.Read(text) && text != ".") {
        if (!text.empty() && text[0] == '.') text.erase(0, 1);
        s.data += text + "\r\n";
      }
      line.Reply("250 2.0.0 Ok: queued");
    } else if (verb == "QUIT") {
      line.Reply("221 2.0.0 Bye");
      return finish();
    } else {
      line.Reply("502 5.5.2 Error: command not recognized");
    }
  }
  // Reached when Read fails, as when the client hangs up without QUIT.
  finish();
}

}  // namespace mailertest
