// The console's add-on market through the real server against a fake market
// on 127.0.0.1: a theme and a payment module installed from their archives
// (files in place, the record written once and updated on the next install),
// crafted archives refused before anything is unpacked (a climbing or
// absolute member, links, members outside the add-on's folders, a wrong
// digest, a tag that is no plain name), the market's lists handed on, and
// installs only by a same-site POST.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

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
#include "web/rAdmin/market_form.h"
#include "web/rAdmin/module_path_list.h"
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

// The reply expected wherever the market's answer yields no usable archive address, whether it is
// garbage, another scheme or a file name that is not accepted.
constexpr char kBadAddress[] = "-1|官方模块下载地址不正确！";

// Runs tar in folder src; fails the test when tar does.
void Tar(const std::string& archive, const std::vector<std::string>& args) {
  // The arguments follow the archive name in the order given, so -C has to come before the members
  // it applies to. A failed ASSERT leaves only this function; the caller goes on to its next
  // archive.
  std::vector<std::string> argv = {"tar", "-czf", zdtest::WorkDir() + "/pkgsrc/" + archive};
  argv.insert(argv.end(), args.begin(), args.end());
  zdtest::ProgramRun run = zdtest::RunProgram(argv);
  ASSERT_EQ(run.exitCode, 0) << archive << ": " << run.output;
}

// The market, the database and the work folder serve the whole suite, while the console server is
// new for each test. Records and unpacked files therefore outlast a test, which is why the tests
// use add-on ids of their own (3101, 4201, 3301 and so on) and compare row counts with one taken
// at their start. Relative paths in the checks are those of the work folder.
class MarketTest : public ::testing::Test {
 protected:
  // The order matters: the market must be listening before its address can go into the settings,
  // the settings are written before the database is opened, and the administrator's id can be
  // looked up only after the install has created the account.
  static void SetUpTestSuite() {
    market = new zdtest::FakeHttpServer();
    zdtest::WriteAppConf("enKey = market-test-key\nMarketURL = " + market->Url("/"));
    zdtest::InitDatabase();
    ZD::InstallResult installed = ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql");
    ASSERT_EQ(installed.error, "");
    adminName = installed.adminName;
    adminId = SingleValue("SELECT id FROM users WHERE username = ?", {adminName});
    zdtest::CopyThemes();
    RegisterConsoleHandlers();
    rAdmin::SetProgramFolderForTests(zdtest::WorkDir() + "/");
    MakePackages();
  }

