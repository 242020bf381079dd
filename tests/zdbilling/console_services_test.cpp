// The console's services: the list's filters against a seeded table, the
// edit with its rights and recounts, the paid periods, the module
// configuration, and renewals and removals on the owners' behalf, which must
// move each owner's money exactly as the owner's own renewal and the
// automation's removal do. Attacks: GET for a post, another site with a
// valid cookie, twenty renewals at once, odd amounts and ids, and a module
// that answers garbage. After every test the books' audit finds nothing.
#include <atomic>
#include <thread>
#include <vector>

#include "baselib/common/time_forms.h"
#include "tests/support/http_client.h"
#include "tests/zdbilling/console_test_support.h"
#include "tests/zdbilling/service_invariants.h"
#include "tests/zdbilling/service_order_support.h"
#include "baselib/common/sanitiser.h"
#include "baselib/network/http_client.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/value_cache.h"
#include "web/rAdmin/service_form.h"
#include "web/rUser/action.h"
#include "zdbilling/console_routes.h"
#include "zdbilling/tools/money_check.h"

namespace zdbilling::servicetest {
namespace {

using baselib::common::ConvertStandardTimeToInt64;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Product numbers are fixed, so the expected pages and SQL below can name them. Products 400 and
// 401 are sold through the demo module; 402 is tied to module 9602, whose answer a test can change
// between two requests.
constexpr int kProduct = 400;   // sold by the demo product module
constexpr int kOther = 401;     // a second product of the demo module
constexpr int kGarbled = 402;   // sold by the test module, whose answers each test sets
constexpr int kTestModule = 9602;
constexpr const char* kBoss = "90";   // group 10: every right
constexpr const char* kStaff = "91";  // group 12: the rights each test sets
// Stands in front of the "-1|" reply when a right is missing: an edit without its right answers
// this script followed directly by "-1|No administrative privileges!". The expectations compare
// the whole text, so both parts matter.
constexpr char kRefusal[] =
    "<script type=\"text/javascript\">alert('No administrative privileges!');history.go(-1);</script>";

// Turns a local "YYYY-MM-DD hh:mm:ss" into the timestamp the tables store. The conversion's
// outcome is not looked at, so pass well-formed times.
int64_t At(const std::string& local) { return ConvertStandardTimeToInt64(local).value; }

// Fixture for tests that reach the console in two ways: Form and Post call the service form
// directly as a chosen administrator, while Http and OwnersRenewal send a signed-in request
// through the running server. Checks on login, request origin or posting belong to the second way.
// Rows written by hand must keep counters, journal and paid periods in agreement, because the
// teardown audits them after each test.
class ConsoleServicesTest : public ServiceOrderTest {
 protected:
  // The base class sets itself up first; then the console's handlers and the users' entry points
  // are registered once for the whole suite, not per test.
  static void SetUpTestSuite() {
    ServiceOrderTest::SetUpTestSuite();
    zdbilling::RegisterConsoleHandlers();
    rUser::RegisterEntryPoints();
  }

