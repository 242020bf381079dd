// Activation of pending services through real module programs: what each
// kind of module answer leaves behind, the answers a downstream panel gets,
// suspension, and two overlapping status tasks that must provision every
// service once.
#include <thread>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/zdbilling/service_order_support.h"

namespace zdbilling::servicetest {
namespace {

class ServiceActivationTest : public ServiceOrderTest {
 protected:
  // A product whose module is the test module answering as mode says.
  void ScriptedProduct(int productId, const std::string& module, const std::string& mode) {
    moduletest::InstallModule("product", module, mode);
    Record(9500 + productId % 100, 3, "/modules/product/" + module + "/mapi.go", "1");
    Sql("INSERT INTO products (id, pgid, name, stock, price, config, module, sconfig) VALUES (?, ?, ?, -1, "
        "'{\"cycle\":\"1\",\"price\":\"10\"}', '{}', ?, '{}')",
        {productId, kGroup, module, 9500 + productId % 100});
  }

  static std::string Pending(int userId, int productId, const std::string& name = "",
                             const std::string& config = "{}") {
    auto done = baselib::mysql::ExecuteSql_Affected(
        "INSERT INTO services (userid, pid, ptid, mothod, cycle, status, name, config) VALUES (?, ?, ?, 1, 1, -1, ?, ?)",
        {userId, productId, kType, name, config});
    EXPECT_EQ(done.error, "");
    return std::to_string(done.insertId);
  }

  static std::string Activate(const std::string& limit, const std::string& agent = "0",
                              const std::string& asid = "") {
    baselib::http::Request r;
    r.method = "POST";
    r.host = moduletest::kMainHost;
    r.remoteAddr = "127.0.0.1:40000";
    if (!asid.empty()) r.postForm["asid"] = {asid};
    baselib::http::ResponseWriter w;
    rService::Activate_service(w, r, limit, agent);
    return w.body();
  }