  // Each kind of archive has a source tree of its own (t, m, l, h, o, n). Tar enters it with -C,
  // so the same member path, templates/frontend/bluesky/index.html, can be a plain file in one
  // archive and a link in another.
  static void MakePackages() {
    const std::string src = zdtest::WorkDir() + "/pkgsrc";
    fs::create_directories(src + "/t/templates/frontend/bluesky");
    zdtest::WriteFile(src + "/t/templates/frontend/bluesky/index.html", "<p>bluesky v1</p>\n");
    Tar("bluesky-1.0.tar.gz", {"-C", src + "/t", "templates/frontend/bluesky"});

    fs::create_directories(src + "/m/static/modules/payment/FakePay/js");
    zdtest::WriteFile(src + "/m/static/modules/payment/FakePay/details.go",
                      R"({"name":"假支付","tag":"FakePay","version":"2.1"})");
    zdtest::WriteFile(src + "/m/static/modules/payment/FakePay/js/admin_payment_config.js", "void 0;\n");
    zdtest::WriteFile(src + "/m/bin/FakePay", "#!/bin/sh\necho fake\n");
    Tar("FakePay_2.1.tar.gz", {"-C", src + "/m", "bin/FakePay", "static/modules/payment/FakePay"});

    // Crafted ones, each with a harmless-looking theme member beside.
    Tar("climb.tar.gz", {"-C", src + "/t", "-P", "--transform", "s,^templates/frontend/bluesky/index.html,../escaped.html,",
                         "templates/frontend/bluesky/index.html"});
    // The member becomes templates/frontend/bluesky/../../../index.html. It begins with the
    // theme's own folder, so comparing prefixes alone would let it pass, yet the three steps up
    // end in the folder being unpacked into.
    Tar("deep-climb.tar.gz", {"-C", src + "/t", "-P", "--transform", "s,^templates/frontend/bluesky/,templates/frontend/bluesky/../../../,",
                              "templates/frontend/bluesky/index.html"});
    zdtest::WriteFile(src + "/abs-member.html", "absolute\n");
    // Without -P tar would strip the leading slash and the member would be an ordinary relative
    // one.
    Tar("absolute.tar.gz", {"-P", src + "/abs-member.html"});
    fs::create_directories(src + "/l/templates/frontend/bluesky");
    // Tar stores the link itself and not the file it points to, so the target is neither read nor
    // packed.
    fs::create_symlink("/etc/passwd", src + "/l/templates/frontend/bluesky/index.html");
    Tar("symlink.tar.gz", {"-C", src + "/l", "templates/frontend/bluesky/index.html"});
    fs::create_directories(src + "/h/templates/frontend/bluesky");
    zdtest::WriteFile(src + "/h/templates/frontend/bluesky/a.html", "a\n");
    // Both names go into one archive, which makes tar store the second as a link to the first
    // instead of a second copy of the data.
    fs::create_hard_link(src + "/h/templates/frontend/bluesky/a.html", src + "/h/templates/frontend/bluesky/b.html");
    Tar("hardlink.tar.gz", {"-C", src + "/h", "templates/frontend/bluesky/a.html", "templates/frontend/bluesky/b.html"});
    // A theme whose archive also replaces the program and its settings.
    fs::create_directories(src + "/o/templates/frontend/bluesky");
    fs::create_directories(src + "/o/conf");
    zdtest::WriteFile(src + "/o/templates/frontend/bluesky/index.html", "x\n");
    zdtest::WriteFile(src + "/o/conf/app.conf", "[listen]\n");
    zdtest::WriteFile(src + "/o/bin/zdbilling", "#!/bin/sh\n");
    // The permitted theme file comes first and the foreign one second, so looking at the first
    // member only would not be enough to refuse these two archives.
    Tar("outside.tar.gz", {"-C", src + "/o", "templates/frontend/bluesky/index.html", "conf/app.conf"});
    Tar("program.tar.gz", {"-C", src + "/o", "templates/frontend/bluesky/index.html", "bin/zdbilling"});
    // Another theme's folder, and a module's program named like this one's.
    fs::create_directories(src + "/n/templates/frontend/blueskyX");
    zdtest::WriteFile(src + "/n/templates/frontend/blueskyX/index.html", "x\n");
    // blueskyX begins with bluesky: only a comparison that includes the slash after the folder
    // name tells the two themes apart.
    Tar("neighbour.tar.gz", {"-C", src + "/n", "templates/frontend/blueskyX/index.html"});
  }

  // The market outlives the fixture, but its handler captures this, so the handler is registered
  // anew for each test and reads that test's replies.
  void SetUp() override {
    RouteHosts hosts;
    hosts.mainHost = "127.0.0.1";
    server = std::make_unique<LocalServer>(hosts);
    ASSERT_EQ(server->error(), "");
    market->Answer("/market", [this](const zdtest::ReceivedRequest& req) {
      zdtest::CannedReply reply;
      // The handler runs for requests the console sends while the test thread may be setting
      // replies; both sides take mu. The action is searched for in the posted body, and a request
      // with none of the three gets the default reply.
      std::lock_guard lock(mu);
      if (req.body.find("action=download") != std::string::npos) reply.body = downloadReply;
      if (req.body.find("action=cat") != std::string::npos) reply.body = catReply;
      if (req.body.find("action=list") != std::string::npos) reply.body = listReply;
      return reply;
    });
  }

