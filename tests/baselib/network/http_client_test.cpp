/*
 * Tests the outgoing HTTP calls, ModulePostData and ModuleGetData, together with the form escaping
 * they rely on. Most tests register routes on a fake server, make a call, check the error, body
 * and status in the HttpResult, and then look at what the server received. Connection reuse needs
 * a server that holds connections open, so a small one is written here, with one thread accepting
 * and one more per connection. The CA file and the reply size cap are settings outside the tests,
 * so whoever changes them puts them back.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "baselib/common/write_all.h"

#include "baselib/network/http_client.h"
#include "baselib/network/http_settings.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/loopback.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_env.h"

namespace baselib::network {
namespace {

using zdtest::CannedReply;
using zdtest::FakeHttpServer;

// Letters, digits and "-_.~" pass unchanged, a space becomes "+", and other bytes become "%" with
// two upper-case hex digits. Multi-byte characters are escaped byte by byte, so the two Chinese
// characters give six escapes.
TEST(QueryEscape, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b"},
      {"1+2", "1%2B2"},
      {"a&b=c", "a%26b%3Dc"},
      {"/?#%", "%2F%3F%23%25"},
      {"中文", "%E4%B8%AD%E6%96%87"},
      {"\n\x7f", "%0A%7F"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(QueryEscape(in), want) << in;
}

TEST(ModulePostData, SendsEscapedFormWithHeaders) {
  FakeHttpServer server;
  server.Route("/mapi.go", {200, "OK", "0|done", {}, false, false});
  HttpResult r = ModulePostData(server.Url("/mapi.go"), {{"a b", "1+2"}, {"x", "&="}, {"u", "中文"}}, 6);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.body, "0|done");
  auto got = server.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/mapi.go");
  // Fields go out in key order, not in the order written above: "a b", then "u", then "x".
  EXPECT_EQ(got[0].body, "a+b=1%2B2&u=%E4%B8%AD%E6%96%87&x=%26%3D");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(got[0].Header("Accept"), "*/*");
  EXPECT_EQ(got[0].Header("User-Agent"), "Zerdak Platform/1.0");
  // With an Expect header a client may hold back the body until the server sends an interim reply,
  // which would delay the call.
  EXPECT_FALSE(got[0].HasHeader("Expect"));
}

// A form without fields must still be a POST with an explicit zero length, not turn into a GET or
// lose its headers.
TEST(ModulePostData, EmptyMapPostsEmptyBody) {
  FakeHttpServer server;
  server.Route("/p", {200, "OK", "ok", {}, false, false});
  HttpResult r = ModulePostData(server.Url("/p"), {}, 6);
  EXPECT_EQ(r.error, "");
  auto got = server.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].body, "");
  EXPECT_EQ(got[0].Header("Content-Length"), "0");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(got[0].Header("Accept"), "*/*");
  EXPECT_EQ(got[0].Header("User-Agent"), "Zerdak Platform/1.0");
}

// An HTTP/1.1 server on 127.0.0.1 that keeps connections open and answers
// each POST with the number of the connection it came on. closeAfter > 0:
// it closes a connection after that many replies, as a server ends an idle
// keep-alive connection between two requests.
class KeepAliveServer {
 public:
  // The socket is bound before the thread starts, so Url() has its port as soon as the constructor
  // returns.
  explicit KeepAliveServer(int closeAfter = 0) : closeAfter_(closeAfter) {
    sock_ = zdtest::BindLoopback(SOCK_STREAM);
    thread_.Start([this] { Serve(); });
  }
  // The order matters: once the accepting thread has stopped, conns_ no longer grows and can be
  // walked. The connection threads watch the same stop descriptor, so the joins end even if a
  // client keeps its connection open.
  ~KeepAliveServer() {
    thread_.Stop();
    for (auto& t : conns_) t.join();
    ::close(sock_.fd);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(sock_.port) + "/mapi.go"; }
  int Connections() const { return accepted_; }

