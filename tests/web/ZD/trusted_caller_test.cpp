/*
 * Tests how a request is judged to come from a trusted caller, from its peer address and its
 * forwarding headers. The table test hands the proxy list, caller list and own addresses to
 * IsTrustedCallerWith, so its results depend on neither settings nor network cards. The fixture
 * test goes through IsTrustedCaller, which takes them from the written settings and the real
 * interfaces. There the settings are written first, the shared cache is cleared next and the
 * caller is asked last, so that no older value answers.
 */
#include "web/ZD/trusted_caller.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "baselib/network/local_ip.h"
#include "tests/support/test_env.h"
#include "web/ZD/value_cache.h"

namespace ZD {
namespace {

using baselib::network::IpAddress;
using baselib::network::ParseIp;
using baselib::network::TrustedProxies;

// The peer goes into remoteAddr as it stands, port and IPv6 brackets included, and headers are
// added in the given order. Forwarding headers therefore stay plain claims until the code under
// test decides whether the peer may make them.
baselib::http::Request RequestFrom(const std::string& peer, std::vector<std::pair<std::string, std::string>> headers) {
  baselib::http::Request r;
  r.remoteAddr = peer;
  for (auto& [name, value] : headers) r.headers.Add(name, value);
  return r;
}

// One row of the table. Both lists are text in the form of the settings and are handed over anew
// for each row, so no row affects another.
struct Case {
  const char* what;
  const char* proxies;  // [listen] TrustedProxies
  const char* callers;  // [listen] TrustedCallers
  const char* peer;
  std::vector<std::pair<std::string, std::string>> headers;
  bool trusted;
};

TEST(IsTrustedCallerWith, PeersAndForwardingHeaders) {
  // The host's own addresses in this table: one public IPv4 and one IPv6.
  const std::vector<IpAddress> own = {*ParseIp("198.51.100.10"), *ParseIp("2001:db8::10")};
  const Case cases[] = {
      {"loopback peer", "", "", "127.0.0.1:5000", {}, true},
      {"other loopback address", "", "", "127.8.9.1:5000", {}, true},
      {"IPv6 loopback peer", "", "", "[::1]:5000", {}, true},
      {"mapped IPv4 loopback peer", "", "", "[::ffff:127.0.0.1]:5000", {}, true},
      {"outside peer", "", "", "203.0.113.5:5000", {}, false},
      {"the host's own IPv4 address", "", "", "198.51.100.10:5000", {}, true},
      {"the host's own IPv6 address", "", "", "[2001:db8::10]:5000", {}, true},
      {"the host's own IPv4, mapped", "", "", "[::ffff:198.51.100.10]:1", {}, true},
      {"neighbour of the own address", "", "", "198.51.100.11:5000", {}, false},
      {"listed address", "", "203.0.113.5", "203.0.113.5:5000", {}, true},
      {"listed range", "", "10.1.0.0/16, 203.0.113.0/24", "203.0.113.77:1", {}, true},
      {"outside the listed range", "", "203.0.113.0/24", "203.0.114.1:1", {}, false},
      {"listed IPv6 range", "", "2001:db8:aa::/48", "[2001:db8:aa::5]:1", {}, true},
      {"bad list entries are skipped, good ones count", "", "nonsense, 203.0.113.5", "203.0.113.5:1", {}, true},
      {"outside peer claiming loopback in X-Forwarded-For", "", "", "203.0.113.5:5000",
       {{"X-Forwarded-For", "127.0.0.1"}}, false},
      {"outside peer claiming loopback in X-Real-IP", "", "", "203.0.113.5:5000", {{"X-Real-IP", "127.0.0.1"}},
       false},
      {"outside peer naming a listed address", "", "192.0.2.9", "203.0.113.5:5000",
       {{"X-Forwarded-For", "192.0.2.9"}}, false},
      {"local proxy forwarding an outside client", "", "", "127.0.0.1:5000",
       {{"X-Forwarded-For", "203.0.113.5"}}, false},
      {"local proxy forwarding a forged loopback chain", "", "", "127.0.0.1:5000",
       {{"X-Forwarded-For", "127.0.0.1, 203.0.113.5"}}, false},
      {"local proxy forwarding a listed client", "", "203.0.113.5", "127.0.0.1:5000",
       {{"X-Real-IP", "203.0.113.5"}}, true},
      // A forwarding header from a trusted proxy makes the request forwarded,
      // whatever it holds: loopback and the host's own addresses no longer
      // count, only a listed client address does.
      {"peer 127.0.0.1, XFF 127.0.0.1, X-Real-IP 203.0.113.5", "", "", "127.0.0.1:5000",
       {{"X-Forwarded-For", "127.0.0.1"}, {"X-Real-IP", "203.0.113.5"}}, false},
      {"peer 127.0.0.1, XFF junk", "", "", "127.0.0.1:5000", {{"X-Forwarded-For", "unknown"}}, false},
      {"peer 127.0.0.1, empty XFF", "", "", "127.0.0.1:5000", {{"X-Forwarded-For", ""}}, false},
      {"peer 127.0.0.1, Forwarded only", "", "", "127.0.0.1:5000", {{"Forwarded", "for=127.0.0.1"}}, false},
      {"peer 127.0.0.1, Remote_addr 127.0.0.1", "", "", "127.0.0.1:5000", {{"Remote_addr", "127.0.0.1"}}, false},
      {"peer 127.0.0.1, XFF naming the host's own address", "", "", "127.0.0.1:5000",
       {{"X-Forwarded-For", "198.51.100.10"}}, false},
      {"peer 127.0.0.1, XFF ::1", "", "", "127.0.0.1:5000", {{"X-Forwarded-For", "::1"}}, false},
      {"forwarded loopback is refused even when listed", "", "127.0.0.1, 127.0.0.0/8", "127.0.0.1:5000",
       {{"X-Forwarded-For", "127.0.0.1"}}, false},
      {"listed loopback for a direct loopback peer", "", "127.0.0.1", "127.0.0.1:5000", {}, true},
      {"configured proxy forwarding the host's own address", "10.0.0.0/8", "", "10.0.0.2:1",
       {{"X-Real-IP", "198.51.100.10"}}, false},
      {"the host's own address as a proxy, junk header", "198.51.100.10", "", "198.51.100.10:1",
       {{"X-Forwarded-For", "junk"}}, false},
      {"the host's own address as a proxy, no header", "198.51.100.10", "", "198.51.100.10:1", {}, true},
      {"untrusted peer's junk header is ignored", "", "", "198.51.100.10:1", {{"X-Forwarded-For", "junk"}},
       true},
      {"configured proxy forwarding a listed client", "10.0.0.0/8", "192.0.2.9", "10.0.0.2:1",
       {{"X-Forwarded-For", "192.0.2.9"}}, true},
      {"configured proxy forwarding an outside client", "10.0.0.0/8", "", "10.0.0.2:1",
       {{"X-Forwarded-For", "203.0.113.5"}}, false},
      {"unconfigured proxy's header ignored", "", "192.0.2.9", "10.0.0.2:1", {{"X-Forwarded-For", "192.0.2.9"}},
       false},
      {"empty peer", "", "", "", {}, false},
  };
  for (const Case& c : cases) {
    baselib::http::Request r = RequestFrom(c.peer, c.headers);
    EXPECT_EQ(IsTrustedCallerWith(r, TrustedProxies::Parse(c.proxies), c.callers, own), c.trusted) << c.what;
  }
}

class IsTrustedCallerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    zdtest::WriteAppConf();
    ClearIsCacheValue("");
  }
};

