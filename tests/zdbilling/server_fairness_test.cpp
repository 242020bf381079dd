// How the server shares itself between clients, through real sockets on
// loopback addresses: one address holds a bounded share of the connections
// (listed proxies exempt), idle keep-alive connections make room first when
// the cap nears, and a visitor who is not the signed-in administrator gets a
// form's body limit on the console.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <thread>
#include <memory>

#include "tests/support/http_client.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_test_support.h"
#include "zdbilling/handler_registry.h"
#include "zdbilling/local_server.h"

namespace zdbilling {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using baselib::http::Request;
using baselib::http::ResponseWriter;
using namespace std::chrono_literals;

Router EchoRouter() {
  Router router;
  Route echo;
  echo.path = "/echo";
  echo.handler = [](ResponseWriter& w, Request& r) { w.Write("from " + r.remoteAddr.substr(0, r.remoteAddr.find(':'))); };
  router.Add(echo);
  return router;
}

// A connection from a chosen loopback address (127.0.0.0/8 is all local).
std::unique_ptr<tcp::socket> ConnectFrom(net::io_context& ioc, const std::string& from, unsigned short port) {
  auto s = std::make_unique<tcp::socket>(ioc);
  s->open(tcp::v4());
  s->bind({net::ip::make_address(from), 0});
  s->connect({net::ip::make_address("127.0.0.1"), port});
  return s;
}

// One GET on the connection; the reply's status line (or the error).
std::string Ask(tcp::socket& s, bool keepAlive = true) {
  boost::system::error_code ec;
  std::string request = "GET /echo HTTP/1.1\r\nHost: h\r\n";
  if (!keepAlive) request += "Connection: close\r\n";
  net::write(s, net::buffer(request + "\r\n"), ec);
  if (ec) return "write: " + ec.message();
  std::string got;
  char buf[1024];
  while (got.find("\r\n\r\n") == std::string::npos || got.find("from ") == std::string::npos) {
    size_t n = s.read_some(net::buffer(buf), ec);
    if (ec) return got.empty() ? "read: " + ec.message() : got;
    got.append(buf, n);
  }
  return got.substr(0, got.find("\r\n"));
}

// Whether the server closed the connection (end of stream or reset), waiting
// up to a few seconds.
bool ClosedByServer(tcp::socket& s) {
  s.non_blocking(false);
  ::timeval tv{3, 0};
  setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char b;
  boost::system::error_code ec;
  s.read_some(net::buffer(&b, 1), ec);
  return ec == net::error::eof || ec == net::error::connection_reset;
}

// How many of the connections the server has closed, waiting until at least
// want of them are or a few seconds have passed.
int CountClosed(std::vector<std::unique_ptr<tcp::socket>>& sockets, int want) {
  std::vector<bool> closed(sockets.size(), false);
  int count = 0;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (count < want && std::chrono::steady_clock::now() < deadline) {
    for (size_t i = 0; i < sockets.size(); ++i) {
      if (closed[i]) continue;
      char b;
      ssize_t n = recv(sockets[i]->native_handle(), &b, 1, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        closed[i] = true;
        ++count;
      }
    }
    if (count < want) std::this_thread::sleep_for(10ms);
  }
  return count;
}

TEST(ServerFairness, OneAddressHoldsABoundedShare) {
  ServerOptions options = LocalServerOptions();
  options.maxConnectionsPerAddress = 5;
  LocalServer server(EchoRouter(), options);
  ASSERT_EQ(server.error(), "");
  net::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> held;
  for (int i = 0; i < 5; ++i) held.push_back(ConnectFrom(ioc, "127.0.0.1", server.port()));
  for (auto& s : held) EXPECT_EQ(Ask(*s), "HTTP/1.1 200 OK");

  // A sixth from the same address is closed at once, unanswered.
  auto extra = ConnectFrom(ioc, "127.0.0.1", server.port());
  EXPECT_TRUE(ClosedByServer(*extra));
  // Another address still gets in, and so do its own five.
  std::vector<std::unique_ptr<tcp::socket>> other;
  for (int i = 0; i < 5; ++i) {
    other.push_back(ConnectFrom(ioc, "127.0.0.2", server.port()));
    EXPECT_EQ(Ask(*other.back()), "HTTP/1.1 200 OK");
  }
  // The held ones still work; closing one frees a place for the address.
  EXPECT_EQ(Ask(*held[0]), "HTTP/1.1 200 OK");
  held.pop_back();
  std::string status;
  for (int tries = 0; tries < 100 && status != "HTTP/1.1 200 OK"; ++tries) {
    auto again = ConnectFrom(ioc, "127.0.0.1", server.port());
    status = Ask(*again, false);
    if (status != "HTTP/1.1 200 OK") std::this_thread::sleep_for(10ms);  // the close is still on its way
  }
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
}

TEST(ServerFairness, ListedProxiesAreExempt) {
  ServerOptions options = LocalServerOptions();
  options.maxConnectionsPerAddress = 3;
  options.uncappedAddresses = baselib::network::TrustedProxies::Parse("127.0.0.3, 10.0.0.0/8");
  LocalServer server(EchoRouter(), options);
  net::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> viaProxy;
  for (int i = 0; i < 8; ++i) {
    viaProxy.push_back(ConnectFrom(ioc, "127.0.0.3", server.port()));
    EXPECT_EQ(Ask(*viaProxy.back()), "HTTP/1.1 200 OK") << i;
  }
  // Loopback is not exempt unless listed.
  std::vector<std::unique_ptr<tcp::socket>> local;
  for (int i = 0; i < 3; ++i) local.push_back(ConnectFrom(ioc, "127.0.0.1", server.port()));
  auto extra = ConnectFrom(ioc, "127.0.0.1", server.port());
  EXPECT_TRUE(ClosedByServer(*extra));
}

TEST(ServerFairness, IdleKeepAliveConnectionsMakeRoomNearTheCap) {
  ServerOptions options = LocalServerOptions();
  options.maxConnections = 10;
  LocalServer server(EchoRouter(), options);
  net::io_context ioc;
  // Ten clients at the cap, every one idle after its reply.
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (int i = 0; i < 10; ++i) {
    idle.push_back(ConnectFrom(ioc, "127.0.0." + std::to_string(10 + i), server.port()));
    EXPECT_EQ(Ask(*idle.back()), "HTTP/1.1 200 OK");
  }
  // New clients, who stay, are served: an idle connection goes for each.
  std::vector<std::unique_ptr<tcp::socket>> fresh;
  for (int i = 0; i < 3; ++i) {
    fresh.push_back(ConnectFrom(ioc, "127.0.0.2", server.port()));
    EXPECT_EQ(Ask(*fresh.back()), "HTTP/1.1 200 OK") << i;
  }
  EXPECT_GE(CountClosed(idle, 3), 3);
}

TEST(ServerFairness, TheCapHoldsWhenNoConnectionIsIdle) {
  ServerOptions options = LocalServerOptions();
  options.maxConnections = 4;
  LocalServer server(EchoRouter(), options);
  net::io_context ioc;
  // Four clients in the middle of a request head: none is idle.
  std::vector<std::unique_ptr<tcp::socket>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(ConnectFrom(ioc, "127.0.0." + std::to_string(20 + i), server.port()));
    net::write(*busy.back(), net::buffer(std::string("GET /echo HTTP/1.1\r\n")));
  }
  while (server.server().openConnections() < 4) std::this_thread::sleep_for(5ms);
  auto extra = ConnectFrom(ioc, "127.0.0.2", server.port());
  EXPECT_TRUE(ClosedByServer(*extra));
  // The waiting ones are served when they finish.
  net::write(*busy[0], net::buffer(std::string("Host: h\r\n\r\n")));
  char buf[256];
  size_t n = busy[0]->read_some(net::buffer(buf));
  EXPECT_TRUE(std::string(buf, n).starts_with("HTTP/1.1 200 OK"));
}

class ConsoleBodyLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    zdtest::InitDatabase();
    RegisterHandler(handler_names::kRConsolePage,
                    [](ResponseWriter& w, Request& r) { w.Write("console len=" + std::to_string(r.body.size())); });
  }
  void TearDown() override { UnregisterHandler(handler_names::kRConsolePage); }
};

TEST_F(ConsoleBodyLimit, OnlyTheSignedInAdministratorMayPostLargeBodies) {
  RouteHosts hosts;
  hosts.mainHost = "127.0.0.1";
  BodyLimits limits;
  LocalServer server(hosts, LocalServerOptions(), limits);
  ASSERT_EQ(server.error(), "");
  auto admin = zdtest::LoginCookies("127.0.0.1", "127.0.0.1", "1", "admin", "10");
  auto client = zdtest::LoginCookies("127.0.0.1", "127.0.0.1", "2", "alice", "0");
  auto cookieHeader = [](const std::map<std::string, std::string>& cookies) {
    std::string h;
    for (const auto& [k, v] : cookies) h += (h.empty() ? "" : "; ") + k + "=" + v;
    return h;
  };
  const std::string large(limits.form + 1, 'a');
  struct Case {
    const char* what;
    std::string cookie;
    int status;
  } cases[] = {
      {"no cookie", "", 413},
      {"made-up cookies", "zduss=forged; zdugs=forged", 413},
      {"a signed-in client", cookieHeader(client), 413},
      {"the administrator's zduss alone", "zduss=" + admin["zduss"], 413},
      {"the administrator", cookieHeader(admin), 200},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/x-www-form-urlencoded"}};
    if (!c.cookie.empty()) headers.emplace_back("Cookie", c.cookie);
    zdtest::HttpReply r = zdtest::SendHttp(server.port(), zdtest::Call("POST", "/rConsole", headers, "x=" + large));
    EXPECT_EQ(r.status, c.status) << c.what;
  }
  // Form-sized posts reach the console for anyone; the handler decides.
  zdtest::HttpReply r = zdtest::SendHttp(server.port(), zdtest::Call("POST", "/rConsole", {}, "x=1"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "console len=3");
}

}  // namespace
}  // namespace zdbilling