  // Seeds administrators, groups, products and the test module anew for each test. The order
  // matters at the end: the cache is cleared after the rows are written, and the money baseline is
  // taken last, so that the audit measures the test and not the seeding.
  void SetUp() override {
    ServiceOrderTest::SetUp();
    // Pages are rendered from templates in the work directory. Overwriting is asked for because
    // the copy runs before each test, and an existing target would otherwise be an error.
    fs::copy(zdtest::SourceDir() + "/templates", fs::path(zdtest::WorkDir()) / "templates",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // The fixed numbers 90, 91 and 12 are inserted again below, so rows left by an earlier test
    // have to go first.
    Sql("DELETE FROM users WHERE id IN (90, 91)");
    Sql("DELETE FROM usertype WHERE utype = 12");
    Sql("DELETE FROM dellogs");
    // Group 12 starts with an empty configuration, so the staff user has no rights of its own
    // until a test calls StaffRights.
    Sql("INSERT INTO usertype (utype, name, uttype, config) VALUES (12, '客服', 10, '{}')");
    Sql("INSERT INTO users (id, username, utype) VALUES (90, 'boss', 10), (91, 'staff', 12)");
    // Owners who renew or remove in these tests are put in this group. A member may remove
    // services; a user of group 0 is refused unless the removal is forced, which the removal test
    // checks.
    Group(5, "Removers", R"({"delservice":"0","olimit_cycle":"1"})");
    // Cycles and prices pair by position: cycle 1 costs 10 and cycle 3 costs 25. Services are
    // created with cycle 1, so one renewal takes 10, for instance from 100.00 to 90.00.
    Product(kProduct, R"({"cycle":"1,3","price":"10,25","time_cycle":"0"})");
    Product(kOther, R"({"cycle":"1","price":"7"})");
    // The module starts out answering "0", which the console takes as success. A test that wants
    // another answer calls SetMode with the same module name.
    moduletest::InstallModule("product", "GarbleMod", "reply:0");
    Record(kTestModule, 3, "/modules/product/GarbleMod/mapi.go", "1");
    // Inserted by hand because this product has to point at the test module instead of the demo
    // module.
    Sql("INSERT INTO products (id, pgid, name, stock, price, config, module, sconfig) VALUES (?, ?, 'Garbled', -1, "
        "'{\"cycle\":\"1\",\"price\":\"10\"}', '{}', ?, '{}')",
        {kGarbled, kGroup, kTestModule});
    // The rows above were changed by plain SQL, behind the cache's back. Without clearing, a
    // request could still be answered from the values of the previous test.
    ZD::ClearIsCacheValue("");
    // Puts the clock back to real time, in case an earlier test shifted it.
    baselib::common::SetClockOffset(0);
    std::string error;
    // Taken after all seeding. A test that writes money rows by hand afterwards has to take it
    // again, as the removal test does.
    baseline_ = moneycheck::TakeBaseline(error);
    ASSERT_EQ(error, "");
  }

  // The money checks run before the base class's teardown, so that they see the rows exactly as
  // the test left them.
  void TearDown() override {
    ExpectMoneyInvariants();
    const moneycheck::Report audit = moneycheck::Check(&baseline_);
    EXPECT_EQ(audit.error, "");
    EXPECT_TRUE(audit.breaks.empty()) << moneycheck::ReportText(audit);
    ServiceOrderTest::TearDown();
  }

  // Replaces the staff group's whole configuration, so a right left out of the new text is
  // withdrawn. Going from editservice with editserviceetime to editservice alone takes back the
  // right to move the end.
  static void StaffRights(const std::string& config) {
    Sql("UPDATE usertype SET config = ? WHERE utype = 12", {config});
    // Needed after each change of rights: the next request must read the new configuration and not
    // a cached one.
    ZD::ClearIsCacheValue("");
  }

  // A paid service of owner: its order period from stime to etime is
  // counted as an order counts it; set (test-written assignments) changes
  // the row afterwards.
  static std::string Service(int owner, int product, const std::string& set = "", int64_t stime = 1800000000,
                             int64_t etime = 1900000000) {
    // The creation time is set equal to stime, so a test that filters by creation date has to
    // override time through set. Price 10 and cycle 1 match the first price of product 400.
    auto done = baselib::mysql::ExecuteSql_Affected(
        "INSERT INTO services (userid, pid, ptid, price, mothod, cycle, time_cycle, time, stime, etime, status, "
        "name) VALUES (?, ?, ?, 10, 1, 1, 0, ?, ?, ?, 0, 'box')",
        {owner, product, kType, stime, stime, etime});
    EXPECT_EQ(done.error, "");
    const std::string id = std::to_string(done.insertId);
    // The text of set goes straight into the statement, which is why it holds assignments written
    // in the test itself. The counters and the paid period below still use the function's
    // arguments: a changed userid, pid or etime in set does not carry over to them.
    if (!set.empty()) Sql("UPDATE services SET " + set + " WHERE id = ?", {id});
    // Owner and product counters go up by one with each service, as they must for a recount to
    // find the same numbers.
    Sql("UPDATE users SET vcount = vcount + 1 WHERE id = ?", {owner});
    Sql("UPDATE products SET sales = sales + 1 WHERE id = ?", {product});
    // The first period costs 0 and spans the same stime to etime as the service. Its journal row
    // below has amount 0 and copies the owner's present balance, so the running balance in the
    // journal stays unbroken.
    Sql("INSERT INTO consumers (serviceid, userid, pid, ptid, amount, stime, etime, time, remark) "
        "VALUES (?, ?, ?, ?, 0, ?, ?, ?, 'first period')",
        {id, owner, product, kType, stime, etime, stime});
    // A free first period still has its charge row in the journal.
    Sql("INSERT INTO pays (orderid, userid, amount, remark, status, type, balance, time) "
        "SELECT ?, id, 0, 'first period', 1, -1, balance, ? FROM users WHERE id = ?",
        {"first" + id, stime, owner});
    return id;
  }

  // Reads the service numbers out of the list page, in the order in which the rows are shown.
  static std::vector<std::string> RowIds(const std::string& page) {
    std::vector<std::string> ids;
    for (size_t at = page.find("<tr id=\"tr"); at != std::string::npos; at = page.find("<tr id=\"tr", at + 1)) {
      // The marker searched for is 10 characters long, so the number starts right behind it and
      // runs to the closing quote: a row opening with id "tr57" gives "57".
      size_t start = at + 10;
      ids.push_back(page.substr(start, page.find('"', start) - start));
    }
    return ids;
  }

  // The console form called as the shell calls it, by administrator uid.
  struct Answer {
    // What the form returns, such as the list page.
    std::string page;
    // What the form wrote to the response itself, such as the "0" or "-1|..." of an action. For a
    // list request it stays empty.
    std::string written;
  };
  // Calls the form without the server, so nothing the server does before the handler is tested
  // here. The administrator is whoever uid names, and the rights come from that user's group in
  // the database.
  static Answer Form(const std::string& uid, const std::string& method, const Fields& query,
                     const Fields& body = {}) {
    baselib::http::Request r;
    r.method = method;
    r.path = "/rConsole";
    r.host = moduletest::kMainHost;
    r.remoteAddr = "127.0.0.1:40000";
    r.cookies = zdtest::LoginCookies(moduletest::kMainHost, "127.0.0.1", uid, uid == kBoss ? "boss" : "staff", "10");
    // Values are appended per name, so a field given twice reaches the form as two values. The
    // module configuration test posts opt as "a" and "b" this way.
    for (const auto& [k, v] : query) r.query[k].push_back(v);
    for (const auto& [k, v] : body) r.postForm[k].push_back(v);
    baselib::http::ResponseWriter w;
    Answer a;
    a.page = rAdmin::ServiceForm("service", uid, w, r);
    a.written = w.body();
    return a;
  }
  // For actions, whose reply is written and not returned. The query stays empty, so the action
  // name has to be among the body's fields.
  static std::string Post(const Fields& body, const std::string& uid = kBoss) {
    return Form(uid, "POST", {}, body).written;
  }

  // Through the real server, signed in as the administrator.
  zdtest::HttpReply Http(const std::string& method, const std::string& target, const std::string& body = "",
                         const std::string& origin = "") {
    // Joins the login cookies into one header, as a browser sends them: "name=value; name=value".
    std::string cookie;
    for (const auto& [k, v] : zdtest::LoginCookies(moduletest::kMainHost, "127.0.0.1", kBoss, "boss", "10")) {
      cookie += (cookie.empty() ? "" : "; ") + k + "=" + v;
    }
    std::vector<std::pair<std::string, std::string>> headers = {{"Cookie", cookie}};
    if (!body.empty()) headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    // Sent only when a test names an origin. With none the posts are accepted; with a foreign one
    // the server answers 403.
    if (!origin.empty()) headers.emplace_back("Origin", origin);
    return zdtest::SendHttp(server_->port(), zdtest::Call(method, target, headers, body, moduletest::kMainHost));
  }

  // The owner's own renewal, as the client area posts it to /process.
  zdtest::HttpReply OwnersRenewal(int owner, const std::string& id) {
    // Builds a customer's login cookie and posts the renewal with it. The response writer is
    // needed only to create the cookie; the reply comes from the server.
    baselib::http::ResponseWriter w;
    baselib::http::Request r;
    r.host = moduletest::kMainHost;
    r.remoteAddr = "127.0.0.1:40000";
    // Domain and address are the same as those of the request that follows, so the cookie fits the
    // connection it arrives on.
    std::map<std::string, std::string> fields = {{"cookieType", "user"}, {"userid", std::to_string(owner)},
                                                 {"username", "buyer"},  {"usertype", "0"},
                                                 {"domain", moduletest::kMainHost}, {"userip", "127.0.0.1"}};
    const std::string cookie = "zduss=" + ZD::GetCookie_USS(w, r, "zduss", fields);
    // The cycle is posted here, while the console's renewal posts none. Equal results therefore
    // show that the console renews by the service's own cycle, which is 1.
    return zdtest::SendHttp(server_->port(),
                            zdtest::Call("POST", "/process?c=renew", {{"Cookie", cookie},
                                                                      {"Content-Type", "application/x-www-form-urlencoded"}},
                                         "serviceid=" + id + "&cycle=1", moduletest::kMainHost));
  }

  // What a user's money rows say, without their order numbers, times and
  // the service's own number.
  static std::string Journal(int user, const std::string& serviceId) {
    // Replacing "#" and the service number by "#N" lets the journals of two services be compared
    // as text. Rows of type 6, the type the tests use for top-ups, are left out.
    auto rows = baselib::mysql::ExecuteSqlRs(
        "SELECT amount, type, status, balance, REPLACE(remark, ?, '#N') AS remark FROM pays WHERE userid = ? "
        "AND type <> 6 ORDER BY id",
        {"#" + serviceId, user});
    std::string text;
    for (auto& row : rows.rows) {
      text += row["amount"] + "/" + row["type"] + "/" + row["status"] + "/" + row["balance"] + "/" + row["remark"] + "\n";
    }
    return text;
  }

  // Lists each paid period as amount and length in the order of payment. Lengths are compared, not
  // dates; a default first period reads "0.00/100000000 ", being 1900000000 less 1800000000.
  static std::string Periods(const std::string& serviceId) {
    auto rows = baselib::mysql::ExecuteSqlRs(
        "SELECT amount, etime - stime AS span FROM consumers WHERE serviceid = ? ORDER BY id", {serviceId});
    std::string text;
    for (auto& row : rows.rows) text += row["amount"] + "/" + row["span"] + " ";
    return text;
  }

  // State of the books before the test's own actions; the teardown's audit is given it as the
  // starting point.
  moneycheck::Baseline baseline_;
};

// ------------------------------------------------------------------ list

TEST_F(ConsoleServicesTest, ListFilters) {
  // Two owners are enough to tell the userid filter from the others: services 1, 2 and 5 belong to
  // 100, the rest to 101.
  User(100, "0");
  User(101, "0");
  // Six services that differ in what the filters test.
  const std::string s1 = Service(100, kProduct,
                                 "ssid = 7, ssname = 'node-a', ssip = '10.0.0.5', label = 'vip', remark = 'first', "
                                 "time = " + std::to_string(At("2024-03-31 23:59:59")));
  const std::string s2 = Service(100, kProduct, "ssip = '192.0.2.1', status = -2");
  // Addresses come from modules unsanitised.
  Sql("UPDATE services SET ssips = ? WHERE id = ?", {"10.0.0.5,10.0.0.6\"><b>", s2});
  const std::string s3 = Service(101, kOther, "name = 'mail box', strial = 24, status = 3");
  // One second later than s1, so the two lie on either side of midnight. An endtime of 2024-03-31
  // finds s1 and not this row. A starttime of 2024-04-01 leaves this row out as well, because its
  // time equals the start exactly and the filter wants later ones.
  const std::string s4 = Service(101, kOther, "status = -1, mothod = 2, time = " +
                                                  std::to_string(At("2024-04-01 00:00:00")));
  // Ends before it starts, on purpose. The other rows start at 1800000000, before 16 January 2027,
  // and end in 2030, so this one row is the sole match both for a late start and for an early end.
  const std::string s5 = Service(100, kProduct, "ssname = '<b>x</b>', label = 'vip gold'", At("2028-01-02 00:00:00"),
                                 At("2026-06-30 12:00:00"));
  const std::string s6 = Service(101, kProduct, "ptid = 61");
  // Stored as the edit stores it: through the sanitiser.
  Sql("UPDATE services SET remark = ? WHERE id = ?", {baselib::common::ConvertString("second 50%"), s6});
  // Without a valid sort field the list runs from the newest number to the oldest, so the rows are
  // joined from s6 down to s1. A filter value that is ignored must give exactly this text.
  const std::string all = s6 + "," + s5 + "," + s4 + "," + s3 + "," + s2 + "," + s1;

  // Three outcomes are told apart here: a filter that matches some rows, a value that is ignored
  // and so gives all rows, and one that is applied and matches nothing. A date such as 2024-02-30
  // is ignored, whereas the quoted text in name is searched for literally and finds no service.
  struct Case {
    Fields query;
    std::string ids;  // in the page's order
  } cases[] = {
      {{}, all},
      {{{"id", s3}}, s3},
      {{{"id", "0"}}, all},
      {{{"ptid", "61"}}, s6},
      {{{"ssid", "7"}}, s1},
      {{{"ssname", "node-a"}}, s1},
      {{{"ssname", "node"}}, ""},  // compared for equality
      {{{"ssip", "10.0. 0.5"}}, s2 + "," + s1},  // the main address or the list, spaces dropped
      {{{"name", "mail"}}, s3},
      {{{"userid", "101"}}, s6 + "," + s4 + "," + s3},
      {{{"pid", std::to_string(kOther)}}, s4 + "," + s3},
      {{{"label", "vip"}}, s5 + "," + s1},
      {{{"remark", "50%"}}, s6},  // % is a letter here, not a wildcard
      {{{"remark", "%"}}, s6},
      {{{"mothod", "2"}}, s4},
      {{{"status", "-100"}}, all},
      {{{"status", ""}}, all},
      {{{"status", "-2"}}, s2},
      {{{"status", "3"}}, s3},
      {{{"status", "--"}}, all},
      {{{"strial", "1"}}, s3},
      {{{"strial", "2"}}, all},
      {{{"endtime", "2024-03-31"}}, s1},  // the whole last day
      {{{"starttime", "2024-04-01"}}, s6 + "," + s5 + "," + s3 + "," + s2},
      {{{"starttime", "2024-02-30"}}, all},
      {{{"startstime", "2027-01-16"}}, s5},
      {{{"endetime", "2026-06-30"}}, s5},
      {{{"orderby", "etime"}, {"order", "asc"}, {"status", "-2"}}, s2},
      {{{"orderby", "id"}, {"order", "asc"}}, s1 + "," + s2 + "," + s3 + "," + s4 + "," + s5 + "," + s6},
      {{{"orderby", "price"}, {"order", "up"}}, all},
      {{{"userid", "100"}, {"label", "vip"}, {"ssname", "node-a"}}, s1},
      {{{"name", "' OR 1=1 --"}}, ""},
      {{{"orderby", "id; DROP TABLE services"}}, all},
  };
  // The ids are compared as one joined string, so a wrong order fails as well as a missing or an
  // extra row. The query is printed with each failure, since the cases share one expectation.
  for (const auto& c : cases) {
    std::string what;
    for (const auto& [k, v] : c.query) what += k + "=" + v + " ";
    const Answer a = Form(kBoss, "GET", c.query);
    EXPECT_EQ(a.written, "") << what;
    std::string ids;
    for (const auto& id : RowIds(a.page)) ids += (ids.empty() ? "" : ",") + id;
    EXPECT_EQ(ids, c.ids) << what;
  }

  // Sorted by the end: the one ending first comes first.
  EXPECT_EQ(RowIds(Form(kBoss, "GET", {{"orderby", "etime"}, {"order", "asc"}}).page).front(), s5);

  // The row of a service, with module-written names shown as text.
  const Answer row = Form(kBoss, "GET", {{"id", s5}});
  // The stored ssname holds real tags, and the row must show them escaped; the check below makes
  // sure the raw form appears nowhere on the page. Cells join several values with underscores, as
  // in product number, type number and product name.
  EXPECT_NE(row.page.find("<tr id=\"tr" + s5 + "\"><td class=\"ct\" name=\"checkids\">" + s5 + "</td><td>" + s5 +
                          "</td><td class=\"ct\" name=\"userid\">100</td><td class=\"ct\" name=\"pid\">400_60_Demo "
                          "400</td><td class=\"ct\" name=\"ssid\" title=\"box\">0_&lt;b&gt;x&lt;/b&gt;_60</td>"),
            std::string::npos)
      << row.page;
  EXPECT_EQ(row.page.find("<b>x</b>"), std::string::npos);
  // The price cell joins the price with the row's settings 1, 1 and 0. The dates show that a
  // period ending before it starts is displayed as stored.
  EXPECT_NE(row.page.find("<td class=\"ct\"  name=\"price\">10.00_1_1_0</td><td>2028-01-02 - 2026-06-30</td>"
                          "<td class=\"ct\" name=\"status\">0_0</td><td class=\"ct\" name=\"label\" id=\"label_" +
                          s5 + "\">vip gold</td><td class=\"ct\" name=\"mbtn\" class=\"mbtn\"></td></tr>"),
            std::string::npos);
  // This address stands only in the list of s2, not in its main address, so finding the row proves
  // that the list is searched. The quote and tag that follow it must be escaped, or they would
  // break out of the title attribute.
  const Answer second = Form(kBoss, "GET", {{"ssip", "10.0.0.6"}});
  EXPECT_NE(second.page.find("title=\"10.0.0.5,10.0.0.6&quot;&gt;&lt;b&gt;\" name=\"ssip\">192.0.2.1</td>"), std::string::npos);

  // Paging: 25 matching services make 3 pages, and the pager keeps every
  // filter as received.
  for (int i = 0; i < 19; ++i) Service(100, kProduct);
  const Answer page3 = Form(kBoss, "GET", {{"status", "-100"}, {"page", "3"}});
  EXPECT_EQ(RowIds(page3.page).size(), 5u);
  EXPECT_NE(page3.page.find("共 25 条 / 3 页"), std::string::npos);
  for (const char* kept : {"status=-100", "orderby=id", "order=desc", "endetime=", "ssip="}) {
    EXPECT_NE(page3.page.find(kept), std::string::npos) << kept << page3.page;
  }
  // A page number beyond the last shows five rows, as the last page does, and not an empty list.
  EXPECT_EQ(RowIds(Form(kBoss, "GET", {{"page", "9"}}).page).size(), 5u);
}

// ------------------------------------------------------------------ edit

// The fields of an edit of service id, keeping what a test does not change.
Fields EditOf(const std::string& id, const Fields& changes = {}) {
  // A complete, valid edit. Its owner is 100 and its product 400 unless changes say otherwise, so
  // an edit of another owner's service moves it to 100 if userid is not given. The end time equals
  // the one the edit tests pass to Service; with any other end the edit would count as moving it.
  std::map<std::string, std::string> f = {
      {"at", "edit"},        {"id", id},          {"userid", "100"},          {"pid", std::to_string(kProduct)},
      {"ssid", "0"},         {"ssname", "a b"},   {"ssip", "192.0.2.9"},      {"ssips", ""},
      {"asid", "0"},         {"fprice", "10"},    {"price", "10"},            {"mothod", "1"},
      {"cycle", "1"},        {"time_cycle", "0"}, {"status", "0"},            {"autorenew", "1"},
      {"remark", "r"},       {"name", "box"},     {"checktime", "0"},         {"strial", "0"},
      {"label", "<i>l</i>"}, {"ulabel", "u"},     {"time", "2027-01-15 08:00:00"},
      {"stime", "2027-01-15 08:00:00"},           {"etime", "2030-03-17 16:00:00"}};
  // Changes replace the defaults by name, the action and the id included. The map also keeps each
  // field single, so the form does not receive an old and a new value together.
  for (const auto& [k, v] : changes) f[k] = v;
  return Fields(f.begin(), f.end());
}

TEST_F(ConsoleServicesTest, EndTimeNeedsItsOwnRight) {
  User(100, "0");
  // The end is given explicitly to agree with EditOf to the second. Service's default end would
  // make an unchanged edit look like a move of the end.
  const std::string id = Service(100, kProduct, "", At("2027-01-15 08:00:00"), At("2030-03-17 16:00:00"));
  // End, label and name together: a refused edit must leave all three alone, not merely the end.
  const std::string before = One("SELECT CONCAT_WS('/', etime, label, ssname) FROM services WHERE id = ?", {id});

  // Without editservice nothing may be edited.
  StaffRights(R"({"service":"1","editserviceetime":"1"})");
  EXPECT_EQ(Post(EditOf(id), kStaff), std::string(kRefusal) + "-1|No administrative privileges!");

  // With editservice alone: one second more on the end is refused, and
  // nothing of the edit is saved.
  StaffRights(R"({"service":"1","editservice":"1"})");
  // The label is changed along with the end to show that the refusal covers the whole edit. Saving
  // the permitted fields and dropping the end would fail the next check.
  EXPECT_EQ(Post(EditOf(id, {{"etime", "2030-03-17 16:00:01"}, {"label", "changed"}}), kStaff),
            std::string(kRefusal) + "-1|No administrative privileges!");
  EXPECT_EQ(One("SELECT CONCAT_WS('/', etime, label, ssname) FROM services WHERE id = ?", {id}), before);

  // Keeping the end needs only editservice.
  EXPECT_EQ(Post(EditOf(id), kStaff), "0");
  // What is stored differs from what was posted: the label's tags are escaped, and the space in "a
  // b" is dropped.
  EXPECT_EQ(One("SELECT CONCAT_WS('/', label, ssname, ssip) FROM services WHERE id = ?", {id}),
            "&lt;i&gt;l&lt;/i&gt;/ab/192.0.2.9");

  // With editserviceetime too the end moves.
  StaffRights(R"({"service":"1","editservice":"1","editserviceetime":"1"})");
  EXPECT_EQ(Post(EditOf(id, {{"etime", "2030-03-17 16:00:01"}}), kStaff), "0");
  EXPECT_EQ(One("SELECT etime FROM services WHERE id = ?", {id}), std::to_string(At("2030-03-17 16:00:01")));
  // The paid period is brought to the same end by hand, so that service and period agree when the
  // teardown audits them.
  Sql("UPDATE consumers SET etime = ? WHERE serviceid = ?", {At("2030-03-17 16:00:01"), id});

  // Over the real server: the same refusal, and the shell adds nothing.
  StaffRights(R"({"service":"1","editservice":"1"})");
  // The Http helper signs in as the boss, who has all rights, so the staff user's request is put
  // together here.
  std::string cookie;
  for (const auto& [k, v] : zdtest::LoginCookies(moduletest::kMainHost, "127.0.0.1", kStaff, "staff", "10")) {
    cookie += (cookie.empty() ? "" : "; ") + k + "=" + v;
  }
  std::string body;
  for (const auto& [k, v] : EditOf(id, {{"etime", "2031-01-01 00:00:00"}})) {
    // The values need escaping because the default label contains tags and the dates contain
    // spaces and colons.
    body += (body.empty() ? "" : "&") + k + "=" + baselib::network::QueryEscape(v);
  }
  zdtest::HttpReply refused = zdtest::SendHttp(
      server_->port(), zdtest::Call("POST", "/rConsole?c=service",
                                    {{"Cookie", cookie}, {"Content-Type", "application/x-www-form-urlencoded"}}, body,
                                    moduletest::kMainHost));
  // The comparison is for the whole body, so a page frame around the reply would fail it. The end
  // is still the one saved by the permitted edit above.
  EXPECT_EQ(refused.body, std::string(kRefusal) + "-1|No administrative privileges!");
  EXPECT_EQ(One("SELECT etime FROM services WHERE id = ?", {id}), std::to_string(At("2030-03-17 16:00:01")));
}

TEST_F(ConsoleServicesTest, EditRecountsAndRefuses) {
  User(100, "0");
  User(105, "0");
  User(107, "0");
  // Together with the two services below, owner 105 has two and owner 107 has one; product 400 has
  // two sales and product 401 has one. Moving this service swaps each pair, which gives 1 and 2
  // afterwards.
  const std::string id = Service(105, kProduct, "", At("2027-01-15 08:00:00"), At("2030-03-17 16:00:00"));
  Service(105, kProduct);
  Service(107, kOther);

  // A move to another owner and product recounts both sides.
  EXPECT_EQ(Post(EditOf(id, {{"userid", "107"}, {"pid", std::to_string(kOther)}})), "0");
  EXPECT_EQ(One("SELECT CONCAT(vcount) FROM users WHERE id = 105"), "1");
  EXPECT_EQ(One("SELECT CONCAT(vcount) FROM users WHERE id = 107"), "2");
  EXPECT_EQ(One("SELECT sales FROM products WHERE id = ?", {kProduct}), "1");
  EXPECT_EQ(One("SELECT sales FROM products WHERE id = ?", {kOther}), "2");
  // The paid period follows the service to its new product.
  EXPECT_EQ(One("SELECT pid FROM consumers WHERE serviceid = ?", {id}), std::to_string(kOther));
  // What the old owner paid stays in the old owner's books.
  EXPECT_EQ(One("SELECT userid FROM consumers WHERE serviceid = ?", {id}), "105");

  // Taken after the move, so it holds owner 107 and product 401. The refused edits below carry
  // EditOf's owner and product, 100 and 400, unless they change them, so even a partly saved one
  // would show.
  const std::string saved = One("SELECT CONCAT_WS('/', userid, pid, price, status, etime) FROM services WHERE id = ?",
                                {id});
  // Each case spoils one field of an otherwise valid edit, so the reply can be put down to that
  // field. Dates must exist in the calendar and carry a time of day: 30 February and a bare date
  // are both refused.
  struct Refusal {
    Fields changes;
    std::string reply;
  } refusals[] = {
      {{{"userid", "99999"}}, "-1|Invalid user ID"},
      {{{"id", "99999"}}, "-1|Invalid ID"},
      {{{"id", "x"}}, "-1|Invalid ID"},
      {{{"etime", "2030-02-30 00:00:00"}}, "-1|Create or start or termination time format is incorrect"},
      {{{"time", "2030-03-17"}}, "-1|Create or start or termination time format is incorrect"},
      {{{"status", "7"}}, "-1|Invalid status"},
      {{{"status", "0 or 1"}}, "-1|Invalid status"},
      {{{"status", ""}}, "-1|Invalid status"},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(Post(EditOf(id, c.changes)), c.reply) << c.changes.front().first << "=" << c.changes.front().second;
  }
  EXPECT_EQ(One("SELECT CONCAT_WS('/', userid, pid, price, status, etime) FROM services WHERE id = ?", {id}), saved);

  // Odd amounts: only plain amounts of 0 or more are stored.
  struct Amount {
    // A bad amount does not refuse the edit; it is stored as 0.00 and the reply is still "0". A
    // leading plus and a missing zero are allowed, so "+.5" becomes 0.50, while "1e9" counts as no
    // plain amount. "0.001" ends up as 0.00 at two decimals.
    std::string posted, stored;
  } amounts[] = {{"12.5", "12.50"}, {"-1", "0.00"}, {"1e9", "0.00"}, {"0.001", "0.00"},
                 {"+.5", "0.50"},   {"1.2.3", "0.00"}, {"abc", "0.00"}, {"", "0.00"},
                 {"+", "0.00"},     {"-", "0.00"},     {"-.", "0.00"},  {".", "0.00"}};
  for (const auto& a : amounts) {
    // Owner and product are posted as they now stand, so that the amounts are the only money
    // fields changing from round to round.
    EXPECT_EQ(Post(EditOf(id, {{"userid", "107"}, {"pid", std::to_string(kOther)}, {"price", a.posted},
                               {"fprice", a.posted}})),
              "0")
        << a.posted;
    EXPECT_EQ(One("SELECT CONCAT(price, '/', fprice) FROM services WHERE id = ?", {id}), a.stored + "/" + a.stored)
        << a.posted;
  }
  // Other fields fall back to their defaults.
  EXPECT_EQ(Post(EditOf(id, {{"userid", "107"}, {"pid", std::to_string(kOther)}, {"mothod", "3"},
                             {"time_cycle", "5"}, {"autorenew", "x"}, {"cycle", "-2"}, {"status", "-2"}})),
            "0");
  // Posted were mothod 3, time_cycle 5, autorenew x and cycle -2, and each gave way to its
  // default. Status -2 is kept because it is a valid status, unlike the 7 refused above.
  EXPECT_EQ(One("SELECT CONCAT_WS('/', mothod, time_cycle, autorenew, cycle, status) FROM services WHERE id = ?", {id}),
            "1/0/1/1/-2");
}

TEST_F(ConsoleServicesTest, EditTellsTheModule) {
  User(100, "0");
  const std::string id = Service(100, kGarbled, "", At("2027-01-15 08:00:00"), At("2030-03-17 16:00:00"));
  // Both values contain the word "secret", so one search in the module's echo at the end covers
  // the password and the key.
  Sql("UPDATE users SET password = 'secret-digest', apikey = 'secret-key' WHERE id = 100");
  struct Case {
    // How the console reads the module's answer to an edit: "0" is success, and so is an
    // unfinished last task, with or without "-1|" in front. Other text is a failure and gets "-1|"
    // put before it if it lacks it. An empty answer is reported as such.
    std::string mode;
    std::string reply;
  } cases[] = {
      {"reply:0", "0"},
      {"reply:-1|Last task not completed", "0"},
      {"reply:Last task not completed", "0"},
      {"reply:-1|disk full", "-1|disk full"},
      {"reply:<script>alert(1)</script>", "-1|<script>alert(1)</script>"},
      {"reply:", "-1|module response empty"},
      {"die-in-action", ""},  // the bridge's own failure text
  };
  for (const auto& c : cases) {
    moduletest::SetMode("GarbleMod", c.mode);
    // Posting updatessid as 1 is what makes the edit tell the module. The label is the mode
    // itself, so each round saves a different text and an earlier round's label cannot pass for
    // this one's.
    const std::string reply =
        Post(EditOf(id, {{"pid", std::to_string(kGarbled)}, {"updatessid", "1"}, {"label", c.mode}}));
    if (c.reply.empty()) {
      // A module that dies has no answer of its own, so only the failure prefix is fixed here.
      EXPECT_TRUE(reply.starts_with("-1|")) << reply;
    } else {
      EXPECT_EQ(reply, c.reply) << c.mode;
    }
    // The fields are saved whatever the module says.
    EXPECT_EQ(One("SELECT label FROM services WHERE id = ?", {id}), baselib::common::ConvertString(c.mode));
  }
  // What the module is told (the echo comes back as the failure text): the
  // owner's row without its secrets.
  moduletest::SetMode("GarbleMod", "answer");
  const std::string echoed = Post(EditOf(id, {{"pid", std::to_string(kGarbled)}, {"updatessid", "1"}, {"ssid", "9"}}));
  // The module's echo begins with "0|", which is not the bare "0" of success, so the console
  // returns it as a failure. That is how the test gets to see the request. Without this form the
  // text below could not be taken apart.
  ASSERT_TRUE(echoed.starts_with("-1|0|")) << echoed;
  // Cuts off the console's "-1|" and leaves the module's own text.
  auto sent = moduletest::Echoed(echoed.substr(3));
  EXPECT_EQ(sent["action"], "update_service");
  EXPECT_EQ(sent["actionFrom"], "admin");
  EXPECT_EQ(sent["serviceID"], id);
  EXPECT_EQ(sent["newssid"], "9");
  // Empty because the edit keeps the owner, while newssid carries the posted 9.
  EXPECT_EQ(sent["newuserid"], "");
  EXPECT_EQ(sent["serviceStatus"], "0");
  EXPECT_NE(sent["userData"].find("buyer100"), std::string::npos);
  EXPECT_EQ(sent["userData"].find("secret"), std::string::npos);
}

// ------------------------------------------------------------------ paid periods

TEST_F(ConsoleServicesTest, PaidPeriods) {
  User(100, "0");
  const std::string id = Service(100, kProduct);
  // The form's fields are named by the number of the paid period, not of the service: for period
  // 12 they are amount12, stime12 and so on.
  const std::string n = One("SELECT id FROM consumers WHERE serviceid = ?", {id});
  Sql("UPDATE consumers SET config = '{\"reseller_revenue\":\"2\",\"note\":\"x\"}' WHERE id = ?", {n});
  // The cases run in this order on one record, each starting from what the previous one stored.
  // The start time set by the third is therefore still there in the fourth and fifth. Revenue
  // notes work differently: a save that selects the record drops any note not posted with it, and
  // leaves other keys such as "note" alone.
  struct Case {
    Fields fields;
    std::string reply;
    std::string stored;  // amount/stime/etime/time/config
  } cases[] = {
      {{{"serviceid", "0"}, {"userid", "0"}}, "0|0", "0.00/1800000000/1900000000/1800000000/{\"reseller_revenue\":\"2\",\"note\":\"x\"}"},
      // Nothing valid posted: the stored values stay, the revenue notes go.
      {{{"serviceid", id}, {"amount" + n, "1e9"}, {"stime" + n, ""}}, "0|" + id,
       "0.00/1800000000/1900000000/1800000000/{\"note\":\"x\"}"},
      {{{"serviceid", id},
        {"amount" + n, "+.5"},
        {"stime" + n, "2027-01-15 08:00:00"},
        {"reseller" + n, "3.5"},
        {"referral" + n, "-1"}},
       "0|" + id,
       "0.50/" + std::to_string(At("2027-01-15 08:00:00")) + "/1900000000/1800000000/{\"note\":\"x\",\"reseller_revenue\":\"3.5\"}"},
      // Selected by the owner: the reply names the owner.
      {{{"userid", "100"}, {"serviceid", id}, {"amount" + n, "0"}, {"referral" + n, "1"}}, "0|100",
       "0.00/" + std::to_string(At("2027-01-15 08:00:00")) + "/1900000000/1800000000/{\"note\":\"x\",\"referral_revenue\":\"1\"}"},
      // Odd selectors select nothing.
      {{{"userid", "+"}, {"serviceid", "1.5"}, {"amount" + n, "9"}}, "0|0",
       "0.00/" + std::to_string(At("2027-01-15 08:00:00")) + "/1900000000/1800000000/{\"note\":\"x\",\"referral_revenue\":\"1\"}"},
  };
  for (const auto& c : cases) {
    Fields body = c.fields;
    body.emplace_back("at", "consumer");
    EXPECT_EQ(Post(body), c.reply);
    // Read back after each reply, because the reply is "0|" and the selector even when no record
    // was selected or no posted value was valid.
    EXPECT_EQ(One("SELECT CONCAT_WS('/', amount, stime, etime, time, config) FROM consumers WHERE id = ?", {n}),
              c.stored);
  }
  // A record whose configuration is no JSON object fails the whole save:
  // the other record of the owner keeps its amount.
  const std::string other = Service(100, kOther);
  const std::string m = One("SELECT id FROM consumers WHERE serviceid = ?", {other});
  Sql("UPDATE consumers SET config = 'not json' WHERE id = ?", {m});
  const std::string reply = Post({{"at", "consumer"}, {"userid", "100"}, {"amount" + n, "4"}, {"amount" + m, "4"}});
  EXPECT_TRUE(reply.starts_with("-1|")) << reply;
  // The amount 4 posted for the intact record was valid; that it is still 0.00 shows that the save
  // is all or nothing.
  EXPECT_EQ(One("SELECT amount FROM consumers WHERE id = ?", {n}), "0.00");
  // The broken configuration is taken away again before the teardown's audit, which has to come
  // out clean for this test too.
  Sql("UPDATE consumers SET config = '' WHERE id = ?", {m});
}

// ------------------------------------------------------------------ module configuration

TEST_F(ConsoleServicesTest, SubServiceConfiguration) {
  User(100, "0");
  const std::string id = Service(100, kGarbled);
  // With no action among the fields the form writes no reply. The same fields with the action
  // named follow next.
  EXPECT_EQ(Post({{"id", id}, {"disk", "40"}, {"opt", "a"}, {"opt", "b"}, {"updatesubservice", "0"}}), "");
  EXPECT_EQ(Post({{"at", "editsubservice"}, {"id", id}, {"disk", "40"}, {"opt", "a"}, {"opt", "b"},
                  {"updatesubservice", "0"}}),
            "0");
  // The posted fields are kept as one JSON object with its keys in alphabetical order. The two
  // values of opt are joined by a comma, and updatesubservice is left out. The action is stored
  // too, since here it came in the body.
  EXPECT_EQ(One("SELECT config FROM services WHERE id = ?", {id}),
            "{\"at\":\"editsubservice\",\"disk\":\"40\",\"id\":\"" + id + "\",\"opt\":\"a,b\"}");
  // The action named in the address: only the body's fields are kept.
  EXPECT_EQ(Form(kBoss, "POST", {{"at", "editsubservice"}, {"page", "2"}},
                 {{"id", id}, {"disk", "40"}, {"opt", "a"}, {"opt", "b"}, {"updatesubservice", "0"}})
                .written,
            "0");
  EXPECT_EQ(One("SELECT config FROM services WHERE id = ?", {id}),
            "{\"disk\":\"40\",\"id\":\"" + id + "\",\"opt\":\"a,b\"}");
  // No service: nothing changes.
  EXPECT_EQ(Post({{"at", "editsubservice"}, {"id", "0"}, {"disk", "1"}}), "0");
  EXPECT_EQ(Post({{"at", "editsubservice"}, {"id", "99999"}, {"disk", "1"}}), "0");

  // The module's answers; the configuration stays saved either way.
  struct Case {
    // Stricter than the edit: an unfinished last task is a failure here. Text without "-1|" gets
    // it put in front, and an unprintable byte is passed on unchanged.
    std::string mode, reply;
  } cases[] = {{"reply:0", "0"},
               {"reply:-1|quota", "-1|quota"},
               {"reply:-1|Last task not completed", "-1|Last task not completed"},
               {"reply:module response empty", "-1|module response empty"},
               {"reply:\x01garbage", "-1|\x01garbage"}};
  for (const auto& c : cases) {
    moduletest::SetMode("GarbleMod", c.mode);
    // updatesubservice set to 1 brings in the module; with 0 above it was not asked. The new
    // object replaces the old one entirely, so opt from the earlier save is gone.
    EXPECT_EQ(Post({{"at", "editsubservice"}, {"id", id}, {"disk", "80"}, {"updatesubservice", "1"}}), c.reply);
    EXPECT_EQ(One("SELECT config FROM services WHERE id = ?", {id}),
              "{\"at\":\"editsubservice\",\"disk\":\"80\",\"id\":\"" + id + "\"}");
  }
  // A posted module id never picks another module: the product's answers.
  moduletest::SetMode("GarbleMod", "answer");
  const std::string echoed =
      Post({{"at", "editsubservice"}, {"id", id}, {"moduleID", std::to_string(kDemoModule)}, {"updatesubservice", "1"}});
  // The first three characters are the console's "-1|", put before the echo because it is not a
  // plain "0".
  auto sent = moduletest::Echoed(echoed.substr(3));
  EXPECT_EQ(sent["moduleID"], std::to_string(kTestModule)) << echoed;
  EXPECT_EQ(sent["actionFrom"], "adminSubService");
  EXPECT_EQ(sent["productID"], std::to_string(kGarbled));
}

TEST_F(ConsoleServicesTest, ModulePanel) {
  // An answer that is no failure is passed on as the module wrote it, markup included, since it is
  // the panel itself.
  moduletest::SetMode("GarbleMod", "reply:<div id=\"panel\">ok</div>");
  EXPECT_EQ(Form(kBoss, "GET", {{"at", "service_config"}, {"pid", std::to_string(kGarbled)}}).written,
            "<div id=\"panel\">ok</div>");
  moduletest::SetMode("GarbleMod", "reply:-1|it's down</script><b>");
  // A failure comes back as a script that puts the text into the page's box. The text stands
  // between single quotes there, so its apostrophe becomes a backquote; otherwise "it's" would end
  // the string. Its tags must not survive either, or "</script>" would close the script early.
  const std::string box = Form(kBoss, "GET", {{"at", "service_config"}, {"pid", std::to_string(kGarbled)}}).written;
  EXPECT_TRUE(box.starts_with("$('#ServiceConfig').html('")) << box;
  EXPECT_NE(box.find("it`s down"), std::string::npos) << box;
  EXPECT_EQ(box.find("</script>"), std::string::npos) << box;
  EXPECT_EQ(box.find("<b>"), std::string::npos) << box;
  EXPECT_EQ(box.find("it's"), std::string::npos) << box;
  // No product: the bridge's refusal in the box.
  EXPECT_NE(Form(kBoss, "GET", {{"at", "service_config"}, {"pid", "x"}}).written.find("Invalid Module ID"),
            std::string::npos);
}

// ------------------------------------------------------------------ renewals and removals

// A console renewal charges the owner what the owner's own renewal
// charges, with the same rows.
TEST_F(ConsoleServicesTest, RenewalMovesTheOwnersMoneyAsTheOwnersOwn) {
  // Two owners with the same balance and group, so that the two ways of renewing start from equal
  // books and can be compared row by row.
  User(100, "100", 5);
  User(101, "100", 5);
  const std::string own = Service(100, kProduct);
  const std::string console = Service(101, kProduct);
  ASSERT_EQ(OwnersRenewal(100, own).body, "0");
  ASSERT_EQ(Http("POST", "/rConsole?c=service", "at=renew&ids=" + console).body, "0");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id = 100"), "90.00");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id = 101"), "90.00");
  // Equal text means the same amounts, types, states, running balances and remarks, once the
  // service's number is masked.
  EXPECT_EQ(Journal(101, console), Journal(100, own));
  EXPECT_EQ(Periods(console), Periods(own));
  EXPECT_EQ(One("SELECT etime FROM services WHERE id = ?", {console}),
            One("SELECT etime FROM services WHERE id = ?", {own}));
  // The administrator who gave the order pays nothing.
  EXPECT_EQ(One("SELECT balance FROM users WHERE id = ?", {kBoss}), "0.00");

