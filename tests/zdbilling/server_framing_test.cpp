// The server core against hostile framing, through real sockets on
// 127.0.0.1: chunked floods are bounded in bytes and memory, framing that a
// proxy could read differently is refused, and a failure while serving ends
// one connection, never the server. After every attack the same server
// answers a normal request at once.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <fstream>

#include "tests/support/http_client.h"
#include "zdbilling/local_server.h"

namespace zdbilling {
namespace {

using baselib::http::Request;
using baselib::http::ResponseWriter;
using namespace std::chrono_literals;

Router TestRouter() {
  Router router;
  Route echo;
  echo.path = "/echo";
  echo.bodyLimit = 1000;
  echo.handler = [](ResponseWriter& w, Request& r) { w.Write("len=" + std::to_string(r.body.size()) + " " + r.body); };
  router.Add(echo);
  Route inlineThrow;  // runs on the I/O thread
  inlineThrow.path = "/inline-throw";
  inlineThrow.lane = Lane::Inline;
  inlineThrow.handler = [](ResponseWriter&, Request&) { throw std::runtime_error("inline boom"); };
  router.Add(inlineThrow);
  Route oddThrow;  // not a std::exception
  oddThrow.path = "/odd-throw";
  oddThrow.handler = [](ResponseWriter& w, Request&) {
    w.Write("partial");
    throw 7;
  };
  router.Add(oddThrow);
  Route badRoute;  // the router itself fails while choosing, on the I/O thread
  badRoute.path = "/refine-throw";
  badRoute.handler = [](ResponseWriter& w, Request&) { w.Write("never"); };
  badRoute.refine = [](const Request&, Dispatch&) { throw std::bad_alloc(); };
  router.Add(badRoute);
  return router;
}

// The same server still answers a plain request at once.
void ExpectServes(const LocalServer& server) {
  zdtest::HttpReply r = zdtest::SendHttp(server.port(), zdtest::Call("GET", "/echo"), 2000ms);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "len=0 ");
}

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

struct Flood {
  std::string reply;       // what the server answered, if anything
  size_t sent = 0;         // bytes the server took before it answered or closed
  size_t peakGrowth = 0;   // the largest growth of this process's resident memory seen
};

// Sends prefix, then filler again and again (up to total bytes) while
// watching for an answer; stops at the answer, at a closed connection or at
// total. The server runs in this process, so its memory is ours.
Flood SendFlood(unsigned short port, const std::string& prefix, const std::string& filler, size_t total) {
  Flood f;
  size_t base = ResidentBytes();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  std::string out = prefix;
  size_t at = 0, sinceSample = 0;
  bool writing = true;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    if (poll(&p, 1, 200) < 0) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      f.reply.append(buf, static_cast<size_t>(n));
      if (f.reply.find("\r\n\r\n") != std::string::npos) break;
      continue;
    }
    if (!writing || !(p.revents & POLLOUT)) continue;
    if (at == out.size()) {
      if (f.sent >= total) {
        writing = false;
        shutdown(fd, SHUT_WR);
        continue;
      }
      out = filler;
      at = 0;
    }
    ssize_t n = send(fd, out.data() + at, out.size() - at, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) break;
    at += static_cast<size_t>(n);
    f.sent += static_cast<size_t>(n);
    sinceSample += static_cast<size_t>(n);
    if (sinceSample >= 1024 * 1024) {
      sinceSample = 0;
      size_t now = ResidentBytes();
      if (now > base) f.peakGrowth = std::max(f.peakGrowth, now - base);
    }
  }
  size_t now = ResidentBytes();
  if (now > base) f.peakGrowth = std::max(f.peakGrowth, now - base);
  close(fd);
  return f;
}

