// The client's service list, batch renewal, detail page and automatic
// renewal switch: who sees and renews what, paging, the batch's limits,
// and the requests a browser must never be tricked into sending.
#include <functional>

#include "tests/support/http_client.h"
#include "tests/zdbilling/service_order_support.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/value_cache.h"
#include "web/rUser/action.h"
#include "web/rUser/service_pages.h"
#include "zdbilling/console_routes.h"

namespace zdbilling::servicetest {
namespace {

constexpr int kProduct = 400;

class ServiceListTest : public ServiceOrderTest {
 protected:
  static void SetUpTestSuite() {
    ServiceOrderTest::SetUpTestSuite();
    zdbilling::RegisterConsoleHandlers();
    rUser::RegisterEntryPoints();
  }

  void SetUp() override {
    ServiceOrderTest::SetUp();
    fs::copy(zdtest::SourceDir() + "/templates", fs::path(zdtest::WorkDir()) / "templates",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ZD::ClearIsCacheValue("");
    Product(kProduct, R"({"cycle":"1,3","price":"10,25","time_cycle":"1"})");
  }

  void TearDown() override {
    ExpectJournalMatchesBalances();
    ServiceOrderTest::TearDown();
  }

  static std::string Service(int owner, const std::string& price = "10", const std::string& mothod = "1") {
    auto done = baselib::mysql::ExecuteSql_Affected(
        "INSERT INTO services (userid, pid, ptid, price, mothod, cycle, time_cycle, stime, etime, status, name, "
        "ulabel) VALUES (?, ?, ?, ?, ?, 1, 1, 1800000000, 1900000000, 0, 'box', '<b>label</b>')",
        {owner, kProduct, kType, price, mothod});
    EXPECT_EQ(done.error, "");
    return std::to_string(done.insertId);
  }

  // A request of the signed-in user id (type "1" is a reseller).
  static baselib::http::Request As(const std::string& id, const std::string& type, const std::string& method,
                                   const std::map<std::string, std::string>& form) {
    baselib::http::Request r;
    r.method = method;
    r.host = moduletest::kMainHost;
    r.remoteAddr = "127.0.0.1:40000";
    baselib::http::ResponseWriter w;
    std::map<std::string, std::string> m = {{"cookieType", "user"}, {"userid", id},
                                            {"username", "u" + id},  {"usertype", type},
                                            {"domain", moduletest::kMainHost}, {"userip", "127.0.0.1"}};
    r.cookies["zduss"] = ZD::GetCookie_USS(w, r, "", m);
    for (const auto& [k, v] : form) (method == "POST" ? r.postForm : r.query)[k] = {v};
    return r;
  }

  struct Reply {
    std::string page;     // returned for framing
    std::string written;  // written by the handler
  };
  static Reply List(const std::string& id, const std::string& type, const std::map<std::string, std::string>& form,
                    const std::string& method = "GET") {
    baselib::http::Request r = As(id, type, method, form);
    baselib::http::ResponseWriter w;
    Reply out;
    out.page = rUser::Myservice(w, r, "myservice");
    out.written = w.body();
    return out;
  }

  static std::string Edit(const std::string& id, const std::string& type, const std::map<std::string, std::string>& form,
                          const std::string& method = "POST") {
    baselib::http::Request r = As(id, type, method, form);
    baselib::http::ResponseWriter w;
    rUser::editserviceForm(w, r);
    return w.body();
  }

  static size_t Rows(const std::string& page) {
    size_t n = 0;
    for (size_t at = page.find("<tr id=\"tr"); at != std::string::npos; at = page.find("<tr id=\"tr", at + 1)) ++n;
    return n;
  }
};

TEST_F(ServiceListTest, PagingAndScope) {
  User(100, "0");
  User(101, "0");
  for (int i = 0; i < 25; ++i) Service(100);
  const std::string others = Service(101);
  struct Case {
    std::string page;
    size_t rows;
  } cases[] = {{"1", 10}, {"3", 5}, {"5", 5}, {"0", 10}, {"-1", 10}, {"x", 10}};
  for (const auto& c : cases) {
    Reply r = List("100", "0", {{"page", c.page}});
    EXPECT_EQ(Rows(r.page), c.rows) << c.page;
    EXPECT_NE(r.page.find("共 25 个服务，3 页"), std::string::npos);
  }
  // Stored text is shown as text.
  Reply first = List("100", "0", {});
  EXPECT_NE(first.page.find("&lt;b&gt;label&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(first.page.find("<b>label</b>"), std::string::npos);
  // A plain client's userid filter is ignored, and another's service is not listed.
  EXPECT_EQ(Rows(List("100", "0", {{"userid", "101"}}).page), 10u);
  EXPECT_EQ(Rows(List("100", "0", {{"serviceid", others}}).page), 0u);
  EXPECT_EQ(Rows(List("101", "0", {{"serviceid", others}, {"status", "4"}}).page), 1u);
  // No services: one page.
  User(102, "0");
  EXPECT_NE(List("102", "0", {}).page.find("共 0 个服务，1 页"), std::string::npos);
  // Hostile filter values reach the statement only as values.
  for (const char* name : {"' OR 1=1 --", "%", "_"}) EXPECT_EQ(Rows(List("100", "0", {{"name", name}}).page), 0u);
  EXPECT_EQ(Rows(List("100", "0", {{"orderby", "id; DROP TABLE services"}, {"order", "sideways"}}).page), 10u);

  // A reseller sees its customers' services and narrows to one of them.
  User(180, "0");
  User(181, "0", 0, "reseller=180");
  User(182, "0", 0, "reseller=180");
  Service(181);
  Service(182);
  Service(182);
  EXPECT_EQ(Rows(List("180", "1", {}).page), 3u);
  EXPECT_EQ(Rows(List("180", "1", {{"userid", "182"}}).page), 2u);
  EXPECT_EQ(Rows(List("180", "1", {{"userid", "100"}}).page), 0u);
}

TEST_F(ServiceListTest, BatchRenewal) {
  User(100, "100");
  User(101, "100");
  const std::string a = Service(100);
  const std::string oneTime = Service(100, "10", "2");
  const std::string c = Service(100);
  const std::string others = Service(101);

  // Stops at the first refusal; what was renewed before stays renewed.
  Reply r = List("100", "0", {{"at", "renew"}, {"ids", a + "," + oneTime + "," + c}}, "POST");
  EXPECT_EQ(r.written, "-1|Service does not support renewals");
  EXPECT_EQ(One("SELECT COUNT(*) FROM consumers WHERE serviceid=?", {a}), "1");
  EXPECT_EQ(One("SELECT COUNT(*) FROM consumers WHERE serviceid=?", {c}), "0");

  // Another customer's service is out of scope and stays untouched.
  ZD::Delete_Cache("renew_temp_" + a);
  r = List("100", "0", {{"at", "renew"}, {"ids", others}}, "POST");
  EXPECT_EQ(r.written, "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM consumers"), "1");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=101"), "100.00");

  // Ids that are no numbers renew nothing.
  for (const char* ids : {"", "abc", "1 OR 1=1", "1,,x", "-1"}) {
    EXPECT_EQ(List("100", "0", {{"at", "renew"}, {"ids", ids}}, "POST").written, "0") << ids;
  }
  EXPECT_EQ(One("SELECT COUNT(*) FROM consumers"), "1");

  // Never from a followed link, and never more than the batch limit.
  EXPECT_EQ(List("100", "0", {{"at", "renew"}, {"ids", c}}, "GET").written, "-1|Batch renewal must be posted");
  std::string many;
  for (int i = 1; i <= rUser::kDefaultRenewBatchLimit + 1; ++i) many += (many.empty() ? "" : ",") + std::to_string(i);
  EXPECT_EQ(List("100", "0", {{"at", "renew"}, {"ids", many}}, "POST").written,
            "-1|At most 20 services can be renewed at once");
  EXPECT_EQ(One("SELECT COUNT(*) FROM consumers"), "1");
  EXPECT_EQ(std::stod(One("SELECT balance FROM users WHERE id=100")), 90);
}

TEST_F(ServiceListTest, DetailPage) {
  User(100, "0");
  User(101, "0", 0, "reseller=180");
  User(180, "0");
  const std::string mine = Service(100);
  const std::string customers = Service(101);

  Reply own = List("100", "0", {{"id", mine}});
  EXPECT_NE(own.page.find("\"id\":\"" + mine + "\""), std::string::npos);
  EXPECT_NE(own.page.find("\"productType\":\"60\""), std::string::npos);
  EXPECT_EQ(own.page.find("password"), std::string::npos);

  Reply other = List("100", "0", {{"id", customers}});
  EXPECT_EQ(other.page, "-1|Service not found");
  EXPECT_NE(other.written.find("alert('Service not found!')"), std::string::npos);

  Reply reseller = List("180", "1", {{"id", customers}});
  EXPECT_NE(reseller.written.find("alert('userID not found!')"), std::string::npos);
  EXPECT_EQ(reseller.page.find(customers + "\""), std::string::npos);

  Reply missing = List("100", "0", {{"id", "999999"}});
  EXPECT_EQ(missing.page, "-1|Service not found");
}

// A read that fails on the detail page, the list, the batch renewal or the
// renewal switch is the database's error, never "Service not found", "No
// permission", an empty list or a page showing no discount; a working
// database answers as before.
TEST_F(ServiceListTest, AFailedReadIsAnErrorNeverNotFoundOrNoDiscount) {
  Group(5, "VIP", R"({"pgprice_50":"0.8"})");
  User(100, "0", 5);
  User(101, "0", 0, "reseller=180");
  User(180, "0");
  const std::string mine = Service(100);
  const std::string customers = Service(101);
  const std::string unavailable = std::string("-1|") + baselib::mysql::kDatabaseUnavailable;
  const struct {
    const char* what;
    std::function<std::string()> call;
  } calls[] = {
      {"detail", [&] { return List("100", "0", {{"id", mine}}).page; }},
      {"reseller's detail", [&] { return List("180", "1", {{"id", customers}}).page; }},
      {"switch", [&] { return Edit("100", "0", {{"id", mine}, {"autorenew", "0"}}); }},
      {"reseller's switch", [&] { return Edit("180", "1", {{"id", customers}, {"autorenew", "0"}}); }},
      {"list", [&] { return List("100", "0", {}).page; }},
      {"batch renewal", [&] { return List("100", "0", {{"at", "renew"}, {"ids", mine}}, "POST").written; }},
  };
  for (const auto& c : calls) {
    std::string reply;
    {
      zdtest::DatabaseOutage outage;
      reply = c.call();
    }
    EXPECT_EQ(reply, unavailable) << c.what;
  }
  EXPECT_EQ(One("SELECT autorenew FROM services WHERE id=?", {mine}), "1");
  EXPECT_EQ(One("SELECT autorenew FROM services WHERE id=?", {customers}), "1");
  EXPECT_EQ(One("SELECT COUNT(*) FROM consumers WHERE serviceid=?", {mine}), "0");

  // Only the group's discount cannot be read.
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE usertype TO usertype_away"), "");
  const Reply unread = List("100", "0", {{"id", mine}});
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE usertype_away TO usertype"), "");
  EXPECT_TRUE(unread.page.starts_with("-1|Error 1146")) << unread.page;
  EXPECT_EQ(unread.page.find("\"discount\""), std::string::npos);
  EXPECT_NE(List("100", "0", {{"id", mine}}).page.find("\"discount\":\"0.8\""), std::string::npos);

  // The module's panel is never asked with a product configuration that
  // only failed to be read.
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE products TO products_away"), "");
  const Reply panel = List("100", "0", {{"id", mine}, {"at", "view_service"}});
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE products_away TO products"), "");
  EXPECT_NE(panel.written.find("Error 1146"), std::string::npos) << panel.written;
}

TEST_F(ServiceListTest, AutomaticRenewalSwitch) {
  User(100, "0");
  User(101, "0", 0, "reseller=180");
  User(180, "0");
  const std::string mine = Service(100);
  const std::string customers = Service(101);
  auto autorenew = [](const std::string& id) { return One("SELECT autorenew FROM services WHERE id=?", {id}); };

  EXPECT_EQ(Edit("100", "0", {{"id", mine}, {"autorenew", "0"}}), "0");
  EXPECT_EQ(autorenew(mine), "0");
  EXPECT_EQ(Edit("100", "0", {{"id", mine}, {"autorenew", "2"}}), "0");
  EXPECT_EQ(autorenew(mine), "1");
  EXPECT_EQ(Edit("100", "0", {{"id", mine}, {"autorenew", "0"}}), "0");
  EXPECT_EQ(Edit("100", "0", {{"id", mine}}), "0");
  EXPECT_EQ(autorenew(mine), "1");
  for (const char* id : {"0", "-3", "1.5", "abc", ""}) {
    EXPECT_EQ(Edit("100", "0", {{"id", id}, {"autorenew", "0"}}), "-1|Parameter error") << id;
  }
  // Another customer's service: nothing changes.
  EXPECT_EQ(Edit("100", "0", {{"id", customers}, {"autorenew", "0"}}), "0");
  EXPECT_EQ(autorenew(customers), "1");
  // The reseller acts for its customer.
  EXPECT_EQ(Edit("180", "1", {{"id", customers}, {"autorenew", "0"}}), "0");
  EXPECT_EQ(autorenew(customers), "0");
  EXPECT_EQ(Edit("180", "1", {{"id", mine}, {"autorenew", "0"}}), "-1|No permission to Control this Service");
  // Never from a followed link.
  EXPECT_EQ(Edit("100", "0", {{"id", mine}, {"autorenew", "0"}}, "GET"), "-1|Parameter error");
  EXPECT_EQ(autorenew(mine), "1");
}

// Through the real server: a cross-site page cannot make a signed-in
// browser renew, through the service list or the renewal word.
TEST_F(ServiceListTest, CrossSiteRequestsAreRefused) {
  User(100, "100");
  const std::string id = Service(100);
  baselib::http::Request r = As("100", "0", "GET", {});
  const std::string cookie = "zduss=" + r.cookies["zduss"];
  auto post = [&](const std::string& target, const std::string& origin) {
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "application/x-www-form-urlencoded"}, {"Cookie", cookie}};
    if (!origin.empty()) headers.emplace_back("Origin", origin);
    return zdtest::SendHttp(server_->port(), zdtest::Call("POST", target, headers, "at=renew&ids=" + id,
                                                          moduletest::kMainHost));
  };
  zdtest::HttpReply evil = post("/rConsole?c=myservice", "http://evil.example");
  EXPECT_EQ(evil.status, 403);
  EXPECT_EQ(evil.body, "-1|Cross-site request refused");
  zdtest::HttpReply evilProcess = post("/process?c=renew&serviceid=" + id + "&cycle=1", "http://evil.example");
  EXPECT_EQ(evilProcess.status, 403);
  EXPECT_EQ(One("SELECT COUNT(*) FROM consumers"), "0");
}

}  // namespace
}  // namespace zdbilling::servicetest