  // Several at once; the first refusal ends the batch.
  User(102, "15", 5);
  const std::string a = Service(102, kProduct);
  const std::string b = Service(102, kProduct);
  // A balance of 15 covers one renewal at 10. The first service is renewed and stays so, leaving
  // 5.00; the second is refused, and the single row counted below is its first period.
  EXPECT_EQ(Http("POST", "/rConsole?c=service", "at=renew&ids=" + a + "," + b).body, "-1|Lack of balance");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id = 102"), "5.00");
  EXPECT_EQ(One("SELECT COUNT(*) FROM consumers WHERE serviceid = ?", {b}), "1");

  // Of several values only the numbers count.
  User(103, "100", 5);
  const std::string c = Service(103, kProduct);
  EXPECT_EQ(Http("POST", "/rConsole?c=service", "at=renew&ids=" + c + "&ids=x").body, "0");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id = 103"), "90.00");
}

TEST_F(ConsoleServicesTest, RemovalMovesTheOwnersMoneyAsTheAutomationsOwn) {
  // Both services are placed around the present time, so that part of the paid period is still
  // ahead and there is something to refund.
  const int64_t now = baselib::common::Get_timestamp();
  User(100, "0", 5, "total=30");
  User(101, "0", 5, "total=30");
  std::string ids[2];
  for (int i = 0; i < 2; ++i) {
    // Ten days into a 30-day period that cost 30. Both services share the same start and end, so
    // their unused parts are equal.
    ids[i] = Service(100 + i, kProduct, "", now - 10 * 86400, now + 20 * 86400);
    // Service books the first period as free; a refund needs an amount that was paid.
    Sql("UPDATE consumers SET amount = 30 WHERE serviceid = ?", {ids[i]});
    // A top-up of 30 followed by a charge of 30 accounts for the owner's balance of 0 and total of
    // 30. The times 1 and 2 put the two rows in order.
    Sql("INSERT INTO pays (orderid, userid, amount, remark, status, type, balance, time) VALUES (?, ?, 30, 'top-up', "
        "1, 6, 30, 1)",
        {"t" + ids[i], 100 + i});
    Sql("INSERT INTO pays (orderid, userid, amount, remark, status, type, balance, time) VALUES (?, ?, -30, "
        "'first period', 1, -1, 0, 2)",
        {"c" + ids[i], 100 + i});
  }
  std::string error;
  // The rows above were written after SetUp took its baseline, so the audit gets a new starting
  // point.
  baseline_ = moneycheck::TakeBaseline(error);
  baselib::http::Request r;
  r.method = "POST";
  r.host = moduletest::kMainHost;
  r.remoteAddr = "127.0.0.1:40000";
  baselib::http::ResponseWriter w;
  // The automation calls the action inside the program with its own parameter names; returnBalance
  // 1 is the counterpart of the console's unrb=1.
  StringMap automation = {{"serviceid", ids[0]}, {"returnBalance", "1"}, {"forceDelete", "0"}};
  const std::string automationReply = rService::Action(w, r, "del", &automation);
  const zdtest::HttpReply consoleReply = Http("POST", "/rConsole?c=service", "at=del&unrb=1&id=" + ids[1]);
  ASSERT_TRUE(automationReply.starts_with("0|")) << automationReply;
  // Same reply, and below the same balance, total and journal amounts in the same order. The
  // remarks are not compared, since the console's one names an operator.
  EXPECT_EQ(consoleReply.body, automationReply);
  EXPECT_EQ(One("SELECT balance FROM users WHERE id = 101"), One("SELECT balance FROM users WHERE id = 100"));
  EXPECT_EQ(One("SELECT total FROM users WHERE id = 101"), One("SELECT total FROM users WHERE id = 100"));
  EXPECT_EQ(One("SELECT COUNT(*) FROM services"), "0");
  EXPECT_EQ(One("SELECT GROUP_CONCAT(amount, '/', type ORDER BY id) FROM pays WHERE userid = 101"),
            One("SELECT GROUP_CONCAT(amount, '/', type ORDER BY id) FROM pays WHERE userid = 100"));
  // The console's removal names its operator.
  EXPECT_EQ(One("SELECT remark FROM pays WHERE userid = 101 AND type = 1").find("Remove Service[#" + ids[1] +
                                                                                 "], Operator:#" + kBoss),
            0u);
  // Forcing is asked for by exactly "true": the owner's group may not remove.
  User(102, "0", 0);
  const std::string kept = Service(102, kProduct, "", now - 10 * 86400, now + 20 * 86400);
  // "TRUE" in capitals does not force, so the refusal for the owner's group applies. The same
  // request with "true" then goes through.
  EXPECT_EQ(Http("POST", "/rConsole?c=service", "at=del&unrb=0&forcedelete=TRUE&id=" + kept).body,
            "-1|You do not have permission to delete services");
  EXPECT_EQ(Http("POST", "/rConsole?c=service", "at=del&unrb=0&forcedelete=true&id=" + kept).body, "0|0");
  // A second removal finds nothing to refund.
  EXPECT_EQ(Http("POST", "/rConsole?c=service", "at=del&unrb=1&id=" + ids[1]).body, "-1|Service not found");
}

TEST_F(ConsoleServicesTest, TwentyRenewalsAtOnceChargeOncePerExtension) {
  User(100, "1000", 5);
  const std::string id = Service(100, kProduct);
  // Sized before the threads start, so each one writes to its own element and no lock is needed.
  std::vector<std::string> bodies(20);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] { bodies[i] = Http("POST", "/rConsole?c=service", "at=renew&ids=" + id).body; });
  }
  for (auto& t : threads) t.join();
  int renewed = 0;
  for (const auto& b : bodies) renewed += b == "0" ? 1 : 0;
  // Less one for the first period that Service wrote, which leaves the extensions.
  const int periods = std::stoi(One("SELECT COUNT(*) FROM consumers WHERE serviceid = ?", {id})) - 1;
  EXPECT_GE(periods, 1);
  // A "0" reply need not stand for an extension of its own, so there may be fewer extensions than
  // successful replies but not more. The money follows the extensions: three of them leave 970.
  EXPECT_LE(periods, renewed);
  EXPECT_EQ(std::stod(One("SELECT balance FROM users WHERE id = 100")), 1000 - 10.0 * periods);
}

