// The front site through the real server: site modes, the page cache, the
// redirect hosts, plain theme files, and the default theme in a browser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "baselib/http/request_fill.h"
#include "tests/support/http_client.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_test_support.h"
#include "web/ZD/install.h"
#include "web/ZD/settings.h"
#include "web/ZD/value_cache.h"
#include "zdbilling/front_page_cache.h"
#include "zdbilling/front_pages.h"
#include "zdbilling/handler_registry.h"
#include "zdbilling/local_server.h"
#include "zdbilling/startup.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;

using zdtest::WriteFile;

void SetSetting(const std::string& ename, const std::string& value) {
  ASSERT_EQ(zdtest::AdminExec("UPDATE sysconfig SET value='" + value + "' WHERE type=0 AND ename='" + ename + "'"), "");
  ZD::ReadConfig("update");
}

const std::string kTpPath =
    "{\"frontend\":\"templates/frontend/default/\",\"frontend_cache\":\"1\",\"frontend_theme_id\":\"702\"}";

class FrontPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string w = zdtest::WorkDir();
    zdtest::InitDatabase();
    ASSERT_EQ(ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
    fs::create_directories(w + "/templates/frontend");
    fs::copy(zdtest::SourceDir() + "/templates/frontend/default", w + "/templates/frontend/default",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::string news = "INSERT INTO news (title, content, ntype, status, time) VALUES ";
    for (int i = 1; i <= 14; ++i) {
      news += (i > 1 ? "," : "") + std::string("('Data centre news ") + std::to_string(i) +
              "','<p>Our new region is open.</p>',1,0," + std::to_string(1760000000 + i * 86400) + ")";
    }
    ASSERT_EQ(zdtest::AdminExec(news), "");
    ASSERT_EQ(zdtest::AdminExec("INSERT INTO producttype (id, name, ename, sort, hidden) VALUES "
                                "(1,'Cloud servers','cloud',1,0),(2,'Web hosting','host',2,0),(3,'Hidden','h',3,1)"),
              "");
    ASSERT_EQ(zdtest::AdminExec("INSERT INTO productgroup (name, ptid, sort, remark) VALUES "
                                "('Hong Kong',1,1,'CN2 lines'),('Tokyo',1,2,'')"),
              "");
    ASSERT_EQ(zdtest::AdminExec("INSERT INTO products (id, ptid, pgid, name, remark, hidden, stock) VALUES "
                                "(1,1,1,'HK-1 1 core 1 GB','Starter plan',0,-1),(2,1,2,'TYO-2 2 cores 4 GB','',0,5),"
                                "(3,1,2,'Hidden plan','',1,-1),(4,1,2,'Sold-out plan','',0,0)"),
              "");
    RegisterFrontHandlers();
    RouteHosts hosts;
    hosts.mainHost = "site.test";
    hosts.redirectHost = "old.test";
    server_ = new LocalServer(hosts);
    ASSERT_EQ(server_->error(), "");
  }
  static void TearDownTestSuite() { delete server_; }
  void SetUp() override {
    ZD::ClearIsCacheValue("");
    SetSetting("tp_path", kTpPath);
    SetSetting("site_url_mode", "{\"mode\":\"0\",\"url\":\"\"}");
  }

  static zdtest::HttpReply Get(const std::string& target, const std::string& host = "site.test") {
    return zdtest::SendHttp(server_->port(), zdtest::Call("GET", target, {}, "", host));
  }
  static std::string Theme() { return zdtest::WorkDir() + "/templates/frontend/default/"; }
  static LocalServer* server_;
};
LocalServer* FrontPages::server_ = nullptr;

