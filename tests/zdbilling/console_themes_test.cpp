// The theme, news and menu pages through the real server: an article
// written in the console shows on the front site (and a script in it stays
// text), activating a second front theme switches the site, a theme folder
// with ".." is refused, a menu link with "&" reaches the console's menu as
// typed, and the refusals (GET, another site with a valid cookie, no right).
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "baselib/json/json.h"
#include "tests/support/browser.h"
#include "tests/zdbilling/client_area_support.h"
#include "tests/zdbilling/console_test_support.h"
#include "zdbilling/front_pages.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using zdtest::Form;
using zdtest::HeaderList;
using zdtest::HttpReply;

// The whole body the console answers when a signed-in member of staff lacks the right to a page.
// The tests compare it with equality, so a change to its wording or quoting in the server has to
// be made here too. The other refusals tested below use the plain "-1|reason" form instead.
constexpr char kRefused[] =
    "<script type=\"text/javascript\">alert('No administrative privileges!');history.go(-1);</script>";

// The database, the theme folders and the handlers are prepared once for the suite, while each
// test gets a server of its own and empty news tables. Changes to sysconfig therefore outlive a
// test: the two tests that switch the front theme end by activating 702 again, and a new test that
// changes a setting others read has to put it back as well.
class ConsoleThemesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::SetUpClientArea("enKey = themes-test-key");
    RegisterFrontHandlers();
    // Type 12 carries the news right and nothing else, and the account "editor" below points at it
    // through utype. RefusedChanges needs exactly this split: the editor may delete an article but
    // is turned away from the themes and the menus.
    ASSERT_EQ(ExecuteSql("INSERT INTO usertype (utype, name, uttype, config) VALUES (12, '编辑', 10, '{\"news\":\"1\"}')"),
              "");
    ASSERT_EQ(ExecuteSql("INSERT INTO users (username, name, utype) VALUES ('editor', 'Editor', 12)"), "");
    // A second front theme: a copy of the default with its own home page.
    fs::copy("templates/frontend/default", "templates/frontend/second", fs::copy_options::recursive);
    // The rest of the copy equals the default theme, so this one sentence on the home page is what
    // tells the two themes apart.
    zdtest::WriteFile("templates/frontend/second/index.html", "<!DOCTYPE html><p>第二套主题首页</p>");
    // The path of 7013 climbs two levels and ends in the folder that holds templates/, which does
    // exist. Its refusal therefore depends on the ".." in the path and not on a folder that
    // happens to be absent.
    ASSERT_EQ(ExecuteSql("INSERT INTO sysconfig (id, name, value, type, config) VALUES "
                         "(7012, '第二套', '{\"path\":\"templates/frontend/second/\"}', 12, '{}'),"
                         "(7013, '越界', '{\"path\":\"templates/frontend/../../\"}', 12, '{}')"),
              "");
    // The front pages are rendered each time: what a test changes shows at once.
    zdtest::SetMember("tp_path", "frontend_cache", "0");
  }

  // The rows are deleted behind the server's back, so the cached values are cleared afterwards. In
  // the other order a value could be cached again from rows that are about to go.
  void SetUp() override {
    server = zdtest::StartProcessServer();
    ASSERT_EQ(ExecuteSql("DELETE FROM news; DELETE FROM newtype"), "");
    ZD::ClearIsCacheValue("");
  }

  // Builds a single Cookie header, "k1=v1; k2=v2", from the login cookies of an existing account,
  // whose id is looked up by name. The type passed on is fixed at "10", the one the staff accounts
  // here sign in with, so a customer needs a different helper.
  static HeaderList CookieOf(const std::string& name) {
    std::string id = SingleValue("SELECT id FROM users WHERE username = ?", {name});
    std::string header;
    for (const auto& [k, v] : zdtest::LoginCookies("127.0.0.1", "127.0.0.1", id, name, "10")) {
      header += (header.empty() ? "" : "; ") + k + "=" + v;
    }
    return {{"Cookie", header}};
  }

  // The default argument is evaluated at each call, so a post without headers looks up the
  // administrator's id and signs in afresh. Headers that are passed replace the cookie instead of
  // adding to it: a test that wants both starts from CookieOf and appends.
  HttpReply Post(const std::string& c, const Form& form, HeaderList headers = CookieOf("admin")) {
    return zdtest::PostForm(*server, "/rConsole?c=" + c, zdtest::FormBody(form), headers);
  }
  // Unlike Post, this sends no cookie unless given one, so the front pages are read as an
  // anonymous visitor would see them.
  HttpReply Get(const std::string& target, const HeaderList& headers = {}) {
    return zdtest::Get(*server, target, headers);
  }

  std::unique_ptr<LocalServer> server;
};