  // The market names file as the package of tag.
  void Offer(const std::string& file, const std::string& tag, const std::string& version = "1.0",
             const std::string& sha256 = "", const std::string& name = "") {
    zdtest::CannedReply pkg;
    pkg.body = zdtest::ReadWholeFile(zdtest::WorkDir() + "/pkgsrc/" + file);
    pkg.headers = {{"Content-Type", "application/gzip"}};
    market->Route("/pkg/" + file, pkg);
    baselib::json::StringMap reply{{"download_url", market->Url("/pkg/" + file)},
                                   {"name", name.empty() ? tag + " 主题" : name},
                                   {"tag", tag},
                                   {"version", version}};
    // The key is left out rather than sent empty, so the market then gives no digest. Such an
    // install still goes ahead, as the payment module's test shows.
    if (!sha256.empty()) reply["sha256"] = sha256;
    // Set last, when the archive's route already stands, so that the reply does not name an
    // address that is not served yet.
    std::lock_guard lock(mu);
    downloadReply = baselib::json::Serialize(reply).bytes;
  }
  // For raw replies that Offer cannot build, such as an error text or broken JSON.
  void Answer(const std::string& download) {
    std::lock_guard lock(mu);
    downloadReply = download;
  }

  static Cookies Admin() { return zdtest::LoginCookies("127.0.0.1", "127.0.0.1", adminId, adminName, "10"); }

  // Signs each request in as the administrator, joining the cookies into one header of the form
  // a=1; b=2. The caller's headers are added to and not replaced, which lets a test send an Origin
  // or Referer along. Only a request with a body is marked as a form.
  zdtest::HttpReply Send(const std::string& method, const std::string& query, const std::string& body = "",
                         Headers headers = {}) {
    std::string header;
    for (const auto& [name, value] : Admin()) header += (header.empty() ? "" : "; ") + name + "=" + value;
    headers.emplace_back("Cookie", header);
    if (!body.empty()) headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return zdtest::SendHttp(server->port(), zdtest::Call(method, "/rConsole?" + query, headers, body));
  }
  // Returns as soon as the console has answered. Unpacking goes on in a script after a successful
  // reply, so call WaitForScript before looking at the installed files or starting another
  // install.
  zdtest::HttpReply Install(const std::string& mtype, const std::string& id, Headers headers = {}) {
    return Send("POST", "c=market&show=text", "subaction=download&mtype=" + mtype + "&id=" + id, std::move(headers));
  }