TEST_F(FrontPages, DefaultThemeRendersCatalogueAndNews) {
  zdtest::HttpReply home = Get("/");
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.Header("Content-Type"), "text/html");
  EXPECT_NE(home.body.find("<title>zdbilling</title>"), std::string::npos) << home.body;
  EXPECT_NE(home.body.find("Cloud servers"), std::string::npos);
  EXPECT_EQ(home.body.find("Hidden"), std::string::npos);
  EXPECT_NE(home.body.find("Data centre news 14"), std::string::npos);
  EXPECT_EQ(home.body.find("zerdak_template"), std::string::npos) << home.body;
  EXPECT_EQ(home.body.find("{$"), std::string::npos) << home.body;

  std::string products = Get("/products.html?id=1").body;
  EXPECT_NE(products.find("Hong Kong"), std::string::npos) << products;
  EXPECT_NE(products.find("TYO-2 2 cores 4 GB"), std::string::npos);
  // Each listed product leads to its own order page; hidden ones are not listed.
  EXPECT_NE(products.find("href=\"/rConsole?c=order&amp;pid=2\""), std::string::npos) << products;
  EXPECT_EQ(products.find("Hidden"), std::string::npos);
  EXPECT_EQ(products.find("Sold-out plan"), std::string::npos);
  EXPECT_EQ(products.find("zerdak_template"), std::string::npos) << products;

  std::string page2 = Get("/news.html?page=2").body;
  EXPECT_NE(page2.find("Data centre news 4<"), std::string::npos) << page2;
  EXPECT_EQ(page2.find("Data centre news 14"), std::string::npos);
  EXPECT_NE(page2.find("href=\"?page=2\" class=\"currentPage\""), std::string::npos) << page2;

  std::string article = Get("/article.html?id=3").body;
  EXPECT_NE(article.find("<h1>Data centre news 3</h1>"), std::string::npos) << article;
  EXPECT_NE(article.find("<p>Our new region is open.</p>"), std::string::npos);
}

TEST_F(FrontPages, PageCacheKeysBoundAndNotFound) {
  WriteFile(Theme() + "cached.html", "first");
  EXPECT_EQ(Get("/cached.html?id=5").body, "first");
  WriteFile(Theme() + "cached.html", "second");
  EXPECT_EQ(Get("/cached.html?id=5").body, "first");                // from the cache
  EXPECT_EQ(ZD::Cache0("is_tp_frontend_0_cached.html_5"), "first");
  EXPECT_EQ(Get("/cached.html?id=abc").body, "second");             // id part "0"
  EXPECT_EQ(ZD::Cache0("is_tp_frontend_0_cached.html_0"), "second");

  // Made-up names answer the 404 page and are not kept.
  std::string missing = Get("/later.html").body;
  EXPECT_NE(missing.find("页面不存在"), std::string::npos);  // the theme's 404.html
  EXPECT_EQ(ZD::Cache0("is_tp_frontend_0_later.html_0"), "");
  WriteFile(Theme() + "later.html", "now here");
  EXPECT_EQ(Get("/later.html").body, "now here");

  WriteFile(Theme() + "live.html", "a<!--no-cache-->");
  EXPECT_EQ(Get("/live.html").body, "a<!--no-cache-->");
  WriteFile(Theme() + "live.html", "b<!--no-cache-->");
  EXPECT_EQ(Get("/live.html").body, "b<!--no-cache-->");

  // The least recently used page goes first.
  SetFrontPageCacheCapacity(2);
  Get("/cached.html?id=1");
  Get("/cached.html?id=2");
  Get("/cached.html?id=1");
  Get("/cached.html?id=3");
  EXPECT_NE(ZD::Cache0("is_tp_frontend_0_cached.html_1"), "");
  EXPECT_EQ(ZD::Cache0("is_tp_frontend_0_cached.html_2"), "");
  EXPECT_NE(ZD::Cache0("is_tp_frontend_0_cached.html_3"), "");
  SetFrontPageCacheCapacity(kFrontPageCacheCapacity);

  // An empty theme folder never reads from the file system's root.
  SetSetting("tp_path", "{\"frontend\":\"\",\"frontend_cache\":\"1\"}");
  EXPECT_EQ(Get("/passwd.html").body, "Template file not found!");
  EXPECT_EQ(Get("/robots.txt").body, "404 page not found");
}

TEST_F(FrontPages, OneUsersCachedPageNeverReachesAnother) {
  // Users 20 and 201: "20" + "1who.html" once made the key of "201" + "who.html".
  ASSERT_EQ(zdtest::AdminExec("INSERT INTO users (id, username, email) VALUES (20, 'twenty', 'twenty@shop.test'), "
                              "(201, 'twoohone', 'secret201@shop.test') ON DUPLICATE KEY UPDATE status = 0"),
            "");
  WriteFile(Theme() + "who.html",
            "user=<!--zerdak_template type=\"variable\" name=\"user_id\"--><!--/zerdak_template-->");
  auto cookie = [](const std::string& id, const std::string& name) {
    std::string header;
    for (const auto& [k, v] : zdtest::LoginCookies("site.test", "127.0.0.1", id, name, "0")) {
      header += (header.empty() ? "" : "; ") + k + "=" + v;
    }
    return header;
  };
  auto get = [](const std::string& target, const std::string& cookieHeader) {
    return zdtest::SendHttp(server_->port(), zdtest::Call("GET", target, {{"Cookie", cookieHeader}}, "", "site.test"));
  };
  EXPECT_EQ(get("/who.html", cookie("201", "twoohone")).body, "user=201");  // now in the cache
  zdtest::HttpReply other = get("/1who.html", cookie("20", "twenty"));
  EXPECT_EQ(other.body.find("user=201"), std::string::npos) << other.body;
  EXPECT_NE(other.body.find("页面不存在"), std::string::npos) << other.body;  // the theme's 404 page
  EXPECT_EQ(get("/who.html", cookie("20", "twenty")).body, "user=20");
}