// Staff edits beside renewals of the same service: an edit that read the
// end before a renewal moved it never writes the older end back, so no
// paid extension is lost (the teardown's audit checks each paid period).
TEST_F(ConsoleServicesTest, EditsBesideRenewalsLoseNoPaidPeriod) {
  User(100, "1000", 5);
  const std::string id = Service(100, kProduct, "", At("2027-01-15 08:00:00"), At("2030-03-17 16:00:00"));
  StaffRights(R"({"service":"1","editservice":"1"})");
  // One slot per edit, each written by one thread. The renewals' replies are not kept; how many
  // took place is counted from the paid periods.
  std::vector<std::string> edits(10);
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&, i] { Http("POST", "/rConsole?c=service", "at=renew&ids=" + id); });
    // The edit posts the original end. Once a renewal has moved it, that same value is an attempt
    // to change the end, which the staff user has no right to.
    threads.emplace_back([&, i] { edits[i] = Post(EditOf(id, {{"label", "edit " + std::to_string(i)}}), kStaff); });
  }
  for (auto& t : threads) t.join();
  for (const auto& reply : edits) {
    // Three outcomes are possible: the edit came before the renewals and is saved; it read an end
    // already moved and is refused for lack of the right; or the end moved between its reading and
    // its writing.
    EXPECT_TRUE(reply == "0" || reply == std::string(kRefusal) + "-1|No administrative privileges!" ||
                reply == "-1|execute edit error:the service was renewed or removed meanwhile, reload it")
        << reply;
  }
  const int periods = std::stoi(One("SELECT COUNT(*) FROM consumers WHERE serviceid = ?", {id})) - 1;
  // Edits must not touch money, so the balance is explained by the extensions alone.
  EXPECT_EQ(std::stod(One("SELECT balance FROM users WHERE id = 100")), 1000 - 10.0 * periods);
}

