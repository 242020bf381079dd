#include "zdbilling/rconsole.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "baselib/mysql/mysql.h"
#include "tests/support/http_client.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_test_support.h"
#include "web/ZD/entry_points.h"
#include "web/ZD/install.h"
#include "web/ZD/value_cache.h"
#include "zdbilling/console_routes.h"
#include "zdbilling/local_server.h"

namespace zdbilling {
namespace {

using baselib::http::Request;
using baselib::http::ResponseWriter;
using baselib::mysql::ExecuteSql;

// Every placeholder of the frame, one token each, in the order they are filled.
constexpr const char* kFrame =
    "newMsg={$zerdak_newMsg}|top={$zerdak_topMenu}|left={$zerdak_leftMenu}|rm={$zerdak_resellerMode}|"
    "ut={$zerdak_uttype}|isAdmin={$zerdak_isAdmin}|adminOn={$zerdak_adminOn}|content={$zerdak_content}|"
    "user={$zerdak_username}|pt={$zerdak_ptData}|sn={$zerdak_site_name}|sn2={$zerdak_sitename}|"
    "mail={$zerdak_site_mail}|url={$zerdak_site_url}|v={$zerdak_version}|y={$zerdak_year}|uid={$zerdak_userid}|"
    "name={$zerdak_name}|bal={$zerdak_balance}|mv={$zerdak_mail_verified}|mob={$zerdak_mobile_verified}";

std::string MenuValue(const std::string& url, const std::string& target, const std::string& area,
                      const std::string& active) {
  return R"({"active":")" + active + R"(","area":")" + area + R"(","target":")" + target + R"(","url":")" + url +
         R"("})";
}

void AddMenu(int id, int type, const std::string& name, const std::string& ename, const std::string& value,
             const std::string& status, int main, int subid, int sort) {
  ASSERT_EQ(ExecuteSql("INSERT INTO sysconfig (id, name, ename, value, type, status, main, subid, sort) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {id, name, ename, value, type, status, main, subid, sort}),
            "");
}

class ConsoleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool seeded = false;
    if (seeded) return;
    seeded = true;
    zdtest::WriteAppConf("enKey = console-test-key");
    zdtest::InitDatabase();
    ASSERT_EQ(ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
    // Small menus of our own in place of the seeded ones.
    ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE type IN (6, 7, 8)"), "");
    AddMenu(9001, 6, "Home", "none", MenuValue("/", "_blank", "0", "0"), "0", 0, 0, 1);
    AddMenu(9002, 6, "Console", "none", MenuValue("?c=admin", "_self", "0", "0"), "2", 0, 0, 2);
    AddMenu(9101, 8, "Group", "amenu g", MenuValue("javascript:;", "_self", "2", "0"), "2", 1, 0, 1);
    AddMenu(9102, 8, "Users", "amenu user", MenuValue("?c=user", "_self", "2", "0"), "2", 0, 9101, 1);
    AddMenu(9201, 7, "Mine", "none", MenuValue("?c=index", "_self", "1", "1"), "0", 0, 0, 1);
    ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, name, email, balance, utype, config) VALUES "
                         "(501, 'alice', 'Alice', 'a@shop.test', 12.50, 0, '{\"mail_verified\":\"1\"}')"),
              "");
    ASSERT_EQ(ExecuteSql("INSERT INTO producttype (name, sort) VALUES ('<VPS>', 1)"), "");
  }

  void SetUp() override {
    zdtest::WriteFile("fx/back/zerdak.html",
                      std::string("<!--s#main-->ADMINFRAME ") + kFrame +
                          "<!--e#main--><!--s#adminleftmenu-->[A rights={$zerdak_utConfig}{$zerdak_menuList}]"
                          "<!--e#adminleftmenu-->");
    zdtest::WriteFile("fx/client/zerdak_c.html",
                      std::string("<!--s#main-->CLIENTFRAME ") + kFrame +
                          "<!--e#main--><!--s#userleftmenu-->[L lus={$zerdak_lus} ut={$zerdak_utConfig}"
                          "{$zerdak_menuList}]<!--e#userleftmenu-->");
    zdtest::SetTpPath("fx/back", "fx/client", "1");
    zdtest::SetSetting("site_url", "https://shop.test");
    calls.clear();
    ZD::entry::rAdmin_Action.Set([this](const std::string& word, ResponseWriter& w, Request&) {
      calls.push_back("admin:" + word);
      w.Write("<admin-wrote>");
      return std::string("ADMINBODY");
    });
    ZD::entry::rUser_Action.Set([this](const std::string& word, ResponseWriter& w, Request&) {
      calls.push_back("user:" + word);
      w.Write("<user-wrote>");
      return userBody;
    });
    ZD::entry::Ajax_Action.Set([this](const std::string& action, ResponseWriter& w, Request&) {
      calls.push_back("ajax:" + action);
      w.Write("ajax-reply");
    });
    ZD::entry::Ajax_InlineSave.Set([this](ResponseWriter& w, Request&) {
      calls.push_back("inlinesave");
      w.Write("saved");
    });
  }

  void TearDown() override {
    ZD::entry::rAdmin_Action.Set(nullptr);
    ZD::entry::rUser_Action.Set(nullptr);
    ZD::entry::Ajax_Action.Set(nullptr);
    ZD::entry::Ajax_InlineSave.Set(nullptr);
  }

  // The reply of the console URL to form values, signed in as alice.
  ResponseWriter View(const std::map<std::string, std::string>& form,
                      std::map<std::string, std::string> cookies = Alice()) {
    Request r = zdtest::MakeRequest("/rConsole", form, cookies);
    r.headers.Add("Sec-Fetch-Site", "same-origin");  // as the site's own pages ask
    ResponseWriter w;
    RConsole_Page(w, r);
    return w;
  }

  static std::map<std::string, std::string> Alice() {
    return zdtest::LoginCookies("127.0.0.1", "127.0.0.1", "501", "alice", "0");
  }

  std::vector<std::string> calls;
  std::string userBody = "USERBODY";
};

