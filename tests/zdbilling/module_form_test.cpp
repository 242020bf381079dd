// Product-module actions on services through the client area and the
// reseller API, with the demo product module and the test module as real
// programs: the map a module is sent (and that no form value overrides),
// who may act on which service, the upgrade quoted before it is carried
// out, record updates, queued messages, the shortened failure texts, and
// requests a browser must never be tricked into sending.
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "baselib/common/patterns.h"
#include "baselib/json/json.h"
#include "tests/support/http_client.h"
#include "tests/zdbilling/console_test_support.h"
#include "tests/zdbilling/open_records_support.h"
#include "tests/zdbilling/service_order_support.h"
#include "web/rModule/action.h"
#include "web/rUser/action.h"
#include "web/rService/rservice.h"
#include "web/rUser/module_form.h"
#include "zdbilling/console_routes.h"

namespace zdbilling::servicetest {
namespace {

constexpr int kProduct = 400;   // sold by the demo product module
constexpr int kEchoProduct = 401;  // sold by the test module "EchoMod"
constexpr int kEchoModule = 9402;
constexpr int64_t kDay = 86400;
constexpr const char* kPrices = R"({"cycle":"1,3","price":"10,30","time_cycle":"0"})";

struct Reply {
  std::string returned;
  std::string written;
};

class ModuleFormTest : public ServiceOrderTest {
 protected:
  static void SetUpTestSuite() {
    ServiceOrderTest::SetUpTestSuite();
    zdbilling::RegisterConsoleHandlers();
    rUser::RegisterEntryPoints();
  }

  void SetUp() override {
    ServiceOrderTest::SetUp();
    Product(kProduct, kPrices, -1, "{}", R"({"upgradeUnitPrice":"10"})");
    moduletest::InstallModule("product", "EchoMod", "answer");
    Record(kEchoModule, 3, "/modules/product/EchoMod/mapi.go", "1");
    Sql("INSERT INTO products (id, pgid, name, stock, price, config, module, sconfig) VALUES (?, ?, 'Echo', -1, ?, "
        "'{}', ?, '{}')",
        {kEchoProduct, kGroup, kPrices, kEchoModule});
  }

  void TearDown() override {
    ExpectJournalMatchesBalances();
    ServiceOrderTest::TearDown();
  }

  // A demo-module service of owner, ordered through the checkout (30 for
  // three months), then set to end 75 days from now: an upgrade at 10 a
  // month costs 25.
  std::string DemoService(int owner) {
    std::string reply = Order({{"userid", std::to_string(owner)}, {"pid", std::to_string(kProduct)},
                               {"cycle", "3"}, {"operatorID", std::to_string(owner)}});
    EXPECT_TRUE(reply.starts_with("0|")) << reply;
    const std::string id = reply.substr(2);
    EndIn(id, 75 * kDay);
    return id;
  }

  static void EndIn(const std::string& id, int64_t left) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    Sql("UPDATE services SET etime=?, time_cycle=0 WHERE id=?", {now + left, id});
    Sql("UPDATE consumers SET etime=? WHERE serviceid=?", {now + left, id});
  }

  // A service of the echo product, inserted as it stands.
  static std::string EchoService(int owner, const std::string& status = "0", int product = kEchoProduct) {
    auto done = baselib::mysql::ExecuteSql_Affected(
        "INSERT INTO services (userid, pid, ptid, price, mothod, cycle, time_cycle, stime, etime, status, name, ssid, "
        "config) VALUES (?, ?, ?, 30, 1, 3, 0, 1, 4102444800, ?, 'box', 7, '{\"instanceid\":\"0\"}')",
        {owner, product, kType, status});
    EXPECT_EQ(done.error, "");
    return std::to_string(done.insertId);
  }

  // One call of ModuleForm as the client area (agent "0": the cookie's
  // user) or the reseller API (an agent id) makes it.
  static Reply Call(const std::string& userId, const std::string& type,
                    const std::map<std::string, std::string>& body,
                    const std::map<std::string, std::string>& query = {}, const std::string& method = "POST",
                    const std::string& agent = "0") {
    baselib::http::Request r;
    r.method = method;
    r.host = moduletest::kMainHost;
    r.remoteAddr = "127.0.0.1:40000";
    if (agent == "0") r.cookies = zdtest::LoginCookies(moduletest::kMainHost, "127.0.0.1", userId, "u" + userId, type);
    for (const auto& [k, v] : body) r.postForm[k] = {v};
    for (const auto& [k, v] : query) r.query[k] = {v};
    baselib::http::ResponseWriter w;
    Reply out;
    out.returned = rUser::ModuleForm(w, r, agent);
    out.written = w.body();
    return out;
  }

  static std::map<std::string, std::string> Sent(const Reply& reply) { return moduletest::Echoed(reply.returned); }

  // A member of the demo module's stored instance.
  static std::string Instance(const std::string& serviceId, const std::string& member) {
    const std::string id = baselib::json::GetValue(One("SELECT config FROM services WHERE id=?", {serviceId}),
                                                   "instanceid");
    auto all = StoredInstances();
    auto it = baselib::common::IsNumber(id) ? all.find(std::stoll(id)) : all.end();
    if (it == all.end()) return "<none>";
    return it->second.count(member) ? it->second.at(member) : "";
  }

