// The console's start page through the real server: its counters and
// version texts, the daily update check against a fake market on 127.0.0.1,
// the program upgrade (POST only, same site only, the package checked, the
// restart asked of the service manager) and dismissing the notice; the full
// cache clear with what it keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "baselib/common/html_escape.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/browser.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/http_client.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_test_support.h"
#include "web/ZD/install.h"
#include "web/ZD/package_check.h"
#include "web/ZD/upgrade_run.h"
#include "web/ZD/value_cache.h"
#include "web/rAdmin/self_update.h"
#include "zdbilling/console_routes.h"
#include "zdbilling/local_server.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using Cookies = std::map<std::string, std::string>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The exact answer for a market reply without a usable download address or update time. Comparing
// the whole text tells this refusal from a download that was tried and failed, which also begins
// with "-1|".
constexpr char kNoAddress[] = "-1|升级获取服务端下载地址错误返回为空！";
// The name under which the market serves the package, whichever archive is behind it, and the name
// of the downloaded file in the working folder, which the tests remove or expect to be gone.
constexpr char kPackage[] = "zdbilling-1.6.5.tar.gz";

// The console runs against a real server while the market is a fake one shared by the whole suite.
// A test sets the stored record and the two reply texts, sends a request, then compares the page,
// the record and the number of requests the market received.
class DashboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The market has to run before the configuration is written, because its address, with the
    // port it got, goes into MarketURL.
    market = new zdtest::FakeHttpServer();
    zdtest::WriteAppConf("enKey = dashboard-test-key\nMarketURL = " + market->Url("/"));
    zdtest::InitDatabase();
    ZD::InstallResult installed = ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql");
    ASSERT_EQ(installed.error, "");
    adminName = installed.adminName;
    adminId = SingleValue("SELECT id FROM users WHERE username = ?", {adminName});
    // A group with an empty rights configuration. The user staff belongs to it and shows which
    // pages are open to an administrator without any particular right.
    ASSERT_EQ(ExecuteSql("INSERT INTO usertype (utype, name, uttype, config) VALUES (12, '客服', 10, '{}')"), "");
    ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, name, utype) VALUES (601, 'staff', 'Staff', 12), "
                         "(501, 'alice', 'Alice', 0)"),
              "");
    zdtest::CopyThemes();
    RegisterConsoleHandlers();
    // Makes the working folder stand for the program's folder, so an upgrade unpacks here, where
    // the tests look for NEW_VERSION.txt.
    rAdmin::SetProgramFolderForTests(zdtest::WorkDir() + "/");
    MakePackage();
  }

  // A program package of one file, served by the market at /pkg/.
  static void MakePackage() {
    fs::create_directories("pkgsrc");
    zdtest::WriteFile("pkgsrc/NEW_VERSION.txt", "1.6.5\n");
    // With -C the member is stored as plain NEW_VERSION.txt, without the pkgsrc/ prefix, so
    // unpacking puts it directly into the program folder.
    zdtest::ProgramRun tar = zdtest::RunProgram({"tar", "-czf", "pkgsrc/good.tar.gz", "-C", "pkgsrc", "NEW_VERSION.txt"});
    ASSERT_EQ(tar.exitCode, 0) << tar.output;
    // Whose member climbs out of the program folder.
    zdtest::ProgramRun bad =
        zdtest::RunProgram({"tar", "-czf", "pkgsrc/bad.tar.gz", "-P", "--transform", "s,^,../,", "-C", "pkgsrc",
                            "NEW_VERSION.txt"});
    ASSERT_EQ(bad.exitCode, 0) << bad.output;
  }

  void SetUp() override {
    RouteHosts hosts;
    hosts.mainHost = "127.0.0.1";
    server = std::make_unique<LocalServer>(hosts);
    ASSERT_EQ(server->error(), "");
    SetRecord("{}");
    // The handler holds a pointer to the current test object, so it has to be set again for every
    // test. This also replaces the failing handler that one test leaves behind. It reads the reply
    // texts at each request, so a test may change them between two requests.
    market->Answer("/market", [this](const zdtest::ReceivedRequest& req) {
      zdtest::CannedReply reply;
      // Only a request for get_upgrade gets upgradeReply; whatever else is sent to this address
      // gets updateReply.
      reply.body = req.body.find("action=get_upgrade") != std::string::npos ? upgradeReply : updateReply;
      return reply;
    });
    updateReply = "{}";
    upgradeReply = "";
    // Removes what an earlier upgrade may have left, so that a later check for these files speaks
    // about the current test only.
    fs::remove(kPackage);
    fs::remove("NEW_VERSION.txt");
  }

  // Writes straight to the settings row, which the installation must have created: an UPDATE adds
  // none.
  static void SetRecord(const std::string& record) {
    ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = ? WHERE type = 0 AND ename = 'sys_check_update'", {record}),
              "");
  }
  static std::string Record() { return rAdmin::UpdateRecord(); }
  static std::string RecordValue(const std::string& key) { return baselib::json::GetValue(Record(), key); }

  // Counts over all the requests the market has recorded, those of earlier tests included. A test
  // therefore takes the count first and compares the difference.
  static size_t MarketCalls(const std::string& action) {
    size_t n = 0;
    for (const auto& req : market->Received()) {
      if (req.target == "/market" && req.body.find("action=" + action) != std::string::npos) ++n;
    }
    return n;
  }
  static size_t PackageCalls() {
    size_t n = 0;
    for (const auto& req : market->Received()) n += req.target.starts_with("/pkg/") ? 1 : 0;
    return n;
  }

  // Sets both halves of an upgrade: the archive at the package address and the market's answer
  // naming that address. It has to be called inside a test, since SetUp() empties upgradeReply.
  // Without a digest the sha256 field is left out altogether.
  void ServePackage(const std::string& file, const std::string& sha256 = "") {
    zdtest::CannedReply pkg;
    pkg.body = zdtest::ReadWholeFile("pkgsrc/" + file);
    pkg.headers = {{"Content-Type", "application/gzip"}};
    market->Route(std::string("/pkg/") + kPackage, pkg);
    // The conditional needs its parentheses, because ?: binds more loosely than + and would
    // otherwise take the whole text before it as its condition.
    upgradeReply = R"({"download_url":")" + market->Url(std::string("/pkg/") + kPackage) +
                   R"(","updatetime":"1780000000")" + (sha256.empty() ? "" : R"(,"sha256":")" + sha256 + "\"") + "}";
  }

  static Cookies Admin() { return zdtest::LoginCookies("127.0.0.1", "127.0.0.1", adminId, adminName, "10"); }

  // Sends only the cookies it is given and keeps none from a reply, so each call acts like a new
  // browser unless the test passes a cookie on. An empty map sends no Cookie header.
  zdtest::HttpReply Send(const std::string& method, const std::string& query, const Cookies& cookies,
                         Headers headers = {}, const std::string& body = "") {
    std::string header;
    for (const auto& [name, value] : cookies) header += (header.empty() ? "" : "; ") + name + "=" + value;
    if (!header.empty()) headers.emplace_back("Cookie", header);
    if (!body.empty()) headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return zdtest::SendHttp(server->port(), zdtest::Call(method, "/rConsole?" + query, headers, body));
  }
  zdtest::HttpReply Get(const std::string& query, const Cookies& cookies = Admin(), Headers headers = {}) {
    return Send("GET", query, cookies, std::move(headers));
  }
  // Puts the parameters into the body and leaves the query empty. Tests that need both at once
  // call Send() directly.
  zdtest::HttpReply Post(const std::string& body, const Cookies& cookies = Admin(), Headers headers = {}) {
    return Send("POST", "", cookies, std::move(headers), body);
  }

  static inline zdtest::FakeHttpServer* market = nullptr;
  static inline std::string adminName, adminId;
  std::unique_ptr<LocalServer> server;
  std::string updateReply, upgradeReply;
};