TEST_F(ConsoleTest, DispatchAndFraming) {
  struct Case {
    std::map<std::string, std::string> form;
    std::vector<std::string> calls;
    const char* frame;  // nullptr: only what the dispatcher wrote
    std::string body;   // the whole reply when not framed
  } cases[] = {
      {{}, {"user:index"}, "CLIENTFRAME", ""},
      {{{"c", "admin"}}, {"admin:admin"}, "ADMINFRAME", ""},
      {{{"c", "viewticket"}}, {"admin:viewticket"}, "ADMINFRAME", ""},
      {{{"c", "user,usertype"}}, {"admin:user,usertype"}, "ADMINFRAME", ""},  // two words side by side
      {{{"c", "user,news"}}, {"user:user,news"}, "CLIENTFRAME", ""},
      {{{"c", "Admin"}}, {"user:Admin"}, "CLIENTFRAME", ""},
      {{{"c", "myservice"}, {"at", "1"}}, {"user:myservice"}, nullptr, "<user-wrote>"},
      {{{"c", "admin"}, {"show", "text"}}, {"admin:admin"}, nullptr, "<admin-wrote>"},
      {{{"c", "admin"}, {"show", "TEXT"}}, {"admin:admin"}, "ADMINFRAME", ""},
      {{{"c", "ajax"}, {"dt", "user"}}, {"ajax:"}, nullptr, "ajax-reply"},
      {{{"c", "inlinesave"}}, {"inlinesave"}, nullptr, "saved"},
      {{{"forend", "1"}, {"c", "admin"}, {"msg", "<b>'x'&\"</b>"}}, {}, nullptr, "&lt;b&gt;&#39;x&#39;&amp;&quot;&lt;/b&gt;"},
  };
  for (const auto& c : cases) {
    calls.clear();
    ResponseWriter w = View(c.form);
    std::string what = c.form.count("c") ? c.form.at("c") : "(none)";
    EXPECT_EQ(calls, c.calls) << what;
    if (c.frame) {
      EXPECT_TRUE(w.GetHeader("Content-Type").starts_with("text/html")) << what;
      EXPECT_NE(w.body().find(c.frame), std::string::npos) << what;
      // what the dispatcher wrote comes first, its page body is framed
      EXPECT_TRUE(w.body().starts_with(c.frame[0] == 'A' ? "<admin-wrote>ADMINFRAME" : "<user-wrote>CLIENTFRAME"))
          << w.body();
    } else {
      EXPECT_NE(w.GetHeader("Content-Type"), "text/html") << what;  // the shell adds nothing
      EXPECT_EQ(w.body(), c.body) << what;
    }
  }
}