  // The install script runs on its own: wait until it has removed itself.
  static void WaitForScript() {
    const std::string script = zdtest::WorkDir() + "/moduleupgradeStart.sh";
    // Up to 600 rounds of 50 ms, so about 30 seconds. Both conditions have to clear: the script's
    // file may be gone while the console still counts the install as running, and then the next
    // install could be turned away.
    for (int i = 0; i < 600 && (fs::exists(script) || rAdmin::AddonInstallRunning()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A failure here returns from this function only; the calling test carries on with its own
    // checks.
    ASSERT_FALSE(fs::exists(script)) << "the install script did not finish";
    ASSERT_FALSE(rAdmin::AddonInstallRunning());
  }

  static std::string Records(int type) {
    return SingleValue("SELECT COUNT(*) FROM sysconfig WHERE type = ?", {type});
  }

  // Set once in SetUpTestSuite and shared by the tests, hence static; the members below belong to
  // a single test.
  static inline zdtest::FakeHttpServer* market = nullptr;
  static inline std::string adminName, adminId;
  std::unique_ptr<LocalServer> server;
  // Guards the three reply texts, which the test writes and the market's handler reads.
  std::mutex mu;
  std::string downloadReply, catReply, listReply;
};

TEST_F(MarketTest, InstallsAThemeAndUpdatesItsRecordOnTheNextInstall) {
  // Taken from the very file the market serves, so this install goes through the digest comparison
  // with a match; the mismatch is among the crafted cases.
  const std::string digest = ZD::FileSha256(zdtest::WorkDir() + "/pkgsrc/bluesky-1.0.tar.gz");
  Offer("bluesky-1.0.tar.gz", "bluesky", "1.0", digest);
  zdtest::HttpReply first = Install("1", "3101");
  ASSERT_TRUE(first.body.starts_with("0|")) << first.body;
  // Cuts off the leading 0| to leave the id of the new sysconfig row. That is not the market's id
  // for the add-on, 3101, which is kept in the main column.
  const std::string rowId = first.body.substr(2);
  EXPECT_EQ(rowId, SingleValue("SELECT id FROM sysconfig WHERE type = 12 AND main = 3101"));
  WaitForScript();
  EXPECT_EQ(zdtest::ReadWholeFile("templates/frontend/bluesky/index.html"), "<p>bluesky v1</p>\n");
  EXPECT_FALSE(fs::exists("bluesky-1.0.tar.gz"));  // the script removes the archive
  // CONCAT_WS skips NULL but keeps an empty string, so the two bars before the last 0 show that
  // config is empty and not NULL.
  EXPECT_EQ(SingleValue("SELECT CONCAT_WS('|', name, ename, value, config, status) FROM sysconfig WHERE id = ?", {rowId}),
            R"(bluesky 主题|0|{"encryption_key":"","files":"","path":"templates/frontend/bluesky/","tag":"bluesky","version":"1.0"}||0)");

  // Again, newer: the same record, its value replaced, its name kept.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET status = 1 WHERE id = ?", {rowId}), "");
  // The same archive under a higher version and another name, without a digest. The status was set
  // to 1 just before, so the checks below can tell an updated row from one written afresh with
  // status 0.
  Offer("bluesky-1.0.tar.gz", "bluesky", "1.1", "", "另一个名字");
  // On an update the reply ends in the market's id, 3101, whereas the first install answered with
  // the row's id.
  EXPECT_EQ(Install("1", "3101").body, "0|3101");
  WaitForScript();
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM sysconfig WHERE type = 12 AND main = 3101"), "1");
  EXPECT_EQ(SingleValue("SELECT CONCAT_WS('|', name, status, value) FROM sysconfig WHERE id = ?", {rowId}),
            R"(bluesky 主题|1|{"encryption_key":"","files":"","path":"templates/frontend/bluesky/","tag":"bluesky","version":"1.1"})");
}

TEST_F(MarketTest, InstallsAPaymentModulePackage) {
  Offer("FakePay_2.1.tar.gz", "FakePay", "2.1", "", "假支付");
  zdtest::HttpReply reply = Install("4", "4201");
  ASSERT_TRUE(reply.body.starts_with("0|")) << reply.body;
  WaitForScript();
  EXPECT_EQ(zdtest::ReadWholeFile("static/modules/payment/FakePay/details.go"),
            R"({"name":"假支付","tag":"FakePay","version":"2.1"})");
  EXPECT_TRUE(fs::exists("static/modules/payment/FakePay/js/admin_payment_config.js"));
  // Asks whether this process may run the file, which covers its permissions and not just its
  // presence.
  EXPECT_EQ(access("bin/FakePay", X_OK), 0);
  // The module pages find the package with its description.
  const std::string scan = rAdmin::ModulePathList("modules/payment");
  // Beside the bundled payment packages.
  const nlohmann::json packages = nlohmann::json::parse(scan, nullptr, false);
  // Has to hold before the next line: packages is const, and operator[] with a missing key is
  // undefined on a const object. Text that is not JSON also ends up here, because the parse was
  // told not to throw and contains is false for a discarded value.
  ASSERT_TRUE(packages.contains("FakePay")) << scan;
  EXPECT_EQ(packages["FakePay"].value("tag", ""), "FakePay") << scan;
  EXPECT_NE(scan.find(R"("path":"/modules/payment/FakePay/")"), std::string::npos) << scan;
  // A module's record has a module key naming its mapi.go, where a theme's record has a path key
  // naming its folder.
  EXPECT_EQ(SingleValue("SELECT CONCAT_WS('|', type, name, value) FROM sysconfig WHERE id = ?", {reply.body.substr(2)}),
            R"(1|假支付|{"encryption_key":"","files":"","module":"/modules/payment/FakePay/mapi.go","tag":"FakePay","version":"2.1"})");
}

// Twenty posts for one add-on at once: an install that finds another under way must be turned away
// with the busy message, and those that get through must share a single record.
TEST_F(MarketTest, ConcurrentInstallsWriteOneRecordAndRunOneScriptAtATime) {
  Offer("bluesky-1.0.tar.gz", "bluesky", "1.3");
  // Sized before the threads start, so each writes a slot of its own and the vector never moves;
  // no lock is needed.
  std::vector<std::string> replies(20);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < replies.size(); ++i) {
    // The index is captured by value, since the loop changes i while the threads run.
    threads.emplace_back([&, i] { replies[i] = Install("1", "3301").body; });
  }
  for (auto& t : threads) t.join();
  WaitForScript();
  size_t installed = 0;
  // How many get through depends on timing: a script may end before a late request arrives, and
  // that request then succeeds too. So the test asks for at least one success and accepts no reply
  // other than success or busy.
  for (const auto& reply : replies) {
    if (reply.starts_with("0|")) {
      ++installed;
    } else {
      EXPECT_EQ(reply, "-1|another add-on is being installed; try again shortly");
    }
  }
  EXPECT_GE(installed, 1u);
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM sysconfig WHERE type = 12 AND main = 3301"), "1");
  EXPECT_EQ(zdtest::ReadWholeFile("templates/frontend/bluesky/index.html"), "<p>bluesky v1</p>\n");
  // Once the script has ended, the next install goes ahead.
  EXPECT_EQ(Install("1", "3301").body, "0|3301");
  WaitForScript();
  ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE main = 3301"), "");
}

TEST_F(MarketTest, CraftedArchivesAreRefusedBeforeAnythingIsUnpacked) {
  // Each row is offered and installed in turn. The refusal is compared as a prefix, so some rows
  // give only the part that does not depend on the member's name, and an empty sha256 means that
  // the market sends no digest.
  struct Case {
    std::string file;
    std::string mtype;
    std::string tag;
    std::string refusal;  // how the reply starts
    std::string sha256 = "";
  } cases[] = {
      {"climb.tar.gz", "1", "bluesky", "-1|package member leaves the folder: ../escaped.html"},
      {"deep-climb.tar.gz", "1", "bluesky", "-1|package member leaves the folder"},
      {"absolute.tar.gz", "1", "bluesky", "-1|package member has an absolute path"},
      {"symlink.tar.gz", "1", "bluesky", "-1|package member is not a plain file or folder"},
      {"hardlink.tar.gz", "1", "bluesky", "-1|package member is"},
      {"outside.tar.gz", "1", "bluesky", "-1|package member outside the add-on's folders: conf/app.conf"},
      {"program.tar.gz", "1", "bluesky", "-1|package member outside the add-on's folders: bin/zdbilling"},
      {"neighbour.tar.gz", "1", "bluesky", "-1|package member outside the add-on's folders"},
      // A theme's archive offered as a module, and a module's as a theme.
      {"bluesky-1.0.tar.gz", "4", "bluesky", "-1|package member outside the add-on's folders"},
      {"FakePay_2.1.tar.gz", "1", "FakePay", "-1|package member outside the add-on's folders"},
      // An add-on of no known kind has no folder to fill.
      {"bluesky-1.0.tar.gz", "8", "bluesky", "-1|package member outside the add-on's folders"},
      {"bluesky-1.0.tar.gz", "1", "bluesky", "-1|package checksum mismatch", std::string(64, '0')},
      // Tags that would name another folder.
      {"bluesky-1.0.tar.gz", "1", "../bluesky", "-1|the market named no valid add-on tag"},
      {"bluesky-1.0.tar.gz", "1", "a/b", "-1|the market named no valid add-on tag"},
      {"bluesky-1.0.tar.gz", "1", "", "-1|the market named no valid add-on tag"},
      {"FakePay_2.1.tar.gz", "4", "Fake-Pay", "-1|the market named no valid add-on tag"},
      {"FakePay_2.1.tar.gz", "4", "..", "-1|the market named no valid add-on tag"},
  };
  // An earlier test may have installed this theme. With its folder gone, finding none at the end
  // proves that no case unpacked even the permitted member of its archive.
  fs::remove_all("templates/frontend/bluesky");
  const std::string before = SingleValue("SELECT COUNT(*) FROM sysconfig");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " as " + c.mtype + " " + c.tag);
    Offer(c.file, c.tag, "1.0", c.sha256);
    // The same add-on id serves every case, as a refusal writes no record that could turn the next
    // case into an update.
    zdtest::HttpReply reply = Install(c.mtype, "5001");
    EXPECT_TRUE(reply.body.starts_with(c.refusal)) << reply.body;
    // Checked at once, without WaitForScript: the refusal has to come before the script is written
    // at all.
    EXPECT_FALSE(fs::exists("moduleupgradeStart.sh"));
    EXPECT_FALSE(fs::exists(c.file));  // the refused archive is not kept
  }
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM sysconfig"), before);
  // Where ../escaped.html would have landed, one level above the work folder.
  EXPECT_FALSE(fs::exists(fs::path(zdtest::WorkDir()).parent_path() / "escaped.html"));
  EXPECT_FALSE(fs::exists("templates/frontend/bluesky"));
  // The app.conf inside outside.tar.gz holds only a listen section, so finding the suite's key
  // shows that the settings were not overwritten.
  EXPECT_NE(zdtest::ReadWholeFile("conf/app.conf").find("market-test-key"), std::string::npos);
}

