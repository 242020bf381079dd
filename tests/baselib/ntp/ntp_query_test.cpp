/*
 * Tests the NTP client from the address text to the formatted local time. A fake server sends one
 * prepared reply or stays silent, which covers good answers, refused ones and timeouts, and it
 * records the requests so that the bytes sent can be compared. Malformed addresses fail without a
 * server. The last test asks a real chronyd and is skipped where none can run.
 */
#include <gtest/gtest.h>

#include "baselib/common/time_forms.h"
#include "baselib/ntp/ntp_query.h"
#include "baselib/ntp/udp_connection.h"
#include "tests/baselib/ntp/chrony_server.h"
#include "tests/support/fake_ntp_server.h"
#include "tests/support/test_env.h"

namespace baselib::ntp {
namespace {

using zdtest::FakeNtpServer;

TEST(SplitHostPort, Table) {
  struct Case {
    const char* in;
    const char* host;
    const char* port;
    bool bad;
  };
  // The default port applies only when no port is given: a colon with nothing after it is an
  // error. A port must be all digits and lie between 1 and 65535. Unbracketed text with several
  // colons, such as ::1, is taken whole as an IPv6 host.
  const Case cases[] = {
      {"pool.example", "pool.example", "123", false},
      {"127.0.0.1:11123", "127.0.0.1", "11123", false},
      {"[::1]:124", "::1", "124", false},
      {"[::1]", "::1", "123", false},
      {"::1", "::1", "123", false},
      {"host:", "", "", true},
      {"host:0", "", "", true},
      {"host:70000", "", "", true},
      {"host:12a", "", "", true},
      {"", "", "", true},
      {"[::1", "", "", true},
  };
  for (const Case& c : cases) {
    HostPort hp = SplitHostPort(c.in, 123);
    EXPECT_EQ(!hp.error.empty(), c.bad) << c.in;
    if (c.bad) continue;
    EXPECT_EQ(hp.host, c.host) << c.in;
    EXPECT_EQ(hp.port, c.port) << c.in;
  }
}

TEST(GetNTP, GoodReplyInLocalTime) {
  FakeNtpServer server;
  // Mode 4 (server), stratum 2, then the transmit time as seconds and fraction. The fraction is
  // half a second, which the text result drops.
  server.Answer(FakeNtpServer::Reply(4, 2, 3909091328u, 0x80000000u));
  auto t = GetNTP(server.Address());
  EXPECT_EQ(t.error, "");
  EXPECT_EQ(t.value, "2023-11-16 10:42:08");  // 02:42:08 UTC in Asia/Shanghai
  auto requests = server.Requests();
  // One good answer ends the exchange, so exactly one request is sent; apart from its first byte
  // it is all zero.
  ASSERT_EQ(requests.size(), 1u);
  std::vector<uint8_t> want(48, 0);
  want[0] = 0x1B;
  EXPECT_EQ(requests[0], want);
}

TEST(GetNTP, TimeAfter2036) {
  FakeNtpServer server;
  // 10 s after the wrap is 06:28:26 UTC, and eight hours more in local time. Read from 1900, the
  // year would be wrong.
  server.Answer(FakeNtpServer::Reply(4, 1, 10, 0));
  auto t = GetNTP(server.Address());
  EXPECT_EQ(t.error, "");
  EXPECT_EQ(t.value, "2036-02-07 14:28:26");
}

TEST(GetNTP, BadRepliesAreErrors) {
  struct Case {
    const char* what;
    std::vector<uint8_t> answer;
    const char* errorPart;
  };
  // 0x24 is version 4 and mode 4, so the first byte is that of a proper server reply and only the
  // length falls short of 48 bytes. It ends as a timeout, not as a parse error.
  std::vector<uint8_t> shortOne(20, 0x24);
  const Case cases[] = {
      {"zero transmit time", FakeNtpServer::Reply(4, 2, 0, 0), "no transmit time"},
      {"client mode", FakeNtpServer::Reply(3, 2, 3909091328u, 0), "mode 3"},
      {"symmetric mode", FakeNtpServer::Reply(1, 2, 3909091328u, 0), "mode 1"},
      {"kiss of death", FakeNtpServer::Reply(4, 0, 3909091328u, 0), "stratum 0"},
      {"unsynchronised", FakeNtpServer::Reply(4, 16, 3909091328u, 0), "stratum 16"},
      {"silence", {}, "timeout"},
      {"short datagram", shortOne, "timeout"},
  };
  for (const Case& c : cases) {
    FakeNtpServer server;
    server.Answer(c.answer);
    auto t = GetNTP(server.Address());
    EXPECT_EQ(t.value, "") << c.what;
    EXPECT_NE(t.error.find(c.errorPart), std::string::npos) << c.what << ": " << t.error;
  }
}

TEST(GetNTP, UnreachableServer) {
  // Texts that fail before any packet leaves (no name lookup either).
  for (const char* server : {"127.0.0.1:bad", "127.0.0.1:0", "[::1", ""}) {
    auto t = GetNTP(server);
    EXPECT_EQ(t.value, "") << server;
    EXPECT_NE(t.error, "") << server;
  }
}

TEST(GetNTP, RealServerChrony) {
  zdtest::ChronyServer chrony(zdtest::WorkDir() + "/chrony");
  if (!chrony.error().empty()) GTEST_SKIP() << "no real NTP server here: " << chrony.error();
  auto t = GetNTP(chrony.Address());
  ASSERT_EQ(t.error, "");
  // chronyd serves this machine's own clock.
  auto served = baselib::common::ConvertStandardTimeToInt64(t.value);
  ASSERT_EQ(served.error, "") << t.value;
  // The text has whole seconds and the local clock is read after the reply, so a small difference
  // is normal.
  EXPECT_LE(std::abs(served.value - baselib::common::Get_timestamp()), 5) << t.value;
}

}  // namespace
}  // namespace baselib::ntp