TEST_F(ConsoleTest, ClientFramePlaceholders) {
  ZD::Add_Cache0("is_msg_501", "3");
  // Placeholders filled after the body is inserted reach the body; those
  // filled before it stay.
  userBody = "[{$zerdak_topMenu}|{$zerdak_leftMenu}|{$zerdak_newMsg}|{$zerdak_balance}|{$zerdak_year}|{$zerdak_site_name}]";
  // The header greets with the account's name, not the text the user
  // signed in with (an e-mail address, say).
  auto cookies = Alice();
  cookies["uname"] = "<alice@example.com>";
  ResponseWriter w = View({}, cookies);
  std::string want =
      "<user-wrote>CLIENTFRAME newMsg=3|top=\r\n<ul class=\"uls uls2\">\r\n"
      "<li class=\"lis lis2\" ><a class=\"as as2\" href=\"/\" target=\"_blank\">Home</a></li>\r\n</ul>\r\n"
      "|left=[L lus=false ut={\"allow_referral\":\"1\",\"allow_trial\":\"1\",\"tk_checkcode\":\"0\"}\r\n"
      "<ul class=\"uls uls2\">\r\n<li class=\"lis lis2 menu_active\" ><a class=\"as as2\" href=\"?c=index\" "
      "target=\"_self\">Mine</a></li>\r\n</ul>\r\n]"
      "|rm=false|ut=0|isAdmin=false|adminOn=false"
      "|content=[{$zerdak_topMenu}|{$zerdak_leftMenu}|{$zerdak_newMsg}|12.50|2022|zdbilling]"
      "|user=Alice|pt=";
  ASSERT_TRUE(w.body().starts_with(want)) << w.body();
  std::string rest = w.body().substr(want.size());
  EXPECT_NE(rest.find("\"name\":\"\\u003cVPS\\u003e\""), std::string::npos) << rest;
  EXPECT_TRUE(rest.ends_with("|sn=zdbilling|sn2=zdbilling|mail=admin@localhost|url=https://shop.test|v=1.6.4|y=2022|uid=501"
                             "|name=Alice|bal=12.50|mv=1|mob=0"))
      << rest;
}

TEST_F(ConsoleTest, AdministratorAndVisitor) {
  auto admin = zdtest::LoginCookies("127.0.0.1", "127.0.0.1", "1", "admin", "10");
  ResponseWriter w = View({{"c", "admin"}}, admin);
  EXPECT_NE(w.body().find("isAdmin=true|adminOn=true"), std::string::npos) << w.body();
  EXPECT_NE(w.body().find("ut=10|"), std::string::npos);
  EXPECT_NE(w.body().find(">Console</a>"), std::string::npos);  // status 2: administrators
  EXPECT_NE(w.body().find(">Group</a>\r\n<ul class=\"uls uls2\">\r\n<li class=\"lis lis2 amenu user\" >"),
            std::string::npos);

  // A visitor gets the sign-in script first; the request goes on, and the
  // administration menu hides what only administrators may see.
  w = View({{"c", "admin"}}, {});
  EXPECT_TRUE(w.body().starts_with("<script")) << w.body();
  EXPECT_NE(w.body().find("window.open('/client?r="), std::string::npos);
  EXPECT_EQ(w.body().find("<script", 1), std::string::npos);  // written once
  EXPECT_NE(w.body().find("ADMINFRAME"), std::string::npos);
  EXPECT_EQ(w.body().find(">Group</a>"), std::string::npos);
  EXPECT_EQ(w.body().find(">Console</a>"), std::string::npos);
  EXPECT_NE(w.body().find("uid={$zerdak_userid}"), std::string::npos);  // no user: left unfilled

  // A signed-in user whose row is gone: the user placeholders stay.
  w = View({}, zdtest::LoginCookies("127.0.0.1", "127.0.0.1", "777", "ghost", "0"));
  EXPECT_NE(w.body().find("uid={$zerdak_userid}|name={$zerdak_name}"), std::string::npos) << w.body();
}