TEST_F(ConsoleThemesTest, AnArticleShowsOnTheFrontSite) {
  HttpReply saved = Post("news", {{"at", "save"}, {"title", "机房升级公告"}, {"content", "今晚维护<script>alert(1)</script>"},
                                  {"time", "2024-01-05 10:00:00"}, {"status", "0"}});
  ASSERT_EQ(saved.body, "0");
  // SetUp emptied the table, so the single row is the article just saved. The save is asserted
  // first because the pages below are asked for by this id.
  const std::string id = SingleValue("SELECT id FROM news");
  HttpReply list = Get("/news.html");
  EXPECT_NE(list.body.find("机房升级公告"), std::string::npos) << list.body;
  HttpReply article = Get("/article.html?id=" + id);
  EXPECT_NE(article.body.find("<h1>机房升级公告</h1>"), std::string::npos) << article.body;
  EXPECT_NE(article.body.find("今晚维护"), std::string::npos);
  EXPECT_EQ(article.body.find("<script>alert(1)"), std::string::npos);
  // Hidden, it leaves the site.
  ASSERT_EQ(Post("news", {{"at", "savestatus"}, {"id", id}, {"status", "1"}}).body, "0");
  EXPECT_EQ(Get("/news.html").body.find("机房升级公告"), std::string::npos);
  EXPECT_EQ(Get("/").body.find("机房升级公告"), std::string::npos);
  // The direct address is tried as well as the two lists: someone who kept the link must not be
  // able to read a hidden article.
  EXPECT_EQ(Get("/article.html?id=" + id).body.find("机房升级公告"), std::string::npos);
  // The console's list shows it too.
  EXPECT_NE(Get("/rConsole?c=news", CookieOf("admin")).body.find("<tr id=\"tr" + id + "\">"), std::string::npos);
}

TEST_F(ConsoleThemesTest, ActivatingASecondFrontTheme) {
  // The sentence has to be absent before the switch, otherwise finding it afterwards would prove
  // nothing.
  EXPECT_EQ(Get("/").body.find("第二套主题首页"), std::string::npos);
  EXPECT_EQ(Post("ftheme", {{"at", "active"}, {"id", "7012"}}).body, "0");
  EXPECT_NE(Get("/").body.find("第二套主题首页"), std::string::npos);
  // A folder with ".." is refused and the site stays on its theme.
  EXPECT_EQ(Post("ftheme", {{"at", "active"}, {"id", "7013"}}).body, "-1|Template directory does not exist");
  EXPECT_NE(Get("/").body.find("第二套主题首页"), std::string::npos);
  EXPECT_EQ(Post("ftheme", {{"at", "active"}, {"id", "702"}}).body, "0");
  EXPECT_EQ(Get("/").body.find("第二套主题首页"), std::string::npos);
}

TEST_F(ConsoleThemesTest, TwentyActivationsAtOnceLeaveOneActiveTheme) {
  // Sized before the threads start, so each thread writes to its own element and no lock is
  // needed. The vector must not grow while they run.
  std::vector<std::string> bodies(20);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value because the loop goes on changing it. Even indexes activate
    // 702 and odd ones 7012, ten requests for each theme competing with the other.
    threads.emplace_back([&, i] { bodies[i] = Post("ftheme", {{"at", "active"}, {"id", i % 2 ? "7012" : "702"}}).body; });
  }
  for (auto& t : threads) t.join();
  for (const std::string& body : bodies) EXPECT_EQ(body, "0");
  // Whichever came last, the setting and the records agree.
  const std::string active = SingleValue("SELECT GROUP_CONCAT(id) FROM sysconfig WHERE type = 12 AND status = 1");
  const std::string tpPath = SingleValue("SELECT value FROM sysconfig WHERE type = 0 AND ename = 'tp_path'");
  // Had two records stayed active, GROUP_CONCAT would give a list such as "702,7012", which equals
  // neither id, so this one comparison also proves that a single theme is active.
  EXPECT_TRUE(active == "702" || active == "7012") << active;
  EXPECT_EQ(baselib::json::GetValue(tpPath, "frontend_theme_id"), active);
  EXPECT_EQ(baselib::json::GetValue(tpPath, "frontend"),
            active == "702" ? "templates/frontend/default/" : "templates/frontend/second/");
  EXPECT_EQ(Post("ftheme", {{"at", "active"}, {"id", "702"}}).body, "0");
}

TEST_F(ConsoleThemesTest, LogoUploadThroughTheServer) {
  // Builds a one-part multipart body by hand. The boundary in the header and the "--XyZ"
  // delimiters have to agree, and each header ends in CRLF. The part claims to be image/png
  // whatever the data is, so the cases below differ by their bytes alone.
  auto upload = [&](const std::string& name, const std::string& data) {
    HeaderList headers = CookieOf("admin");
    headers.emplace_back("Content-Type", "multipart/form-data; boundary=XyZ");
    std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                       "\"\r\nContent-Type: image/png\r\n\r\n" + data + "\r\n--XyZ--\r\n";
    return zdtest::PostForm(*server, "/rConsole?c=btheme&at=uploadlogo", body, headers).body;
  };
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "image";
  EXPECT_EQ(upload("logo.png", png), "0");
  EXPECT_EQ(zdtest::ReadWholeFile("templates/backend_c/default/images/zerdak_logo.png"), png);
  // The name still ends in .png and the declared type is still image/png, so it is the missing PNG
  // signature that gets this refused, although the message speaks of the suffix.
  EXPECT_EQ(upload("logo.png", "<svg onload=alert(1)>"), "-1|Upload picture suffix (. PNG)");
  // The data begins as the accepted file did, so size is the sole reason left: 8 + 5 + 1024000 =
  // 1024013 bytes. The check after it shows that neither refusal touched the stored logo.
  EXPECT_EQ(upload("logo.png", png + std::string(1024000, 'x')), "-1|Upload byte too long");
  EXPECT_EQ(zdtest::ReadWholeFile("templates/backend_c/default/images/zerdak_logo.png"), png);
  // The logo is served as the image it is.
  HttpReply served = Get("/templates/backend_c/default/images/zerdak_logo.png");
  EXPECT_EQ(served.body, png);
}

