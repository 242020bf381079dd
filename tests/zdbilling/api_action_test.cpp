// The reseller API through the real server: the credential checks in their
// order, the throttle on failed checks, the request map, and the operations
// handed to the service automation and the client area (stand-ins
// registered at the entry points).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "baselib/common/log.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/process_support.h"
#include "web/ZD/entry_points.h"
#include "web/rAgent/api_action.h"

namespace zdbilling {
namespace {

namespace entry = ZD::entry;

constexpr char kAgentKey[] = "AgentKey0123456789";

// Guards g_log, as log lines can arrive from the server's threads while the test runs.
std::mutex g_logMu;
std::vector<std::string> g_log;
void CaptureLog(std::string_view line) {
  std::lock_guard<std::mutex> lock(g_logMu);
  g_log.emplace_back(line);
}

class ApiActionTest : public ::testing::Test {
 protected:
  // The three users cover the checks after the user lookup: 30 is an agent with a key, 31 has a
  // valid key but is no agent, and 32 is an agent whose stored key is empty.
  static void SetUpTestSuite() {
    zdtest::SetUpProcessDatabase("enKey = api-test-key-0123456789",
                                 std::string("INSERT INTO users (id, username, utype, apikey) VALUES "
                                             "(30, 'agent', 1, '") +
                                     kAgentKey + "'), (31, 'customer', 0, 'CustomerKey'), (32, 'keyless', 1, '')");
    // The suite owns the server through a plain static pointer from here on; TearDownTestSuite
    // deletes it.
    server_ = zdtest::StartProcessServer().release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Tests share the loopback address, so failures counted in one test would otherwise lock out the
  // next. The clock is reset too, because a test may replace it.
  void SetUp() override {
    rAgent::ApiCredentialThrottle().Reset();
    rAgent::ApiCredentialThrottle().SetClock(nullptr);
  }
  void TearDown() override {
    entry::rService_Add.Set(nullptr);
    entry::rService_Renew.Set(nullptr);
    entry::rService_Del.Set(nullptr);
    entry::rService_Activate_service.Set(nullptr);
    entry::rUser_ModuleForm.Set(nullptr);
    baselib::common::SetLogSink(nullptr);
  }
  // The values go into the body as they are, so callers must encode them: a plus sign is written
  // %2B, since a bare + is read as a space.
  static std::string Credentials(const std::string& userid = "30", const std::string& key = kAgentKey) {
    return "agent_domain=panel.example&agent_userid=" + userid + "&agent_apikey=" + key;
  }
  // The action may carry a query string of its own, which some tests use to tell query fields from
  // body fields.
  static zdtest::HttpReply Api(const std::string& action, const std::string& body,
                               const zdtest::HeaderList& headers = {}) {
    return zdtest::PostForm(*server_, "/apis/" + action, body, headers);
  }
  static LocalServer* server_;
};
LocalServer* ApiActionTest::server_ = nullptr;

TEST_F(ApiActionTest, CredentialChecksInOrder) {
  struct Case {
    std::string what;
    std::string body;
    std::string reply;
  };
  // The first check that fails decides the reply: domain, user id, key, then account type. Spaces
  // in the key are ignored, so Agent+Key01+23456789 decodes to a key with two spaces and still
  // matches. %2B30 decodes to +30 and is read as user 30.
  const Case cases[] = {
      {"no domain", "agent_userid=30&agent_apikey=AgentKey0123456789", "-1|Invalid agent_domain"},
      {"domain of spaces, before the rest", "agent_domain=+++&agent_userid=x", "-1|Invalid agent_domain"},
      {"user id not a number", Credentials("12a"), "-1|Invalid agent_userid"},
      {"unknown user", Credentials("999"), "-1|Invalid agent_userid"},
      {"wrong key", Credentials("30", "AgentKey0123456780"), "-1|Invalid agent_apikey"},
      {"no key", Credentials("30", ""), "-1|Invalid agent_apikey"},
      {"empty stored key", Credentials("32", "x"), "-1|Invalid agent_apikey"},
      {"customer account", Credentials("31", "CustomerKey"), "-1|API User is not an agent"},
      {"key with spaces", Credentials("30", "Agent+Key01+23456789"), "0"},
      {"signed id", Credentials("%2B30"), "0"},
  };
  for (const Case& c : cases) {
    // Most cases fail on purpose and come from one address; without the reset the throttle could
    // answer in place of the check under test.
    rAgent::ApiCredentialThrottle().Reset();
    zdtest::HttpReply reply = Api("testapi", c.body);
    EXPECT_EQ(reply.status, 200) << c.what;
    EXPECT_EQ(reply.body, c.reply) << c.what;
  }
  // A POST reads its body only: credentials in the query do not count.
  EXPECT_EQ(Api("testapi?" + Credentials(), "x=1").body, "-1|Invalid agent_domain");
  EXPECT_EQ(zdtest::Get(*server_, "/apis/testapi?" + Credentials()).body, "0");
}

TEST_F(ApiActionTest, ThrottlesABurstOfFailuresFromOneAddress) {
  // Atomic, because the server's threads read the clock while the test moves it forward.
  std::atomic<long long> now{1'800'000'000};
  rAgent::ApiCredentialThrottle().SetClock([&now] { return now.load(); });
  baselib::common::SetLogSink(CaptureLog);
  // Exactly kApiMaxFailures wrong keys still get the normal refusal; the throttle takes over with
  // the request after them.
  for (int i = 0; i < rAgent::kApiMaxFailures; ++i) {
    EXPECT_EQ(Api("testapi", Credentials("30", "Guess" + std::to_string(i))).body, "-1|Invalid agent_apikey");
  }
  // Now even the right key waits; another address is not affected.
  EXPECT_EQ(Api("testapi", Credentials()).body, rAgent::kApiThrottled);
  EXPECT_EQ(Api("testapi", Credentials(), {{"X-Forwarded-For", "198.51.100.4"}}).body, "0");
  // Moving the clock by one full window is enough for the failures to expire, without any real
  // waiting.
  now += rAgent::kApiFailureWindowSeconds;
  EXPECT_EQ(Api("testapi", Credentials()).body, "0");

  std::lock_guard<std::mutex> lock(g_logMu);
  EXPECT_FALSE(g_log.empty());
  // Neither the guessed keys nor the real one may appear in the log.
  for (const std::string& line : g_log) {
    EXPECT_EQ(line.find("Guess"), std::string::npos) << line;
    EXPECT_EQ(line.find(kAgentKey), std::string::npos) << line;
  }
}

// A database that cannot be read gives no verdict on the credentials: the
// caller hears of the failure, and the failures do not lock the address out
// once the database is back.
TEST_F(ApiActionTest, DatabaseFailureIsNoFailedCredentialCheck) {
  // Renaming the table makes each user lookup fail but keeps the rows for later.
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE users TO users_away"), "");
  // One round more than the limit: if these failures were counted, the last reply would be the
  // throttle's.
  for (int i = 0; i <= rAgent::kApiMaxFailures; ++i) {
    const std::string reply = Api("testapi", Credentials()).body;
    EXPECT_TRUE(reply.starts_with("-1|")) << reply;
    // A failed lookup must not read as an unknown user, which would blame the caller's
    // credentials.
    EXPECT_NE(reply, "-1|Invalid agent_userid");
    EXPECT_NE(reply, rAgent::kApiThrottled);
  }
  // Later tests need the table back. The checks in the loop are EXPECTs, so a failed one does not
  // skip this line.
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE users_away TO users"), "");
  EXPECT_EQ(Api("testapi", Credentials()).body, "0");
}

TEST_F(ApiActionTest, ForwardedFailuresCountByTheDecisionAddress) {
  // The same headers go with each guess, so the failures add up for one forwarded address, apart
  // from the loopback address of the connection.
  const zdtest::HeaderList forged = {{"X-Real-IP", "8.8.8.8"}, {"X-Forwarded-For", "198.51.100.9"}};
  for (int i = 0; i < rAgent::kApiMaxFailures; ++i) {
    EXPECT_EQ(Api("testapi", Credentials("30", "Guess" + std::to_string(i)), forged).body, "-1|Invalid agent_apikey");
  }
  EXPECT_EQ(Api("testapi", Credentials(), forged).body, rAgent::kApiThrottled);
  // This host's own direct call is another address and is served at once.
  EXPECT_EQ(Api("testapi", Credentials()).body, "0");
}

TEST_F(ApiActionTest, OperationsWithoutTheirAreasAreNotAvailable) {
  for (const char* action : {"order_service", "renew_service", "remove_service", "activate_service", "custom_action",
                             "upgrade_service", "update_service_data"}) {
    EXPECT_EQ(Api(action, Credentials()).body,
              std::string("-1|API action ") + action + " is not available on this panel");
  }
  EXPECT_EQ(Api("testapi", Credentials()).body, "0");
  // An action the API does not know gets a different reply from a known one without its area.
  EXPECT_EQ(Api("delete_everything", Credentials()).body, "-1|Invalid API action2");
  // The value of actionFrom is compared with letter case: renew and adminSubService are answered
  // with 0, while Renew or no value at all gives an empty reply.
  EXPECT_EQ(Api("update_service", Credentials() + "&actionFrom=renew").body, "0");
  EXPECT_EQ(Api("update_service", Credentials() + "&actionFrom=adminSubService").body, "0");
  EXPECT_EQ(Api("update_service", Credentials() + "&actionFrom=Renew").body, "");
  EXPECT_EQ(Api("update_service", Credentials()).body, "");
}

TEST_F(ApiActionTest, OperationsRunForTheAgent) {
  std::mutex mu;
  std::vector<std::string> calls;
  entry::StringMap lastMap;
  // The name is captured by value, because the returned function outlives this call; the rest is
  // captured by reference and lives as long as the test.
  auto standIn = [&](const std::string& name) {
    return [&, name](entry::Writer&, entry::Req&, entry::StringMap& m, const std::string& agent) {
      std::lock_guard<std::mutex> lock(mu);
      calls.push_back(name + ":" + agent);
      lastMap = m;
      return name + " reply";
    };
  };
  entry::rService_Add.Set(standIn("Add"));
  entry::rService_Renew.Set(standIn("Renew"));
  entry::rService_Del.Set(standIn("Del"));
  // This entry point returns nothing, so the reply is what it writes itself. The limit is recorded
  // to show which value the API passes.
  entry::rService_Activate_service.Set([&](entry::Writer& w, entry::Req&, const std::string& limit,
                                           const std::string& agent) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("Activate:" + limit + ":" + agent);
    w.Write("waitfor");
  });
  // Writes and returns the same text to show which one reaches the caller: with show=text the
  // reply holds it once, and without show it is empty, so the returned string is not sent.
  entry::rUser_ModuleForm.Set([&](entry::Writer& w, entry::Req& r, const std::string& agent) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("ModuleForm:" + agent);
    if (r.FormValue("show") == "text") w.Write("0|module");
    return std::string("0|module");
  });