TEST_F(ConsoleTest, MenuCaching) {
  zdtest::SetTpPath("fx/back", "fx/client", "0");
  View({});
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET name = 'Mine2' WHERE id = 9201"), "");
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET name = 'Home2' WHERE id = 9001"), "");
  std::string body = View({}).body();
  EXPECT_NE(body.find(">Mine2</a>"), std::string::npos);  // left menu: rebuilt while backend_cache is off
  EXPECT_NE(body.find(">Home</a>"), std::string::npos);   // top menu: kept until the cache is cleared
  EXPECT_NE(ZD::Cache0("is_menu_zd_left_0_false_false_false"), "");
  EXPECT_NE(ZD::Cache0("is_menu_zd_top_0_false_false_false"), "");

  ZD::ClearIsCacheValue("menu");
  EXPECT_NE(View({}).body().find(">Home2</a>"), std::string::npos);

  // backend_cache on: the stored left menu is served
  zdtest::SetTpPath("fx/back", "fx/client", "1");
  View({});
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET name = 'Mine3' WHERE id = 9201"), "");
  EXPECT_NE(View({}).body().find(">Mine2</a>"), std::string::npos);
}

// smethod_1 over a menu type of its own.
class MenuTest : public ConsoleTest {
 protected:
  static void SetUpTestSuite() {
    ConsoleTest::SetUpTestSuite();
    AddMenu(9601, 96, "A", "none", MenuValue("\\/a?x=1&amp;y=2", "_self", "0", "1"), "0", 0, 0, 1);
    AddMenu(9602, 96, "B", "cls", MenuValue("b", "_blank", "2", "0"), "3", 1, 0, 2);
    AddMenu(9610, 96, "B1", "none", MenuValue("b1", "", "0", "0"), "2", 0, 9602, 1);
    AddMenu(9603, 96, "C", "none", MenuValue("c", "_self", "1", "0"), "1", 0, 0, 3);
    AddMenu(9604, 96, "D", "none", MenuValue("d&quot; onclick=&quot;x", "_self", "0", "0"), "12", 0, 0, 4);
  }
};

TEST_F(MenuTest, ExactHtml) {
  EXPECT_EQ(smethod_1("96", "0", "10", true, false, false),
            "\r\n<ul class=\"uls uls2\">\r\n"
            "<li class=\"lis lis2 menu_active\" ><a class=\"as as2\" href=\"/a?x=1&amp;y=2\" target=\"_self\">A</a>"
            "</li>\r\n"
            "<li class=\"lis lis2 cls\" ><a class=\"as as2\" href=\"b\" target=\"_blank\">B</a>"
            "\r\n<ul class=\"uls uls2\">\r\n"
            "<li class=\"lis lis2\" ><a class=\"as as2\" href=\"b1\" target=\"\">B1</a></li>\r\n"
            "</ul>\r\n</li>\r\n"
            "<li class=\"lis lis2\" ><a class=\"as as2\" href=\"d&quot; onclick=&quot;x\" target=\"_self\">D</a>"
            "</li>\r\n"
            "</ul>\r\n");
  EXPECT_EQ(smethod_1("95", "0", "10", true, false, false), "\r\n<ul class=\"uls uls2\">\r\n</ul>\r\n");
}