TEST(ServerFraming, ChunkedFloodsAreCutWithinBoundedMemory) {
  LocalServer server(TestRouter());
  ASSERT_EQ(server.error(), "");
  const std::string head = "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    std::string prefix;
    std::string filler;
  } cases[] = {
      {"a chunk-size line whose extension never ends", head + "5;a=", std::string(64 * 1024, 'b')},
      {"chunk-size digits that never end", head, std::string(64 * 1024, '0')},
      {"trailers that never end", head + "5\r\nabcde\r\n0\r\n", [] {
         std::string lines;
         while (lines.size() < 64 * 1024) lines += "X-Trailer: " + std::string(100, 't') + "\r\n";
         return lines;
       }()},
      {"an extension on every one-byte chunk", head, [] {
         std::string chunks;
         while (chunks.size() < 64 * 1024) chunks += "1;name=" + std::string(500, 'e') + "\r\nz\r\n";
         return chunks;
       }()},
  };
  const size_t kFlood = 64 * 1024 * 1024;
  for (const auto& c : cases) {
    Flood f = SendFlood(server.port(), c.prefix, c.filler, kFlood);
    EXPECT_TRUE(f.reply.starts_with("HTTP/1.1 413")) << c.what << ": " << f.reply.substr(0, 60);
    EXPECT_LT(f.sent, kFlood) << c.what << ": the whole flood was taken";
    EXPECT_LT(f.peakGrowth, 24u * 1024 * 1024) << c.what;
    ExpectServes(server);
  }
}

TEST(ServerFraming, ChunkFramingCountsAgainstTheBodyLimit) {
  LocalServer server(TestRouter());
  bool closed = false;
  // 100 bytes of data, far below the route's 1000, in chunks whose
  // extensions make 50 KB on the wire.
  std::string body;
  for (int i = 0; i < 100; ++i) body += "1;ext=" + std::string(500, 'e') + "\r\nz\r\n";
  std::string out = zdtest::SendRaw(server.port(),
                                    "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + body +
                                        "0\r\n\r\n",
                                    &closed);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 413")) << out.substr(0, 60);
  EXPECT_TRUE(closed);

  // 40 KB of terminated trailers after a small body.
  std::string trailers;
  for (int i = 0; i < 400; ++i) trailers += "X-T" + std::to_string(i) + ": " + std::string(100, 't') + "\r\n";
  out = zdtest::SendRaw(server.port(),
                        "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n" +
                            trailers + "\r\n",
                        &closed);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 413")) << out.substr(0, 60);
  EXPECT_TRUE(closed);

  // Ordinary chunking, small chunks and a short extension, still works.
  std::string small;
  for (int i = 0; i < 50; ++i) small += "2;x=1\r\nab\r\n";
  out = zdtest::SendRaw(server.port(),
                        "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                            small + "0\r\nX-Done: 1\r\n\r\n",
                        &closed);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 200")) << out.substr(0, 60);
  EXPECT_NE(out.find("len=100 "), std::string::npos);
  ExpectServes(server);
}