// The home page's answer from memory on the I/O thread, asked directly.
struct MemoryReply {
  bool answered;
  std::string body;
};
MemoryReply AskMemory(const std::string& cookie = "") {
  baselib::http::Request r;
  r.method = "GET";
  r.target = "/";
  r.host = "site.test";
  EXPECT_TRUE(baselib::http::FillRequestTarget(r));
  if (!cookie.empty()) r.headers.Add("Cookie", cookie);
  baselib::http::FillRequestCookies(r);
  baselib::http::FillRequestForm(r);
  baselib::http::ResponseWriter w;
  bool answered = NamedMemoryAnswer(handler_names::kIndex301)(w, r);
  return {answered, w.body()};
}

TEST_F(FrontPages, CachedPagesAnswerFromMemoryOnlyWhenNothingMustBeRead) {
  EXPECT_FALSE(AskMemory().answered);  // not rendered yet
  zdtest::HttpReply rendered = Get("/");
  MemoryReply memory = AskMemory();
  EXPECT_TRUE(memory.answered);
  EXPECT_EQ(memory.body, rendered.body);
  // What the server sends from memory is what the handler sent.
  zdtest::HttpReply again = Get("/");
  EXPECT_EQ(again.status, rendered.status);
  EXPECT_EQ(again.Header("Content-Type"), rendered.Header("Content-Type"));
  EXPECT_EQ(again.body, rendered.body);

  // A signed-in visitor's key needs the account check: left to the handler.
  EXPECT_FALSE(AskMemory("zduss=anything").answered);
  // A setting not in memory is never read from the database there.
  ZD::Delete_Cache("is_config_site_url_mode");
  EXPECT_FALSE(AskMemory().answered);
  EXPECT_EQ(ZD::Cache0("is_config_site_url_mode"), "");
  // A redirecting site mode wins over the cached page.
  SetSetting("site_url_mode", "{\"mode\":\"1\",\"url\":\"\"}");
  EXPECT_FALSE(AskMemory().answered);
  EXPECT_EQ(Get("/").status, 301);
}

TEST_F(FrontPages, SiteModesAndRedirectHosts) {
  SetSetting("site_url_mode", "{\"mode\":\"1\",\"url\":\"\"}");
  for (const char* target : {"/", "/x.html", "/a/b"}) {
    zdtest::HttpReply reply = Get(target);
    EXPECT_EQ(reply.status, 301) << target;
    EXPECT_EQ(reply.Header("Location"), "/rConsole") << target;
  }
  SetSetting("site_url_mode", "{\"mode\":\"2\",\"url\":\"https:\\\\/\\\\/example.test\\\\/\"}");
  EXPECT_EQ(Get("/").Header("Location"), "https://example.test/");
  SetSetting("site_url_mode", "{\"mode\":\"2\",\"url\":\"\"}");
  EXPECT_EQ(Get("/").Header("Location"), "/rConsole");

  zdtest::HttpReply moved = Get("/a/b?x=1", "old.test");
  EXPECT_EQ(moved.status, 301);
  // The main host of the start-up values (not the route table's), without the query.
  EXPECT_EQ(moved.Header("Location"), "http://" + GetStartupValues().mainHost + "/a/b");
}

TEST_F(FrontPages, PlainThemeFiles) {
  zdtest::HttpReply robots = Get("/robots.txt");
  EXPECT_EQ(robots.status, 200);
  EXPECT_NE(robots.body.find("User-agent"), std::string::npos);
  zdtest::HttpReply sitemap = Get("/sitemap.xml");
  EXPECT_EQ(sitemap.status, 200);
  EXPECT_EQ(sitemap.Header("Content-Type"), "text/xml");
  EXPECT_EQ(sitemap.body, "404 page not found");
}