TEST_F(MenuTest, Visibility) {
  struct Case {
    std::string userType;
    bool adminOn;
    bool resellerMode;
    std::string shown;  // names of the entries shown, in order
  } cases[] = {
      {"10", true, false, "A B B1 D"},
      {"0", false, false, "A D"},  // area 2 only on the console; status 1 for administrators and agents
      {"1", false, false, "A C D"},
      {"1", true, false, "A B D"},  // B1 (status 2) hidden: B keeps an empty list
      {"10", true, true, "A D"},    // status 3 hidden in reseller mode, and its children with it
  };
  for (const auto& c : cases) {
    std::string html = smethod_1("96", "0", c.userType, c.adminOn, c.userType == "1", c.resellerMode);
    std::string shown;
    for (const char* name : {"A", "B", "B1", "C", "D"}) {
      if (html.find(std::string(">") + name + "</a>") != std::string::npos) shown += (shown.empty() ? "" : " ") + std::string(name);
    }
    EXPECT_EQ(shown, c.shown) << c.userType << " " << c.adminOn;
  }
  EXPECT_NE(smethod_1("96", "0", "1", true, true, false).find(">B</a>\r\n<ul class=\"uls uls2\">\r\n</ul>\r\n</li>"),
            std::string::npos);
}


// The administration's gate through the real server: every console word,
// opened by a visitor, a customer, an administrator whose group holds every
// right but the word's, and one whose group holds the word's right alone.
class ConsoleGateTest : public ConsoleTest {
 protected:
  static void SetUpTestSuite() {
    ConsoleTest::SetUpTestSuite();
    ASSERT_EQ(ExecuteSql("INSERT IGNORE INTO usertype (utype, name, uttype, config) VALUES (12, 'staff', 10, '{}')"), "");
    ASSERT_EQ(ExecuteSql("INSERT IGNORE INTO users (id, username, name, utype) VALUES (601, 'staff', 'Staff', 12)"), "");
  }
  void SetUp() override {
    ConsoleTest::SetUp();
    RegisterConsoleHandlers();  // the real administration entry in place of the fake
    zdtest::WriteFile("fx/back/admin.html", "<!--s#admin-->DASH<!--e#admin--><!--s#news-->NEWS<!--e#news-->");
    zdtest::WriteFile("fx/back/admin_theme.html",
                      "<!--s#ftheme-->FTHEME<!--e#ftheme--><!--s#btheme-->BTHEME<!--e#btheme--><!--s#menu-->MENU<!--e#menu-->");
    zdtest::WriteFile("fx/back/admin_product_marketing.html",
                      "<!--s#referral-->REFERRAL<!--e#referral--><!--s#giftcard-->GIFTCARD<!--e#giftcard-->"
                      "<!--s#coupon-->COUPON<!--e#coupon-->");
    zdtest::WriteFile("fx/back/admin_system.html",
                      "<!--s#clear-->CLEAR<!--e#clear--><!--s#log-->LOG<!--e#log--><!--s#dellog-->DELLOG<!--e#dellog-->"
                      "<!--s#sysconfig_base-->SYSCONFIG<!--e#sysconfig_base-->"
                      "<!--s#backup-->BACKUP{$zerdak_dblist}<!--e#backup--><!--s#vupdate-->VUPDATE<!--e#vupdate-->");
    // The backup page lists this folder (empty here).
    std::filesystem::create_directories("static/dbbackup");
    zdtest::WriteFile("fx/back/admin_modules.html",
                      "<!--s#modules_other-->OTHER<!--e#modules_other-->"
                      "<!--s#modules_product-->PRODUCT<!--e#modules_product-->"
                      "<!--s#modules_payment-->PAYMENT<!--e#modules_payment-->"
                      "<!--s#modules_jsplugin-->JSPLUGIN<!--e#modules_jsplugin-->"
                      "<!--s#modules_sms-->SMS<!--e#modules_sms--><!--s#modules_realname-->REALNAME<!--e#modules_realname-->");
    zdtest::WriteFile("fx/back/admin_finance.html",
                      "<!--s#paylog-->PAYLOG<!--e#paylog--><!--s#report_finance-->FINANCE<!--e#report_finance-->");
    zdtest::WriteFile("fx/back/admin_users.html",
                      "<!--s#user-->USER<!--e#user--><!--s#usertype-->USERTYPE<!--e#usertype-->"
                      "<!--s#usercertifi-->USERCERTIFI<!--e#usercertifi--><!--s#history-->HISTORY<!--e#history-->");
    zdtest::WriteFile("fx/back/admin_products.html", "<!--s#product_type-->PTYPES<!--e#product_type-->");
    zdtest::WriteFile("fx/back/admin_market.html", "<!--s#market-->MARKET<!--e#market-->");
    zdtest::WriteFile("fx/back/admin_services.html", "<!--s#service-->SERVICE<!--e#service-->");
    zdtest::WriteFile("fx/back/admin_customer_support.html",
                      "<!--s#ticket-->TICKET<!--e#ticket--><!--s#notice-->NOTICE<!--e#notice-->");
    RouteHosts hosts;
    hosts.mainHost = "127.0.0.1";
    server = std::make_unique<LocalServer>(hosts);
    ASSERT_EQ(server->error(), "");
  }

