/*
 * Posts forms through MarketPost to a fake HTTP server and checks the exact fields sent and the
 * text returned. The suite installs a fresh database once and stores an appid and appkey in it.
 * Each test then calls UseMarket to point the configuration at a market address before it posts. A
 * successful post returns the raw reply body, while a failure returns text that starts with
 * "-1|Post Zerdak Error:".
 */
#include "web/ZD/market.h"

#include <gtest/gtest.h>

#include "baselib/mysql/mysql.h"
#include "baselib/network/http_client.h"
#include "baselib/network/http_settings.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_env.h"
#include "web/ZD/install.h"
#include "web/ZD/settings.h"
#include "web/ZD/value_cache.h"

namespace ZD {
namespace {

class MarketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::InitDatabase();
    ASSERT_EQ(InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
    ASSERT_EQ(baselib::mysql::ExecuteSql("UPDATE sysconfig SET value = ? WHERE type = 0 AND ename = 'appid'; "
                                         "UPDATE sysconfig SET value = ? WHERE type = 0 AND ename = 'appkey'",
                                         {"4711", "market-secret"}),
              "");
  }
  void UseMarket(const std::string& url) {
    // The address has to be in the config file before ReadConfig runs, and cached values are
    // dropped in between so that settings from an earlier address are not reused.
    zdtest::WriteAppConf("MarketURL = " + url + "\n");
    ClearIsCacheValue("");
    ReadConfig("update");
  }
};

TEST_F(MarketTest, PostsTheFieldsWithTheAccountAndReturnsTheReply) {
  zdtest::FakeHttpServer market;
  zdtest::CannedReply reply;
  reply.body = R"({"status":"0","list":[]})";
  market.Route("/api/market", reply);
  UseMarket(market.Url("/api/"));
  // The caller's userid 999 does not reach the market: the expected body below carries 4711, the
  // stored appid, so the account replaces a field of the same name.
  const std::map<std::string, std::string> fields = {{"action", "cat"}, {"mtype", "payment"}, {"userid", "999"}};
  baselib::http::Request r;
  r.host = "shop.example:8080";
  EXPECT_EQ(MarketPost("market", fields, r), reply.body);
  EXPECT_EQ(fields.at("userid"), "999");  // the caller's map is unchanged
  auto got = market.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].body, baselib::network::EncodeForm({{"action", "cat"},
                                                        {"appkey", "market-secret"},
                                                        {"hosturl", "shop.example:8080"},
                                                        {"mtype", "payment"},
                                                        {"userid", "4711"}}));
  EXPECT_EQ(got[0].Header("User-Agent"), "Zerdak Platform/1.0");
}

TEST_F(MarketTest, FailuresComeBackAsText) {
  baselib::http::Request r;
  r.host = "shop.example";
  {
    zdtest::FakeHttpServer silent;
    zdtest::CannedReply quiet;
    quiet.silent = true;
    silent.Route("/market", quiet);
    UseMarket(silent.Url("/"));
    // Calling rfind with position 0 can match only at the start, so this is a prefix test that
    // leaves the rest of the error text open.
    EXPECT_EQ(MarketPost("market", {}, r).rfind("-1|Post Zerdak Error:", 0), 0u);
  }
  {
    // A market answering without end is cut at the reply cap.
    zdtest::FakeHttpServer flood;
    zdtest::CannedReply huge;
    // One byte over the cap is enough: 8388608 + 1 = 8388609 bytes.
    huge.body = std::string(baselib::network::kDefaultReplyMaxBytes + 1, 'x');
    huge.withoutLength = true;
    flood.Route("/market", huge);
    UseMarket(flood.Url("/"));
    EXPECT_EQ(MarketPost("market", {}, r), "-1|Post Zerdak Error:the reply is larger than 8388608 bytes");
  }
  UseMarket("");
  EXPECT_EQ(MarketPost("market", {}, r).rfind("-1|Post Zerdak Error:", 0), 0u);
  // A plain-http market that is not on this host is refused: the form carries the key.
  UseMarket("http://198.51.100.7/");
  EXPECT_EQ(MarketPost("market", {}, r).rfind("-1|Post Zerdak Error:", 0), 0u);
}

}  // namespace
}  // namespace ZD
