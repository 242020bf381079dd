// The pages of the three default themes (front site, client area, console)
// in headless Chromium, through the real server: the pages must render
// without a script error; screenshots are kept under <build>/artifacts/console/.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "baselib/mysql/mysql.h"
#include "tests/support/browser.h"
#include "tests/support/http_client.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_test_support.h"
#include "web/ZD/install.h"
#include "zdbilling/console_routes.h"
#include "zdbilling/front_pages.h"
#include "zdbilling/local_server.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;

// The exit code stays -1 until the program has run, so an unused result cannot pass for success.
// The raw output is kept beside the parsed report because the checks print it when they fail.
struct PageResult {
  int exitCode = -1;
  nlohmann::json report;  // {title, url, status, errors}
  std::string output;
};

// Runs page_check.js on url; the screenshot goes to shot.
PageResult CheckPage(const std::string& url, const std::string& shot, const std::string& cookieFile = "") {
  std::string script = zdtest::SourceDir() + "/tests/browser/page_check.js";
  // The script gets its arguments by position: address, screenshot path, then the cookie file,
  // which is left out for a visitor who is not signed in.
  std::vector<std::string> args{"node", script, url, shot};
  if (!cookieFile.empty()) args.push_back(cookieFile);
  PageResult result;
  zdtest::ProgramRun run = zdtest::RunProgram(args);
  result.exitCode = run.exitCode;
  result.output = std::move(run.output);
  // Reads from result.output, because run.output was moved away on the line before.
  result.report = zdtest::LastJsonLine(result.output);
  return result;
}

// Browser tests over one database filled once for the suite; each test gets its own server.
// CookieFile() and Shot() prepare what CheckPage() needs: a login to start with and a place for
// the picture.
class ConsoleBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::WriteAppConf("enKey = browser-test-key");
    zdtest::InitDatabase();
    ZD::InstallResult installed = ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql");
    ASSERT_EQ(installed.error, "");
    adminName = installed.adminName;
    adminId = baselib::mysql::SingleValue("SELECT id FROM users WHERE username = ?", {adminName});
    // The fixed id 701 lets the customer test make cookies for carol directly, so she never passes
    // through the sign-in form and her stored password does not matter.
    ASSERT_EQ(baselib::mysql::ExecuteSql("INSERT INTO users (id, username, email, password) VALUES "
                                         "(701, 'carol', 'carol@shop.test', 'x')"),
              "");
    ASSERT_EQ(baselib::mysql::ExecuteSql("INSERT INTO producttype (name, sort) VALUES ('云服务器', 1), ('虚拟主机', 2)"),
              "");
    ASSERT_EQ(baselib::mysql::ExecuteSql("INSERT INTO news (title, content, time) VALUES "
                                         "('新机房上线', '<p>香港新机房已开放。</p>', UNIX_TIMESTAMP())"),
              "");
    // The pages need the default themes and the static assets in the working directory.
    zdtest::CopyThemes();
    artifacts = zdtest::BinaryDir() + "/artifacts/console";
    fs::create_directories(artifacts);
    // Both sets of handlers are needed, since the tests open the front site's pages as well as the
    // client area and the console.
    RegisterConsoleHandlers();
    RegisterFrontHandlers();
  }

  void SetUp() override {
    // The skip returns from SetUp() before a server exists, and the test body is then not run, so
    // no test uses the empty server pointer. The suite's database set-up has already happened by
    // then.
    if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
    RouteHosts hosts;
    hosts.mainHost = "127.0.0.1";
    server = std::make_unique<LocalServer>(hosts);
    ASSERT_EQ(server->error(), "");
  }

  // The login cookies of a user for the server's address, as a playwright
  // cookie file.
  std::string CookieFile(const std::string& id, const std::string& name, const std::string& type) {
    // The cookies are made for the host with its port, as the browser addresses it. The port is
    // known only once the server is up, so this cannot be called before SetUp() has finished.
    auto cookies = zdtest::LoginCookies("127.0.0.1:" + std::to_string(server->port()), "127.0.0.1", id, name, type);
    // The user name is part of the file name, so two users get separate files, while a second call
    // for the same user overwrites the first.
    std::string path = zdtest::WorkDir() + "/" + name + "-cookies.json";
    zdtest::WriteFile(path, zdtest::PlaywrightCookies(cookies).dump());
    return path;
  }
  // The type "10" marks an administrator here; the customer test passes "0".
  std::string AdminCookieFile() { return CookieFile(adminId, adminName, "10"); }

  std::string Shot(const char* name) { return artifacts + "/" + name; }

  static inline std::string adminName, adminId, artifacts;
  std::unique_ptr<LocalServer> server;
};

