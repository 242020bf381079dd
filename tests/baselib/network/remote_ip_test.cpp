/*
 * Pins down which client address is taken from a request when proxies may sit in front of the
 * server. Each table row builds a request from a peer and headers, parses a proxy list and
 * compares the answer; forwarding headers count only when the peer is loopback or on that list. A
 * second table adds a flag for requests that came with a forwarding header and ties its address to
 * the first function's answer. The last test uses the process-wide list, which is shared state and
 * is emptied again at its end.
 */
#include <gtest/gtest.h>

#include "baselib/network/remote_ip.h"

namespace baselib::network {
namespace {

struct Case {
  const char* what;
  const char* trusted;  // the operator's list
  // Host and port, with an IPv6 host in brackets; the expected address carries no port. Empty
  // stands for a request without a recorded peer, which gives an empty address.
  const char* peer;     // remoteAddr as the server records it
  // Pairs in a vector rather than a map, so that a row can repeat a header and fix the order of
  // its lines.
  std::vector<std::pair<std::string, std::string>> headers;
  const char* want;
};

TEST(RemoteIp, Table) {
  const Case cases[] = {
      {"direct client, its own forwarding header ignored", "", "203.0.113.7:5555", {{"X-Forwarded-For", "1.1.1.1"}},
       "203.0.113.7"},
      {"direct client, X-Real-IP ignored", "", "203.0.113.7:5555", {{"X-Real-IP", "1.1.1.1"}}, "203.0.113.7"},
      {"loopback proxy, chain: rightmost untrusted", "", "127.0.0.1:4000",
       {{"X-Forwarded-For", "1.1.1.1, 2.2.2.2"}}, "2.2.2.2"},
      {"loopback proxy, X-Real-IP", "", "127.0.0.1:4000", {{"X-Real-IP", "3.3.3.3"}}, "3.3.3.3"},
      {"loopback proxy, Remote_addr in any case", "", "127.0.0.1:4000", {{"remote_ADDR", "4.4.4.4"}}, "4.4.4.4"},
      {"first non-empty header wins", "", "127.0.0.1:4000", {{"X-Forwarded-For", ""}, {"X-Real-IP", "5.5.5.5"}},
       "5.5.5.5"},
      {"X-Real-IP takes its first non-empty element", "", "127.0.0.1:1", {{"X-Real-IP", " , 6.6.6.6, 7.7.7.7"}},
       "6.6.6.6"},
      {"only the first line of a header counts", "", "127.0.0.1:1",
       {{"X-Forwarded-For", "1.1.1.1"}, {"X-Forwarded-For", "2.2.2.2"}}, "1.1.1.1"},
      {"garbage forwarded value gives the peer", "", "127.0.0.1:4000", {{"X-Forwarded-For", "unknown"}},
       "127.0.0.1"},
      {"garbage X-Real-IP gives the peer", "", "127.0.0.1:4000", {{"X-Real-IP", "<script>"}}, "127.0.0.1"},
      {"element with a port is no address", "", "127.0.0.1:4000", {{"X-Forwarded-For", "1.1.1.1:80"}},
       "127.0.0.1"},
      {"configured proxies walked past", "10.0.0.0/24", "10.0.0.5:1",
       {{"X-Forwarded-For", "1.1.1.1, 10.0.0.4"}}, "1.1.1.1"},
      {"spoofed left element not reached", "10.0.0.0/24", "10.0.0.5:1",
       {{"X-Forwarded-For", "9.9.9.9, 6.6.6.6, 10.0.0.4"}}, "6.6.6.6"},
      {"all elements trusted: the leftmost", "10.0.0.0/24", "10.0.0.5:1",
       {{"X-Forwarded-For", "10.0.0.7, 10.0.0.8"}}, "10.0.0.7"},
      {"loopback element in the chain is trusted", "", "127.0.0.1:1", {{"X-Forwarded-For", "8.8.4.4, ::1"}},
       "8.8.4.4"},
      {"single trusted address, other peer not trusted", "10.0.0.5", "10.0.0.6:1",
       {{"X-Forwarded-For", "1.1.1.1"}}, "10.0.0.6"},
      {"peer outside the trusted range", "10.0.0.0/24", "10.0.1.5:1", {{"X-Forwarded-For", "1.1.1.1"}},
       "10.0.1.5"},
      {"IPv6 loopback peer", "", "[::1]:8080", {}, "127.0.0.1"},
      {"IPv6 peer", "", "[2001:db8::2]:443", {}, "2001:db8::2"},
      {"IPv6 client through a proxy, canonical text", "", "[::1]:8080", {{"X-Forwarded-For", "2001:DB8:0::1"}},
       "2001:db8::1"},
      {"IPv6 trusted range", "2001:db8::/32", "[2001:db8::9]:1", {{"X-Forwarded-For", "7.7.7.7"}}, "7.7.7.7"},
      {"mapped IPv4 peer", "", "[::ffff:198.51.100.4]:1234", {}, "198.51.100.4"},
      {"mapped IPv4 loopback is a trusted proxy", "", "[::ffff:127.0.0.1]:1", {{"X-Forwarded-For", "1.1.1.1"}},
       "1.1.1.1"},
      {"mapped IPv4 peer matches an IPv4 range", "192.0.2.0/24", "[::ffff:192.0.2.9]:1",
       {{"X-Real-IP", "1.2.3.4"}}, "1.2.3.4"},
      {"mapped IPv4 in the forwarded value", "", "127.0.0.1:1", {{"X-Forwarded-For", "::ffff:203.0.113.1"}},
       "203.0.113.1"},
      {"IPv6 loopback forwarded", "", "127.0.0.1:1", {{"X-Real-IP", "::1"}}, "127.0.0.1"},
      {"no peer at all", "", "", {}, ""},
  };
  for (const Case& c : cases) {
    http::Request r;
    r.remoteAddr = c.peer;
    for (const auto& [k, v] : c.headers) r.headers.Add(k, v);
    // The list is parsed per row and passed in, so the rows do not depend on the process-wide
    // list.
    EXPECT_EQ(RemoteIpWith(r, TrustedProxies::Parse(c.trusted)), c.want) << c.what;
  }
}

TEST(TrustDecisionAddress, ForwardedWheneverATrustedProxySendsAForwardingHeader) {
  struct DecisionCase {
    const char* what;
    const char* trusted;
    const char* peer;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* address;
    bool forwarded;
  };
  const DecisionCase cases[] = {
      {"direct client, no header", "", "203.0.113.7:1", {}, "203.0.113.7", false},
      {"direct client, its headers ignored", "", "203.0.113.7:1",
       {{"X-Forwarded-For", "127.0.0.1"}, {"X-Real-IP", "127.0.0.1"}, {"Forwarded", "for=127.0.0.1"}},
       "203.0.113.7", false},
      {"loopback peer, no header", "", "127.0.0.1:1", {}, "127.0.0.1", false},
      {"IPv6 loopback peer, no header", "", "[::1]:1", {}, "127.0.0.1", false},
      {"loopback proxy, believed XFF", "", "127.0.0.1:1", {{"X-Forwarded-For", "198.51.100.4"}}, "198.51.100.4",
       true},
      {"loopback proxy, XFF claiming loopback", "", "127.0.0.1:1",
       {{"X-Forwarded-For", "127.0.0.1"}, {"X-Real-IP", "203.0.113.5"}}, "127.0.0.1", true},
      {"loopback proxy, junk XFF", "", "127.0.0.1:1", {{"X-Forwarded-For", "junk"}}, "127.0.0.1", true},
      {"loopback proxy, empty XFF", "", "127.0.0.1:1", {{"X-Forwarded-For", ""}}, "127.0.0.1", true},
      {"loopback proxy, X-Real-IP", "", "127.0.0.1:1", {{"x-real-ip", "203.0.113.5"}}, "203.0.113.5", true},
      {"loopback proxy, Remote_addr", "", "127.0.0.1:1", {{"Remote_addr", "203.0.113.5"}}, "203.0.113.5", true},
      {"loopback proxy, Forwarded only", "", "127.0.0.1:1", {{"Forwarded", "for=203.0.113.5"}}, "127.0.0.1",
       true},
      {"loopback proxy, other headers only", "", "127.0.0.1:1", {{"X-Forwarded-Host", "a"}}, "127.0.0.1", false},
      {"configured proxy, believed chain", "10.0.0.0/8", "10.0.0.2:1",
       {{"X-Forwarded-For", "1.1.1.1, 10.0.0.3"}}, "1.1.1.1", true},
      {"peer outside the configured proxies", "10.0.0.0/8", "192.0.2.1:1", {{"X-Forwarded-For", "1.1.1.1"}},
       "192.0.2.1", false},
  };
  for (const DecisionCase& c : cases) {
    http::Request r;
    r.remoteAddr = c.peer;
    for (const auto& [k, v] : c.headers) r.headers.Add(k, v);
    DecisionAddress d = TrustDecisionAddressWith(r, TrustedProxies::Parse(c.trusted));
    EXPECT_EQ(d.address, c.address) << c.what;
    EXPECT_EQ(d.forwarded, c.forwarded) << c.what;
    // What is recorded and shown stays RemoteIp's answer.
    EXPECT_EQ(d.address, RemoteIpWith(r, TrustedProxies::Parse(c.trusted))) << c.what;
  }
}

TEST(RemoteIp, TrustedListSkipsBadEntries) {
  std::string bad;
  TrustedProxies p = TrustedProxies::Parse(" 10.0.0.1, nope,10.0.0.0/33, ::1/129 ,, 192.168.0.0/16", &bad);
  // Rejected entries come back trimmed, comma-joined and in list order, while the empty entry is
  // dropped silently. The prefixes 33 and 129 are one above the 32 bits of IPv4 and the 128 bits
  // of IPv6.
  EXPECT_EQ(bad, "nope,10.0.0.0/33,::1/129");
  EXPECT_TRUE(p.Trusts("10.0.0.1"));
  EXPECT_FALSE(p.Trusts("10.0.0.2"));
  EXPECT_TRUE(p.Trusts("192.168.200.1"));
  // Not on the list: loopback is trusted in addition to it, and that covers more than 127.0.0.1.
  EXPECT_TRUE(p.Trusts("127.8.9.10"));
  EXPECT_FALSE(p.Trusts("nope"));
}

TEST(RemoteIp, ProcessWideListFromStartUp) {
  http::Request r;
  r.remoteAddr = "10.0.0.5:1";
  r.headers.Add("X-Forwarded-For", "1.1.1.1");
  // Holds only while no earlier test in the same process has left a list behind that covers
  // 10.0.0.5.
  EXPECT_EQ(RemoteIp(r), "10.0.0.5");
  // The bad entry is reported, yet the good one beside it takes effect, as the next check shows.
  EXPECT_EQ(SetTrustedProxies("10.0.0.5, bogus"), "bogus");
  EXPECT_EQ(RemoteIp(r), "1.1.1.1");
  // Setting a list replaces the previous one, so an empty text also restores the starting state
  // for later tests.
  SetTrustedProxies("");
  EXPECT_EQ(RemoteIp(r), "10.0.0.5");
}

}  // namespace
}  // namespace baselib::network
