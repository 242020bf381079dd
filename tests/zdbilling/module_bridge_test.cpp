// The module request bridge (rModule) through the real server: bridge ->
// this server's module endpoint -> the test module program, with fake
// upstream panels on 127.0.0.1.
#include <atomic>
#include <thread>
#include <vector>

#include "baselib/encryption/encryption.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/http_client.h"
#include "tests/zdbilling/module_fixture.h"
#include "web/rModule/action.h"
#include "web/ZD/entry_points.h"
#include "web/rModule/module_callbacks.h"
#include "zdbilling/handler_registry.h"
#include "zdbilling/process.h"

namespace zdbilling::moduletest {
namespace {

using baselib::encryption::Md5_default;
using rModule::ModuleMap;

// Drives rModule::Action against a running test server and checks both the text it returns and the
// fields the module program received. SetUp installs echoing module programs and writes one
// settings record for each of these ids except kResold, which the agent test writes itself. A test
// builds a ModuleMap, passes it through Bridge and compares the echoed fields, the reply or the
// requests a fake HTTP server recorded. The bridge also writes into the caller's map, so some
// tests read that map afterwards. When a test edits sysconfig by SQL or rewrites the app
// configuration, it clears the value cache before the next bridge call.
constexpr int kProduct = 9301, kProductOff = 9302, kResold = 9303, kPay = 9311, kPayOff = 9312, kSms = 9321,
              kSms2 = 9322, kRealname = 9331;

class ModuleBridgeTest : public ModuleServerTest {
 protected:
  void SetUp() override {
    ModuleServerTest::SetUp();
    InstallModule("product", "ProdEcho", "answer");
    InstallModule("payment", "PayEcho", "answer");
    InstallModule("sms", "SmsEcho", "answer");
    InstallModule("sms", "SmsEcho2", "answer");
    InstallModule("certification", "RnEcho", "answer");
    // The path is stored with JSON-escaped slashes and no leading slash, while the other records
    // use the plain form. Both must resolve to the same address, which the zerdak_host check in
    // the first test confirms. Status 2 counts as enabled here, just as 1 does for the other
    // kinds.
    Record(kProduct, 3, "modules\\/product\\/ProdEcho\\/mapi.go", "2", R"({"apiurl":"x"})");
    // Status 0 on the same program as the enabled record, so a refusal can come only from the
    // record and not from a missing program.
    Record(kProductOff, 3, "/modules/product/ProdEcho/mapi.go", "0");
    // The last argument is the record's own key. Payment requests are signed with it, while the
    // records without one are signed with the installation key.
    Record(kPay, 1, "/modules/payment/PayEcho/mapi.go", "1", "", "pay-key");
    Record(kPayOff, 1, "/modules/payment/PayEcho/mapi.go", "0");
    Record(kSms, 4, "/modules/sms/SmsEcho/mapi.go", "1");
    Record(kSms2, 4, "/modules/sms/SmsEcho2/mapi.go", "1");
    Record(kRealname, 5, "/modules/certification/RnEcho/mapi.go", "1");
  }