TEST_F(ConsoleBrowserTest, SignInAndRegistrationPages) {
  PageResult signIn = CheckPage(server->base() + "/client", Shot("signin.png"));
  EXPECT_EQ(signIn.exitCode, 0) << signIn.output;
  // value() gives "" when the report has no title, so a page without one fails the comparison, and
  // the script's output is printed with it.
  EXPECT_EQ(signIn.report.value("title", ""), "zdbilling") << signIn.output;

  PageResult reg = CheckPage(server->base() + "/client?c=reg", Shot("register.png"));
  EXPECT_EQ(reg.exitCode, 0) << reg.output;
  EXPECT_EQ(reg.report.value("status", 0), 200) << reg.output;
}

TEST_F(ConsoleBrowserTest, FrontSitePages) {
  const struct {
    const char* path;
    const char* shot;
    const char* title;
    bool found;  // a missing page's 404 status counts as a load error in the browser
  } pages[] = {
      {"/", "front-index.png", "zdbilling", true},
      {"/news.html", "front-news.png", "新闻 - zdbilling", true},
      {"/no-such-page.html", "front-404.png", "页面不存在", false},
  };
  for (const auto& p : pages) {
    PageResult page = CheckPage(server->base() + p.path, Shot(p.shot));
    // The exit code is checked only for pages that exist. For "/no-such-page.html" the title alone
    // shows that the right error page was rendered.
    if (p.found) {
      EXPECT_EQ(page.exitCode, 0) << page.output;
    }
    EXPECT_EQ(page.report.value("title", ""), p.title) << page.output;
  }
}

TEST_F(ConsoleBrowserTest, CustomerSeesTheClientAreaFrame) {
  PageResult page = CheckPage(server->base() + "/rConsole", Shot("client-area.png"), CookieFile("701", "carol", "0"));
  EXPECT_EQ(page.exitCode, 0) << page.output;
  EXPECT_EQ(page.report.value("title", ""), "用户中心 - zdbilling") << page.output;
}

// Looks at the page twice with the same login: first as rendered by the browser, then as plain
// HTML from a direct request, where the menu entries can be searched for.
TEST_F(ConsoleBrowserTest, AdministratorSeesTheConsoleFrame) {
  std::string cookieFile = AdminCookieFile();
  PageResult page = CheckPage(server->base() + "/rConsole?c=admin", Shot("console-admin.png"), cookieFile);
  EXPECT_EQ(page.exitCode, 0) << page.output;
  EXPECT_EQ(page.report.value("title", ""), "管理后台 - zdbilling") << page.output;
  // The address the browser ended on is still the console's, so it was not sent on to the sign-in
  // page.
  EXPECT_NE(page.report.value("url", "").find("/rConsole?c=admin"), std::string::npos) << page.output;

  // The same page as the browser got it: both menus, with the entries only
  // administrators see.
  std::string cookieHeader;
  // The same login as in the cookie file, now joined into one header: the first pair gets no
  // separator, the later ones are preceded by "; ".
  for (const auto& [name, value] : zdtest::LoginCookies("127.0.0.1:" + std::to_string(server->port()), "127.0.0.1",
                                                        adminId, adminName, "10")) {
    cookieHeader += (cookieHeader.empty() ? "" : "; ") + name + "=" + value;
  }
  zdtest::HttpReply reply = zdtest::SendHttp(
      server->port(), zdtest::Call("GET", "/rConsole?c=admin", {{"Cookie", cookieHeader}}, "",
                                   "127.0.0.1:" + std::to_string(server->port())));
  ASSERT_EQ(reply.status, 200);
  const std::string& body = reply.body;
  // The two positions are the starting points of the menu searches below, so they must be found
  // first; a match counts anywhere after its starting point.
  size_t top = body.find("id=\"zd-topmenu\"");
  size_t left = body.find("id=\"zd-leftmenu\"");
  ASSERT_NE(top, std::string::npos);
  ASSERT_NE(left, std::string::npos);
  EXPECT_NE(body.find(">管理后台</a>", top), std::string::npos);  // top menu, status 2
  EXPECT_NE(body.find(">服务列表</a>", left), std::string::npos);  // left menu, a child entry
  // This script opening is how a request without a valid login is sent away, so its absence shows
  // that the cookies were accepted.
  EXPECT_EQ(body.find("<script type=\"text/javascript\">window.open"), std::string::npos);  // signed in
}

// No cookie file is passed. The browser must follow the console's redirect by itself, end on the
// sign-in address with its r= parameter, and load that page without an error.
TEST_F(ConsoleBrowserTest, VisitorIsSentToSignIn) {
  PageResult page = CheckPage(server->base() + "/rConsole", Shot("console-visitor.png"));
  EXPECT_EQ(page.exitCode, 0) << page.output;
  EXPECT_NE(page.report.value("url", "").find("/client?r="), std::string::npos) << page.output;
  EXPECT_EQ(page.report.value("title", ""), "zdbilling") << page.output;
}

}  // namespace
}  // namespace zdbilling