TEST_F(MarketTest, DownloadAddressesAndMarketFailures) {
  const std::string before = SingleValue("SELECT COUNT(*) FROM sysconfig");
  // The reply is all the market says and the answer is how the console's reply must begin. A
  // market error such as -1|余额不足 is passed on as it is. The address rows fail on the scheme, an
  // empty file name, a .zip ending, encoded slashes (%2f) or shell characters. The last row has a
  // well-formed address with no archive behind it, so only the -1| is fixed.
  struct Case {
    std::string reply;
    std::string answer;
  } cases[] = {
      {"", "-1|Invalid request"},
      {"-1|余额不足", "-1|余额不足"},
      // A market answering garbage.
      {"<html>502 Bad Gateway</html>", kBadAddress},
      {R"({"download_url":1})", kBadAddress},
      {std::string(100000, 'x'), kBadAddress},
      {R"({"download_url":"ftp://127.0.0.1/x.tar.gz","tag":"bluesky"})", kBadAddress},
      {R"({"download_url":"","tag":"bluesky"})", kBadAddress},
      {R"({"download_url":")" + market->Url("/pkg/") + R"(","tag":"bluesky"})", kBadAddress},
      {R"({"download_url":")" + market->Url("/pkg/x.zip") + R"(","tag":"bluesky"})", kBadAddress},
      {R"({"download_url":")" + market->Url("/pkg/a%2f..%2fb.tar.gz") + R"(","tag":"bluesky"})", kBadAddress},
      {R"({"download_url":")" + market->Url("/pkg/;rm -rf x.tar.gz") + R"(","tag":"bluesky"})", kBadAddress},
      // Plain http is fetched from loopback only.
      {R"({"download_url":"http://192.0.2.1/x.tar.gz","tag":"bluesky"})", "-1|download: only https addresses"},
      {R"({"download_url":")" + market->Url("/pkg/missing.tar.gz") + R"(","tag":"bluesky"})", "-1|"},
  };
  for (const auto& c : cases) {
    Answer(c.reply);
    zdtest::HttpReply reply = Install("1", "6001");
    EXPECT_TRUE(reply.body.starts_with(c.answer)) << c.reply << " -> " << reply.body;
  }
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM sysconfig"), before);
}

TEST_F(MarketTest, InstallsOnlyBySameSitePost) {
  Offer("bluesky-1.0.tar.gz", "bluesky");
  // Counts the download requests the market has received since the suite began, so only the
  // difference from an earlier count says something about this test. Each comparison adds 0 or 1.
  auto downloads = [&] {
    size_t n = 0;
    for (const auto& req : market->Received()) n += req.body.find("action=download") != std::string::npos;
    return n;
  };
  const size_t asked = downloads();
  // Carries the administrator's cookies and the same parameters as a valid install, so the method
  // alone is the reason for the refusal.
  EXPECT_EQ(Send("GET", "c=market&show=text&subaction=download&mtype=1&id=7001").body,
            "-1|Add-ons are installed by posted forms only");
  // Each header is sent alone, which shows that any one of the three is enough for a 403.
  const Headers crossSite[] = {{{"Sec-Fetch-Site", "cross-site"}},
                               {{"Origin", "https://evil.example"}},
                               {{"Referer", "https://evil.example/page"}}};
  for (const auto& headers : crossSite) {
    zdtest::HttpReply reply = Install("1", "7001", headers);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.body, "-1|Cross-site request refused");
  }
  // Without the right.
  ASSERT_EQ(ExecuteSql("INSERT IGNORE INTO usertype (utype, name, uttype, config) VALUES (12, '客服', 10, "
                       "'{\"backup\":\"1\"}')"),
            "");
  // IGNORE lets the row exist already. The account's type lists only backup in its config, so it
  // is signed in without the right to the market.
  ASSERT_EQ(ExecuteSql("INSERT IGNORE INTO users (id, username, name, utype) VALUES (601, 'staff', 'Staff', 12)"), "");
  // Send signs in as the administrator, so the staff member's cookies and request are put together
  // by hand.
  std::string cookie;
  for (const auto& [name, value] : zdtest::LoginCookies("127.0.0.1", "127.0.0.1", "601", "staff", "10")) {
    cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
  }
  zdtest::HttpReply staff = zdtest::SendHttp(
      server->port(), zdtest::Call("POST", "/rConsole?c=market&show=text",
                                   {{"Cookie", cookie}, {"Content-Type", "application/x-www-form-urlencoded"}},
                                   "subaction=download&mtype=1&id=7001"));
  EXPECT_EQ(staff.body, "<script type=\"text/javascript\">alert('No administrative privileges!');history.go(-1);</script>");
  // Unchanged after the GET, the three cross-site posts and the staff post: each was refused
  // before the console asked the market for a download address.
  EXPECT_EQ(downloads(), asked);
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM sysconfig WHERE main = 7001"), "0");
}

TEST_F(MarketTest, ListsAndCategoriesAreHandedOn) {
  {
    std::lock_guard lock(mu);
    catReply = R"([{"id":"1","name":"主题"}])";
    listReply = "";
  }
  zdtest::HttpReply cat = Send("GET", "c=market&show=text&subaction=cat&mtype=4");
  EXPECT_EQ(cat.body, R"([{"id":"1","name":"主题"}])");
  EXPECT_TRUE(cat.Header("Content-Type").starts_with("text/plain")) << cat.Header("Content-Type");
  // An empty list from the market is not handed on as it is but becomes one row marked isEmpty.
  EXPECT_EQ(Send("GET", "c=market&show=text&subaction=list&mtype=4&develid=9").body, R"([{"isEmpty":"true"}])");
  bool sawList = false;
  // The record covers the whole suite, but no other test asks for a list, so the checks can apply
  // to every list request found.
  for (const auto& req : market->Received()) {
    if (req.body.find("action=list") == std::string::npos) continue;
    sawList = true;
    EXPECT_NE(req.body.find("develid=9"), std::string::npos) << req.body;
    EXPECT_NE(req.body.find("mtype=4"), std::string::npos) << req.body;
  }
  EXPECT_TRUE(sawList);
  EXPECT_EQ(Send("GET", "c=market&show=text&subaction=other").body, "");

  // The acknowledgement of the market's newest version, by a POST only.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = ? WHERE type = 0 AND ename = 'sys_check_update'",
                       {R"({"module_payment":"7","local_module_payment":"5"})"}),
            "");
  // The record holds 7 as the market's version and 5 as the acknowledged one. Neither this GET nor
  // the POST after it, whose mtype 9 is no known kind, may move the 5.
  Send("GET", "c=market&show=text&subaction=cat&mtype=4&updates=1");
  EXPECT_EQ(baselib::json::GetValue(rAdmin::UpdateRecord(), "local_module_payment"), "5");
  Send("POST", "c=market&show=text", "subaction=cat&mtype=9&updates=1");
  EXPECT_EQ(baselib::json::GetValue(rAdmin::UpdateRecord(), "local_module_payment"), "5");
  {
    std::lock_guard lock(mu);
    catReply = "-1|busy";
  }
  // With a POST and mtype 4, module_payment, the 5 becomes 7 although the market answered with an
  // error: the acknowledgement does not depend on the list arriving.
  EXPECT_EQ(Send("POST", "c=market&show=text", "subaction=cat&mtype=4&updates=1").body, "-1|busy");
  EXPECT_EQ(rAdmin::UpdateRecord(), R"({"local_module_payment":"7","module_payment":"7"})");
}