  // A request being served: a client on loopback with a forged Host.
  std::string Bridge(const std::string& kind, ModuleMap& map, const std::string& host = "evil.example:9") {
    // The bridge runs directly on the calling thread. Its reply is the returned string, so the
    // response writer is dropped. The map goes in by reference because callers inspect the keys
    // the bridge leaves in it.
    baselib::http::Request r;
    r.method = "GET";
    r.host = host;
    r.remoteAddr = "127.0.0.1:40000";
    // The host stands in both the request field and the header, so the false name is present
    // whichever of the two is read.
    r.headers.Add("Host", host);
    baselib::http::ResponseWriter w;
    return rModule::Action(w, r, kind, map);
  }
};

TEST_F(ModuleBridgeTest, ProductEndToEnd) {
  // The map already holds sign, moduleConfig and zerdak_ keys, which the bridge must replace or
  // drop. The note value holds characters that would split or alter it in an unencoded form body:
  // & ends a field, + turns into a space and %20 would be decoded.
  ModuleMap map = {{"action", "view_service"}, {"userID", "12"}, {"moduleID", std::to_string(kProduct)},
                   {"zerdak_domain", "evil.example"}, {"zerdak_x", "1"}, {"sign", "forged"},
                   {"moduleConfig", "forged"}, {"note", "a&b=c+d%20 中"}};
  auto m = Echoed(Bridge("getModuleResponse", map));
  ASSERT_FALSE(m.empty());
  const std::string id = std::to_string(kProduct);
  // The parts are joined without separators in the order moduleID, key, userID, action, so the
  // hashed text is 9301test-installation-key12view_service.
  EXPECT_EQ(m["sign"], Md5_default(id + "test-installation-key" + "12" + "view_service"));
  EXPECT_EQ(m["moduleID"], id);
  EXPECT_EQ(m["moduleConfig"], R"({"apiurl":"x"})");
  EXPECT_EQ(m["moduleName"], "ProdEcho");
  EXPECT_EQ(m["licenseVersion"], "1.0");
  EXPECT_EQ(m["Copyright"], "Zerdak zdBilling Product Module");
  EXPECT_EQ(m["operatorIP"], "127.0.0.1");
  EXPECT_EQ(m["isAdmin"], "false");
  EXPECT_EQ(m["resellerMode"], "0");
  EXPECT_EQ(m["resellerID"], "0");
  EXPECT_EQ(m["couponcode"], "");
  EXPECT_EQ(m["agent_enable"], "0");
  EXPECT_EQ(m["agent_domain"], "");
  // Absence is tested with count, because m["isReseller"] would insert an empty entry and could
  // not tell a missing field from an empty one.
  EXPECT_EQ(m.count("isReseller"), 0u);
  EXPECT_EQ(m["note"], "a&b=c+d%20 中") << "percent-encoded in the posted body";
  EXPECT_EQ(m.count("zerdak_x"), 0u) << "a caller's zerdak_ keys are dropped";
  // This is the configured domain and port, neither the evil.example:9 of the Host header nor the
  // evil.example of the map.
  EXPECT_EQ(m["zerdak_domain"], "shop.example.com:8080");
  EXPECT_EQ(m["zerdak_host"], "shop.example.com:8080/modules/product/ProdEcho/mapi.go");
  // The caller's map keeps the bridge's keys.
  EXPECT_EQ(map["sign"], m["sign"]);
  // The two maps differ here on purpose: sign is written back to the caller, while zerdak_domain
  // is sent to the module but is gone from the caller's map.
  EXPECT_EQ(map.count("zerdak_domain"), 0u);

  // The moduleID abc is no number, so the bridge goes by productID: product 77 has 9301 in its
  // module column, and that becomes the moduleID sent.
  ModuleMap byProduct = {{"action", "admin_product_config"}, {"moduleID", "abc"}, {"productID", "77"}};
  // Clears a row that may be left from before, since a second insert with id 77 would collide.
  Sql("DELETE FROM products WHERE id=77");
  Sql("INSERT INTO products (id, module) VALUES (77, ?)", {kProduct});
  m = Echoed(Bridge("getModuleResponse2", byProduct));
  EXPECT_EQ(m["moduleID"], id) << "the product's module stands in for a non-numeric moduleID";
  // getModuleResponse2 leaves these fields out altogether, whereas getModuleResponse above sent
  // couponcode empty and agent_enable as 0.
  EXPECT_EQ(m.count("couponcode"), 0u);
  EXPECT_EQ(m.count("agent_enable"), 0u);
}

TEST_F(ModuleBridgeTest, PaymentSmsAndCertificationEndToEnd) {
  const std::string pay = std::to_string(kPay);
  ModuleMap p = {{"action", "get_url"}, {"pmid", pay}, {"orderid", "2412011733000000123"}, {"amount", "10.00"}};
  auto m = Echoed(Bridge("getPaymentResponse", p));
  // An order request is signed over orderid, amount, key and pmid. The adjacent literals join
  // first, giving 241201173300000012310.00pay-key9311.
  EXPECT_EQ(m["sign"], Md5_default("2412011733000000123" "10.00" "pay-key" + pay));
  EXPECT_EQ(m["resellerMode"], "0");
  EXPECT_EQ(m["zerdak_modulename"], "PayEcho");
  ModuleMap cfg = {{"action", "admin_payment_config"}, {"subaction", "load_param"}, {"pmid", pay}};
  m = Echoed(Bridge("getPaymentResponse", cfg));
  // A settings request carries no order, so action and subaction take the places of orderid and
  // amount in the signed text.
  EXPECT_EQ(m["sign"], Md5_default("admin_payment_config" "load_param" "pay-key" + pay));

  Sql("UPDATE sysconfig SET `value`=? WHERE ename='notification'", {R"({"sms_signature":"【小店】"})"});
  // The row was changed by plain SQL, so a notification setting cached earlier has to be dropped
  // before the bridge reads the new signature.
  ZD::ClearIsCacheValue("");
  const std::string sms = std::to_string(kSms);
  ModuleMap s = {{"action", "send"}, {"smsid", sms}, {"mobile", "13800000000"}, {"sms_signature", "forged"}};
  m = Echoed(Bridge("getSmsResponse", s));
  EXPECT_EQ(m["sms_signature"], "【小店】");
  // The empty literal marks the place of the absent subaction, which adds nothing: the signed text
  // is sendtest-installation-key9321.
  EXPECT_EQ(m["sign"], Md5_default("send" "" "test-installation-key" + sms));

  const std::string rn = std::to_string(kRealname);
  ModuleMap c = {{"action", "verifiedsubmit"}, {"rnid", rn}, {"domain", "evil.example"}};
  m = Echoed(Bridge("getRealnameResponse", c));
  EXPECT_EQ(m["domain"], "shop.example.com:8080");
  EXPECT_EQ(m["sign"], Md5_default("verifiedsubmit" "" "test-installation-key" + rn));

  ModuleMap none;
  // An unknown kind is answered with a bare 0, without the usual -1| prefix.
  EXPECT_EQ(Bridge("other_kind", none), "0");
}

// The wording depends on kind and action, not just on the record's state. Sending through the
// missing sms id 999999 reports a disabled module, while its settings page reports an invalid
// method. Payment uses one text for a non-numeric, a missing and a disabled pmid. A payment id
// given as moduleID is invalid although the record exists, because it is of another type.
TEST_F(ModuleBridgeTest, RefusalTexts) {
  struct Case {
    const char* kind;
    ModuleMap map;
    const char* want;
  };
  const std::string prodOff = std::to_string(kProductOff), payOff = std::to_string(kPayOff);
  const Case cases[] = {
      {"getModuleResponse", {{"action", "x"}, {"moduleID", "0"}, {"productID", "0"}}, "-1|Invalid Module ID"},
      {"getModuleResponse2", {{"action", "x"}, {"moduleID", "999999"}}, "-1|Invalid Module ID"},
      {"getModuleResponse", {{"action", "x"}, {"moduleID", std::to_string(kPay)}}, "-1|Invalid Module ID"},
      {"getModuleResponse2", {{"action", "view_service"}, {"moduleID", prodOff}}, "-1|The Module is disabled"},
      {"getPaymentResponse", {{"action", "get_url"}, {"pmid", "abc"}}, "-1|Invalid payment method"},
      {"getPaymentResponse", {{"action", "get_url"}, {"pmid", "999999"}}, "-1|Invalid payment method"},
      {"getPaymentResponse", {{"action", "get_url"}, {"pmid", payOff}}, "-1|Invalid payment method"},
      {"getSmsResponse", {{"action", "send"}, {"smsid", "999999"}}, "-1|The Module is disabled"},
      {"getSmsResponse", {{"action", "admin_sms_config"}, {"smsid", "999999"}}, "-1|Invalid sms method"},
      {"getRealnameResponse", {{"action", "verifiedsubmit"}, {"rnid", "x"}}, "-1|The Module is disabled"},
      {"getRealnameResponse", {{"action", "admin_certification_config"}, {"rnid", "999999"}},
       "-1|Invalid realname method"},
  };
  for (const Case& c : cases) {
    // The bridge writes into the map it is given, and the table is const, so each case runs on a
    // copy.
    ModuleMap map = c.map;
    EXPECT_EQ(Bridge(c.kind, map), c.want) << c.kind << " " << map["action"];
  }
  // Settings pages of disabled modules still answer.
  ModuleMap adminProduct = {{"action", "admin_module_config"}, {"moduleID", prodOff}};
  // The text after 0| is the module's own answer, so the prefix is enough to show that the
  // disabled record was not refused.
  EXPECT_TRUE(Bridge("getModuleResponse2", adminProduct).starts_with("0|"));
  ModuleMap adminPay = {{"action", "admin_payment_config"}, {"pmid", payOff}};
  EXPECT_TRUE(Bridge("getPaymentResponse", adminPay).starts_with("0|"));
}

TEST_F(ModuleBridgeTest, ReplyCacheHitAndBypass) {
  // Builds a new map for each call, so repeated calls present identical input and nothing the
  // bridge wrote earlier can change the cache lookup.
  auto call = [&](const std::string& kind, const std::string& idKey, int id, const std::string& action) {
    ModuleMap map = {{"action", action}, {"subaction", "s"}, {idKey, std::to_string(id)}};
    return Bridge(kind, map);
  };
  // A reply that begins with Cache: is stored and returned without that prefix, so the caller sees
  // just "first".
  SetMode("ProdEcho", "reply:Cache:first");
  EXPECT_EQ(call("getModuleResponse2", "moduleID", kProduct, "admin_product_config"), "first");
  SetMode("ProdEcho", "reply:second");
  // The program would now say "second", so getting "first" proves that it was not asked again.
  EXPECT_EQ(call("getModuleResponse2", "moduleID", kProduct, "admin_product_config"), "first") << "cache hit";
  // Actions that change a service are never answered from the cache.
  SetMode("ProdEcho", "reply:Cache:renewed");
  // The Cache: prefix is still stripped for an action that is not cached. The next call then has
  // to show the program's new reply.
  EXPECT_EQ(call("getModuleResponse2", "moduleID", kProduct, "renew_service"), "renewed");
  SetMode("ProdEcho", "reply:renewed again");
  EXPECT_EQ(call("getModuleResponse2", "moduleID", kProduct, "renew_service"), "renewed again");

  // SMS: "send" is never cached; other replies are kept per module.
  SetMode("SmsEcho", "reply:Cache:sent 1");
  EXPECT_EQ(call("getSmsResponse", "smsid", kSms, "send"), "sent 1");
  SetMode("SmsEcho", "reply:sent 2");
  EXPECT_EQ(call("getSmsResponse", "smsid", kSms, "send"), "sent 2");
  SetMode("SmsEcho", "reply:Cache:page one");
  SetMode("SmsEcho2", "reply:Cache:page two");
  EXPECT_EQ(call("getSmsResponse", "smsid", kSms, "admin_sms_config"), "page one");
  // Both calls share action and subaction and differ only in smsid. A cache key without the module
  // would return "page one" here.
  EXPECT_EQ(call("getSmsResponse", "smsid", kSms2, "admin_sms_config"), "page two");

  // Other reply forms.
  SetMode("ProdEcho", "reply:Error:no stock");
  // Error: followed by text gains the -1| prefix, while the bare word Error below is passed
  // through unchanged.
  EXPECT_EQ(call("getModuleResponse2", "moduleID", kProduct, "view_service"), "-1|Error:no stock");
  SetMode("ProdEcho", "reply:Error");
  EXPECT_EQ(call("getModuleResponse2", "moduleID", kProduct, "view_service"), "Error");
  // Nothing follows the prefix, so the caller gets an empty string. That emptiness must not be
  // served again: the next call has to reach the program and return "fresh".
  SetMode("ProdEcho", "reply:Cache:");
  EXPECT_EQ(call("getModuleResponse2", "moduleID", kProduct, "order_config"), "");
  SetMode("ProdEcho", "reply:fresh");
  EXPECT_EQ(call("getModuleResponse2", "moduleID", kProduct, "order_config"), "fresh");
}

// A record whose settings hold an agent_domain sends the request to that panel under /apis/ plus
// the action, with field values translated for the panel, and the panel's reply comes back
// unchanged.
TEST_F(ModuleBridgeTest, AgentModePostsToTheUpstreamPanel) {
  zdtest::FakeHttpServer upstream;
  zdtest::CannedReply ok;
  ok.body = "0|renewed upstream";
  upstream.Route("/apis/renew_service", ok);
  Record(kResold, 3, "/modules/product/ProdEcho/mapi.go", "1",
         R"({"agent_domain":")" + upstream.Url("/") + R"(","agent_userid":"7","agent_apikey":"upkey"})");
  Sql("DELETE FROM services WHERE id=55");
  // The asid column holds the upstream panel's number for the local service, so serviceID 55 must
  // leave here as 812.
  Sql("INSERT INTO services (id, asid) VALUES (55, 812)");
  ModuleMap map = {{"action", "renew_service"}, {"moduleID", std::to_string(kResold)}, {"serviceID", "55"},
                   {"billingCycle", "3"}, {"couponcode", "FREE"}, {"userID", "9"}};
  EXPECT_EQ(Bridge("getModuleResponse", map), "0|renewed upstream");
  auto got = upstream.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/apis/renew_service");
  // The added & ends the last field too, so a pattern such as couponcode=& matches an empty value
  // wherever it stands in the body.
  const std::string body = got[0].body + "&";
  // The local coupon FREE goes out empty, billingCycle is sent as cycle, and userid is empty
  // instead of carrying the local user 9. The pattern userid=& cannot match inside agent_userid=7.
  for (const char* pair : {"serviceID=812", "serviceid=812", "couponcode=&", "cycle=3", "agent_enable=1",
                           "agent_userid=7", "isReseller=true", "isAdmin=false", "userid=&"}) {
    EXPECT_NE(body.find(pair), std::string::npos) << pair << " in " << body;
  }
  EXPECT_EQ(map["agent_domain"], upstream.Url("")) << "trailing / cut";

  // An upstream panel over plain http elsewhere is never sent the reseller's key.
  Record(kResold, 3, "/modules/product/ProdEcho/mapi.go", "1", R"({"agent_domain":"http://203.0.113.9/"})");
  ModuleMap plain = {{"action", "renew_service"}, {"moduleID", std::to_string(kResold)}};
  EXPECT_EQ(Bridge("getModuleResponse", plain), "-1|The upstream panel address must begin with https://");
  // The address is normalised and written to the map even when the call is refused, here again
  // without its trailing slash. Plain http was accepted above because that panel is on loopback.
  EXPECT_EQ(plain["agent_domain"], "http://203.0.113.9");
  // Without a scheme: https (port 1 on loopback: nothing listens there).
  Record(kResold, 3, "/modules/product/ProdEcho/mapi.go", "1", R"({"agent_domain":"127.0.0.1:1/"})");
  ModuleMap bare = {{"action", "x"}, {"moduleID", std::to_string(kResold)}};
  // Only the prefix is compared, as the rest describes a connection failure.
  EXPECT_TRUE(Bridge("getModuleResponse", bare).starts_with("-1|"));
  EXPECT_EQ(bare["agent_domain"], "https://127.0.0.1:1");
  // Still the one request from the first part: neither later call reached this panel.
  EXPECT_EQ(upstream.Received().size(), 1u);
}

TEST_F(ModuleBridgeTest, ForgedHostChangesNothingOfWhereAnythingGoes) {
  // The forged Host names a server that records every request.
  zdtest::FakeHttpServer trap;
  const std::string forged = "127.0.0.1:" + std::to_string(trap.port());
  ModuleMap p = {{"action", "view_service"}, {"moduleID", std::to_string(kProduct)}};
  ModuleMap pay = {{"action", "admin_payment_config"}, {"pmid", std::to_string(kPay)}};
  ModuleMap s = {{"action", "admin_sms_config"}, {"smsid", std::to_string(kSms)}};
  ModuleMap c = {{"action", "verifiedquery"}, {"rnid", std::to_string(kRealname)}};
  // The pairs hold pointers, so the bridge changes the original maps and c["domain"] can be
  // checked after the loop.
  for (auto [kind, map] : {std::pair{"getModuleResponse", &p}, std::pair{"getPaymentResponse", &pay},
                           std::pair{"getSmsResponse", &s}, std::pair{"getRealnameResponse", &c}}) {
    auto m = Echoed(Bridge(kind, *map, forged));
    EXPECT_EQ(m["zerdak_domain"], "shop.example.com:8080") << kind;
    EXPECT_EQ(m["zerdak_host"].find(forged), std::string::npos) << kind;
  }
  EXPECT_EQ(c["domain"], "shop.example.com:8080");
  EXPECT_TRUE(trap.Received().empty());

  // The self-call goes to SelfURL under the configured main host.
  zdtest::FakeHttpServer self;
  zdtest::CannedReply ok;
  ok.body = "fine";
  self.Route("/modules/product/ProdEcho/mapi.go", ok);
  // SelfURL decides where the connection goes, and the configured domain decides the Host header.
  // Pointing SelfURL at a recording server makes the two visible separately.
  zdtest::WriteAppConf("domain = shop.example.com\nport = 8080\nenKey = k\nSelfURL = " + self.Url(""));
  ZD::ClearIsCacheValue("");
  // The key needs encoding as well as the value: "a b" with "c&d" has to arrive as a+b=c%26d.
  ModuleMap again = {{"action", "view_service"}, {"moduleID", std::to_string(kProduct)}, {"a b", "c&d"}};
  EXPECT_EQ(Bridge("getModuleResponse2", again, forged), "fine");
  auto got = self.Received();
  ASSERT_EQ(got.size(), 1u);
  // The main host is sent without the configured port 8080, unlike zerdak_domain, which includes
  // it.
  EXPECT_EQ(got[0].Header("Host"), "shop.example.com");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_NE(got[0].body.find("a+b=c%26d"), std::string::npos) << got[0].body;
  EXPECT_TRUE(trap.Received().empty());
}

// The module endpoint's own refusals (a full pool, a body too large, a
// failure) are no module replies: whatever their body says, the caller gets
// a "-1|" failure.
TEST_F(ModuleBridgeTest, AnswersOtherThan200BecomeFailures) {
  zdtest::FakeHttpServer self;
  zdtest::WriteAppConf("domain = shop.example.com\nport = 8080\nenKey = k\nSelfURL = " + self.Url(""));
  ZD::ClearIsCacheValue("");
  const std::pair<int, const char*> statuses[] = {
      {503, "Service Unavailable"}, {413, "Payload Too Large"}, {500, "Internal Server Error"}, {404, "Not Found"},
      {403, "Forbidden"}, {204, "No Content"}};
  for (const auto& [status, reason] : statuses) {
    zdtest::CannedReply refusal;
    refusal.status = status;
    refusal.reason = reason;
    // The body starts with 0| like a successful module reply, so passing it on would report
    // success for a refused request. A 204 response carries no body by the HTTP rules.
    refusal.body = status == 204 ? "" : "0|looks like a module reply";
    self.Route("/modules/product/ProdEcho/mapi.go", refusal);
    self.Route("/modules/payment/PayEcho/mapi.go", refusal);
    ModuleMap p = {{"action", "view_service"}, {"moduleID", std::to_string(kProduct)}};
    EXPECT_EQ(Bridge("getModuleResponse2", p), "-1|Module request failed: HTTP " + std::to_string(status));
    ModuleMap pay = {{"action", "admin_payment_config"}, {"pmid", std::to_string(kPay)}};
    EXPECT_EQ(Bridge("getPaymentResponse", pay), "-1|Module request failed: HTTP " + std::to_string(status));
  }
  // A refusal is never kept as a cached reply.
  zdtest::CannedReply cached;
  cached.status = 503;
  // The body asks to be cached, and this action is one whose replies are kept. If the 503 body
  // were stored, the last call would return "stale" instead of "fresh".
  cached.body = "Cache:stale";
  self.Route("/modules/product/ProdEcho/mapi.go", cached);
  ModuleMap c = {{"action", "admin_product_config"}, {"subaction", "s"}, {"moduleID", std::to_string(kProduct)}};
  EXPECT_EQ(Bridge("getModuleResponse2", c), "-1|Module request failed: HTTP 503");
  cached.status = 200;
  cached.body = "Cache:fresh";
  self.Route("/modules/product/ProdEcho/mapi.go", cached);
  EXPECT_EQ(Bridge("getModuleResponse2", c), "fresh");
}

// A module that hangs is killed by its endpoint before the bridge stops
// waiting: the caller gets the endpoint's own failure, and the process slot
// is free again for the next call.
TEST_F(ModuleBridgeTest, AHungModuleEndsBeforeTheBridgeGivesUp) {
  SetMode("ProdEcho", "slow");
  // The bridge waits 7 seconds, well under both the 60-second call limit and the module's 60000 ms
  // delay. The endpoint therefore has to end the module earlier than its own setting says, or its
  // failure text would come too late. With a single process allowed, the second call works only if
  // the first one's slot was released.
  WriteConf("ModulePostSeconds = 7\nModuleCallSeconds = 60\nModuleProcesses = 1");
  ModuleMap hung = {{"action", "view_service"}, {"moduleID", std::to_string(kProduct)}, {"delay_ms", "60000"}};
  std::string reply = Bridge("getModuleResponse2", hung);
  EXPECT_TRUE(reply.starts_with(kModuleReadErrorText)) << reply;
  SetMode("ProdEcho", "answer");
  ModuleMap next = {{"action", "view_service"}, {"moduleID", std::to_string(kProduct)}, {"n", "2"}};
  EXPECT_EQ(Echoed(Bridge("getModuleResponse2", next))["n"], "2");
}

TEST_F(ModuleBridgeTest, FortyConcurrentBridgeCallsWithSmallPoolsFinish) {
  // Pages that call the bridge, on a server whose pools are far smaller
  // than the number of calls: page -> bridge -> endpoint -> module.
  server_.reset();
  ServerOptions options = LocalServerOptions();
  // Each page holds an ordinary thread while its bridge call waits for the same server to answer.
  // The module endpoints need a pool of their own, or waiting pages could occupy the threads their
  // answers depend on.
  options.ordinary = {4, 256};
  options.moduleEndpoints = {4, 256};
  RouteHosts hosts;
  hosts.mainHost = kMainHost;
  // The page takes the module id and n from the query and returns the bridge's reply as its body,
  // so the client can read the echoed fields.
  RegisterHandler(handler_names::kIndexPage, [](baselib::http::ResponseWriter& w, baselib::http::Request& r) {
    ModuleMap map = {{"action", "view_service"}, {"moduleID", r.FormValue("m")}, {"n", r.FormValue("n")}};
    w.Write(rModule::Action(w, r, "getModuleResponse2", map));
  });
  server_ = std::make_unique<LocalServer>(hosts, options);
  ASSERT_EQ(server_->error(), "");
  WriteConf("");

  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 40; ++i) {
    // The index is captured by value because the loop changes it while threads run. The other
    // captures are references, which stay valid because the threads are joined before the test
    // ends.
    threads.emplace_back([&, i] {
      auto reply = zdtest::SendHttp(
          server_->port(),
          zdtest::Call("GET", "/bridge.html?m=" + std::to_string(kProduct) + "&n=" + std::to_string(i), {}, "", kMainHost),
          std::chrono::seconds(120));
      // The echoed n ties a reply to its own request, so an answer delivered to the wrong caller
      // counts as a failure.
      if (Echoed(reply.body)["n"] == std::to_string(i)) {
        ++good;
      } else {
        ADD_FAILURE() << reply.status << " " << reply.error << " " << reply.body.substr(0, 200);
      }
    });
  }
  for (auto& t : threads) t.join();
  // The handler is removed after the join, because requests still under way would need it.
  UnregisterHandler(handler_names::kIndexPage);
  EXPECT_EQ(good.load(), 40);
}

// The whole cycle, 40 times at once, on pools far smaller than the load:
// page (ordinary pool) -> bridge -> module endpoint (its own pool) -> module
// program -> POST /process with c=modules in the body (the callback pool,
// chosen by the word the real dispatcher reads) -> the callback's answer ->
// back to the page. No step waits for a thread its own caller holds.
TEST_F(ModuleBridgeTest, FortyChainsWhoseModulesCallBackCompleteWhileEveryPoolIsNearlyFull) {
  constexpr int kCalls = 40;
  constexpr int kCallbackPay = 9341;
  server_.reset();
  ServerOptions options = LocalServerOptions();
  options.ordinary = {4, kCalls};
  options.moduleEndpoints = {4, 4};
  options.callbacks = {4, 4};
  options.paymentEndpoints = {1, 0};
  RouteHosts hosts;
  hosts.mainHost = kMainHost;
  RegisterProcessHandlers();
  // Connects the /process dispatcher to the callback code, which the modules' c=modules posts must
  // reach.
  ZD::entry::rModule_ActionProcess.Set(rModule::ActionProcess);
  Record(kCallbackPay, 1, "/modules/payment/PayEcho/mapi.go", "1", R"({"merchant":"m-1"})", "cb-key");
  SetMode("ProdEcho", "callback");
  // The page handler is registered before the server exists, so the port is filled in once the
  // server has started. It is atomic because server threads read it, and no request is sent while
  // it is still 0.
  std::atomic<int> port{0};
  RegisterHandler(handler_names::kIndexPage, [&port](baselib::http::ResponseWriter& w, baselib::http::Request& r) {
    const std::string n = r.FormValue("n");
    const std::string pmid = std::to_string(kCallbackPay);
    // The callback_ fields tell the module program where to post and what. The callback is signed
    // over pmid, orderid and the record's own key, so call 5 signs 93415cb-key, with n serving as
    // the order number.
    ModuleMap map = {{"action", "view_service"},
                     {"moduleID", std::to_string(kProduct)},
                     {"n", n},
                     {"callback_port", std::to_string(port.load())},
                     {"callback_host", kMainHost},
                     {"callback_path", "/process"},
                     {"callback_body", "c=modules&type=payment&action=get_module_parameter&pmid=" + pmid +
                                           "&orderid=" + n + "&sign=" + Md5_default(pmid + n + "cb-key")}};
    w.Write(rModule::Action(w, r, "getModuleResponse2", map));
  });
  server_ = std::make_unique<LocalServer>(hosts, options);
  ASSERT_EQ(server_->error(), "");
  port = server_->port();
  WriteConf("");

  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      auto reply = zdtest::SendHttp(
          server_->port(), zdtest::Call("GET", "/bridge.html?n=" + std::to_string(i), {}, "", kMainHost),
          std::chrono::seconds(120));
      auto m = Echoed(reply.body);
      // All three must hold: n shows the reply belongs to this call, status is the callback's HTTP
      // result, and reply is the payment record's settings, which proves the callback was answered
      // through the whole chain.
      if (m["n"] == std::to_string(i) && m["status"] == "200" && m["reply"] == R"({"merchant":"m-1"})") {
        ++good;
      } else {
        ADD_FAILURE() << reply.status << " " << reply.error << " " << reply.body.substr(0, 300);
      }
    });
  }
  for (auto& t : threads) t.join();
  UnregisterHandler(handler_names::kIndexPage);
  EXPECT_EQ(good.load(), kCalls);
}

}  // namespace
}  // namespace zdbilling::moduletest