 private:
  void Serve() {
    for (;;) {
      // The poll has no timeout, so the stop descriptor is what wakes an idle server at shutdown.
      pollfd p[2] = {{sock_.fd, POLLIN, 0}, {thread_.StopFd(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 || (p[1].revents & POLLIN)) return;
      int fd = ::accept(sock_.fd, nullptr, nullptr);
      if (fd < 0) continue;
      // Connections are numbered from 1. Both fd and n are captured by value because they end with
      // this loop pass.
      int n = ++accepted_;
      conns_.emplace_back([this, fd, n] { Talk(fd, n); });
    }
  }
  // Serves one connection until the client closes it, the server stops, or closeAfter_ replies
  // were sent. Bytes collect in buf until a whole request is there, since one read may bring only
  // part of it.
  void Talk(int fd, int n) {
    std::string buf;
    char chunk[4096];
    for (int replies = 0; closeAfter_ == 0 || replies < closeAfter_; ++replies) {
      size_t end;
      // Sets end for the code after the loop, and tests it first so that BodyLength never sees a
      // missing head. With the blank line at offset 120 and a body of 3 bytes, reading goes on
      // until 127 bytes are there.
      while ((end = buf.find("\r\n\r\n")) == std::string::npos || buf.size() < end + 4 + BodyLength(buf, end)) {
        pollfd p[2] = {{fd, POLLIN, 0}, {thread_.StopFd(), POLLIN, 0}};
        // A wake-up by the stop descriptor alone gives 0, just as a closed peer does, so both
        // leave through the same branch.
        ssize_t got = ::poll(p, 2, -1) > 0 && (p[0].revents & POLLIN) ? ::read(fd, chunk, sizeof chunk) : 0;
        if (got <= 0) {
          ::close(fd);
          return;
        }
        buf.append(chunk, static_cast<size_t>(got));
      }
      // Removes just this request; bytes that already belong to the next one stay for the next
      // pass.
      buf.erase(0, end + 4 + BodyLength(buf, end));
      std::string body = std::to_string(n);
      baselib::common::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                        "\r\n\r\n" + body);
    }
    ::close(fd);
  }
  // Looks for the exact spelling "Content-Length: ", 16 characters long. A match beyond the head
  // belongs to the body or a later request and counts as no length, giving 0. The number ends at
  // the carriage return: "3\r\n" gives 3.
  static size_t BodyLength(const std::string& buf, size_t headEnd) {
    size_t at = buf.find("Content-Length: ");
    return at == std::string::npos || at > headEnd ? 0 : std::stoul(buf.substr(at + 16));
  }

  int closeAfter_;
  zdtest::LoopbackSocket sock_;
  // Atomic because the accepting thread counts while the test thread reads through Connections().
  std::atomic<int> accepted_{0};
  // Needs no lock: the accepting thread appends, and the destructor walks it only after stopping
  // that thread.
  std::vector<std::thread> conns_;
  zdtest::ServingThread thread_;
};

// Calls to a loopback listener one after the other (the module bridge to
// this server's own endpoint, a module calling back) go over one
// connection; a connection the server ended meanwhile is replaced, never
// seen as a failure.
TEST(ModulePostData, LoopbackCallsReuseTheirConnection) {
  {
    KeepAliveServer server;
    for (int i = 0; i < 5; ++i) {
      HttpResult r = ModulePostData(server.Url(), {{"i", std::to_string(i)}}, 6);
      EXPECT_EQ(r.error, "");
      // The body is the connection's number, so "1" for each call means the first connection was
      // used again.
      EXPECT_EQ(r.body, "1") << i;
    }
    EXPECT_EQ(server.Connections(), 1);
  }
  // This server hangs up after one reply, so each later call finds its kept connection dead and
  // must open another without reporting an error. Five calls therefore make exactly five
  // connections.
  KeepAliveServer closing(1);
  for (int i = 0; i < 5; ++i) {
    HttpResult r = ModulePostData(closing.Url(), {{"i", std::to_string(i)}}, 6);
    EXPECT_EQ(r.error, "") << i;
    EXPECT_EQ(r.status, 200) << i;
  }
  EXPECT_EQ(closing.Connections(), 5);
}

// Twenty callers at once each get a whole answer of their own.
TEST(ModulePostData, ConcurrentLoopbackCalls) {
  KeepAliveServer server;
  std::vector<std::thread> callers;
  // Sized up front so that each thread writes its own element and the vector never reallocates
  // under them.
  std::vector<HttpResult> results(20);
  for (int round = 0; round < 3; ++round) {
    callers.clear();
    for (int i = 0; i < 20; ++i) {
      // The index is captured by value; by reference, the threads would read a loop variable that
      // is changing.
      callers.emplace_back([&, i] { results[i] = ModulePostData(server.Url(), {{"i", std::to_string(i)}}, 6); });
    }
    for (auto& t : callers) t.join();
    for (const auto& r : results) {
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(r.status, 200);
    }
  }
  // Connections are kept for reuse: the later rounds open few or none.
  EXPECT_LE(server.Connections(), 40);
}

TEST(ModuleGetData, AppendsQuery) {
  FakeHttpServer server;
  server.Route("/q", {200, "OK", "[]", {}, false, false});
  struct Case {
    std::string path;
    FormFields fields;
    std::string target;
  };
  // A URL that already has a query is extended with "&" instead of a second "?", and an empty
  // field list leaves it untouched, with no trailing separator.
  const Case cases[] = {
      {"/q", {{"a", "1 2"}}, "/q?a=1+2"},
      {"/q?c=x", {{"a", "1 2"}}, "/q?c=x&a=1+2"},
      {"/q", {{"a", "1"}, {"b", "&=+"}}, "/q?a=1&b=%26%3D%2B"},
      {"/q?c=x", {}, "/q?c=x"},
  };
  for (const Case& c : cases) {
    HttpResult r = ModuleGetData(server.Url(c.path), c.fields, 10);
    EXPECT_EQ(r.error, "") << c.target;
    EXPECT_EQ(r.body, "[]") << c.target;
  }
  auto got = server.Received();
  // Must be an ASSERT, since the loop below uses the same index for cases.
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].method, "GET");
    EXPECT_EQ(got[i].target, cases[i].target);
    EXPECT_EQ(got[i].body, "");
    EXPECT_FALSE(got[i].HasHeader("Content-Type"));
    EXPECT_EQ(got[i].Header("Accept"), "*/*");
    EXPECT_EQ(got[i].Header("User-Agent"), "Zerdak Platform/1.0");
  }
}