// The text between an element's opening tag (found by its id) and its end.
std::string ElementText(const std::string& body, const std::string& id) {
  // For id="zd-nts">2</ the first ">" after the id starts the text and the next "<" ends it,
  // giving "2". An element with children yields only the text before the first child. An absent id
  // gives "<missing>", which cannot be mistaken for an empty element.
  size_t at = body.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "<missing>";
  size_t start = body.find('>', at) + 1;
  return body.substr(start, body.find('<', start) - start);
}

TEST_F(DashboardTest, CountersVersionAndSettings) {
  // Four rows, of which two may count in zd-nts. They differ in status, and the last also in its
  // subid of 1, so a plain count of the table would give 4 and fail.
  ASSERT_EQ(ExecuteSql("INSERT INTO tickets (subid, userid, title, content, status, time) VALUES "
                       "(0, 501, 'a', 'a', 0, 1), (0, 501, 'b', 'b', 2, 1), (0, 501, 'c', 'c', 3, 1), "
                       "(1, 501, 'Re:1', 'd', 0, 1)"),
            "");
  // Only the payout with status 0 is counted, so the expected number is 1.
  ASSERT_EQ(ExecuteSql("INSERT INTO referralpay (userid, amount, status, time) VALUES (501, 5, 0, 1), (501, 6, 1, 1)"),
            "");
  // Two of the three services have status -2, and these make up the order count of 2; the one with
  // status 0 is left out.
  ASSERT_EQ(ExecuteSql("INSERT INTO services (userid, pid, status, name) VALUES (501, 1, -2, 'x'), (501, 1, 0, 'y'), "
                       "(501, 1, -2, 'z')"),
            "");
  zdtest::HttpReply page = Get("c=admin");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(ElementText(page.body, "zd-nts"), "2");
  EXPECT_EQ(ElementText(page.body, "zd-nrp"), "1");
  EXPECT_EQ(ElementText(page.body, "zd-ordercount"), "2");
  EXPECT_EQ(ElementText(page.body, "zd-admin-name"), adminName);
  EXPECT_EQ(ElementText(page.body, "zd-admin-group"), "管理员");
  EXPECT_EQ(ElementText(page.body, "zd-iversion"), "1.6.4");
  EXPECT_NE(page.body.find("Zerdak.Web V1.6.4(zdBilling)build(20260525) <br />"), std::string::npos);
  EXPECT_NE(page.body.find("data-ntp=\"1\" data-sql=\"0\" data-account=\"0\""), std::string::npos);
  // A leftover placeholder would mean that the page was sent without one of its values filled in.
  EXPECT_EQ(page.body.find("{$zerdak_"), std::string::npos);

  // Turns each of the three flags round: an older version text sets data-sql to 1, the filled
  // account fields set data-account to 1, and the enabled time setting clears data-ntp. An empty
  // version text, tried below, also gives data-sql 1.
  zdtest::SetSetting("sys_check_sql", "1.3.2");
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value = 'acct' WHERE type = 0 AND ename IN ('appid', 'appkey')"), "");
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value = ? WHERE type = 0 AND ename = 'ntp_setting'",
                       {R"({"enabled":"1","server":"x","time":"2001-01-01 00:00:00"})"}),
            "");
  // The rows were changed by SQL behind the program's back, so the cached "config" is dropped
  // before the page is read again.
  ZD::ClearIsCacheValue("config");
  page = Get("c=admin");
  EXPECT_NE(page.body.find("data-ntp=\"0\" data-sql=\"1\" data-account=\"1\""), std::string::npos);
  zdtest::SetSetting("sys_check_sql", "");
  EXPECT_NE(Get("c=admin").body.find("data-sql=\"1\""), std::string::npos);
  // Puts the settings back, since the later tests of the suite use the same database.
  zdtest::SetSetting("sys_check_sql", "1.3.3");
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value = '' WHERE type = 0 AND ename IN ('appid', 'appkey')"), "");
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value = ? WHERE type = 0 AND ename = 'ntp_setting'",
                       {R"({"enabled":"0","server":"","time":""})"}),
            "");
  ZD::ClearIsCacheValue("config");

  // A POST without an action shows nothing of the dashboard.
  zdtest::HttpReply post = Post("c=admin");
  EXPECT_EQ(post.body.find("zd-dashboard"), std::string::npos);
  // Every administrator may open it, whatever the group's rights.
  zdtest::HttpReply staff = Get("c=admin", zdtest::LoginCookies("127.0.0.1", "127.0.0.1", "601", "staff", "10"));
  EXPECT_EQ(ElementText(staff.body, "zd-admin-group"), "客服");
  // A customer is sent to the console's sign-in.
  zdtest::HttpReply customer = Get("c=admin", zdtest::LoginCookies("127.0.0.1", "127.0.0.1", "501", "alice", "0"));
  EXPECT_EQ(customer.body.find("zd-dashboard"), std::string::npos);
  // The customer's login is valid, so this answer is about the missing administrator role and not
  // about a missing sign-in.
  EXPECT_NE(customer.body.find("-1|not isAdmin"), std::string::npos);
}

