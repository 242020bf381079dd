/*
 * Accepts connections on one serving thread and handles them one after another: read a request,
 * record it, choose a reply, write it, close. The test's thread sets routes and responders and
 * reads the recorded requests while the server runs, so a mutex guards those three containers.
 * Each wait for data also watches the stop pipe, which lets the destructor end the thread in the
 * middle of a request.
 */
#include "tests/support/fake_http_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace zdtest {
namespace {

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// One accepted connection, plain or TLS.
class Conn {
 public:
  // Takes ownership of fd, which the destructor closes even when the handshake failed. With a TLS
  // context the handshake is done here, and the caller must check failed() before it reads.
  Conn(int fd, SSL_CTX* tls) : fd_(fd) {
    if (!tls) return;
    ssl_ = SSL_new(tls);
    SSL_set_fd(ssl_, fd_);
    if (SSL_accept(ssl_) != 1) failed_ = true;
  }
  ~Conn() {
    if (ssl_) {
      // A close notice is sent only after a completed handshake; SSL_shutdown must not be called
      // once the handshake has failed.
      if (!failed_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    close(fd_);
  }
  bool failed() const { return failed_; }

  // Waits up to ms for data (or the stop pipe); -1 on stop, 0 on time-out.
  int Wait(int stopFd, int ms) {
    // Bytes that OpenSSL has already decrypted no longer show on the socket, so poll alone could
    // wait for data that is here.
    if (ssl_ && SSL_pending(ssl_) > 0) return 1;
    pollfd p[2] = {{fd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
    int n = poll(p, 2, ms);
    if (n <= 0) return 0;
    if (p[1].revents) return -1;
    return 1;
  }
  long Read(char* buf, size_t n) {
    if (ssl_) return SSL_read(ssl_, buf, static_cast<int>(n));
    return ::read(fd_, buf, n);
  }
  void WriteAll(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      // A write may take only part of the text, so off moves on by what was accepted. An error
      // ends the writing quietly, since the client may have hung up.
      long n = ssl_ ? SSL_write(ssl_, s.data() + off, static_cast<int>(s.size() - off))
                    : ::write(fd_, s.data() + off, s.size() - off);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool failed_ = false;
};

}  // namespace

std::string ReceivedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return v;
  }
  return "";
}

bool ReceivedRequest::HasHeader(const std::string& name) const {
  for (const auto& h : headers) {
    if (SameName(h.first, name)) return true;
  }
  return false;
}

FakeHttpServer::FakeHttpServer(SSL_CTX* tls) : tls_(tls) {
  // A client that hangs up early must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  LoopbackSocket sock = BindLoopback(SOCK_STREAM);
  if (sock.fd < 0) throw std::runtime_error("fake HTTP server: cannot listen on 127.0.0.1");
  listenFd_ = sock.fd;
  port_ = sock.port;
  thread_.Start([this] { Serve(); });
}

FakeHttpServer::~FakeHttpServer() {
  // The thread must end before its listening socket is closed, since it polls and accepts on that
  // descriptor.
  thread_.Stop();
  close(listenFd_);
}

std::string FakeHttpServer::Url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void FakeHttpServer::Route(const std::string& path, CannedReply reply) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(reply);
}

void FakeHttpServer::Answer(const std::string& path, Responder responder) {
  std::lock_guard lock(mutex_);
  responders_[path] = std::move(responder);
}

std::vector<ReceivedRequest> FakeHttpServer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void FakeHttpServer::Serve() {
  while (true) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {thread_.StopFd(), POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) Handle(fd);
  }
}

void FakeHttpServer::Handle(int fd) {
  Conn conn(fd, tls_);
  if (conn.failed()) return;
  std::string data;
  char buf[4096];
  size_t headEnd = std::string::npos;
  size_t want = 0;
  ReceivedRequest req;
  // Read the head, then as much body as Content-Length says (5 s at most).
  while (true) {
    // The request is complete at head, blank line and body: with headEnd 60 and a Content-Length
    // of 5 that is 60 + 4 + 5 = 69 bytes.
    if (headEnd != std::string::npos && data.size() >= headEnd + 4 + want) break;
    // The 5 s run anew for each wait. A time-out, a stop or an early close drops the request
    // without recording it.
    int w = conn.Wait(thread_.StopFd(), 5000);
    if (w <= 0) return;
    long n = conn.Read(buf, sizeof buf);
    if (n <= 0) return;
    data.append(buf, static_cast<size_t>(n));
    if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
      size_t lineEnd = data.find("\r\n");
      std::string line = data.substr(0, lineEnd);
      // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 10 - 3 - 1 = 6
      // characters from index 4.
      size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
      req.method = line.substr(0, sp1);
      req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      size_t pos = lineEnd + 2;
      while (pos < headEnd) {
        size_t end = data.find("\r\n", pos);
        std::string h = data.substr(pos, end - pos);
        size_t colon = h.find(':');
        std::string value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        req.headers.emplace_back(h.substr(0, colon), value);
        pos = end + 2;
      }
      // A request without the header gives "", which atoll turns into 0, so it is complete at the
      // end of its head.
      want = static_cast<size_t>(std::atoll(req.Header("Content-Length").c_str()));
    }
  }
  req.body = data.substr(headEnd + 4, want);
  CannedReply reply{404, "Not Found", "404 page not found\n", {}, false, false};
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the reply is written, so a client that has its answer finds its request in
    // Received().
    received_.push_back(req);
    const std::string path = req.target.substr(0, req.target.find('?'));
    auto it = routes_.find(path);
    if (it != routes_.end()) reply = it->second;
    auto answer = responders_.find(path);
    if (answer != responders_.end()) responder = answer->second;
  }
  // Called after the lock is released, so a responder may itself call Route, Answer or Received.
  // It runs on the serving thread, and the next connection waits for it.
  if (responder) reply = responder(req);
  if (reply.silent) {
    // Hold the connection open until the client gives up or the test ends.
    while (true) {
      int w = conn.Wait(thread_.StopFd(), 100);
      // What the client still sends is read and thrown away, so that its close shows up as a read
      // of 0 or less.
      if (w < 0 || (w > 0 && conn.Read(buf, sizeof buf) <= 0)) return;
    }
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
  if (!reply.withoutLength) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n" + reply.body;
  conn.WriteAll(out);
}

}  // namespace zdtest