// The same, step by step: the edit reads the service, then a renewal moves
// the end while the edit waits for the row; the edit must not write the
// end it read back.
TEST_F(ConsoleServicesTest, AnEditNeverUndoesARenewalThatCameBetween) {
  User(100, "0");
  const std::string id = Service(100, kProduct, "", At("2027-01-15 08:00:00"), At("2030-03-17 16:00:00"));
  StaffRights(R"({"service":"1","editservice":"1"})");
  // One day after the original end, written as text so that it can be both a statement's parameter
  // and part of the expected result.
  const std::string moved = std::to_string(At("2030-03-17 16:00:00") + 86400);
  std::string reply;
  std::thread edit;
  std::string error = baselib::mysql::WithTransaction([&](baselib::mysql::Tx& tx) -> std::string {
    // A free renewal by hand: the row is held while the edit comes.
    auto held = tx.Query("SELECT etime FROM services WHERE id = ? FOR UPDATE", {id});
    if (!held.error.empty()) return held.error;
    // Started after the lock is held, and only once even if this function is run again: assigning
    // to a thread that is still joinable would end the program.
    if (!edit.joinable()) edit = std::thread([&] { reply = Post(EditOf(id, {{"label", "late"}}), kStaff); });
    // Until the edit waits for the row.
    for (int i = 0; i < 100000; ++i) {
      if (One("SELECT COUNT(*) FROM information_schema.innodb_trx WHERE trx_state = 'LOCK WAIT'") != "0") break;
      std::this_thread::yield();
    }
    // Service and paid period move together, as they do in a real renewal, so the teardown finds
    // them in agreement.
    for (const char* sql : {"UPDATE services SET etime = ? WHERE id = ?",
                            "UPDATE consumers SET etime = ? WHERE serviceid = ?"}) {
      if (auto done = tx.Exec(sql, {moved, id}); !done.error.empty()) return done.error;
    }
    return "";
  });
  ASSERT_EQ(error, "");
  // Joined only after the transaction has ended. Joining inside it would block for good, as the
  // edit waits for the row the transaction holds.
  edit.join();
  EXPECT_EQ(reply, "-1|execute edit error:the service was renewed or removed meanwhile, reload it");
  // The end is the renewal's, and the label is still empty: the late edit saved none of its
  // fields.
  EXPECT_EQ(One("SELECT CONCAT(etime, '/', label) FROM services WHERE id = ?", {id}), moved + "/");
}