TEST_F(MarketTest, ThePageOffersTheKindsWhoseNewVersionIsNotAcknowledged) {
  // A version the market sent is the market's text: it reaches the page's
  // script data escaped.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = ? WHERE type = 0 AND ename = 'sys_check_update'",
                       {R"({"module_payment":"7</script>","local_module_payment":"5","ftheme":"2","local_ftheme":"2","module_sms":"3"})"}),
            "");
  zdtest::HttpReply page = Send("GET", "c=market");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.Header("Content-Type").starts_with("text/html")) << page.Header("Content-Type");
  EXPECT_NE(page.body.find("id=\"zd-market\""), std::string::npos) << page.body.substr(0, 400);
  // Payment modules (4) are listed because 7 and 5 differ, and SMS modules (6) because nothing was
  // acknowledged for them. Themes (1) are left out, with 2 on both sides.
  EXPECT_NE(page.body.find(R"({"4":"7\u003c/script\u003e","6":"3"})"), std::string::npos);
  // Left raw, this text would end the page's script element early.
  EXPECT_EQ(page.body.find("7</script>"), std::string::npos);
  // The page itself asks the market nothing; without a sub-action a bare
  // reply stays empty.
  EXPECT_EQ(Send("GET", "c=market&show=text").body, "");
  Send("POST", "c=market&show=text", "subaction=cat&mtype=4&updates=1");
  // Acknowledging kind 4 takes it off the list and leaves kind 6 as it was.
  EXPECT_NE(Send("GET", "c=market").body.find(R"({"6":"3"})"), std::string::npos);
}