TEST_F(ConsoleThemesTest, RefusedChanges) {
  ASSERT_EQ(ExecuteSql("INSERT INTO news (id, title, content, status, time) VALUES (1, 'a', 'a', 0, 1)"), "");
  // Kept to compare with at the end, so that a refusal which answered correctly but still wrote
  // the setting would be noticed.
  const std::string tpPath = SingleValue("SELECT value FROM sysconfig WHERE type = 0 AND ename = 'tp_path'");
  // Another site, with the administrator's valid cookie.
  for (const auto& header : std::vector<std::pair<std::string, std::string>>{
           {"Origin", "https://evil.test"}, {"Sec-Fetch-Site", "cross-site"}, {"Referer", "https://evil.test/x"}}) {
    // Each request starts from a fresh valid cookie and gets one foreign header, so each of the
    // three headers has to be enough by itself. With three actions per header this makes nine
    // refused posts.
    HeaderList foreign = CookieOf("admin");
    foreign.push_back(header);
    for (const auto& [c, form] : std::vector<std::pair<std::string, Form>>{
             {"news", {{"at", "del"}, {"id", "1"}}},
             {"ftheme", {{"at", "active"}, {"id", "7012"}}},
             {"menu", {{"at", "del"}, {"type", "8"}, {"id", "460"}}}}) {
      HttpReply r = Post(c, form, foreign);
      EXPECT_EQ(r.status, 403) << c << " " << header.first;
      EXPECT_EQ(r.body, "-1|Cross-site request refused") << c;
    }
  }
  // A link followed (GET) changes nothing.
  EXPECT_EQ(Get("/rConsole?c=news&at=del&id=1", CookieOf("admin")).body, "-1|Changes must be posted");
  EXPECT_EQ(Get("/rConsole?c=ftheme&at=active&id=7012", CookieOf("admin")).body, "-1|Changes must be posted");
  EXPECT_EQ(Get("/rConsole?c=menu&at=del&type=8&id=460", CookieOf("admin")).body, "-1|Changes must be posted");
  // A news editor has no right to the themes or the menus.
  EXPECT_EQ(Post("ftheme", {{"at", "active"}, {"id", "7012"}}, CookieOf("editor")).body, kRefused);
  EXPECT_EQ(Post("menu", {{"at", "del"}, {"type", "8"}, {"id", "460"}}, CookieOf("editor")).body, kRefused);
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM news"), "1");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM sysconfig WHERE id IN (460, 461)"), "2");
  EXPECT_EQ(SingleValue("SELECT value FROM sysconfig WHERE type = 0 AND ename = 'tp_path'"), tpPath);
  // The editor's own page works.
  EXPECT_EQ(Post("news", {{"at", "del"}, {"id", "1"}}, CookieOf("editor")).body, "0");
}

TEST_F(ConsoleThemesTest, AMenuLinkWithAnAmpersandReachesTheConsoleMenu) {
  // Type 8 is the menu, and subid 410 places the link inside an existing group. The address is
  // posted with a bare "&" and expected below as "&amp;" in the href, which shows it was escaped
  // once: twice would give "&amp;amp;".
  ASSERT_EQ(Post("menu", {{"at", "edit"}, {"type", "8"}, {"name", "未付订单"}, {"ename", "amenu service"},
                          {"status", "2"}, {"subid", "410"}, {"sort", "9"}, {"configvalue_url", "?c=service&status=-2"},
                          {"configvalue_target", "_self"}, {"configvalue_area", "2"}})
                .body,
            "0");
  HttpReply page = Get("/rConsole?c=admin", CookieOf("admin"));
  EXPECT_NE(page.body.find("href=\"?c=service&amp;status=-2\" target=\"_self\">未付订单</a>"), std::string::npos)
      << page.body.substr(0, 3000);
  // Deleting the group takes its entries with it, and the menu shows that at once.
  EXPECT_EQ(Post("menu", {{"at", "del"}, {"type", "8"}, {"id", "410"}}).body, "0");
  page = Get("/rConsole?c=admin", CookieOf("admin"));
  EXPECT_EQ(page.body.find("未付订单"), std::string::npos);
  // This entry was in the group before the test, so its absence shows that the deletion covers
  // more than the row added above. The group is not restored: tests that run later in this suite
  // find the menu without it.
  EXPECT_EQ(page.body.find(">服务列表<"), std::string::npos);
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM sysconfig WHERE type = 8 AND subid = 410"), "0");
}

}  // namespace
}  // namespace zdbilling
