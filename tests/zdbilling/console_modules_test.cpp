// The console's module pages with the test module as a real program behind
// the module bridge: the configuration panels and how a module's failure
// reaches the page, the store of a panel's configuration, the list of a
// kind beside the packages on disk, and requests a browser must never be
// tricked into sending.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/zdbilling/console_test_support.h"
#include "tests/zdbilling/module_fixture.h"
#include "web/ZD/read_tp.h"
#include "web/rAdmin/module_form.h"
#include "web/rAdmin/module_path_list.h"
#include "zdbilling/console_routes.h"

namespace zdbilling::moduletest {
namespace {

using baselib::mysql::SingleValue;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr int kPayment = 9501;
constexpr int kProduct = 9502;

class ConsoleModulesTest : public ModuleServerTest {
 protected:
  static void SetUpTestSuite() {
    ModuleServerTest::SetUpTestSuite();
    zdbilling::RegisterConsoleHandlers();
    Sql("INSERT IGNORE INTO users (id, username, name, utype) VALUES (701, 'boss', 'Boss', 10)");
  }
  void SetUp() override {
    ModuleServerTest::SetUp();
    InstallModule("payment", "PayEcho", "echo");
    InstallModule("product", "ProdEcho", "echo");
    // Switched off: the administration still reaches it.
    Record(kPayment, 1, "/modules/payment/PayEcho/mapi.go", "0");
    Record(kProduct, 3, "/modules/product/ProdEcho/mapi.go", "1");
    zdtest::WriteFile("templates/backend/default/admin_modules.html",
                      "<!--s#modules_payment-->P[{$zerdak_moduleList}][{$zerdak_list}][{$zerdak_updates}]"
                      "[{$zerdak_rc}][{$zerdak_pc}][{$zerdak_pages}]<!--e#modules_payment-->"
                      "<!--s#modules_product-->R[{$zerdak_list}][{$zerdak_rc}][{$zerdak_pages}]<!--e#modules_product-->"
                      "<!--s#modules_jsplugin-->J[{$zerdak_list}][{$zerdak_rc}]<!--e#modules_jsplugin-->");
    ZD::ClearIsCacheValue("");
  }

  struct Result {
    std::string written;
    std::string page;
  };
  static Result Form(const std::string& method, const Pairs& query, const Pairs& body = {}) {
    baselib::http::Request r;
    r.method = method;
    r.path = "/rConsole";
    r.host = kMainHost;
    r.remoteAddr = "127.0.0.1:40000";
    for (const auto& [k, v] : query) r.query[k].push_back(v);
    for (const auto& [k, v] : body) r.postForm[k].push_back(v);
    baselib::http::ResponseWriter w;
    Result result;
    result.page = rAdmin::ModuleForm("modules", "701", w, r);
    result.written = w.body();
    return result;
  }

  // A source-less GET: a browser that sends none of Sec-Fetch-Site, Origin and Referer.
  zdtest::HttpReply SendWithoutSource(const std::string& query) {
    zdtest::HttpCall call;
    call.target = "/rConsole?" + query;
    call.host = kMainHost;
    std::string cookie;
    for (const auto& [name, value] : zdtest::LoginCookies(kMainHost, "127.0.0.1", "701", "boss", "10")) {
      cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
    }
    call.headers = {{"Cookie", cookie}};
    return zdtest::SendHttp(server_->port(), call);
  }