  EXPECT_EQ(Api("order_service?fromquery=1", Credentials("%2B30") + "&pid=5&cycle=3").body, "Add reply");
  EXPECT_EQ(lastMap["zerdak_method"], "post");
  EXPECT_EQ(lastMap["pid"], "5");
  // count is used because reading with [] would add the missing key. The field in the address is
  // left out, as a POST takes its fields from the body.
  EXPECT_EQ(lastMap.count("fromquery"), 0u);
  EXPECT_EQ(lastMap["zerdak_ssl"], "0");
  EXPECT_EQ(lastMap["zerdak_domain"], "127.0.0.1");
  EXPECT_EQ(lastMap["zerdak_requesturi"], "/apis/order_service?fromquery=1");
  // The domain joined with the request address, without the server's port.
  EXPECT_EQ(lastMap["zerdak_host"], "127.0.0.1/apis/order_service?fromquery=1");
  EXPECT_EQ(Api("renew_service", Credentials() + "&serviceid=9").body, "Renew reply");
  EXPECT_EQ(Api("remove_service", Credentials() + "&serviceid=9").body, "Del reply");
  EXPECT_EQ(Api("activate_service", Credentials() + "&asid=9").body, "waitfor");
  EXPECT_EQ(Api("custom_action", Credentials() + "&show=text").body, "0|module");
  EXPECT_EQ(Api("upgrade_service", Credentials()).body, "");
  // The list also checks the order and that custom_action and upgrade_service both end at
  // ModuleForm. The 3 is the limit given to the activation.
  EXPECT_EQ(calls, (std::vector<std::string>{"Add:30", "Renew:30", "Del:30", "Activate:3:30", "ModuleForm:30",
                                             "ModuleForm:30"}));
  // A GET takes query and body fields; its method key says so.
  zdtest::Get(*server_, "/apis/order_service?" + Credentials() + "&pid=6");
  // The map was replaced as a whole by the second call, so nothing of the POST remains in it.
  EXPECT_EQ(lastMap["zerdak_method"], "get");
  EXPECT_EQ(lastMap["pid"], "6");
}

}  // namespace
}  // namespace zdbilling