// Whatever a theme or an address names, the theme route reads nothing from
// outside the theme folder: such a name is a missing file.
TEST_F(FrontPages, ThemeFilesStayInTheirFolder) {
  // The installation's settings (enKey, the database password) sit in
  // conf/app.conf of the working directory, three folders up.
  zdtest::WriteAppConf("enKey = FRONT-SECRET-KEY-0042");
  const std::string secretOutside = zdtest::WorkDir() + "/outside-secret.txt";
  WriteFile(secretOutside, "OUTSIDE-SECRET-0042");
  fs::create_directories(Theme() + "img");
  fs::remove(Theme() + "img/passwd");
  fs::remove(Theme() + "img/secret");
  fs::remove(Theme() + "linked.html");
  fs::remove(Theme() + "inside.html");
  fs::create_symlink("/etc/passwd", Theme() + "img/passwd");
  fs::create_symlink(secretOutside, Theme() + "img/secret");
  fs::create_symlink(secretOutside, Theme() + "linked.html");
  WriteFile(Theme() + "leak.html", "A<!--zerdak_template type=\"file\" name=\"../../../conf/app.conf\"--><!--/zerdak_template-->B");
  WriteFile(Theme() + "leak2.html", "<!--zerdak_template type=\"file\" name=\"" + zdtest::WorkDir() +
                                        "/conf/app.conf\"-->[{$file_content}]<!--/zerdak_template-->");
  WriteFile(Theme() + "leak3.html", "<!--zerdak_template type=\"file\" name=\"img/secret\"--><!--/zerdak_template-->");
  // A link that stays inside the folder is an ordinary name.
  fs::create_symlink("leak.html", Theme() + "inside.html");

  const std::string notFoundPage = Get("/no-such-page.html").body;
  ASSERT_NE(notFoundPage.find("页面不存在"), std::string::npos);
  struct Case {
    std::string target;
    std::string absent;
  };
  const Case cases[] = {
      {"/leak.html", "FRONT-SECRET-KEY-0042"},
      {"/leak.html", "[mysql]"},
      {"/leak2.html", "FRONT-SECRET-KEY-0042"},
      {"/leak3.html", "OUTSIDE-SECRET-0042"},
      {"/img/passwd", "root:"},
      {"/img/secret", "OUTSIDE-SECRET-0042"},
      {"/linked.html", "OUTSIDE-SECRET-0042"},
      {"/index.html%00.txt", "zerdak_template"},
      {"/index.html%00.xml", "zerdak_template"},
      {"/index%00.html", "zerdak_template"},
      {"/img/passwd%00.css", "root:"},
  };
  for (const Case& c : cases) {
    zdtest::HttpReply reply = Get(c.target);
    EXPECT_EQ(reply.error, "") << c.target;
    EXPECT_EQ(reply.body.find(c.absent), std::string::npos) << c.target << ": " << reply.body.substr(0, 300);
    // The same server answers a normal request at once.
    EXPECT_NE(Get("/").body.find("<html"), std::string::npos) << c.target;
  }
  // Refused names are missing files: the theme's 404 page in the page's place.
  EXPECT_EQ(Get("/leak.html").body, "A" + notFoundPage + "B");
  EXPECT_EQ(Get("/img/passwd").body, notFoundPage);
  EXPECT_EQ(Get("/index.html%00.txt").body, "404 page not found");
  EXPECT_EQ(Get("/inside.html").body, "A" + notFoundPage + "B");
  // The static route refuses the same link.
  EXPECT_EQ(Get("/templates/frontend/default/img/passwd").status, 404);
  zdtest::WriteAppConf();
}

// The default theme in headless chromium: no script error, a screenshot
// kept in the build folder.
TEST_F(FrontPages, DefaultThemeInBrowser) {
  const std::string script = zdtest::SourceDir() + "/tests/browser/page_check.js";
  if (!fs::exists(zdtest::SourceDir() + "/tests/browser/node_modules/playwright-core") ||
      !fs::exists("/usr/bin/chromium")) {
    GTEST_SKIP() << "no headless browser: run scripts/browser-deps.sh";
  }
  // The browser sends Host 127.0.0.1:port: serve the site on that host.
  RouteHosts hosts;
  hosts.mainHost = "127.0.0.1";
  LocalServer local(hosts);
  ASSERT_EQ(local.error(), "");
  for (const char* page : {"", "products.html?id=1", "news.html?page=2", "article.html?id=2", "nothere.html"}) {
    std::string name = std::string(page).substr(0, std::string(page).find('.'));
    std::string shot = zdtest::BinaryDir() + "/front_" + (name.empty() ? "index" : name) + ".png";
    std::string command = "node '" + script + "' '" + local.base() + "/" + page + "' '" + shot + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(fs::exists(shot)) << shot;
  }
}

}  // namespace
}  // namespace zdbilling