// A product module that answers garbage, nothing, or dies: a console
// renewal or removal either books whole or leaves no trace.
TEST_F(ConsoleServicesTest, AModuleAnsweringGarbageMovesNoMoneyHalfway) {
  const int64_t now = baselib::common::Get_timestamp();
  User(100, "100", 5);
  const std::string id = Service(100, kGarbled, "", now - 86400, now + 29 * 86400);
  // Answers that are markup, empty or broken JSON, followed by modes in which the module fails to
  // answer properly.
  for (const char* mode : {"reply:<html>oops</html>", "reply:", "reply:{\"price\":", "die-in-action", "action-error",
                           "exit-at-once"}) {
    SCOPED_TRACE(mode);
    moduletest::SetMode("GarbleMod", mode);
    // Drops what is cached for renewing this service, so that each round's renewal starts afresh
    // and not from the previous module answer.
    ZD::Delete_Cache("renew_temp_" + id);
    const std::string before = Footprint();
    const std::string periods = One("SELECT COUNT(*) FROM consumers WHERE serviceid = ?", {id});
    const std::string renewed = Http("POST", "/rConsole?c=service", "at=renew&ids=" + id).body;
    // Either outcome is allowed, but each has its own proof: success adds exactly one paid period,
    // failure leaves the footprint as it was.
    if (renewed == "0") {
      EXPECT_EQ(One("SELECT COUNT(*) FROM consumers WHERE serviceid = ?", {id}), std::to_string(std::stoi(periods) + 1));
    } else {
      EXPECT_TRUE(renewed.starts_with("-1|")) << renewed;
      EXPECT_EQ(Footprint(), before);
    }
    // Taken again because a successful renewal has rightly changed the books; the removal is
    // measured against this state.
    const std::string afterRenewal = Footprint();
    const std::string removed = Http("POST", "/rConsole?c=service", "at=del&unrb=1&id=" + id).body;
    if (!removed.starts_with("0|")) {
      EXPECT_TRUE(removed.starts_with("-1|")) << removed;
      EXPECT_EQ(Footprint(), afterRenewal);
    } else {
      EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE id = ?", {id}), "0");
      // The service is gone, so the remaining modes have nothing left to work on.
      break;
    }
  }
  moduletest::SetMode("GarbleMod", "reply:0");
}