// The error field is for calls that got no usable reply. An HTTP error status is a completed
// exchange: it is reported in status, and the body is kept for the caller.
TEST(ModulePostData, ErrorStatusStillGivesBody) {
  FakeHttpServer server;
  server.Route("/fail", {500, "Internal Server Error", "-1|boom", {}, false, false});
  HttpResult post = ModulePostData(server.Url("/fail"), {{"a", "1"}}, 6);
  EXPECT_EQ(post.error, "");
  EXPECT_EQ(post.body, "-1|boom");
  EXPECT_EQ(post.status, 500);
  HttpResult get = ModuleGetData(server.Url("/fail"), {}, 6);
  EXPECT_EQ(get.error, "");
  EXPECT_EQ(get.body, "-1|boom");
  EXPECT_EQ(get.status, 500);
}

// A reply of exactly the cap passes and one byte more is refused, whether or not its length was
// announced. The part already read is dropped, so the body is empty.
TEST(ModulePostData, RepliesOverTheSizeCapAreRefused) {
  FakeHttpServer server;
  const int64_t cap = kDefaultReplyMaxBytes;
  server.Route("/at-cap", {200, "OK", std::string(cap, 'a'), {}, false, false});
  server.Route("/over", {200, "OK", std::string(cap + 1, 'b'), {}, false, false});
  server.Route("/over-unannounced", {200, "OK", std::string(cap + 1, 'c'), {}, false, true});
  EXPECT_EQ(ModulePostData(server.Url("/at-cap"), {}, 20).body.size(), static_cast<size_t>(cap));
  for (const char* path : {"/over", "/over-unannounced"}) {
    for (bool post : {true, false}) {
      HttpResult r = post ? ModulePostData(server.Url(path), {{"a", "1"}}, 20) : ModuleGetData(server.Url(path), {}, 20);
      EXPECT_EQ(r.body, "") << path;
      // The number is the default cap, 8 * 1024 * 1024, written out; changing
      // kDefaultReplyMaxBytes means changing this text too.
      EXPECT_EQ(r.error, "the reply is larger than 8388608 bytes") << path << (post ? " POST" : " GET");
    }
  }
  // The cap is a setting.
  SetReplyMaxBytes(1000);
  server.Route("/small", {200, "OK", std::string(1001, 'd'), {}, false, true});
  EXPECT_EQ(ModuleGetData(server.Url("/small"), {}, 6).error, "the reply is larger than 1000 bytes");
  // Zero brings back the default, which also keeps the small cap from reaching later tests. The
  // 1001-byte reply refused above now passes.
  SetReplyMaxBytes(0);
  EXPECT_EQ(ReplyMaxBytes(), kDefaultReplyMaxBytes);
  EXPECT_EQ(ModuleGetData(server.Url("/small"), {}, 6).body.size(), 1001u);
}

TEST(ModulePostData, SilentServerTimesOut) {
  FakeHttpServer server;
  server.Route("/slow", {200, "OK", "", {}, true, false});
  HttpResult r = ModulePostData(server.Url("/slow"), {{"a", "1"}}, 1);
  EXPECT_EQ(r.body, "");
  EXPECT_NE(r.error.find("imed out"), std::string::npos) << r.error;
}