// Plays three visits: a first one that asks the market, one carrying the day's mark that does not,
// and one without the mark that asks again and finds newer versions.
TEST_F(DashboardTest, DailyCheckAsksTheMarketOncePerBrowserAndDay) {
  updateReply = R"({"zdbilling":"20260525","ftheme":"3"})";
  const size_t asked = MarketCalls("get_update");
  zdtest::HttpReply first = Get("c=admin");
  EXPECT_EQ(MarketCalls("get_update"), asked + 1);
  const std::string today = baselib::common::Get_yyyyMMdd();
  bool cookieSet = false;
  for (const auto& c : first.Headers("Set-Cookie")) {
    if (c.starts_with("updateChecked=" + today + ";")) {
      cookieSet = true;
      EXPECT_NE(c.find("Max-Age=3600"), std::string::npos) << c;
      EXPECT_NE(c.find("Path=/"), std::string::npos) << c;
    }
  }
  EXPECT_TRUE(cookieSet);
  // This build is the newest: its notice is off; the other kinds count as acknowledged.
  EXPECT_EQ(Record(),
            R"({"ftheme":"3","local_btheme":"","local_ftheme":"3","local_js_plugin":"",)"
            R"("local_module_certification":"","local_module_payment":"","local_module_product":"",)"
            R"("local_module_sms":"","local_zdbilling":"20260525","zdbilling":"20260525"})");
  // The stored record was empty, so nothing had been acknowledged. The theme version 3 named by
  // the market is therefore taken as acknowledged too, while the kinds it did not name get an
  // empty text.
  EXPECT_EQ(RecordValue("local_zdbilling"), "20260525");
  EXPECT_EQ(RecordValue("local_ftheme"), "3");
  EXPECT_EQ(RecordValue("local_module_sms"), "");
  // The first page already contains the new record, so the check has to run before the page is
  // built and not after it was sent.
  EXPECT_NE(first.body.find(baselib::common::JsonForPage(Record())), std::string::npos);

  // The same browser on the same day asks nothing.
  Cookies again = Admin();
  // Send() does not remember the Set-Cookie of the first reply, so the mark is added by hand.
  again["updateChecked"] = today;
  Get("c=admin", again);
  EXPECT_EQ(MarketCalls("get_update"), asked + 1);

  // A newer program and theme: the acknowledged versions stay, so both notices show.
  updateReply = R"({"zdbilling":"20260601","ftheme":"4","module_sms":"2"})";
  // Without the mark this counts as another browser, so the market is asked a second time on the
  // same day.
  Get("c=admin");
  EXPECT_EQ(MarketCalls("get_update"), asked + 2);
  EXPECT_EQ(RecordValue("zdbilling"), "20260601");
  EXPECT_EQ(RecordValue("local_zdbilling"), "20260525");
  EXPECT_EQ(RecordValue("ftheme"), "4");
  // The market now names 4, but the acknowledged 3 stays. That difference is what makes the notice
  // appear; overwriting it here would hide the new version.
  EXPECT_EQ(RecordValue("local_ftheme"), "3");
  EXPECT_EQ(RecordValue("local_module_sms"), "2");  // nothing acknowledged before: taken as it is
}