TEST(ServerFraming, AmbiguousFramingGets400AndNoSecondReply) {
  LocalServer server(TestRouter());
  // Behind a proxy, a smuggled second request would come from the proxy's
  // trusted address.
  const std::string smuggled = "GET /echo HTTP/1.1\r\nHost: h\r\nX-Forwarded-For: 6.6.6.6\r\n\r\n";
  struct Case {
    const char* what;
    std::string headers;
  } cases[] = {
      {"chunked, gzip", "Transfer-Encoding: chunked, gzip\r\n"},
      {"gzip", "Transfer-Encoding: gzip\r\n"},
      {"identity", "Transfer-Encoding: identity\r\n"},
      {"xchunked", "Transfer-Encoding: xchunked\r\n"},
      {"chunked, chunked", "Transfer-Encoding: chunked, chunked\r\n"},
      {"gzip then chunked in two fields", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"},
      {"chunked twice in two fields", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"},
      {"empty coding", "Transfer-Encoding: \r\n"},
      {"two Host headers", "Host: other\r\n"},
      {"Content-Length beside chunked", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"},
      {"two different Content-Lengths", "Content-Length: 0\r\nContent-Length: 10\r\n"},
      {"a list of different lengths", "Content-Length: 0, 10\r\n"},
  };
  for (const auto& c : cases) {
    bool closed = false;
    std::string out = zdtest::SendRaw(server.port(), "POST /echo HTTP/1.1\r\nHost: h\r\n" + c.headers + "\r\n" + smuggled,
                                      &closed, 3000ms);
    EXPECT_TRUE(out.starts_with("HTTP/1.1 400")) << c.what << ": " << out.substr(0, 60);
    size_t replies = 0;
    for (size_t at = out.find("HTTP/1.1 "); at != std::string::npos; at = out.find("HTTP/1.1 ", at + 1)) ++replies;
    EXPECT_EQ(replies, 1u) << c.what << ": " << out;
    EXPECT_TRUE(closed) << c.what;
  }
  // Exactly one chunked, in any case of letters, is the framing.
  bool closed = false;
  std::string out = zdtest::SendRaw(server.port(),
                                    "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\nConnection: close\r\n"
                                    "\r\n3\r\nabc\r\n0\r\n\r\n",
                                    &closed);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 200")) << out.substr(0, 60);
  EXPECT_NE(out.find("len=3 abc"), std::string::npos);
  ExpectServes(server);
}

TEST(ServerFraming, AHostThatIsNoHostAndPortGets400) {
  LocalServer server(TestRouter());
  struct Case {
    const char* what;
    std::string head;
    bool refused;
  } cases[] = {
      {"a user part after the port", "GET /echo HTTP/1.1\r\nHost: h:@evil.test\r\n", true},
      {"a path", "GET /echo HTTP/1.1\r\nHost: h/x\r\n", true},
      {"a port of letters", "GET /echo HTTP/1.1\r\nHost: h:80a\r\n", true},
      {"a port too large", "GET /echo HTTP/1.1\r\nHost: h:65536\r\n", true},
      {"a blank", "GET /echo HTTP/1.1\r\nHost: h evil\r\n", true},
      {"empty", "GET /echo HTTP/1.1\r\nHost: \r\n", true},
      {"HTTP/1.1 without Host", "GET /echo HTTP/1.1\r\n", true},
      {"a name and a port", "GET /echo HTTP/1.1\r\nHost: shop.example:8080\r\n", false},
      {"an IPv6 literal", "GET /echo HTTP/1.1\r\nHost: [::1]:8080\r\n", false},
      {"HTTP/1.0 without Host", "GET /echo HTTP/1.0\r\n", false},
  };
  for (const auto& c : cases) {
    bool closed = false;
    std::string out = zdtest::SendRaw(server.port(), c.head + "Connection: close\r\n\r\n", &closed, 3000ms);
    const bool refused = out.size() > 13 && out.compare(8, 5, " 400 ") == 0;  // "HTTP/1.x 400 "
    EXPECT_EQ(refused, c.refused) << c.what << ": " << out.substr(0, 60);
  }
  ExpectServes(server);
}

TEST(ServerFraming, AFailureWhileServingEndsOneRequestNotTheServer) {
  LocalServer server(TestRouter());
  struct Case {
    const char* path;
    const char* what;
  } cases[] = {
      {"/inline-throw", "a handler on the I/O thread"},
      {"/odd-throw", "a handler throwing something that is no exception class"},
      {"/refine-throw", "the router while choosing a handler"},
  };
  for (const auto& c : cases) {
    zdtest::HttpReply r = zdtest::SendHttp(server.port(), zdtest::Call("GET", c.path), 3000ms);
    EXPECT_EQ(r.error, "") << c.what;
    EXPECT_EQ(r.status, 500) << c.what;
    EXPECT_EQ(r.body.find("partial"), std::string::npos) << c.what;
    ExpectServes(server);
  }
  // On a kept-alive connection: the failed request is answered and the
  // connection closed, the server goes on.
  bool closed = false;
  std::string out = zdtest::SendRaw(server.port(),
                                    "GET /refine-throw HTTP/1.1\r\nHost: h\r\n\r\nGET /echo HTTP/1.1\r\nHost: h\r\n\r\n",
                                    &closed, 3000ms);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 500")) << out;
  EXPECT_TRUE(closed);
  ExpectServes(server);
}

}  // namespace
}  // namespace zdbilling