TEST_F(IsTrustedCallerTest, ReadsTheConfiguredListAndTheHostsAddresses) {
  zdtest::WriteAppConf("TrustedCallers = 192.0.2.0/24");
  ClearIsCacheValue("");
  EXPECT_TRUE(IsTrustedCaller(RequestFrom("127.0.0.1:4000", {})));
  EXPECT_TRUE(IsTrustedCaller(RequestFrom("192.0.2.200:4000", {})));
  EXPECT_FALSE(IsTrustedCaller(RequestFrom("203.0.113.5:4000", {})));

  // Addresses differ by machine, so they are read at run time; a host that reports none skips
  // these checks.
  for (const IpAddress& a : baselib::network::GetInterfaceAddresses()) {
    // Brackets keep the colons of an IPv6 address apart from the colon before the port.
    std::string peer = a.v4 ? a.Text() + ":1" : "[" + a.Text() + "]:1";
    EXPECT_TRUE(IsTrustedCaller(RequestFrom(peer, {}))) << peer;
  }

  zdtest::WriteAppConf("");
  ClearIsCacheValue("");
  // The address accepted above is now refused, which shows that the new settings have replaced the
  // old list.
  EXPECT_FALSE(IsTrustedCaller(RequestFrom("192.0.2.200:4000", {})));
}

}  // namespace
}  // namespace ZD