  zdtest::HttpReply Send(const std::string& method, const std::string& query, const std::string& body,
                         Pairs headers) {
    const auto cookies = zdtest::LoginCookies(kMainHost, "127.0.0.1", "701", "boss", "10");
    std::string cookie;
    for (const auto& [name, value] : cookies) cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
    headers.emplace_back("Cookie", cookie);
    if (!body.empty()) headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return zdtest::SendHttp(server_->port(), zdtest::Call(method, "/rConsole?" + query, headers, body, kMainHost));
  }
};

TEST_F(ConsoleModulesTest, PanelsReachTheModuleWithTheirMap) {
  struct Case {
    std::string at, idKey;
    int id;
    std::string action;
  };
  for (const Case& c : std::vector<Case>{{"payment_config", "pmid", kPayment, "admin_payment_config"},
                                         {"module_config", "moduleID", kProduct, "admin_module_config"}}) {
    auto got = Form("GET", {{"at", c.at}, {"id", std::to_string(c.id)}, {"subaction", "load_param"}});
    auto echoed = Echoed(got.written);
    EXPECT_EQ(echoed["action"], c.action) << got.written;
    EXPECT_EQ(echoed[c.idKey], std::to_string(c.id)) << got.written;
    EXPECT_EQ(echoed["subaction"], "load_param");
    if (c.at == "module_config") {
      EXPECT_EQ(echoed["userID"], "701");
    }
    // Rights that cannot be read open no panel and say why, never "no rights".
    ASSERT_EQ(zdtest::AdminExec("RENAME TABLE usertype TO usertype_away"), "");
    auto unread = Form("GET", {{"at", c.at}, {"id", std::to_string(c.id)}, {"subaction", "load_param"}});
    ASSERT_EQ(zdtest::AdminExec("RENAME TABLE usertype_away TO usertype"), "");
    EXPECT_NE(unread.written.find("Error 1146"), std::string::npos) << c.at << ": " << unread.written;
    EXPECT_EQ(Echoed(unread.written)["action"], "") << unread.written;
  }
}

TEST_F(ConsoleModulesTest, AModulesFailureBecomesAnEscapedBox) {
  SetMode("PayEcho", "reply:-1|it's <img src=x onerror=alert(1)> \\ \"bad\"\u2028");
  const std::string id = std::to_string(kPayment);
  // Without a step the failure reaches the page as it came.
  EXPECT_TRUE(Form("GET", {{"at", "payment_config"}, {"id", id}}).written.starts_with("-1|it's <img"));
  auto box = Form("GET", {{"at", "payment_config"}, {"id", id}, {"subaction", "load_param"}}).written;
  EXPECT_TRUE(box.starts_with("$('#moduleDescription').html('\\u003cstrong style=")) << box;
  EXPECT_TRUE(box.ends_with("');")) << box;
  // The message can neither close the string nor open markup.
  const std::string inner = box.substr(30, box.size() - 33);
  EXPECT_EQ(inner.find('\''), std::string::npos) << box;
  EXPECT_EQ(inner.find('<'), std::string::npos) << box;
  EXPECT_EQ(inner.find("\u2028"), std::string::npos) << box;
  EXPECT_NE(inner.find("it`s"), std::string::npos) << box;
  // Another step of a payment panel: as it came.
  EXPECT_TRUE(Form("GET", {{"at", "payment_config"}, {"id", id}, {"subaction", "save"}}).written.starts_with("-1|"));

  SetMode("ProdEcho", "reply:-1|no 'way'");
  const std::string product = std::to_string(kProduct);
  EXPECT_EQ(Form("GET", {{"at", "module_config"}, {"id", product}, {"subaction", "custom_param"}}).written,
            "$('#zerdakio').html('\\u003cp style=\\u0022color:#ff0000;padding-top:20px;\\u0022\\u003eno `way`\\u003c/p\\u003e');");
  EXPECT_TRUE(Form("GET", {{"at", "module_config"}, {"id", product}, {"subaction", "other"}})
                  .written.starts_with("$('#moduleDescription')"));
}

TEST_F(ConsoleModulesTest, AModuleAnsweringGarbageOrDyingIsContained) {
  const std::string id = std::to_string(kPayment);
  // Garbage that is no failure goes to the page's script runner as it came.
  SetMode("PayEcho", std::string("reply:\x01\x02 not a reply"));
  EXPECT_EQ(Form("GET", {{"at", "payment_config"}, {"id", id}, {"subaction", "load_param"}}).written,
            "\x01\x02 not a reply");
  for (const char* mode : {"action-error", "die-in-action", "exit-at-once"}) {
    SetMode("PayEcho", mode);
    auto box = Form("GET", {{"at", "payment_config"}, {"id", id}, {"subaction", "load_param"}}).written;
    EXPECT_TRUE(box.starts_with("$('#moduleDescription').html(")) << mode << ": " << box;
  }
  // No record, or a record of another kind: the bridge refuses.
  for (const std::string& other : {std::string("0"), std::to_string(kProduct), std::string("1; DROP")}) {
    auto got = Form("GET", {{"at", "payment_config"}, {"id", other}});
    EXPECT_TRUE(got.written.starts_with("-1|")) << other << ": " << got.written;
  }
}

TEST_F(ConsoleModulesTest, StoringAPanelsConfiguration) {
  const std::string id = std::to_string(kPayment);
  // Only a POST stores.
  auto get = Form("GET", {{"at", "upload_module_config"}, {"moduleID", id}, {"moduleConfig", "{\"a\":\"1\"}"}});
  EXPECT_EQ(get.written, "");
  EXPECT_EQ(SingleValue("SELECT config FROM sysconfig WHERE id = ?", {kPayment}), "");
  for (const std::string& bad : {std::string(""), std::string("0"), std::string("abc"), std::string("99999"),
                                 std::string("1 OR 1=1"), std::string("-1")}) {
    EXPECT_EQ(Form("POST", {{"at", "upload_module_config"}}, {{"moduleID", bad}, {"moduleConfig", "{}"}}).written,
              "-1|无效的模块ID")
        << bad;
  }
  // A menu entry is no module.
  const std::string menu = SingleValue("SELECT MIN(id) FROM sysconfig WHERE type = 6");
  EXPECT_EQ(Form("POST", {{"at", "upload_module_config"}}, {{"moduleID", menu}, {"moduleConfig", "x"}}).written,
            "-1|无效的模块ID");
  const std::string text = R"({"key":"it's <b> \" '); DROP TABLE sysconfig; --"})";
  const Pairs payment = {{"at", "upload_module_config"}, {"mt", "payment"}};
  EXPECT_EQ(Form("POST", payment, {{"moduleID", id}, {"moduleConfig", text}}).written, "0");
  EXPECT_EQ(SingleValue("SELECT config FROM sysconfig WHERE id = ?", {kPayment}), text);
  EXPECT_EQ(Form("POST", payment, {{"moduleID", id}}).written, "0");
  EXPECT_EQ(SingleValue("SELECT config FROM sysconfig WHERE id = ?", {kPayment}), "{}");
}

TEST_F(ConsoleModulesTest, ListsOfAKindBesideItsPackages) {
  Sql("DELETE FROM sysconfig WHERE type = 1 AND id <> ?", {kPayment});
  Sql("UPDATE sysconfig SET name = '<b>Pay</b>', ename = 'e\"1', sort = 4 WHERE id = ?", {kPayment});
  Record(9503, 1, "/modules/payment/Other/mapi.go", "1");
  Sql("UPDATE sysconfig SET sort = 1 WHERE id = 9503");
  Sql("UPDATE sysconfig SET config = '{\"module_payment\":\"2\",\"local_module_payment\":\"1\"}' "
      "WHERE type = 0 AND ename = 'sys_check_update'");
  zdtest::WriteFile("static/modules/payment/PayEcho/details.go", R"({"name":"回声","tag":"echo","version":"2.0"})");
  const std::string page = Form("GET", {{"mt", "payment"}}).page;
  EXPECT_EQ(page,
            "P[" + rAdmin::ModulePathList("modules/payment") + "]"
            "[<tr id=\"tr9503\"><td>9503</td><td>test module</td><td class=\"ct\" name=\"status\">1</td>"
            "<td class=\"ct\" name=\"sort\">1</td><td class=\"ct\" name=\"mbtn\">0</td></tr>"
            "<tr id=\"tr9501\"><td>9501</td><td>&lt;b&gt;Pay&lt;/b&gt;</td><td class=\"ct\" name=\"status\">0</td>"
            "<td class=\"ct\" name=\"sort\">4</td><td class=\"ct\" name=\"mbtn\">e&quot;1</td></tr>]"
            "[1][2][1][]");
  EXPECT_NE(page.find(R"("PayEcho":{"name":"回声","path":"/modules/payment/PayEcho/","tag":"echo","version":"2.0"})"),
            std::string::npos);

  // Product modules by product type; jsplugin and other words: the bare section.
  Record(9504, 3, "/modules/product/ProdEcho/mapi.go", "1");
  Sql("UPDATE sysconfig SET ename = '7' WHERE id = 9504");
  const std::string seven = Form("GET", {{"mt", "product"}, {"ename", "7"}}).page;
  EXPECT_NE(seven.find("<tr id=\"tr9504\">"), std::string::npos) << seven;
  EXPECT_EQ(seven.find("<tr id=\"tr9502\">"), std::string::npos);
  EXPECT_NE(seven.find("<td class=\"ct\" name=\"type\">7</td>"), std::string::npos);
  const std::string all = Form("GET", {{"mt", "product"}, {"ename", "0"}}).page;
  EXPECT_NE(all.find("<tr id=\"tr9502\">"), std::string::npos);
  EXPECT_NE(all.find("<tr id=\"tr9504\">"), std::string::npos);
  EXPECT_EQ(Form("GET", {{"mt", "jsplugin"}}).page, "J[{$zerdak_list}][{$zerdak_rc}]");
  EXPECT_EQ(Form("GET", {{"mt", "../admin"}}).page, ZD::kTemplateStartTagNotFound);

  Sql("DELETE FROM sysconfig WHERE type = 1");
  EXPECT_EQ(Form("GET", {{"mt", "payment"}}).page.substr(0, 2), "P[");
  EXPECT_NE(Form("GET", {{"mt", "payment"}}).page.find("][][1][0][1][]"), std::string::npos);

  // A theme with the tabs of the kinds: each kind's page leads with them and
  // names the open kind; without a kind the product modules open.
  zdtest::WriteFile("templates/backend/default/admin_module_kinds.html",
                    "<!--s#module_kinds-->T[{$zerdak_kind}]<!--e#module_kinds-->");
  ZD::ClearIsCacheValue("");
  EXPECT_TRUE(Form("GET", {}).page.starts_with("T[product]R[")) << Form("GET", {}).page;
  EXPECT_TRUE(Form("GET", {{"mt", "payment"}}).page.starts_with("T[payment]P["));
  EXPECT_EQ(Form("GET", {{"mt", "jsplugin"}}).page, "T[jsplugin]J[{$zerdak_list}][{$zerdak_rc}]");
  EXPECT_EQ(Form("GET", {{"mt", "x\"<"}}).page, std::string("T[x&quot;&lt;]") + ZD::kTemplateStartTagNotFound);
  std::filesystem::remove("templates/backend/default/admin_module_kinds.html");
  ZD::ClearIsCacheValue("");
}

TEST_F(ConsoleModulesTest, CrossSiteAndGetRequestsChangeNothing) {
  const std::string id = std::to_string(kPayment);
  const std::string body = "at=upload_module_config&moduleID=" + id + "&moduleConfig=evil";
  for (const auto& header : Pairs{{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}) {
    auto reply = Send("POST", "c=modules&mt=payment", body, {header});
    EXPECT_EQ(reply.status, 403) << header.first;
  }
  // Deleting a record is a GET, and it is refused from another site too.
  auto del = Send("GET", "c=sysconfig&at=del&type=1&id=" + id, "", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(del.status, 403);
  EXPECT_EQ(SingleValue("SELECT id FROM sysconfig WHERE id = ?", {kPayment}), id);
  // The system save, posted from another site with the administrator's cookie.
  for (const auto& header : Pairs{{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"},
                                  {"Referer", "http://evil.example/x"}}) {
    auto reply = Send("POST", "c=sysconfig", "at=system&site_name=Evil&appid=evil", {header});
    EXPECT_EQ(reply.status, 403) << header.first;
  }
  EXPECT_NE(SingleValue("SELECT value FROM sysconfig WHERE type = 0 AND ename = 'site_name'"), "Evil");
  // A GET of the system save from the site's own page shows the page and
  // saves nothing; one that names no source at all is refused.
  const Pairs ownPage = {{"Sec-Fetch-Site", "same-origin"}};
  auto page = Send("GET", "c=sysconfig&at=system&site_name=Evil", "", ownPage);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(SendWithoutSource("c=sysconfig&at=system&site_name=Evil").status, 403);
  EXPECT_NE(SingleValue("SELECT value FROM sysconfig WHERE type = 0 AND ename = 'site_name'"), "Evil");
  // A GET of the store changes nothing either.
  auto get = Send("GET", "c=modules&mt=payment&" + body, "", ownPage);
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(SendWithoutSource("c=modules&mt=payment&" + body).status, 403);
  EXPECT_EQ(SingleValue("SELECT config FROM sysconfig WHERE id = ?", {kPayment}), "");
  // From the site itself it is stored.
  auto own = Send("POST", "c=modules&mt=payment", body, {{"Origin", std::string("http://") + kMainHost}});
  EXPECT_EQ(own.body, "0");
  EXPECT_EQ(SingleValue("SELECT config FROM sysconfig WHERE id = ?", {kPayment}), "evil");
}

TEST_F(ConsoleModulesTest, AKindsRightReachesOnlyThatKindsRecords) {
  // A staff group that holds only the JS plug-in or the SMS right, and one
  // that holds the payment right, through the real server.
  Sql("DELETE FROM usertype WHERE utype IN (77, 78, 79)");
  Sql("INSERT INTO usertype (utype, name, uttype, config) VALUES (77, 'plugins', 10, '{\"module_jsplugin\":\"1\"}'), "
      "(78, 'sms', 10, '{\"module_sms\":\"1\"}'), (79, 'payments', 10, '{\"module_payment\":\"1\"}')");
  Sql("INSERT IGNORE INTO users (id, username, name, utype) VALUES (777, 'plugstaff', 'P', 77), "
      "(778, 'smsstaff', 'S', 78), (779, 'paystaff', 'Q', 79)");
  Record(9505, 2, "/modules/jsplugin/Chat/mapi.go", "1");
  Sql("UPDATE sysconfig SET config = 'merchant-of-the-shop' WHERE id = ?", {kPayment});
  auto as = [&](const std::string& id, const std::string& name, const std::string& method, const std::string& query,
                const std::string& body) {
    std::string cookie;
    for (const auto& [k, v] : zdtest::LoginCookies(kMainHost, "127.0.0.1", id, name, "10")) {
      cookie += (cookie.empty() ? "" : "; ") + k + "=" + v;
    }
    Pairs headers = {{"Cookie", cookie}, {"Origin", std::string("http://") + kMainHost}};
    if (!body.empty()) headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return zdtest::SendHttp(server_->port(), zdtest::Call(method, "/rConsole?" + query, headers, body, kMainHost));
  };
  const std::string payment = std::to_string(kPayment);
  struct Case {
    std::string id, name, mt, moduleId;
    bool stores;
  };
  const Case cases[] = {
      {"777", "plugstaff", "jsplugin", payment, false},  // a plug-in right, a payment record
      {"778", "smsstaff", "sms", payment, false},
      {"777", "plugstaff", "jsplugin", "9505", true},    // its own kind
      {"779", "paystaff", "payment", "9505", false},     // the payment right, a plug-in record
  };
  for (const Case& c : cases) {
    Sql("UPDATE sysconfig SET config = 'before' WHERE id = 9505");
    Sql("UPDATE sysconfig SET config = 'merchant-of-the-shop' WHERE id = ?", {kPayment});
    auto reply = as(c.id, c.name, "POST", "c=modules&mt=" + c.mt,
                    "at=upload_module_config&moduleID=" + c.moduleId + "&moduleConfig=attacker");
    const std::string stored = SingleValue("SELECT config FROM sysconfig WHERE id = ?", {c.moduleId});
    EXPECT_EQ(stored == "attacker", c.stores) << c.name << " " << c.moduleId << ": " << reply.body;
    EXPECT_EQ(reply.body, c.stores ? "0" : "-1|无效的模块ID") << c.name << " " << c.moduleId;
  }
  // The panels: a plug-in right opens no payment panel, by any mt.
  for (const std::string& mt : {std::string("jsplugin"), std::string("")}) {
    auto panel = as("777", "plugstaff", "GET", "c=modules&mt=" + mt + "&at=payment_config&id=" + payment, "");
    EXPECT_FALSE(panel.body.starts_with("0|")) << mt << ": " << panel.body;
    EXPECT_EQ(Echoed(panel.body)["action"], "") << panel.body;
  }
  // The payment right opens the payment panel, not a product record through it.
  auto own = as("779", "paystaff", "GET", "c=modules&mt=payment&at=payment_config&id=" + payment, "");
  EXPECT_EQ(Echoed(own.body)["action"], "admin_payment_config") << own.body;
  auto other = as("779", "paystaff", "GET", "c=modules&mt=payment&at=module_config&id=" + std::to_string(kProduct), "");
  EXPECT_EQ(Echoed(other.body)["action"], "") << other.body;
}

}  // namespace
}  // namespace zdbilling::moduletest