TEST(AddonKindTest, KindsByMtype) {
  // Only a complete, known mtype gives a kind: 10 and 1. are not read as 1. Anything else falls to
  // type 10 with an empty word and no location, which is why an archive of mtype 8 has no folder
  // it may fill. Themes are located by their folder, the other kinds by the mapi.go in theirs.
  struct Case {
    std::string mtype;
    std::string word;
    int type;
    std::string location;
  } cases[] = {
      {"1", "ftheme", 12, "templates/frontend/T/"},
      {"2", "btheme", 11, "templates/backend_c/T/"},
      {"3", "js_plugin", 2, "/static/js_plugin/T/mapi.go"},
      {"4", "module_payment", 1, "/modules/payment/T/mapi.go"},
      {"5", "module_product", 3, "/modules/product/T/mapi.go"},
      {"6", "module_sms", 4, "/modules/sms/T/mapi.go"},
      {"7", "module_certification", 5, "/modules/certification/T/mapi.go"},
      {"8", "", 10, ""},
      {"0", "", 10, ""},
      {"10", "", 10, ""},
      {"1.", "", 10, ""},
  };
  for (const auto& c : cases) {
    rAdmin::AddonKind kind = rAdmin::AddonKindOf(c.mtype);
    EXPECT_EQ(kind.word, c.word) << c.mtype;
    EXPECT_EQ(kind.settingsType, c.type) << c.mtype;
    EXPECT_EQ(rAdmin::AddonLocation(kind, "T"), c.location) << c.mtype;
  }
  // The two program entries are single files and have no closing slash; the folder entry has one,
  // so a neighbour such as TX does not match. The folder lies under static, which the location
  // /modules/product/T/mapi.go leaves out.
  EXPECT_EQ(rAdmin::AddonFolders(rAdmin::AddonKindOf("5"), "T"),
            (std::vector<std::string>{"bin/T", "bin/T.exe", "static/modules/product/T/"}));
}

}  // namespace
}  // namespace zdbilling