  static void SetStaffRights(const std::string& config) {
    ASSERT_EQ(ExecuteSql("UPDATE usertype SET config = ? WHERE utype = 12", {config}), "");
  }

  zdtest::HttpReply Open(const std::string& query, const std::map<std::string, std::string>& cookies,
                         std::vector<std::pair<std::string, std::string>> headers = {},
                         const std::string& body = "") {
    std::string header;
    for (const auto& [name, value] : cookies) header += (header.empty() ? "" : "; ") + name + "=" + value;
    if (!header.empty()) headers.emplace_back("Cookie", header);
    if (!body.empty()) headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return zdtest::SendHttp(server->port(), zdtest::Call(body.empty() ? "GET" : "POST", "/rConsole?" + query, headers, body));
  }

  // What a word's page writes before the frame: the cache clear reports
  // itself (its address ends in the time, so only its start is compared).
  static std::string Wrote(const std::string& query) {
    if (query == "c=viewticket") {
      // No thread asked for: the thread page says so.
      return "<script type=\"text/javascript\">alert('Ticket not found!');history.go(-1);</script>";
    }
    return query == "c=ctc"
               ? "<script type=\"text/javascript\">alert('Cache refresh success!');window.open('?c=admin\\u0026"
               : "";
  }
  // The body is what the word's page wrote, then the frame.
  static bool Framed(const std::string& body, const std::string& query) {
    const std::string wrote = Wrote(query);
    if (wrote.empty()) return body.starts_with("ADMINFRAME ");
    if (query != "c=ctc") return body.starts_with(wrote + "ADMINFRAME ");
    return body.starts_with(wrote) && body.find("','_top')</script>ADMINFRAME ") == wrote.size() + 14;
  }
  // The page content of a word a group may open (the bare words of the
  // reports and the modules open the finance report and the product modules).
  static std::string Content(const std::string& query) {
    static const std::map<std::string, std::string> pages = {
        {"c=admin", "DASH"},         {"c=clear", "CLEAR"},       {"c=log", "LOG"},       {"c=dellog", "DELLOG"},
        {"c=paylog", "PAYLOG"},      {"c=referral", "REFERRAL"}, {"c=giftcard", "GIFTCARD"}, {"c=coupon", "COUPON"},
        {"c=user", "USER"},          {"c=usertype", "USERTYPE"}, {"c=usercertifi", "USERCERTIFI"},
        {"c=history", "HISTORY"},   {"c=report", "FINANCE"},
        {"c=sysconfig", "SYSCONFIG"}, {"c=modules", "PRODUCT"},  {"c=modules&mt=other", "OTHER"},
        {"c=modules&mt=product", "PRODUCT"}, {"c=modules&mt=payment", "PAYMENT"},
        {"c=modules&mt=jsplugin", "JSPLUGIN"}, {"c=modules&mt=sms", "SMS"}, {"c=modules&mt=realname", "REALNAME"},
        {"c=backup", "BACKUP"},      {"c=vupdate", "VUPDATE"},
        {"c=ftheme", "FTHEME"},      {"c=btheme", "BTHEME"},     {"c=news", "NEWS"},     {"c=menu", "MENU"},
        {"c=products", "PTYPES"},    {"c=market", "MARKET"},
        {"c=service", "SERVICE"},
        {"c=ticket", "TICKET"},      {"c=notice", "NOTICE"},     {"c=viewticket", "-1|Ticket not found!"}};
    auto it = pages.find(query);
    return it == pages.end() ? "" : it->second;
  }