TEST_F(DashboardTest, OddMarketAnswersChangeNothing) {
  // The two versions differ, so a wrongly accepted answer would show up as a changed record.
  SetRecord(R"({"local_zdbilling":"20260525","zdbilling":"20260601"})");
  const std::string before = Record();
  // An error text, a web page, a number instead of a text, JSON cut off before its end, an array
  // and an empty body: each must leave the record alone.
  for (const char* reply : {"-1|busy", "<html>down</html>", R"({"zdbilling":1})", R"({"zdbilling":"x")", "[]", ""}) {
    updateReply = reply;
    zdtest::HttpReply page = Get("c=admin");
    EXPECT_EQ(page.status, 200) << reply;
    EXPECT_EQ(Record(), before) << reply;
    // The day's mark must not be set after an unusable answer, or this browser would not ask again
    // while the mark lasts.
    for (const auto& c : page.Headers("Set-Cookie")) EXPECT_FALSE(c.starts_with("updateChecked=")) << reply;
  }
  // A market that cannot be reached: the page still comes, from the stored record.
  market->Answer("/market", [](const zdtest::ReceivedRequest&) {
    // The market still answers, but with status 500 and a body that is no JSON. This handler stays
    // in place until the next SetUp().
    zdtest::CannedReply silent;
    silent.status = 500;
    silent.body = "oops";
    return silent;
  });
  zdtest::HttpReply page = Get("c=admin");
  EXPECT_NE(page.body.find("zd-dashboard"), std::string::npos);
  EXPECT_EQ(Record(), before);
}