  static std::string Status(const std::string& id) { return One("SELECT status FROM services WHERE id=?", {id}); }
};

TEST_F(ServiceActivationTest, EachKindOfModuleAnswer) {
  User(100, "0");
  ScriptedProduct(301, "WaitMod", "reply:waitfor");
  ScriptedProduct(302, "RefuseMod", "reply:-1|No stock \\ today");
  ScriptedProduct(303, "ReadyMod", R"(reply:{"ssid":"17","ssname":"node-17","ssip":"198.51.100.7","ssips":"","extra":"kept"})");
  const std::string waiting = Pending(100, 301);
  const std::string refused = Pending(100, 302);
  const std::string ready = Pending(100, 303, "my box");

  const std::string out = Activate("10");
  EXPECT_EQ(Status(waiting), "-1");
  EXPECT_EQ(Status(refused), "-2");
  EXPECT_EQ(Status(ready), "0");
  const std::string remark = "Activate service [" + refused + "] error S1:No stock / today";
  EXPECT_EQ(One("SELECT remark FROM logs WHERE serviceid=? AND status=-1", {refused}), remark);
  EXPECT_NE(out.find(remark + "<br />"), std::string::npos) << out;
  EXPECT_NE(out.find("Activate service [#" + ready + "] success!<br />"), std::string::npos) << out;
  EXPECT_EQ(out.find("[#" + waiting + "]"), std::string::npos) << out;
  EXPECT_EQ(One("SELECT CONCAT_WS('|', ssid, ssname, ssip, name, config) FROM services WHERE id=?", {ready}),
            R"(17|node-17|198.51.100.7|my box|{"extra":"kept","ssid":"17","ssip":"198.51.100.7","ssips":"","ssname":"node-17"})");
  // The waiting service is asked again by the next run; nothing else is.
  EXPECT_EQ(Activate("10"), "");
  EXPECT_EQ(Status(waiting), "-1");
}

TEST_F(ServiceActivationTest, AnswersThatEndTheBatch) {
  User(100, "0");
  struct Case {
    const char* mode;
    const char* line;   // what the batch writes
    const char* remark;  // the start of the log row
  } cases[] = {
      {R"(reply:{"ssid":"0","ssname":"x"})", "-1|Invalid sub-service ID", "Errors S3:"},
      {R"(reply:{"ssid":17,"ssname":"x"})", "-1|Deserialize Activate error:", "Error S2:"},
      {"reply:", "-1|Deserialize Activate error:", "Deserialize Activate_service Empty"},
      {"reply:<html>oops</html>", "-1|Deserialize Activate error:", "Error S2:"},
  };
  int product = 310;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ScriptedProduct(product, "EndMod" + std::to_string(product), c.mode);
    const std::string a = Pending(100, product);
    const std::string b = Pending(100, product);
    EXPECT_EQ(Activate("10"), c.line);
    // The first one it met failed; the batch ended before the second.
    EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE id IN (?, ?) AND status=-2", {a, b}), "1");
    EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE id IN (?, ?) AND status=-1", {a, b}), "1");
    EXPECT_NE(One("SELECT remark FROM logs WHERE serviceid IN (?, ?) AND status=-1", {a, b}).find(c.remark),
              std::string::npos);
    Sql("DELETE FROM services");
    ++product;
  }
}

TEST_F(ServiceActivationTest, NameFromTheModuleOrTheProductType) {
  User(100, "0");
  ScriptedProduct(320, "NamedMod", R"(reply:{"ssid":"17","ssname":"n","ssip":"","ssips":"","serviceName":"From module"})");
  ScriptedProduct(321, "PlainMod", R"(reply:{"ssid":"18","ssname":"n","ssip":"","ssips":""})");
  const std::string named = Pending(100, 320, "stored");
  const std::string plain = Pending(100, 321, "");
  Activate("5");
  EXPECT_EQ(One("SELECT name FROM services WHERE id=?", {named}), "From module");
  EXPECT_EQ(One("SELECT name FROM services WHERE id=?", {plain}), "VPS#18");
}

TEST_F(ServiceActivationTest, DownstreamPanelAsksAboutItsOwnService) {
  User(170, "0");
  User(171, "0");
  ScriptedProduct(330, "AgentMod", "reply:waitfor");
  const std::string pending = Pending(170, 330);
  const std::string held = Pending(170, 330);
  const std::string failed = Pending(170, 330);
  const std::string active = Pending(170, 330, "", R"({"ssid":"5","ssip":"old"})");
  const std::string others = Pending(171, 330);
  Sql("UPDATE services SET status=-2 WHERE id IN (?, ?)", {held, failed});
  Sql("UPDATE services SET status=0, ssip='203.0.113.5', ssips='203.0.113.6' WHERE id=?", {active});
  Sql("INSERT INTO logs (serviceid, type, remark, status) VALUES (?, 1, 'first', -1), (?, 1, 'newest', -1)",
      {failed, failed});

  EXPECT_EQ(Activate("3", "170", pending), "waitfor");
  EXPECT_EQ(Activate("3", "170", held), "waitfor");
  EXPECT_EQ(Activate("3", "170", failed), "-1|newest");
  EXPECT_EQ(Activate("3", "170", active), R"({"ssid":"5","ssip":"203.0.113.5","ssips":"203.0.113.6"})");
  // Another customer's service, a missing one, and no usable asid: nothing,
  // and no activation run over other customers' services.
  for (const std::string& asid : {others, std::string("999999"), std::string(""), std::string("0"),
                                  std::string("1 OR 1=1"), std::string("-" + pending)}) {
    EXPECT_EQ(Activate("3", "170", asid), "") << asid;
  }
  EXPECT_EQ(Status(pending), "-1");
  EXPECT_EQ(Status(others), "-1");
}

TEST_F(ServiceActivationTest, SuspensionAsksTheModuleAndLogs) {
  User(100, "0");
  ScriptedProduct(340, "SuspendOk", "reply:0");
  ScriptedProduct(341, "SuspendNo", "reply:-1|Busy <b>now</b>");
  const std::string ok = Pending(100, 340);
  const std::string no = Pending(100, 341);
  Sql("UPDATE services SET status=4");
  baselib::http::Request r;
  baselib::http::ResponseWriter w;
  StringMap map = {{"serviceid", ok}};
  EXPECT_EQ(rService::Action(w, r, "suspend", &map), "Suspend expired Service[" + ok + "].");
  map = {{"serviceid", no}};
  std::string text = rService::Action(w, r, "suspend", &map);
  EXPECT_TRUE(text.starts_with("Suspend expired Service[" + no + "].Error:Busy ")) << text;
  EXPECT_EQ(text.find("<b>"), std::string::npos) << text;
  EXPECT_EQ(One("SELECT COUNT(*) FROM logs WHERE status=1 AND type=1"), "2");
  EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE status=4 AND checktime>20200101"), "2");
}

// Two status tasks that overlap over the same 200 pending services
// provision each service exactly once.
TEST_F(ServiceActivationTest, OverlappingStatusTasksProvisionEachServiceOnce) {
  constexpr int kServices = 200;
  User(100, "0");
  Product(350, R"({"cycle":"1","price":"10"})");
  nlohmann::json store = {{"next", kServices + 1}, {"instances", nlohmann::json::object()}};
  for (int i = 1; i <= kServices; ++i) {
    store["instances"][std::to_string(i)] = {{"status", "ordered"}, {"name", "demo"}};
    Pending(100, 350, "", R"({"instanceid":")" + std::to_string(i) + "\"}");
  }
  // The store in its older single-file form: the first calls of the two
  // tasks race to convert it, and every instance must come through.
  fs::path data = fs::path(zdtest::WorkDir()) / "static/modules/product/DemoProduct/data";
  fs::create_directories(data);
  std::ofstream(data / "instances.json") << store.dump();

  std::vector<std::string> replies(2);
  std::vector<std::thread> tasks;
  for (int t = 0; t < 2; ++t) {
    tasks.emplace_back([this, t, &replies] {
      replies[t] = zdtest::SendHttp(server_->port(),
                                    zdtest::Call("GET", "/process?c=checkservicestatus&slimit=" +
                                                            std::to_string(kServices),
                                                 {}, "", moduletest::kMainHost),
                                    std::chrono::seconds(600))
                       .body;
    });
  }
  for (auto& t : tasks) t.join();
  for (const auto& reply : replies) EXPECT_TRUE(reply.ends_with("0")) << reply.substr(0, 300);

  // None left pending. These services' end lies in the past, so the notice
  // pass that follows the activation in the same task gives each its first
  // notice (status 3), and the other task's later pass may expire it (4).
  EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE status IN (0, 3, 4)"), std::to_string(kServices));
  int once = 0;
  for (auto& [id, inst] : StoredInstances()) {
    EXPECT_EQ(inst["activations"], "1") << "instance " << id;
    once += inst["activations"] == "1";
  }
  EXPECT_EQ(once, kServices);
  // Every service got the instance its own order created, and keeps its id.
  EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE ssid = JSON_VALUE(config, '$.instanceid')"),
            std::to_string(kServices));
  EXPECT_EQ(One("SELECT COUNT(DISTINCT ssid) FROM services"), std::to_string(kServices));
}

}  // namespace
}  // namespace zdbilling::servicetest