  std::unique_ptr<LocalServer> server;
};

TEST_F(ConsoleGateTest, EveryWordByEveryKindOfCaller) {
  struct Word {
    std::string query;
    std::string right;  // "" when every administrator may open it
  };
  const std::vector<Word> words = {
      {"c=admin", ""},           {"c=service", "service"},         {"c=products", "products"},
      {"c=user", "user"},        {"c=usertype", "usertype"},       {"c=usercertifi", "usercertifi"},
      {"c=history", "history"},  {"c=report", "report"},           {"c=paylog", "paylog"},
      {"c=referral", "referral"}, {"c=giftcard", "giftcard"},      {"c=coupon", "coupon"},
      {"c=market", "market"},    {"c=vupdate", "vupdate"},         {"c=backup", "backup"},
      {"c=ticket", "ticket"},    {"c=viewticket", "ticket"},       {"c=notice", "notice"},
      {"c=ftheme", "ftheme"},    {"c=btheme", "btheme"},           {"c=news", "news"},
      {"c=sysconfig", "sysconfig"}, {"c=modules", "modules"},      {"c=modules&mt=other", "modules"},
      {"c=modules&mt=product", "module_product"},                  {"c=modules&mt=payment", "module_payment"},
      {"c=modules&mt=jsplugin", "module_jsplugin"},                {"c=modules&mt=sms", "module_sms"},
      {"c=modules&mt=realname", "module_realname"},                {"c=ctc", ""},
      {"c=clear", "clear"},      {"c=dellog", "dellog"},           {"c=log", "log"},
      {"c=menu", "menu"}};
  // Every right a group can hold (the further rights of the pages too).
  std::set<std::string> everyRight = {"editservice", "editserviceetime", "balance"};
  for (const auto& w : words) {
    if (!w.right.empty()) everyRight.insert(w.right);
  }
  const std::string toSignIn = "<script type=\"text/javascript\">window.open('rConsole?adminurl=/rConsole','_top')</script>";
  const std::string refusal =
      "<script type=\"text/javascript\">alert('No administrative privileges!');history.go(-1);</script>";
  const auto customer = Alice();
  const auto staff = zdtest::LoginCookies("127.0.0.1", "127.0.0.1", "601", "staff", "10");

  for (const auto& w : words) {
    const std::string what = w.query;
    // A visitor: the sign-in script of the cookie check, then the way to the
    // console's sign-in, and the refusal as the framed page.
    zdtest::HttpReply visitor = Open(w.query, {});
    ASSERT_EQ(visitor.error, "") << what;
    EXPECT_TRUE(visitor.body.starts_with("<script")) << what;
    EXPECT_NE(visitor.body.find("window.open('/client?r="), std::string::npos) << what;
    EXPECT_NE(visitor.body.find("</script>\n" + toSignIn + "ADMINFRAME "), std::string::npos) << what << ": " << visitor.body;
    EXPECT_NE(visitor.body.find("|content=-1|not isAdmin|user="), std::string::npos) << what;

    zdtest::HttpReply client = Open(w.query, customer);
    EXPECT_TRUE(client.body.starts_with(toSignIn + "ADMINFRAME ")) << what << ": " << client.body;
    EXPECT_NE(client.body.find("|content=-1|not isAdmin|user="), std::string::npos) << what;

    // Every right but the word's.
    std::string config = "{";
    for (const auto& right : everyRight) {
      if (right != w.right) config += std::string(config.size() > 1 ? "," : "") + "\"" + right + "\":\"1\"";
    }
    SetStaffRights(config + "}");
    zdtest::HttpReply without = Open(w.query, staff);
    if (w.right.empty()) {
      EXPECT_TRUE(Framed(without.body, w.query)) << what << ": " << without.body;
      EXPECT_NE(without.body.find("|content=" + Content(w.query) + "|user="), std::string::npos) << what;
    } else {
      EXPECT_TRUE(without.body.starts_with(refusal + "ADMINFRAME ")) << what << ": " << without.body;
      EXPECT_NE(without.body.find("|content=-1|No administrative privileges!|user="), std::string::npos) << what;
    }

    // The word's right alone: the word's page (the words whose pages are not
    // built show an empty one).
    SetStaffRights(w.right.empty() ? "{}" : "{\"" + w.right + "\":\"1\"}");
    zdtest::HttpReply with = Open(w.query, staff);
    EXPECT_TRUE(Framed(with.body, w.query)) << what << ": " << with.body;
    EXPECT_NE(with.body.find("|content=" + Content(w.query) + "|user="), std::string::npos) << what;
    if (Wrote(w.query).empty()) {
      EXPECT_EQ(with.body.find("<script"), std::string::npos) << what;
    }
  }
}