TEST_F(ConsoleServicesTest, Attacks) {
  User(100, "100", 5);
  const std::string id = Service(100, kProduct);
  // Compared again after each group of attempts, so a change can be traced to the group that
  // caused it.
  const std::string before = Footprint();

  // Never from a followed link or an image.
  EXPECT_EQ(Http("GET", "/rConsole?c=service&at=renew&ids=" + id).body, "-1|Renewals must be posted");
  // Forcing and a valid administrator's login do not help: the method is refused first.
  EXPECT_EQ(Http("GET", "/rConsole?c=service&at=del&unrb=2&forcedelete=true&id=" + id).body,
            "-1|Removals must be posted");
  // Another site with the administrator's valid cookie.
  for (const std::string& body : {"at=renew&ids=" + id, "at=del&unrb=2&forcedelete=true&id=" + id,
                                 "at=edit&id=" + id + "&etime=2040-01-01+00:00:00"}) {
    // The cookie is the administrator's own and valid; the foreign Origin header is the one thing
    // that sets these posts apart from accepted ones.
    zdtest::HttpReply evil = Http("POST", "/rConsole?c=service", body, "http://evil.example");
    EXPECT_EQ(evil.status, 403) << body;
    EXPECT_EQ(evil.body, "-1|Cross-site request refused") << body;
  }
  // Odd ids renew nothing; the query names no id twice.
  for (const char* ids : {"", "abc", "3);x", "-1", "1e9", "+5", "1 OR 1=1", "..", "1%00"}) {
    // Values that are no plain number are dropped, and a batch with nothing left in it succeeds
    // with "0". The reply alone proves little, so the footprint is compared below.
    EXPECT_EQ(Http("POST", "/rConsole?c=service", std::string("at=renew&ids=") + ids).body, "0") << ids;
  }
  // The same key in query and body: the body's counts.
  EXPECT_EQ(Http("POST", "/rConsole?c=service&at=list&ids=" + id, "at=renew&ids=x").body, "0");
  // The last request named the real service in its query. Had that counted, the owner would have
  // been charged 10.
  EXPECT_EQ(Footprint(), before);
  // Odd removals.
  struct Removal {
    // An id must be a number as a whole: "../" before it or a zero byte after it finds no service,
    // although the digits in it are valid. A refund type outside 0 to 2 is refused even for an
    // existing service.
    std::string body, reply;
  } removals[] = {
      {"at=del&unrb=1&id=-1", "-1|Service not found"},
      {"at=del&unrb=1&id=1e9", "-1|Service not found"},
      {"at=del&unrb=1&id=../" + id, "-1|Service not found"},
      {"at=del&unrb=1&id=" + id + "%00", "-1|Service not found"},
      {"at=del&unrb=3&id=" + id, "-1|返还类型错误必须是0,1,2范围！"},
      {"at=del&unrb=-1&id=" + id, "-1|返还类型错误必须是0,1,2范围！"},
  };
  for (const auto& c : removals) EXPECT_EQ(Http("POST", "/rConsole?c=service", c.body).body, c.reply) << c.body;
  EXPECT_EQ(Footprint(), before);
  // A customer is no administrator.
  baselib::http::ResponseWriter w;
  // Host and address match those in the cookie, so the login is a valid one, only a customer's and
  // not an administrator's.
  baselib::http::Request r;
  r.host = moduletest::kMainHost;
  r.remoteAddr = "127.0.0.1:40000";
  std::map<std::string, std::string> fields = {{"cookieType", "user"}, {"userid", "100"}, {"username", "buyer100"},
                                               {"usertype", "0"}, {"domain", moduletest::kMainHost},
                                               {"userip", "127.0.0.1"}};
  zdtest::HttpReply customer = zdtest::SendHttp(
      server_->port(),
      zdtest::Call("POST", "/rConsole?c=service",
                   {{"Cookie", "zduss=" + ZD::GetCookie_USS(w, r, "zduss", fields)},
                    {"Content-Type", "application/x-www-form-urlencoded"}},
                   "at=renew&ids=" + id, moduletest::kMainHost));
  // The customer gets a reply carrying "adminurl=" where an administrator would get the result of
  // the renewal.
  EXPECT_NE(customer.body.find("adminurl="), std::string::npos) << customer.body;
  EXPECT_EQ(Footprint(), before);
}

}  // namespace
}  // namespace zdbilling::servicetest