TEST_F(DashboardTest, UpgradeRunsOnlyOnASameSitePost) {
  // A newer version is on record and a good package is ready, so an upgrade could go ahead. Each
  // refusal below is thus due to the request itself.
  SetRecord(R"({"local_zdbilling":"20260525","zdbilling":"20260601"})");
  ServePackage("good.tar.gz");
  // Both counts are compared again at the end. Unchanged numbers show that the requests were
  // turned away before the market was asked for an address or a package.
  const size_t upgrades = MarketCalls("get_upgrade");
  const size_t downloads = PackageCalls();
  // GET: refused before the market is asked.
  EXPECT_EQ(Get("c=admin&at=download_upgrade").body, "-1|POST required");
  // Cross-site POSTs with a valid administrator cookie.
  const Headers crossSite[] = {{{"Sec-Fetch-Site", "cross-site"}},
                               {{"Origin", "https://evil.example"}},
                               {{"Referer", "https://evil.example/page"}}};
  for (const auto& headers : crossSite) {
    zdtest::HttpReply reply = Post("c=admin&at=download_upgrade", Admin(), headers);
    EXPECT_EQ(reply.status, 403) << headers[0].first;
    EXPECT_EQ(reply.body, "-1|Cross-site request refused");
  }
  // A customer, and an administrator's cookie forwarded for another client.
  EXPECT_EQ(Post("c=admin&at=download_upgrade", zdtest::LoginCookies("127.0.0.1", "127.0.0.1", "501", "alice", "0")).body,
            "<script type=\"text/javascript\">window.open('rConsole?adminurl=/rConsole','_top')</script>");
  EXPECT_TRUE(Post("c=admin&at=download_upgrade", Admin(), {{"X-Forwarded-For", "10.1.2.3"}})
                  .body.ends_with("<script type=\"text/javascript\">window.open('rConsole?adminurl=/rConsole','_top')</script>"));
  // c in the query and in the body: the body's word is the one checked and run
  // (the user page saves an account for an unknown at=, and finds none).
  EXPECT_EQ(Send("POST", "c=admin&at=download_upgrade", Admin(), {}, "c=user&at=x").body, "-1|Invalid user ID");
  EXPECT_EQ(MarketCalls("get_upgrade"), upgrades);
  EXPECT_EQ(PackageCalls(), downloads);
}