TEST_F(ConsoleGateTest, ActionRequestsGetOnlyTheScript) {
  // With at= the shell frames nothing: the refusals leave only their script.
  SetStaffRights("{\"ticket\":\"1\"}");
  const auto staff = zdtest::LoginCookies("127.0.0.1", "127.0.0.1", "601", "staff", "10");
  EXPECT_EQ(Open("c=user&at=del&id=1", staff).body,
            "<script type=\"text/javascript\">alert('No administrative privileges!');history.go(-1);</script>");
  EXPECT_EQ(Open("c=user&at=del&id=1", Alice()).body,
            "<script type=\"text/javascript\">window.open('rConsole?adminurl=/rConsole','_top')</script>");
  // A full group ("mall") passes; a customer's own cookie with type 10
  // forged into it does not decode, and a customer is not an administrator.
  SetStaffRights("{\"mall\":\"1\"}");
  EXPECT_EQ(Open("c=user&at=del&id=1", staff).body, "-1|Deletions must be posted");
  auto forged = Alice();
  forged["zdugs"] = zdtest::LoginCookies("127.0.0.1", "127.0.0.1", "601", "staff", "10")["zdugs"];
  EXPECT_EQ(Open("c=user&at=del&id=1", forged).body,
            "<script type=\"text/javascript\">window.open('rConsole?adminurl=/rConsole','_top')</script>");
}

TEST_F(ConsoleGateTest, AdministratorCookieFromAnotherAddressIsNotAnAdministrator) {
  SetStaffRights("{\"mall\":\"1\"}");
  // Signed in from another client address: the pair does not hold here.
  const auto elsewhere = zdtest::LoginCookies("127.0.0.1", "10.9.8.7", "601", "staff", "10");
  zdtest::HttpReply reply = Open("c=user", elsewhere);
  EXPECT_NE(reply.body.find("|content=-1|not isAdmin|"), std::string::npos) << reply.body;
  // Behind the local proxy the forwarded client counts: the cookies of
  // 127.0.0.1, presented for another client, are no administrator's.
  const auto here = zdtest::LoginCookies("127.0.0.1", "127.0.0.1", "601", "staff", "10");
  reply = Open("c=user", here, {{"X-Forwarded-For", "10.9.8.7"}});
  EXPECT_NE(reply.body.find("|content=-1|not isAdmin|"), std::string::npos) << reply.body;
  EXPECT_NE(Open("c=user", here).body.find("|content=USER|user="), std::string::npos);
}

TEST_F(ConsoleGateTest, TheWordCheckedIsTheWordDispatched) {
  // The body's c wins over the query's: the right checked is the body word's.
  SetStaffRights("{\"ticket\":\"1\"}");
  const auto staff = zdtest::LoginCookies("127.0.0.1", "127.0.0.1", "601", "staff", "10");
  zdtest::HttpReply reply = Open("c=ticket", staff, {}, "c=user");
  EXPECT_NE(reply.body.find("|content=-1|No administrative privileges!|"), std::string::npos) << reply.body;
  reply = Open("c=user", staff, {}, "c=ticket");
  EXPECT_NE(reply.body.find("|content=|user="), std::string::npos) << reply.body;
}

}  // namespace
}  // namespace zdbilling
