#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (ephemeral port) for tests of the
// outgoing helpers: it records every request it receives and answers each
// path with a canned reply. With a TLS context it speaks https.
#include <openssl/ssl.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/loopback.h"

namespace zdtest {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first value of a header (name without regard to case), or "".
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

struct CannedReply {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool silent = false;         // accept, read, never answer
  bool withoutLength = false;  // no Content-Length: the body ends at close
};

class FakeHttpServer {
 public:
  // tls: the server's context (certificate and key set), or nullptr.
  explicit FakeHttpServer(SSL_CTX* tls = nullptr);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:port" + path (https with TLS).
  std::string Url(const std::string& path) const;
  // The reply for requests whose path (target before "?") is path; other
  // paths get 404.
  void Route(const std::string& path, CannedReply reply);
  // A reply made for each request to path (a fake that checks what it gets,
  // such as a gateway verifying a signature); it replaces a canned one.
  using Responder = std::function<CannedReply(const ReceivedRequest&)>;
  void Answer(const std::string& path, Responder responder);
  std::vector<ReceivedRequest> Received() const;

 private:
  void Serve();
  void Handle(int fd);

  SSL_CTX* tls_;
  int listenFd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, CannedReply> routes_;
  std::map<std::string, Responder> responders_;
  std::vector<ReceivedRequest> received_;
  ServingThread thread_;  // last: stopped before the rest goes
};

}  // namespace zdtest