TEST(ModulePostData, TransportFailuresAreErrors) {
  // The port comes from a server that is destroyed at the end of the inner scope, which leaves a
  // valid port number with no listener.
  int closedPort;
  {
    FakeHttpServer gone;
    closedPort = gone.port();
  }
  const std::string urls[] = {
      "http://127.0.0.1:" + std::to_string(closedPort) + "/",  // nobody listens
      "not a url",
      "ftp://127.0.0.1/x",
      "file:///etc/passwd",
  };
  for (const std::string& url : urls) {
    HttpResult r = ModulePostData(url, {{"a", "1"}}, 2);
    EXPECT_NE(r.error, "") << url;
    // For the file: URL this also shows that no local content comes back as a reply.
    EXPECT_EQ(r.body, "") << url;
  }
}

// Plain http to plain http on loopback is followed here, whereas Download refuses such a redirect.
TEST(ModuleGetData, FollowsLoopbackRedirect) {
  FakeHttpServer server;
  server.Route("/old", {302, "Found", "", {{"Location", server.Url("/new")}}, false, false});
  server.Route("/new", {200, "OK", "moved here", {}, false, false});
  HttpResult r = ModuleGetData(server.Url("/old"), {}, 6);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.body, "moved here");
}

// https against a fake whose certificate a throw-away authority signed.
class HttpsTest : public ::testing::Test {
 protected:
  // Both authorities are written to disk, but only good_ signs the server's certificate, so
  // switching the CA file switches between trusted and untrusted. A test's server is local to its
  // body and is gone before TearDown frees the context.
  void SetUp() override {
    good_.WriteCertPem(zdtest::WorkDir() + "/good-ca.pem");
    other_.WriteCertPem(zdtest::WorkDir() + "/other-ca.pem");
    ctx_ = good_.NewServerContext();
  }
  void TearDown() override {
    SetCaFile("");
    SSL_CTX_free(ctx_);
  }
  zdtest::TestCa good_{"zdbilling test CA"};
  zdtest::TestCa other_{"zdbilling other CA"};
  SSL_CTX* ctx_ = nullptr;
};

TEST_F(HttpsTest, VerifiesAgainstTheConfiguredAuthority) {
  FakeHttpServer server(ctx_);
  server.Route("/api", {200, "OK", "0|secure", {}, false, false});

  SetCaFile(zdtest::WorkDir() + "/good-ca.pem");
  HttpResult ok = ModulePostData(server.Url("/api"), {{"k", "v"}}, 6);
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.body, "0|secure");

  // The certificate names 127.0.0.1 only.
  std::string byName = "https://localhost:" + std::to_string(server.port()) + "/api";
  // The right authority is still configured, so the host name is the only thing that can fail
  // here.
  HttpResult wrongName = ModuleGetData(byName, {}, 6);
  EXPECT_NE(wrongName.error, "");
  EXPECT_EQ(wrongName.body, "");

  SetCaFile(zdtest::WorkDir() + "/other-ca.pem");
  HttpResult wrongCa = ModulePostData(server.Url("/api"), {{"k", "v"}}, 6);
  EXPECT_NE(wrongCa.error, "");
  EXPECT_EQ(wrongCa.body, "");

  SetCaFile("");
  HttpResult systemStore = ModuleGetData(server.Url("/api"), {}, 6);
  EXPECT_NE(systemStore.error, "");

  auto got = server.Received();
  ASSERT_EQ(got.size(), 1u);  // only the verified exchange got through
  // The refused calls must fail during the handshake, before any form data is sent, so the one
  // request seen is the first POST.
  EXPECT_EQ(got[0].body, "k=v");
}

TEST_F(HttpsTest, NoRedirectFromHttpsToPlainHttp) {
  FakeHttpServer plain;
  plain.Route("/x", {200, "OK", "plain", {}, false, false});
  FakeHttpServer server(ctx_);
  server.Route("/r", {302, "Found", "", {{"Location", plain.Url("/x")}}, false, false});
  SetCaFile(zdtest::WorkDir() + "/good-ca.pem");
  HttpResult r = ModuleGetData(server.Url("/r"), {}, 6);
  EXPECT_NE(r.error.find("redirect refused"), std::string::npos) << r.error;
  EXPECT_EQ(r.body, "");
  // The target route would have answered, so an empty list shows the redirect was refused before
  // the plain server was contacted.
  EXPECT_TRUE(plain.Received().empty());
}

}  // namespace
}  // namespace baselib::network
