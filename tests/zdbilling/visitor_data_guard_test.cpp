// What a visitor, a client and an administrator get from the console's data
// endpoints through the real server: a GET that changes data is refused
// from another site (the login cookie travels on a top-level link), and
// products that are not listed, with the administrator's columns, stay the
// administration's whatever the request asks for.
#include <gtest/gtest.h>

#include <vector>

#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_test_support.h"
#include "tests/zdbilling/process_support.h"
#include "zdbilling/area_handlers.h"
#include "zdbilling/console_routes.h"

namespace zdbilling {
namespace {

using zdtest::Get;
using zdtest::HeaderList;

constexpr char kRows[] =
    "INSERT INTO users (id, username, utype) VALUES (20, 'alice', 0), (21, 'boss', 10);"
    "INSERT INTO producttype (id, name, ename, sort, hidden) VALUES (1, 'Cloud', 'vps', 1, 0);"
    "INSERT INTO productgroup (id, name, ptid, sort, public) VALUES (1, 'Hong Kong', 1, 1, 0);"
    "INSERT INTO products (id, pgid, name, modulename, hidden, stock, sort, todaysales, module) VALUES "
    "(1, 1, 'Listed', 'Kvm', 0, 5, 1, 7, 3), (2, 1, 'Hidden', 'Kvm', 1, 5, 2, 7, 3), (3, 1, 'Two', 'Kvm', 2, 0, 3, 7, 3);"
    "INSERT INTO services (id, userid, pid, ptid, name, label, ulabel) VALUES (1, 20, 1, 1, 'vps-1', '', 'old');";

class VisitorDataGuard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::SetUpProcessDatabase("enKey = guard-test-key-0123456789", kRows);
    RegisterConsoleHandlers();
    RegisterAreaHandlers();
    server_ = zdtest::StartProcessServer().release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::string Ulabel() {
    return baselib::mysql::SingleValue("SELECT ulabel FROM services WHERE id = 1");
  }
  static std::pair<std::string, std::string> Alice() { return zdtest::LoginCookieHeader("20", "alice"); }
  static std::pair<std::string, std::string> Boss() {
    auto cookies = zdtest::LoginCookies("127.0.0.1", "127.0.0.1", "21", "boss", "10");
    return {"Cookie", "zduss=" + cookies["zduss"] + "; zdugs=" + cookies["zdugs"]};
  }
  static LocalServer* server_;
};
LocalServer* VisitorDataGuard::server_ = nullptr;

TEST_F(VisitorDataGuard, CrossSiteGetThatSavesIsRefused) {
  const std::string save = "/rConsole?c=inlinesave&id=1&name=ulabel&value=";
  zdtest::HttpReply refused = Get(*server_, save + "x", {Alice(), {"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "-1|Cross-site request refused");
  EXPECT_EQ(Ulabel(), "old");
  refused = Get(*server_, save + "y", {Alice(), {"Referer", "https://evil.example/page"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(Ulabel(), "old");

  // PUT, PATCH and DELETE change state whatever word they name.
  for (const char* method : {"PUT", "PATCH", "DELETE"}) {
    zdtest::HttpReply reply = zdtest::SendHttp(
        server_->port(), zdtest::Call(method, "/rConsole?c=ajax&dt=news&id=1", {Alice(), {"Sec-Fetch-Site", "cross-site"}}));
    EXPECT_EQ(reply.status, 403) << method;
  }
  // A word that only reads is still served from a link on another site.
  EXPECT_EQ(Get(*server_, "/rConsole?c=ajax&dt=product&id=1", {Alice(), {"Sec-Fetch-Site", "cross-site"}}).status,
            200);

  // A GET, even from the site itself, saves nothing: a label changes only by
  // the editor's post, which the same site sends at once.
  EXPECT_EQ(Get(*server_, save + "linked", {Alice(), {"Sec-Fetch-Site", "same-origin"}}).body, "-1|");
  EXPECT_EQ(Ulabel(), "old");
  zdtest::HttpReply saved = zdtest::PostForm(*server_, "/rConsole?c=inlinesave", "id=1&name=ulabel&value=mine",
                                             {Alice(), {"Sec-Fetch-Site", "same-origin"}});
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, "0");
  EXPECT_EQ(Ulabel(), "mine");
  EXPECT_EQ(zdtest::PostForm(*server_, "/rConsole?c=inlinesave", "id=1&name=ulabel&value=again", {Alice()}).body,
            "0");
  EXPECT_EQ(Ulabel(), "again");
}

TEST_F(VisitorDataGuard, HiddenProductsAndAdministratorColumnsStayWithTheAdministration) {
  const std::vector<std::pair<std::string, HeaderList>> outsiders = {
      {"visitor", {}},
      {"client", {Alice()}},
      {"administrator outside admin mode", {Boss()}},
  };
  for (const auto& [who, headers] : outsiders) {
    for (const char* target : {"/rConsole?c=ajax&dt=product&id=2&p1=id", "/rConsole?c=ajax&dt=product&id=2&p1=ncstock",
                               "/rConsole?c=ajax&dt=product&id=2", "/rConsole?c=ajax&dt=product&id=3&p1=id"}) {
      zdtest::HttpReply reply = Get(*server_, target, headers);
      EXPECT_EQ(reply.body.find("Hidden"), std::string::npos) << who << " " << target << ": " << reply.body;
      EXPECT_EQ(reply.body.find("\"Two\""), std::string::npos) << who << " " << target << ": " << reply.body;
    }
    std::string group = Get(*server_, "/rConsole?c=ajax&dt=product&id=-1&p1=1", headers).body;
    EXPECT_NE(group.find("Listed"), std::string::npos) << who << ": " << group;
    EXPECT_EQ(group.find("Hidden"), std::string::npos) << who << ": " << group;
    std::string listed = Get(*server_, "/rConsole?c=ajax&dt=product&id=1&p1=id", headers).body;
    EXPECT_NE(listed.find("Listed"), std::string::npos) << who;
    for (const char* column : {"todaysales", "monthsales", "yearsales", "\"module\""}) {
      EXPECT_EQ(listed.find(column), std::string::npos) << who << " " << column;
    }
  }
  // The catalogue list has no admin mode: the administrator's rights alone
  // decide.
  for (const auto& [who, headers] : std::vector<std::pair<std::string, HeaderList>>{{"visitor", {}},
                                                                                    {"client", {Alice()}}}) {
    std::string plist = Get(*server_, "/process?c=p&dt=plist&hidden=-1", headers).body;
    EXPECT_NE(plist.find("Listed"), std::string::npos) << who;
    EXPECT_EQ(plist.find("Hidden"), std::string::npos) << who << ": " << plist;
    EXPECT_EQ(plist.find("todaysales"), std::string::npos) << who;
  }
  // A request value alone never opens the administrator's view.
  EXPECT_EQ(Get(*server_, "/rConsole?c=ajax&dt=product&id=2&a=true", {Alice()}).body.find("Hidden"),
            std::string::npos);
  // The administrator in admin mode sees every product with every column.
  std::string admin = Get(*server_, "/rConsole?c=ajax&dt=product&id=2&a=true", {Boss()}).body;
  EXPECT_NE(admin.find("Hidden"), std::string::npos) << admin;
  EXPECT_NE(admin.find("todaysales"), std::string::npos) << admin;
  std::string all = Get(*server_, "/process?c=p&dt=plist&hidden=-1", {Boss()}).body;
  EXPECT_NE(all.find("Hidden"), std::string::npos) << all;
  EXPECT_NE(all.find("todaysales"), std::string::npos) << all;
}

}  // namespace
}  // namespace zdbilling