  static double Balance(int id) { return std::stod(One("SELECT balance FROM users WHERE id=?", {id})); }
};

TEST_F(ModuleFormTest, UpgradeIsQuotedCheckedThenCarriedOutAndBooked) {
  User(101, "55");
  const std::string id = DemoService(101);
  ASSERT_EQ(Balance(101), 25);
  const std::string name = One("SELECT name FROM services WHERE id=?", {id});
  Reply done = Call("101", "0", {{"action", "upgrade_service"}, {"serviceid", id}, {"show", "text"}});
  EXPECT_EQ(done.returned, "0");
  EXPECT_EQ(done.written, "0");
  EXPECT_EQ(Balance(101), 0);
  EXPECT_EQ(Instance(id, "upgrades"), "1");
  EXPECT_EQ(Instance(id, "name"), name + " (upgraded)");
  EXPECT_EQ(One("SELECT name FROM services WHERE id=?", {id}), name + " (upgraded)");
  EXPECT_EQ(std::stod(One("SELECT price FROM services WHERE id=?", {id})), 60);
  // The booked record keeps the instance id, so the module still finds it.
  EXPECT_NE(Instance(id, "status"), "<none>");
  EXPECT_EQ(One("SELECT remark FROM pays WHERE userid=101 AND type=-1 ORDER BY id DESC LIMIT 1"),
            "Service[#" + id + "] Upgrade. Demo upgrade");

  // Nothing left to pay with: refused before the module changes anything.
  const std::string before = Footprint();
  Reply refused = Call("101", "0", {{"action", "upgrade_service"}, {"serviceid", id}, {"show", "text"}});
  EXPECT_EQ(refused.returned, "-1|Lack of balance");
  EXPECT_EQ(Instance(id, "upgrades"), "1");
  EXPECT_EQ(Footprint(), before);
}

// A page asks for the price first: the quote answers the amount the
// upgrade would take now and changes nothing; confirming takes that amount.
TEST_F(ModuleFormTest, QuoteOnlyAnswersTheChargeAndBooksNothing) {
  User(101, "55");
  const std::string id = DemoService(101);
  const std::string before = Footprint();
  Reply quote =
      Call("101", "0", {{"action", "upgrade_service"}, {"serviceid", id}, {"quoteOnly", "1"}, {"show", "text"}});
  ASSERT_TRUE(quote.written.starts_with("0|")) << quote.written;
  const std::string record = quote.written.substr(2);
  EXPECT_EQ(baselib::json::GetValue(record, "charge"), "25.00");
  EXPECT_EQ(baselib::json::GetValue(record, "quoteOnly"), "");
  EXPECT_EQ(baselib::json::GetValue(record, "price"), "10");
  EXPECT_EQ(Footprint(), before);
  EXPECT_EQ(Instance(id, "upgrades"), "");
  // Quoting again and again charges nothing either; a GET quotes nothing.
  Call("101", "0", {{"action", "upgrade_service"}, {"serviceid", id}, {"quoteOnly", "1"}, {"show", "text"}});
  EXPECT_FALSE(Call("101", "0", {}, {{"action", "upgrade_service"}, {"serviceid", id}, {"quoteOnly", "1"}}, "GET")
                   .returned.starts_with("0|"));
  EXPECT_EQ(Footprint(), before);
  // The quote for an owner who cannot pay is the refusal the upgrade gives.
  User(102, "30");  // the order takes it all
  const std::string poor = DemoService(102);
  EXPECT_EQ(Call("102", "0", {{"action", "upgrade_service"}, {"serviceid", poor}, {"quoteOnly", "1"}, {"show", "text"}})
                .written,
            "-1|Lack of balance");
  // Confirmed: exactly the quoted amount is taken, once.
  EXPECT_EQ(Call("101", "0", {{"action", "upgrade_service"}, {"serviceid", id}, {"show", "text"}}).written, "0");
  EXPECT_EQ(Balance(101), 0);
  EXPECT_EQ(Instance(id, "upgrades"), "1");
}

// The detail page's panel request, exactly as the page builds it: the
// service's stored configuration wrapped in a JSON array holding one
// object with the member `config`. The demo module finds its instance
// through it and offers the product's upgrade.
TEST_F(ModuleFormTest, DemoPanelReadsTheDetailPagesRequest) {
  User(101, "55");
  const std::string id = DemoService(101);
  const std::string stored = One("SELECT config FROM services WHERE id=?", {id});
  ASSERT_NE(baselib::json::GetValue(stored, "instanceid"), "");
  const std::string pid = std::to_string(kProduct);
  rModule::ModuleMap panel = {
      {"action", "view_service"},
      {"userID", "101"},
      {"productID", pid},
      {"productData", baselib::json::SqlDataReaderToJson("SELECT * FROM products WHERE id=?", {pid})},
      {"productConfig", One("SELECT config FROM products WHERE id=?", {pid})},
      {"productUpgrade", One("SELECT upgrade FROM products WHERE id=?", {pid})},
      {"serviceID", id},
      {"serviceData", baselib::json::SqlDataReaderToJson("SELECT * FROM services WHERE id=? AND userid=?", {id, "101"})},
      {"serviceConfig", nlohmann::json::array({nlohmann::json{{"config", stored}}}).dump()}};
  baselib::http::Request r;
  r.method = "POST";
  r.host = moduletest::kMainHost;
  r.remoteAddr = "127.0.0.1:40000";
  baselib::http::ResponseWriter w;
  rModule::ModuleMap asked = panel;
  const std::string reply = rModule::Action(w, r, "getModuleResponse2", asked);
  EXPECT_FALSE(reply.starts_with("-1|")) << reply;
  EXPECT_NE(reply.find("id=\"demo-panel\" data-service=\"" + id + "\""), std::string::npos) << reply;
  EXPECT_NE(reply.find(Instance(id, "name")), std::string::npos) << reply;
  EXPECT_NE(reply.find("id=\"demo-upgrade-quote\""), std::string::npos) << reply;
  EXPECT_NE(reply.find("<b>10</b> 元/月"), std::string::npos) << reply;

  // Other shapes name no instance: the stored text unwrapped, a wrapper
  // without `config`, garbage.
  for (const std::string& other : {stored, std::string(R"([{"cfg":"x"}])"), std::string("[1]"), std::string("{")}) {
    rModule::ModuleMap m = panel;
    m["serviceConfig"] = other;
    EXPECT_EQ(rModule::Action(w, r, "getModuleResponse2", m), "-1|Instance not found") << other;
  }
  // A product without an upgrade price offers none.
  rModule::ModuleMap plain = panel;
  plain["productConfig"] = "{}";
  EXPECT_EQ(rModule::Action(w, r, "getModuleResponse2", plain).find("demo-upgrade-quote"), std::string::npos);
}

TEST_F(ModuleFormTest, AnUpgradeTheOwnerCannotAffordLeavesTheModuleUntouched) {
  User(101, "54.99");
  const std::string id = DemoService(101);
  const std::string before = Footprint();
  const std::string name = Instance(id, "name");
  Reply refused = Call("101", "0", {{"action", "upgrade_service"}, {"serviceid", id}, {"show", "text"}});
  EXPECT_EQ(refused.returned, "-1|Lack of balance");
  EXPECT_EQ(Instance(id, "upgrades"), "");
  EXPECT_EQ(Instance(id, "name"), name);
  EXPECT_EQ(Footprint(), before);
  // An expired service would be charged below zero: refused the same way.
  User(102, "100");
  const std::string expired = DemoService(102);
  EndIn(expired, -10 * kDay);
  const std::string before2 = Footprint();
  EXPECT_EQ(Call("102", "0", {{"action", "upgrade_service"}, {"serviceid", expired}, {"show", "text"}}).returned,
            "-1|Payment is incorrect");
  EXPECT_EQ(Instance(expired, "upgrades"), "");
  EXPECT_EQ(Footprint(), before2);
}

// A module that knows no quote step carries the upgrade out at once; its
// record is booked as it comes.
TEST_F(ModuleFormTest, ModuleWithoutQuoteStep) {
  moduletest::SetMode("EchoMod", "actions:" + nlohmann::json({{"upgrade_service",
                                                               R"({"price":"10","serviceName":"big"})"}})
                                                  .dump());
  User(101, "100");
  const std::string id = EchoService(101);
  EndIn(id, 75 * kDay);
  EXPECT_EQ(Call("101", "0", {{"action", "upgrade_service"}, {"serviceid", id}}).returned, "0");
  EXPECT_EQ(Balance(101), 75);
  EXPECT_EQ(One("SELECT CONCAT_WS('/', name, config) FROM services WHERE id=?", {id}),
            R"(big/{"price":"10","serviceName":"big"})");
  // Garbage and refusals from the module book nothing.
  const std::string before = Footprint();
  struct Case {
    std::string answer, reply;
  } cases[] = {{"garbage", "-1|Module service config Error:"},
               {R"({"price":"10"})", "-1|API serviceName parameter is incorrect"},
               {"-1|No bigger plan", "-1|No bigger plan"},
               {"", "-1|Module service config Error:"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    moduletest::SetMode("EchoMod", "actions:" + nlohmann::json({{"upgrade_service", c.answer}}).dump());
    EXPECT_TRUE(Call("101", "0", {{"action", "upgrade_service"}, {"serviceid", id}}).returned.starts_with(c.reply));
    EXPECT_EQ(Footprint(), before);
  }
}

TEST_F(ModuleFormTest, TheMapTheModuleGetsAndNoFormValueOverrides) {
  Group(5, "VIP", R"({"pgprice_50":"0.8"})");
  User(101, "0", 5, "config='{\"mail_verified\":\"1\"}'");
  const std::string id = EchoService(101);
  // Same names in the query and the body: the body wins, and neither can
  // stand in for a key the panel sets.
  Reply r = Call("101", "0",
                 {{"serviceid", id}, {"userID", "999"}, {"isAdmin", "true"}, {"serviceConfig", "forged"},
                  {"moduleID", "1"}, {"note", "body"}, {"productID", "1"}},
                 {{"note", "query"}, {"serviceid", "1"}, {"operatorID", "999"}, {"extra", "q"}});
  auto sent = Sent(r);
  ASSERT_FALSE(sent.empty()) << r.returned;
  EXPECT_EQ(sent["action"], "custom_action");
  EXPECT_EQ(sent["userID"], "101");
  EXPECT_EQ(sent["operatorID"], "101");
  EXPECT_EQ(sent["serviceID"], id);
  EXPECT_EQ(sent["productID"], std::to_string(kEchoProduct));
  EXPECT_EQ(sent["isAdmin"], "false");
  EXPECT_EQ(sent["isReseller"], "false");
  EXPECT_EQ(sent["moduleID"], std::to_string(kEchoModule));  // the bridge's: the product's module
  EXPECT_EQ(sent["serviceConfig"], R"({"instanceid":"0"})");
  EXPECT_EQ(sent["note"], "body");
  EXPECT_EQ(sent["extra"], "q");
  EXPECT_EQ(sent["ssid"], "7");
  EXPECT_EQ(sent["billingCycle"], "3");
  EXPECT_EQ(sent["productType"], std::to_string(kType));
  EXPECT_EQ(baselib::json::GetValue(sent["productData"], "discount"), "0.8");
  EXPECT_NE(sent["serviceData"].find("\"remainingTime\":\""), std::string::npos);
  EXPECT_NE(sent["userData"].find("\"username\":\"buyer101\""), std::string::npos);
  EXPECT_EQ(sent["userData"].find("password"), std::string::npos);
  // A coupon code outside an upgrade gives the factor 1.
  auto withCoupon = Sent(Call("101", "0", {{"serviceid", id}, {"couponcode", "ANY"}}));
  EXPECT_EQ(baselib::json::GetValue(withCoupon["productData"], "discount"), "1");
  // A customer's moduleid counts only for the connection test, which then
  // is the action whatever the form says.
  auto test = Sent(Call("101", "0", {{"serviceid", id}, {"moduleid", std::to_string(kEchoModule)},
                                     {"subaction", "testapi"}, {"action", "other"}}));
  EXPECT_EQ(test["action"], "testapi");
  EXPECT_EQ(test["moduleID"], std::to_string(kEchoModule));
  // Product mode: no service named.
  auto product = Sent(Call("101", "0", {{"productid", std::to_string(kEchoProduct)}, {"action", "order_view"}}));
  EXPECT_EQ(product["serviceID"], "0");
  EXPECT_EQ(product["serviceData"], "");
  EXPECT_EQ(product["action"], "order_view");
}

TEST_F(ModuleFormTest, WhoMayActOnWhichService) {
  User(101, "0");
  User(102, "0", 0, "reseller=103");
  User(103, "0");   // a reseller (cookie type 1)
  User(104, "0", 8);  // administrator without the service right
  User(105, "0", 9);  // administrator with it
  Group(8, "Staff", "{}", 10);
  Group(9, "Managers", R"({"service":"1"})", 10);
  const std::string mine = EchoService(101);
  const std::string customers = EchoService(102);
  struct Case {
    const char* name;
    std::string user, type, service, reply, target;
  } cases[] = {
      {"another client's service", "102", "0", mine, "-1|Service not found", ""},
      {"reseller on its customer's service", "103", "1", customers, "", "102"},
      {"reseller on a stranger's service", "103", "1", mine, "-1|Service not found", ""},
      {"administrator without the right", "104", "10", mine, "-1|Service not found", ""},
      {"administrator with the right", "105", "10", mine, "", "101"},
      {"no such service", "101", "0", "999999", "-1|Service not found", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Call(c.user, c.type, {{"serviceid", c.service}, {"show", "text"}});
    if (!c.reply.empty()) {
      EXPECT_EQ(r.returned, c.reply);
      EXPECT_EQ(r.written, c.reply);
      continue;
    }
    auto sent = Sent(r);
    EXPECT_EQ(sent["userID"], c.target);
    EXPECT_EQ(sent["operatorID"], c.user);
    EXPECT_EQ(sent["isReseller"], c.type == "1" ? "true" : "false");
    EXPECT_EQ(sent["isAdmin"], c.type == "10" ? "true" : "false");
  }
  // Without show=text the refusals are the error texts.
  EXPECT_EQ(Call("102", "0", {{"serviceid", mine}}).returned, "Error:Service not found");
  EXPECT_EQ(Call("101", "0", {{"productid", "999999"}}).returned, "Error:Product not found");
  // Not signed in: nothing runs.
  baselib::http::Request anonymous;
  anonymous.method = "POST";
  anonymous.host = moduletest::kMainHost;
  anonymous.remoteAddr = "127.0.0.1:40000";
  anonymous.postForm["serviceid"] = {mine};
  baselib::http::ResponseWriter w;
  EXPECT_EQ(rUser::ModuleForm(w, anonymous, "0"), "");
}

TEST_F(ModuleFormTest, GatesBeforeTheModule) {
  User(101, "0");
  const std::string local = EchoService(101, "4");
  EXPECT_FALSE(Sent(Call("101", "0", {{"serviceid", local}})).empty());
  Sql("UPDATE products SET isagentpd=1 WHERE id=?", {kEchoProduct});
  for (const char* status : {"1", "2", "4"}) {
    Sql("UPDATE services SET status=? WHERE id=?", {status, local});
    EXPECT_EQ(Call("101", "0", {{"serviceid", local}}).returned, "-1|Service suspended") << status;
  }
  Sql("UPDATE products SET isagentpd=0 WHERE id=?", {kEchoProduct});
  Sql("UPDATE sysconfig SET value='{\"enabled\":\"1\",\"server\":\"\",\"time\":\"\"}' WHERE ename='ntp_setting'");
  ZD::ClearIsCacheValue("");
  EXPECT_EQ(Call("101", "0", {{"serviceid", local}}).returned, "-1|The system time does not match NTP");
}

TEST_F(ModuleFormTest, FailureNamingAnAddressIsShortenedForText) {
  User(101, "0");
  const std::string id = EchoService(101);
  moduletest::SetMode("EchoMod", "reply:-1|cannot reach http://127.0.0.1:9/api/secret/x");
  EXPECT_EQ(Call("101", "0", {{"serviceid", id}, {"show", "text"}}).written, "-1|/x");
  EXPECT_EQ(Call("101", "0", {{"serviceid", id}}).returned, "-1|cannot reach http://127.0.0.1:9/api/secret/x");
  moduletest::SetMode("EchoMod", "reply:-1|plain refusal/no address");
  EXPECT_EQ(Call("101", "0", {{"serviceid", id}, {"show", "text"}}).written, "-1|plain refusal/no address");
}

TEST_F(ModuleFormTest, UpdateServiceDataStoresNameAddressesAndConfig) {
  User(101, "55");
  const std::string id = DemoService(101);
  Reply done = Call("101", "0", {{"action", "update_service_data"}, {"serviceid", id}, {"show", "text"}});
  EXPECT_EQ(done.returned, "0");
  const std::string instance = baselib::json::GetValue(One("SELECT config FROM services WHERE id=?", {id}),
                                                       "instanceid");
  const std::string ip = "192.0.2." + std::to_string(std::stoll(instance) % 250 + 1);
  EXPECT_EQ(One("SELECT CONCAT_WS('|', name, ssip, ssips) FROM services WHERE id=?", {id}),
            Instance(id, "name") + "|" + ip + "|");
  EXPECT_EQ(One("SELECT config FROM services WHERE id=?", {id}),
            R"({"instanceid":")" + instance + R"(","serviceName":")" + Instance(id, "name") + R"(","ssip":")" + ip +
                R"(","ssips":""})");

  // Replies of other shapes, from the test module.
  User(102, "0");
  const std::string echo = EchoService(102);
  struct Case {
    const char* name;
    std::string reply, stored;
  } cases[] = {
      {"JSON without addresses", R"({"serviceName":"n2","ssip":"","x":"1"})",
       R"(n2||{"serviceName":"n2","ssip":"","x":"1"})"},
      {"JSON with addresses", R"({"ssip":"10.1.1.1","ssips":"10.1.1.2"})",
       R"(n2|10.1.1.1|{"ssip":"10.1.1.1","ssips":"10.1.1.2"})"},
      {"not JSON", "plain text", R"(n2|10.1.1.1|{"ssip":"10.1.1.1","ssips":"10.1.1.2"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    moduletest::SetMode("EchoMod", "actions:" + nlohmann::json({{"update_service_data", c.reply}}).dump());
    EXPECT_EQ(Call("102", "0", {{"action", "update_service_data"}, {"serviceid", echo}}).returned, "0");
    EXPECT_EQ(One("SELECT CONCAT_WS('|', name, ssip, config) FROM services WHERE id=?", {echo}), c.stored);
  }
}

TEST_F(ModuleFormTest, SendEmailAndSmsQueueMessages) {
  User(101, "55", 0, "config='{\"mail_verified\":\"1\",\"mobile_verified\":\"1\"}'");
  User(102, "55");
  const std::string verified = DemoService(101);
  const std::string unverified = DemoService(102);
  Sql("DELETE FROM mails");
  Reply mail = Call("101", "0", {{"action", "send_email"}, {"serviceid", verified}});
  EXPECT_TRUE(mail.returned.starts_with("{")) << mail.returned;
  EXPECT_EQ(One("SELECT CONCAT_WS('|', userid, serviceid, title, sendto, type, status) FROM mails"),
            "101|" + verified + "|Demo service|b101@example.com|7|0");
  EXPECT_EQ(baselib::json::GetValue(One("SELECT config FROM mails"), "sendername"), "DemoProduct");
  Reply sms = Call("101", "0", {{"action", "send_sms"}, {"serviceid", verified}, {"content", "reboot done"}});
  EXPECT_EQ(sms.returned, "0");
  EXPECT_EQ(One("SELECT CONCAT_WS('|', title, content, sendto, type) FROM mails WHERE type=105"),
            "SMS Sender|reboot done|13800138000|105");
  // Unverified addresses and an empty text queue nothing; the module's
  // reply still comes back.
  const std::string count = One("SELECT COUNT(*) FROM mails");
  EXPECT_TRUE(Call("102", "0", {{"action", "send_email"}, {"serviceid", unverified}}).returned.starts_with("{"));
  EXPECT_EQ(Call("102", "0", {{"action", "send_sms"}, {"serviceid", unverified}, {"content", "x"}}).returned, "0");
  EXPECT_EQ(Call("101", "0", {{"action", "send_sms"}, {"serviceid", verified}}).returned, "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM mails"), count);
}

// What changes records, money or the mail queue comes only as a form post
// from this site.
TEST_F(ModuleFormTest, GetAndCrossSiteRequestsChangeNothing) {
  User(101, "100", 0, "config='{\"mail_verified\":\"1\"}'");
  const std::string id = DemoService(101);
  const std::string before = Footprint();
  for (const char* action : {"upgrade_service", "update_service_data", "send_email", "send_sms"}) {
    SCOPED_TRACE(action);
    Reply r = Call("101", "0", {}, {{"action", action}, {"serviceid", id}, {"content", "x"}, {"show", "text"}}, "GET");
    EXPECT_EQ(r.written, "-1|Parameter error");
  }
  EXPECT_EQ(Instance(id, "upgrades"), "");
  EXPECT_EQ(Footprint(), before);

  const auto cookies = zdtest::LoginCookies(moduletest::kMainHost, "127.0.0.1", "101", "u101", "0");
  const std::string cookie = "zduss=" + cookies.at("zduss");
  for (const auto& [header, value] : std::vector<std::pair<std::string, std::string>>{
           {"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}) {
    zdtest::HttpReply reply = zdtest::SendHttp(
        server_->port(),
        zdtest::Call("POST", "/rConsole?c=module",
                     {{"Content-Type", "application/x-www-form-urlencoded"}, {"Cookie", cookie}, {header, value}},
                     "action=upgrade_service&show=text&serviceid=" + id, moduletest::kMainHost));
    EXPECT_EQ(reply.status, 403) << header;
  }
  // Even a GET of the word is refused from another site.
  zdtest::HttpReply get = zdtest::SendHttp(
      server_->port(), zdtest::Call("GET", "/rConsole?c=module&show=text&serviceid=" + id,
                                    {{"Cookie", cookie}, {"Origin", "http://evil.example"}}, "",
                                    moduletest::kMainHost));
  EXPECT_EQ(get.status, 403);
  EXPECT_EQ(Instance(id, "upgrades"), "");
  EXPECT_EQ(Footprint(), before);
  // The same post from the site itself upgrades.
  zdtest::HttpReply own = zdtest::SendHttp(
      server_->port(), zdtest::Call("POST", "/rConsole?c=module",
                                    {{"Content-Type", "application/x-www-form-urlencoded"}, {"Cookie", cookie},
                                     {"Origin", std::string("http://") + moduletest::kMainHost}},
                                    "action=upgrade_service&show=text&serviceid=" + id, moduletest::kMainHost));
  EXPECT_EQ(own.body, "0");
  EXPECT_EQ(Instance(id, "upgrades"), "1");
}

// Twenty upgrades of one service at once: each one the module carries
// out is charged once, none twice, and the balance never goes below 0.
TEST_F(ModuleFormTest, ConcurrentUpgradesOfOneService) {
  User(101, "230");
  const std::string id = DemoService(101);
  std::vector<std::string> replies(20);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < replies.size(); ++i) {
    threads.emplace_back([&, i] {
      replies[i] = Call("101", "0", {{"action", "upgrade_service"}, {"serviceid", id}}).returned;
    });
  }
  for (auto& t : threads) t.join();
  size_t booked = 0;
  for (const auto& reply : replies) {
    if (reply == "0") {
      ++booked;
    } else {
      EXPECT_TRUE(reply.find("is being upgraded") != std::string::npos || reply == "-1|Lack of balance" ||
                  reply.starts_with("-1|Module read error"))
          << reply;
    }
  }
  EXPECT_GE(booked, 1u);
  EXPECT_EQ(Instance(id, "upgrades"), std::to_string(booked));
  EXPECT_EQ(One("SELECT COUNT(*) FROM pays WHERE userid=101 AND type=-1 AND remark LIKE '%Upgrade.%'"),
            std::to_string(booked));
  EXPECT_EQ(Balance(101), 200 - 25.0 * static_cast<double>(booked));
}

// The upgrades a service's owner paid for and kept: charges less refunds.
std::string PaidUpgrades(int owner) {
  return baselib::mysql::SingleValue(
      "SELECT (SELECT COUNT(*) FROM pays WHERE userid=? AND type=-1 AND remark LIKE '%] Upgrade.%') - "
      "(SELECT COUNT(*) FROM pays WHERE userid=? AND type=1 AND remark LIKE '%] Upgrade.%refunded%')",
      {owner, owner});
}

// An upgrade is charged (held) before the module carries it out. The
// database connection is killed at each step: while the charge is held,
// after the module carried it out (as the hold ends), after the module
// refused (as the charge is paid back), and inside the status task. Once
// the status task ran, every upgrade the module made is paid once and every
// charge kept has its upgrade.
TEST_F(ModuleFormTest, AConnectionKilledAtEachStepOfAnUpgradeLeavesNothingUnpaid) {
  ConnectionKiller killer;
  User(101, "200");
  const std::string id = DemoService(101);
  ASSERT_EQ(Balance(101), 170);
  auto upgrade = [&] { return Call("101", "0", {{"action", "upgrade_service"}, {"serviceid", id}}).returned; };

  // Killed while the charge is held: nothing charged, the module not asked.
  const std::string before = Footprint();
  killer.Arm("hold");
  EXPECT_EQ(upgrade(), std::string("-1|") + baselib::mysql::kDatabaseUnavailable);
  killer.Disarm();
  EXPECT_EQ(Footprint(), before);
  EXPECT_EQ(Instance(id, "upgrades"), "");

  // Killed after the module carried it out: charged and held until the
  // status task asks the module again with the same upgradeID, which it
  // answers without upgrading twice. The status task's own first try is
  // killed too.
  killer.Arm("finish");
  EXPECT_EQ(upgrade(), std::string("-1|") + baselib::mysql::kDatabaseUnavailable);
  EXPECT_EQ(Instance(id, "upgrades"), "1");
  EXPECT_EQ(Holds(), "1");
  EXPECT_EQ(Balance(101), 145);
  EXPECT_NE(SettleHeld().find("failed again"), std::string::npos);
  EXPECT_EQ(Holds(), "1");
  killer.Disarm();
  EXPECT_NE(SettleHeld().find("settled"), std::string::npos);
  EXPECT_EQ(Holds(), "0");
  EXPECT_EQ(Instance(id, "upgrades"), "1");
  EXPECT_EQ(PaidUpgrades(101), "1");
  EXPECT_EQ(Balance(101), 145);
  EXPECT_NE(Instance(id, "status"), "<none>");  // the record kept the instance id
  EXPECT_GE(killer.kills(), 3);

  // A later upgrade without faults.
  EXPECT_EQ(upgrade(), "0");
  EXPECT_EQ(Instance(id, "upgrades"), "2");
  EXPECT_EQ(PaidUpgrades(101), "2");
  EXPECT_EQ(Balance(101), 120);
  EXPECT_EQ(SettleHeld(), "");
}

// A module that quotes and then refuses to carry out: the charge is paid
// back at once, or, when that is killed, by the status task; a module that
// could not be reached at first and carries out when the status task asks
// again keeps the charge. The service's price, name and record return with
// a refund.
TEST_F(ModuleFormTest, AnUpgradeTheModuleRefusesIsPaidBack) {
  ConnectionKiller killer;
  User(101, "100");
  const std::string id = EchoService(101);
  EndIn(id, 75 * kDay);
  const std::string service = One("SELECT CONCAT_WS('/', price, name, config) FROM services WHERE id=?", {id});
  const std::string quote = R"({"price":"10","serviceName":"big","quoteOnly":"1"})";
  auto answers = [&](const std::string& carryOut) {
    moduletest::SetMode("EchoMod", "actions:" + nlohmann::json({{"upgrade_service/quoteOnly=1", quote},
                                                               {"upgrade_service", carryOut}})
                                                    .dump());
  };
  auto upgrade = [&] { return Call("101", "0", {{"action", "upgrade_service"}, {"serviceid", id}}).returned; };

  answers("-1|No bigger plan");
  EXPECT_EQ(upgrade(), "-1|No bigger plan");
  EXPECT_EQ(Balance(101), 100);
  EXPECT_EQ(PaidUpgrades(101), "0");
  EXPECT_EQ(One("SELECT CONCAT_WS('/', price, name, config) FROM services WHERE id=?", {id}), service);
  EXPECT_EQ(Holds(), "0");

  // The refund killed: held until the status task, which asks again.
  killer.Arm("finish");
  EXPECT_EQ(upgrade(), "-1|No bigger plan");
  EXPECT_EQ(Balance(101), 75);
  killer.Disarm();
  EXPECT_NE(SettleHeld().find("settled"), std::string::npos);
  EXPECT_EQ(Balance(101), 100);
  EXPECT_EQ(PaidUpgrades(101), "0");
  EXPECT_EQ(One("SELECT CONCAT_WS('/', price, name, config) FROM services WHERE id=?", {id}), service);

  // Not reached at first (and the refund killed), carried out when the
  // status task asks again: charged once, with the module's record.
  answers("-1|Module read error: connection refused");
  killer.Arm("finish");
  EXPECT_EQ(upgrade(), "-1|Module read error: connection refused");
  killer.Disarm();
  answers(R"({"price":"10","serviceName":"big","disk":"40G"})");
  EXPECT_NE(SettleHeld().find("settled"), std::string::npos);
  EXPECT_EQ(Holds(), "0");
  EXPECT_EQ(Balance(101), 75);
  EXPECT_EQ(PaidUpgrades(101), "1");
  EXPECT_EQ(One("SELECT CONCAT_WS('/', name, config) FROM services WHERE id=?", {id}),
            R"(big/{"disk":"40G","price":"10","serviceName":"big"})");
}

// A module that carries the upgrade out but answers after the module host
// stopped waiting: the outcome is unknown, so the charge stays held (not
// paid back); the status task asks again with the same upgradeID, the
// module answers its record without upgrading twice, and the charge is
// kept once. Replays of the status task change nothing.
TEST_F(ModuleFormTest, AnUpgradeAnsweredTooLateStaysHeldUntilTheModuleIsAskedAgain) {
  WriteConf("ModuleCallSeconds = 1");
  Sql("UPDATE products SET config=? WHERE id=?",
      {R"({"upgradeUnitPrice":"10","upgradeAnswerDelaySeconds":"3"})", kProduct});
  User(101, "200");
  const std::string id = DemoService(101);
  const moneycheck::Baseline books = BooksBaseline();
  const std::string reply = Call("101", "0", {{"action", "upgrade_service"}, {"serviceid", id}}).returned;
  EXPECT_TRUE(reply.starts_with("-1|Module read error")) << reply;
  EXPECT_TRUE(rModule::OutcomeUnknown(reply)) << reply;
  EXPECT_EQ(Instance(id, "upgrades"), "1");
  EXPECT_EQ(Holds(), "1");
  EXPECT_EQ(Balance(101), 145);
  EXPECT_EQ(PaidUpgrades(101), "1");

  EXPECT_NE(SettleHeld().find("settled"), std::string::npos);
  EXPECT_EQ(Holds(), "0");
  EXPECT_EQ(Instance(id, "upgrades"), "1");
  EXPECT_EQ(PaidUpgrades(101), "1");
  EXPECT_EQ(Balance(101), 145);
  EXPECT_EQ(SettleHeld(), "");
  EXPECT_EQ(Instance(id, "upgrades"), "1");
  ExpectBooksHold(books);
}

// While the database cannot be reached, the module form answers the
// database's failure, never "not found", and asks no module.
TEST_F(ModuleFormTest, ADatabaseOutageIsAnErrorNeverANotFound) {
  User(101, "100");
  const std::string id = DemoService(101);
  for (const char* action : {"custom_action", "upgrade_service", "update_service_data"}) {
    std::string reply;
    {
      zdtest::DatabaseOutage outage;
      reply = Call("101", "0", {{"action", action}, {"serviceid", id}}).returned;
    }
    EXPECT_EQ(reply, std::string("-1|") + baselib::mysql::kDatabaseUnavailable) << action;
  }
  EXPECT_EQ(Instance(id, "upgrades"), "");
  EXPECT_EQ(Balance(101), 70);
}

// The buyer's discount that the product data hands the module cannot be
// read: the action answers the database's error and nothing is charged,
// never an upgrade priced with no discount.
TEST_F(ModuleFormTest, ADiscountThatCannotBeReadChargesNothing) {
  User(101, "100");
  const std::string id = DemoService(101);
  const double balance = Balance(101);
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE usertype TO usertype_away"), "");
  const std::string reply = Call("101", "0", {{"action", "upgrade_service"}, {"serviceid", id}}).returned;
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE usertype_away TO usertype"), "");
  EXPECT_TRUE(reply.starts_with("-1|Error 1146")) << reply;
  EXPECT_EQ(Instance(id, "upgrades"), "");
  EXPECT_EQ(Balance(101), balance);
  EXPECT_EQ(Call("101", "0", {{"action", "upgrade_service"}, {"serviceid", id}}).returned, "0");
  EXPECT_EQ(Instance(id, "upgrades"), "1");
}

TEST_F(ModuleFormTest, ResellerApiActions) {
  Group(7, "Agents", "{}", 1);
  User(300, "0", 7, "apikey='AgentKey0123456789'");
  User(101, "55", 0, "reseller=300");
  const std::string id = DemoService(101);
  // As an upstream panel's bridge forwards a module action: the action
  // both in the address and in the form.
  auto api = [&](const std::string& action, const std::string& more) {
    return zdtest::SendHttp(
        server_->port(),
        zdtest::Call("POST", "/apis/" + action, {{"Content-Type", "application/x-www-form-urlencoded"}},
                     "agent_domain=panel.example&agent_userid=300&agent_apikey=AgentKey0123456789&show=text&"
                     "action=" + action + "&serviceid=" + id + more,
                     moduletest::kMainHost));
  };
  zdtest::HttpReply custom = api("custom_action", "");
  EXPECT_EQ(custom.body, "0|Demo action done");
  // The agent gets the module's reply to a record update, and the
  // upgrade's record when it is booked.
  zdtest::HttpReply update = api("update_service_data", "");
  EXPECT_TRUE(update.body.starts_with("{\"instanceid\"")) << update.body;
  zdtest::HttpReply upgraded = api("upgrade_service", "");
  EXPECT_TRUE(upgraded.body.starts_with("{\"adjustPrice\":\"0\"")) << upgraded.body;
  EXPECT_EQ(baselib::json::GetValue(upgraded.body, "quoteOnly"), "");
  EXPECT_EQ(Balance(101), 0);
  EXPECT_EQ(api("upgrade_service", "").body, "-1|Lack of balance");
  EXPECT_EQ(Instance(id, "upgrades"), "1");
  // Another agent's customer is not found.
  User(102, "55");
  const std::string stranger = DemoService(102);
  zdtest::HttpReply refused = zdtest::SendHttp(
      server_->port(),
      zdtest::Call("POST", "/apis/custom_action", {{"Content-Type", "application/x-www-form-urlencoded"}},
                   "agent_domain=panel.example&agent_userid=300&agent_apikey=AgentKey0123456789&show=text&"
                   "serviceid=" + stranger,
                   moduletest::kMainHost));
  EXPECT_EQ(refused.body, "-1|Service not found");
}

}  // namespace
}  // namespace zdbilling::servicetest
