// The entry of the service operations: the dispatcher's words, the task
// gate through the real server, and the status task's activation batch.
#include <vector>

#include "tests/support/http_client.h"
#include "tests/zdbilling/service_order_support.h"
#include "web/ZD/entry_points.h"

namespace zdbilling::servicetest {
namespace {

// Reaches the service operations in two ways: Task sends a real GET to the running server, while
// Dispatch fills a request by hand and calls rService::Action, so that the caller's address can be
// chosen freely. Each test writes the configuration with WriteConf before it calls, then compares
// the text reply, where "0" is success and a refusal names the rejected address. The last two
// tests follow an accepted call further, into the activation hook and into a booked order with its
// charge.
class ServiceTasksTest : public ServiceOrderTest {
 protected:
  zdtest::HttpReply Task(const std::string& word, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return zdtest::SendHttp(server_->port(),
                            zdtest::Call("GET", "/process?c=" + word, headers, "", moduletest::kMainHost));
  }

  static std::string Dispatch(const std::string& word, const std::string& peer, const std::string& query = "") {
    baselib::http::Request r;
    r.method = "GET";
    r.remoteAddr = peer;
    r.query = {};
    // Set only for a non-empty text, so an empty query means a request without slimit, not one
    // with an empty slimit.
    if (!query.empty()) r.query["slimit"] = {query};
    baselib::http::ResponseWriter w;
    return rService::Action(w, r, word, nullptr);
  }
};

TEST_F(ServiceTasksTest, TaskGateThroughTheServer) {
  const std::string refused = "HTTP 403.6 - Forbidden:[127.0.0.1] IP address rejected";
  struct Case {
    std::string listen;
    std::string want;
  } cases[] = {
      {"", "0"},  // an empty list admits this host itself
      {"AllowTaskIP = 127.0.0.1", "0"},
      {"AllowTaskIP = 10.9.9.9", refused},
      {"AllowTaskIP = 127.0.0.10", refused},
  };
  for (const auto& c : cases) {
    WriteConf(c.listen);
    for (const char* word : {"checkservicestatus", "sendmessages", "runservicetask"}) {
      zdtest::HttpReply reply = Task(word);
      // A refusal also comes with status 200; only the body tells it from success.
      EXPECT_EQ(reply.status, 200);
      if (std::string(word) == "checkservicestatus" || c.want == refused) {
        EXPECT_EQ(reply.body, c.want) << c.listen << " " << word;
      }
    }
  }
  // An empty list never admits a forwarded caller as this host.
  WriteConf("");
  EXPECT_EQ(Task("checkservicestatus", {{"X-Forwarded-For", "203.0.113.9"}}).body,
            "HTTP 403.6 - Forbidden:[203.0.113.9] IP address rejected");
}

TEST_F(ServiceTasksTest, DispatcherWordsAndTheGateOfItsOwn) {
  WriteConf("");
  // Words are case-sensitive: "Add" gets the same empty reply as an unknown word, while "add"
  // below reaches its operation.
  EXPECT_EQ(Dispatch("Add", "127.0.0.1:5000"), "");
  EXPECT_EQ(Dispatch("nosuchword", "127.0.0.1:5000"), "");
  EXPECT_EQ(Dispatch("checkservicestatus", "[::1]:5000"), "0");
  EXPECT_EQ(Dispatch("checkservicestatus", "10.1.2.3:5000"), "HTTP 403.6 - Forbidden:[10.1.2.3] IP address rejected");
  WriteConf("AllowTaskIP = 10.1.2.3");
  EXPECT_EQ(Dispatch("checkservicestatus", "10.1.2.3:5000"), "0");
  EXPECT_EQ(Dispatch("checkservicestatus", "10.1.2.30:5000"),
            "HTTP 403.6 - Forbidden:[10.1.2.30] IP address rejected");
  // The dispatcher of the operations needs no gate: "add" answers its own refusal.
  baselib::http::Request r;
  r.remoteAddr = "10.1.2.30:5000";
  baselib::http::ResponseWriter w;
  StringMap map = {{"userid", "0"}};
  EXPECT_EQ(rService::Action(w, r, "add", &map), "-1|Invalid user ID");
}

TEST_F(ServiceTasksTest, StatusTaskActivationBatch) {
  WriteConf("");
  std::vector<std::string> limits;
  // The hook only records its arguments, so the service inserted below stays pending through all
  // the calls.
  ZD::entry::rService_Activate_service.Set(
      [&limits](baselib::http::ResponseWriter&, baselib::http::Request&, const std::string& limit,
                const std::string& agent) { limits.push_back(limit + "/" + agent); });
  EXPECT_EQ(Dispatch("checkservicestatus", "127.0.0.1:1"), "0");
  EXPECT_TRUE(limits.empty());  // nothing pending: no activation run

  Sql("INSERT INTO services (userid, pid, status) VALUES (1, 1, -1)");
  for (const char* slimit : {"", "0", "-5", "abc", "2.5"}) EXPECT_EQ(Dispatch("checkservicestatus", "127.0.0.1:1", slimit), "0");
  EXPECT_EQ(Dispatch("checkservicestatus", "127.0.0.1:1", "10"), "0");
  // The missing slimit and the four texts that are no whole number above zero fall back to 3; 10
  // is passed on as given.
  EXPECT_EQ(limits, (std::vector<std::string>{"3/0", "3/0", "3/0", "3/0", "3/0", "10/0"}));
  // The hook refers to the local limits, so it has to be cleared before this function returns.
  ZD::entry::rService_Activate_service.Set(nullptr);
}

// The reseller API's order_service reaches Add with the agent's own account.
TEST_F(ServiceTasksTest, ResellerApiOrdersThroughTheServer) {
  WriteConf("");
  Group(9, "Agents", "{}", 1);
  User(170, "500", 9, "apikey='agent-key-170'");
  Product(270, R"({"cycle":"1","price":"25"})");
  auto post = [this](const std::string& body) {
    return zdtest::SendHttp(server_->port(),
                            zdtest::Call("POST", "/apis/order_service",
                                         {{"Content-Type", "application/x-www-form-urlencoded"}}, body,
                                         moduletest::kMainHost))
        .body;
  };
  // The fields userid=1, noprice=1 and localIsAdmin=true must have no effect: the order goes to
  // account 170 at the full price, 500 - 25 = 475.
  std::string reply = post("agent_domain=down.example&agent_userid=170&agent_apikey=agent-key-170&pid=270&cycle=1&userid=1&noprice=1&localIsAdmin=true");
  auto j = nlohmann::json::parse(reply, nullptr, false);
  ASSERT_TRUE(j.is_object()) << reply;
  EXPECT_EQ(j["asid"], One("SELECT id FROM services WHERE userid=170"));
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=170"), "475.00");
  EXPECT_EQ(post("agent_domain=down.example&agent_userid=170&agent_apikey=wrong&pid=270&cycle=1"), "-1|Invalid agent_apikey");
  EXPECT_EQ(One("SELECT COUNT(*) FROM services"), "1");
  ExpectJournalMatchesBalances();
}

}  // namespace
}  // namespace zdbilling::servicetest