TEST_F(DashboardTest, UpgradeRefusals) {
  SetRecord(R"({"local_zdbilling":"20260525","zdbilling":"20260601"})");
  // Pairs a market reply with the exact answer to the browser. The market's own "-1|" message is
  // passed on unchanged; the others lack a usable time or address: no time, a time that is no
  // number, a space or quote in the address, a last part that is empty or "..", or a file that is
  // no .tar.gz.
  struct Case {
    std::string reply;
    std::string want;
  } cases[] = {
      {"-1|licence expired", "-1|licence expired"},
      {R"({"updatetime":"1780000000"})", kNoAddress},
      {R"({"download_url":"http://127.0.0.1:1/p.tar.gz"})", kNoAddress},
      {R"({"download_url":"http://127.0.0.1:1/p.tar.gz","updatetime":"soon"})", kNoAddress},
      {R"({"download_url":"http://127.0.0.1:1/a b.tar.gz","updatetime":"1"})", kNoAddress},
      {R"({"download_url":"http://127.0.0.1:1/a'b.tar.gz","updatetime":"1"})", kNoAddress},
      {R"({"download_url":"http://127.0.0.1:1/..","updatetime":"1"})", kNoAddress},
      {R"({"download_url":"http://127.0.0.1:1/dir/","updatetime":"1"})", kNoAddress},
      {R"({"download_url":"http://127.0.0.1:1/p.sh","updatetime":"1"})", kNoAddress},
  };
  for (const auto& c : cases) {
    upgradeReply = c.reply;
    EXPECT_EQ(Post("c=admin&at=download_upgrade").body, c.want) << c.reply;
  }
  // A download that fails, a package with a member outside the folder, a
  // digest that does not match: the old program stays, the notice too.
  upgradeReply = R"({"download_url":")" + market->Url("/pkg/missing.tar.gz") + R"(","updatetime":"1"})";
  // Nothing is served at this address, so here the reply itself is accepted and the download
  // fails.
  EXPECT_TRUE(Post("c=admin&at=download_upgrade").body.starts_with("-1|")) << upgradeReply;
  ServePackage("bad.tar.gz");
  std::string bad = Post("c=admin&at=download_upgrade").body;
  EXPECT_TRUE(bad.starts_with("-1|")) << bad;
  // 64 characters is the length of a SHA-256 digest in hex, so the value is refused because it
  // does not match the package and not because of its form.
  ServePackage("good.tar.gz", std::string(64, '0'));
  std::string digest = Post("c=admin&at=download_upgrade").body;
  EXPECT_TRUE(digest.starts_with("-1|")) << digest;
  // After all the failures neither the script nor the unpacked file may be there, and the
  // acknowledged version must be the old one, so the notice keeps showing.
  EXPECT_FALSE(fs::exists("upgradeStart.sh"));
  EXPECT_FALSE(fs::exists("NEW_VERSION.txt"));
  EXPECT_EQ(RecordValue("local_zdbilling"), "20260525");

  // Nothing newer to install: "0" and no download.
  SetRecord(R"({"local_zdbilling":"20260601","zdbilling":"20260601"})");
  // A good package is on offer again, so the unchanged download count can only come from the equal
  // versions.
  ServePackage("good.tar.gz");
  size_t downloads = PackageCalls();
  EXPECT_EQ(Post("c=admin&at=download_upgrade").body, "0");
  EXPECT_EQ(PackageCalls(), downloads);
  SetRecord("");  // no record at all: two empty versions are equal
  EXPECT_EQ(Post("c=admin&at=download_upgrade").body, "0");
  EXPECT_EQ(PackageCalls(), downloads);
}

TEST_F(DashboardTest, UpgradeUnpacksThePackageAndAsksForARestart) {
  SetRecord(R"({"local_zdbilling":"20260525","zdbilling":"20260601","ftheme":"4","local_ftheme":"3"})");
  // The digest is taken from the same file the market serves, so this run passes the comparison
  // that failed in the refusal test.
  ServePackage("good.tar.gz", ZD::FileSha256("pkgsrc/good.tar.gz"));
  std::promise<int> exited;
  // The first hook receives the exit status, so the test can go on and look at it. The second one
  // reports a failure and sets -1, which ends the wait below at once instead of after 60 seconds.
  ZD::SetUpgradeHooks({[&exited](int status) { exited.set_value(status); },
                       [&exited](const std::string& reason) {
                         ADD_FAILURE() << reason;
                         exited.set_value(-1);
                       }});
  EXPECT_EQ(Post("c=admin&at=download_upgrade").body, "0");
  // The reply "0" does not wait for the hook, so the end of the upgrade is awaited here. Taking
  // the future late is no problem: a value set earlier is kept in the promise.
  std::future<int> status = exited.get_future();
  ASSERT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(status.get(), ZD::kRestartExitStatus);
  // The hooks refer to the local promise, so they have to be taken out before the test returns.
  ZD::SetUpgradeHooks({});
  EXPECT_EQ(zdtest::ReadWholeFile("NEW_VERSION.txt"), "1.6.5\n");
  // A finished upgrade clears up after itself: the unpacked file stays, the downloaded package and
  // the start script do not.
  EXPECT_FALSE(fs::exists(kPackage));
  EXPECT_FALSE(fs::exists("upgradeStart.sh"));
  EXPECT_EQ(RecordValue("local_zdbilling"), "20260601");
  EXPECT_EQ(RecordValue("local_ftheme"), "3");  // only the program's notice
}

TEST_F(DashboardTest, TwentyUpgradesAtOnceRunOneScript) {
  SetRecord(R"({"local_zdbilling":"20260525","zdbilling":"20260601"})");
  ServePackage("good.tar.gz");
  // Guards the counter, which the hook changes on the upgrade's side while the test reads it at
  // the end.
  std::mutex mu;
  int exits = 0;
  std::promise<void> done;
  ZD::SetUpgradeHooks({[&](int) {
                         std::lock_guard lock(mu);
                         // A promise can be set only once and throws on a second try. Only the
                         // first exit sets it; further ones are still counted, so the check at the
                         // end would report them.
                         if (++exits == 1) done.set_value();
                       },
                       [](const std::string& reason) { ADD_FAILURE() << reason; }});
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < 20; ++i) {
    // std::launch::async gives each request its own thread. With the default policy a call might
    // wait until get() and the requests would run one after another.
    replies.push_back(std::async(std::launch::async, [this] { return Post("c=admin&at=download_upgrade").body; }));
  }
  int started = 0;
  for (auto& f : replies) {
    std::string reply = f.get();
    EXPECT_TRUE(reply == "0" || reply == "-1|an upgrade of the program is already running") << reply;
    started += reply == "0" ? 1 : 0;
  }
  // More than one "0" is allowed: a request that arrives after the first upgrade has finished
  // finds nothing newer and also gets "0". The number of scripts run is therefore checked through
  // exits.
  EXPECT_GE(started, 1);
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // Once the first has run, the version counts as installed: a later request
  // has nothing to do.
  while (ZD::ProgramUpgradeRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Post("c=admin&at=download_upgrade").body, "0");
  std::lock_guard lock(mu);
  EXPECT_EQ(exits, 1);
  ZD::SetUpgradeHooks({});
  EXPECT_EQ(RecordValue("local_zdbilling"), "20260601");
}

TEST_F(DashboardTest, DismissingTheNotice) {
  // The program and the theme both have a newer version, so the test can tell whether a dismissal
  // touches more than the program's notice.
  SetRecord(R"({"ftheme":"4","local_ftheme":"3","local_zdbilling":"20260525","zdbilling":"20260601"})");
  // A cross-site dismissal is refused, by GET as by POST.
  EXPECT_EQ(Get("c=admin&at=clear_update_tips", Admin(), {{"Sec-Fetch-Site", "cross-site"}}).status, 403);
  EXPECT_EQ(Post("c=admin&at=clear_update_tips", Admin(), {{"Origin", "http://evil.example"}}).status, 403);
  EXPECT_EQ(RecordValue("local_zdbilling"), "20260525");
  EXPECT_EQ(Post("c=admin&at=clear_update_tips").body, "0");
  // Only local_zdbilling has moved, from 20260525 to 20260601. The theme keeps 3 against 4, so its
  // notice is still due.
  EXPECT_EQ(Record(), R"({"ftheme":"4","local_ftheme":"3","local_zdbilling":"20260601","zdbilling":"20260601"})");
  // A record that is no object of texts stays as it is.
  SetRecord(R"({"zdbilling":1})");
  EXPECT_EQ(Post("c=admin&at=clear_update_tips").body, "0");
  EXPECT_EQ(Record(), R"({"zdbilling":1})");
}

TEST_F(DashboardTest, FullCacheClearKeepsBanMarksAndTheKey) {
  ZD::Add_Cache0("is_banned_user_id_501", "yes");
  // The key is read before the clearing to be compared afterwards. It must not be empty, or the
  // comparison would also hold for a key that was lost.
  const std::string key = ZD::Cache0("is_enKey");
  ASSERT_FALSE(key.empty());
  // An ordinary entry that a full clear has to remove. As long as it is still there, a refused
  // request has cleared nothing.
  ZD::Add_Cache0("is_tp_frontend_x", "page");
  // Cross-site, even as a GET: refused.
  zdtest::HttpReply cross = Get("c=ctc", Admin(), {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(cross.status, 403);
  EXPECT_EQ(ZD::Cache0("is_tp_frontend_x"), "page");
  // A customer may not.
  Get("c=ctc", zdtest::LoginCookies("127.0.0.1", "127.0.0.1", "601", "staff", "0"));
  // The account is the same staff user as below, only with the customer type "0" in its cookies,
  // so the login type alone makes the difference.
  EXPECT_EQ(ZD::Cache0("is_tp_frontend_x"), "page");
  // Any administrator may, whatever the group's rights.
  zdtest::HttpReply reply = Get("c=ctc", zdtest::LoginCookies("127.0.0.1", "127.0.0.1", "601", "staff", "10"));
  EXPECT_TRUE(reply.body.starts_with(
      "<script type=\"text/javascript\">alert('Cache refresh success!');window.open('?c=admin\\u0026"))
      << reply.body;
  EXPECT_EQ(ZD::Cache0("is_tp_frontend_x"), "");
  EXPECT_EQ(ZD::Cache0("is_banned_user_id_501"), "yes");
  EXPECT_EQ(ZD::Cache0("is_enKey"), key);
  // The banned user stays signed out; the administrator stays signed in.
  EXPECT_NE(Get("c=admin").body.find("zd-dashboard"), std::string::npos);
  // The mark survives a full clear, so it has to be removed by name; user 501 is the customer in
  // other tests too.
  ZD::Delete_Cache("is_banned_user_id_501");
}

}  // namespace
}  // namespace zdbilling
