/*
 * Builds signed-in requests by putting freshly made cookies into them, then reads them back
 * through GetUCS, IsZdadmin, CheckAdmin and the impersonation reader. zduss carries id, name, type
 * and day, encoded under a key derived from host, client address and installation key; zdugs is
 * the second cookie an administrator needs. A zduss that fails a check reads as user 0, and bans
 * and deletions are looked up through a cache in front of the database. The suite writes the
 * configuration, creates the database and installs the tables before the first case.
 */
#include "web/ZD/login_cookie.h"

#include <gtest/gtest.h>

#include "baselib/common/time_forms.h"
#include "baselib/encryption/encryption.h"
#include "baselib/mysql/mysql.h"
#include "baselib/session/sessionclass.h"
#include "tests/support/test_env.h"
#include "web/ZD/admin_check.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/install.h"
#include "web/ZD/value_cache.h"

namespace ZD {
namespace {

using baselib::http::Request;
using baselib::http::ResponseWriter;

// The same text is written to the configuration as enKey, which lets the cases build cookie keys
// with CookieKey that the tested code accepts.
constexpr char kEnKey[] = "test-installation-key-0123456789";

class LoginCookieTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::WriteAppConf(std::string("enKey = ") + kEnKey + "\nloginUrl = signin\n");
    zdtest::InitDatabase();
    ASSERT_EQ(InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
    // A customer (group 0), an agent (group 1) and a staff member with only the ticket right.
    ASSERT_EQ(baselib::mysql::ExecuteSql(
                  "INSERT INTO users (id, username, utype) VALUES (20, 'alice', 0), (21, 'agent', 1), (22, 'helpdesk', 11);"
                  "INSERT INTO usertype (utype, name, uttype, config) VALUES (11, 'support', 10, '{\"ticket\":\"1\"}')"),
              "");
  }
  // Status reads and ban marks are cached in the process, so they could leak from one case into
  // the next without this.
  void SetUp() override { ClearIsCacheValue(""); }

  static Request MakeRequest(const std::string& addr = "10.0.12.7:40000", const std::string& host = "shop.example") {
    Request r;
    r.method = "GET";
    r.host = host;
    r.path = "/rConsole";
    r.remoteAddr = addr;
    return r;
  }

  // Signs in as the user: zduss, and for type 10 also zdugs.
  static void SignIn(Request& r, const std::string& id, const std::string& name, const std::string& type) {
    // The writer is thrown away; the returned value goes straight into the request, as a browser
    // would send it back.
    ResponseWriter w;
    std::string ip = r.remoteAddr.substr(0, r.remoteAddr.find(':'));
    std::map<std::string, std::string> m = {{"cookieType", "user"}, {"userid", id}, {"username", name},
                                            {"usertype", type},     {"domain", r.host}, {"userip", ip}};
    r.cookies["zduss"] = GetCookie_USS(w, r, "", m);
    if (type == "10") {
      m["cookieType"] = "admin";
      r.cookies["zdugs"] = GetCookie_USS(w, r, "", m);
    }
  }
};

TEST_F(LoginCookieTest, AddressTailAndKey) {
  // The last two parts of an IPv4 address are joined without the dot: 1 and 25 give 125, 12 and 7
  // give 127. The IPv6 address is returned whole, and an address of three parts gives nothing.
  EXPECT_EQ(AddressTail("192.168.1.25"), "125");
  EXPECT_EQ(AddressTail("10.0.12.7"), "127");
  EXPECT_EQ(AddressTail("2001:db8::1"), "2001:db8::1");
  EXPECT_EQ(AddressTail("1.2.3"), "");
  // The key is the address tail 34, the MD5 of the host without dots followed by address and
  // installation key, and the installation key again. A fifth argument such as cdn takes the place
  // of the tail.
  EXPECT_EQ(CookieKey("a.b", "1.2.3.4", "", "E"), "34" + baselib::encryption::Md5enCode("ab1.2.3.4E") + "E");
  EXPECT_EQ(CookieKey("a.b", "1.2.3.4", "", "E", "cdn"), "cdn" + baselib::encryption::Md5enCode("ab1.2.3.4E") + "E");
}

TEST_F(LoginCookieTest, CustomerAndAdministratorCookiesReadBack) {
  Request r = MakeRequest();
  SignIn(r, "20", "alice", "0");
  ResponseWriter w;
  // Positions 1 to 3 pick one part of the cookie and 0 returns it whole.
  EXPECT_EQ(GetUCS(w, r, "zduss", 1), "20");
  EXPECT_EQ(GetUCS(w, r, "zduss", 2), "alice");
  EXPECT_EQ(GetUCS(w, r, "zduss", 3), "0");
  EXPECT_EQ(GetUCS(w, r, "zduss", 0), "20.alice.0." + baselib::common::Get_yyyyMMdd());
  EXPECT_FALSE(IsZdadmin(w, r));
  EXPECT_EQ(w.body(), "");

  Request a = MakeRequest();
  SignIn(a, "1", "admin", "10");
  EXPECT_EQ(GetUCS(w, a, "zdugs", 0).size(), 16u);
  EXPECT_TRUE(IsZdadmin(w, a));
  // A valid customer cookie of type 1 is no administrator, even with a zdugs.
  Request agent = MakeRequest();
  SignIn(agent, "21", "agent", "1");
  agent.cookies["zdugs"] = a.cookies["zdugs"];
  EXPECT_FALSE(IsZdadmin(w, agent));
}

// CarriesAdminCookies takes no writer and answers yes or no: both cookies have to be there, belong
// to an administrator and fit the client address.
TEST_F(LoginCookieTest, AdministratorCookiesCheckedWithoutTheDatabase) {
  Request admin = MakeRequest();
  SignIn(admin, "1", "admin", "10");
  Request customer = MakeRequest();
  SignIn(customer, "20", "alice", "0");
  Request agentWithAdminDigest = MakeRequest();
  SignIn(agentWithAdminDigest, "21", "agent", "1");
  agentWithAdminDigest.cookies["zdugs"] = admin.cookies["zdugs"];
  struct Case {
    const char* what;
    std::map<std::string, std::string> cookies;
    std::string addr = "10.0.12.7:40000";
    bool want = false;
  };
  const std::vector<Case> cases = {
      {"the administrator", admin.cookies, "10.0.12.7:40000", true},
      {"the pair from another address", admin.cookies, "10.0.13.9:40000"},
      {"zduss alone", {{"zduss", admin.cookies["zduss"]}}},
      {"zdugs alone", {{"zdugs", admin.cookies["zdugs"]}}},
      {"a customer", customer.cookies},
      {"another type with the administrator's zdugs", agentWithAdminDigest.cookies},
      {"made up", {{"zduss", "x"}, {"zdugs", "y"}}},
      {"none", {}},
  };
  for (const auto& c : cases) {
    Request r = MakeRequest(c.addr);
    r.cookies = c.cookies;
    EXPECT_EQ(CarriesAdminCookies(r), c.want) << c.what;
  }
}

TEST_F(LoginCookieTest, CookiesThatMustReadAsSignedOut) {
  Request good = MakeRequest();
  SignIn(good, "20", "alice", "0");
  // Hand-made cookies use the right key, so the rows with three parts or a wrong id fail for their
  // content and not for their encoding.
  std::string key = CookieKey("shop.example", "10.0.12.7", "", kEnKey);
  std::string yesterday = baselib::common::FormatLocalTime(baselib::common::Get_timestamp() - 86400,
                                                           baselib::common::TimeForm::kDayKey);
  std::string raw;
  ASSERT_TRUE(baselib::encryption::Base64Decode(good.cookies["zduss"], raw));
  // One bit is flipped in the decoded bytes and the result encoded again, so the text stays valid
  // Base64 and the damage lies inside the encoded data.
  raw[raw.size() / 2] ^= 0x04;
  struct Case {
    const char* what;
    std::string cookie;
    std::string addr = "10.0.12.7:40000";
    std::string host = "shop.example";
  };
  const std::vector<Case> cases = {
      {"yesterday", baselib::encryption::Encode("20.alice.0." + yesterday, key)},
      {"other client address", good.cookies["zduss"], "10.0.12.8:40000"},
      {"other host", good.cookies["zduss"], "10.0.12.7:40000", "evil.example"},
      {"flipped bit", baselib::encryption::Base64Encode(raw)},
      {"other installation key", baselib::encryption::Encode("20.alice.0." + baselib::common::Get_yyyyMMdd(),
                                                             CookieKey("shop.example", "10.0.12.7", "", "another-key"))},
      {"three parts", baselib::encryption::Encode("20.alice." + baselib::common::Get_yyyyMMdd(), key)},
      {"id not digits", baselib::encryption::Encode("2x.alice.0." + baselib::common::Get_yyyyMMdd(), key)},
      {"garbage", "not-a-cookie"},
  };
  for (const auto& c : cases) {
    Request r = MakeRequest(c.addr, c.host);
    r.cookies["zduss"] = c.cookie;
    ResponseWriter quiet;
    // Position -1 asks quietly: the caller gets 0 and the body stays empty. With position 1 the
    // same cookie also writes the script that opens the sign-in page, hence the fresh writer.
    EXPECT_EQ(GetUCS(quiet, r, "zduss", -1), "0") << c.what;
    EXPECT_EQ(quiet.body(), "") << c.what;
    ResponseWriter w;
    EXPECT_EQ(GetUCS(w, r, "zduss", 1), "0") << c.what;
    EXPECT_NE(w.body().find("window.open("), std::string::npos) << c.what;
  }
}

TEST_F(LoginCookieTest, SignInScriptAndCookieDeletion) {
  Request r = MakeRequest();
  r.path = "/rConsole";
  r.host = "shop.example:8080";
  ResponseWriter w;
  EXPECT_EQ(GetUCS(w, r, "zduss", 1), "0");
  // signin comes from loginUrl in the configuration. Host and path are joined and percent-encoded
  // for r: the colon becomes %3A and the slash %2F.
  EXPECT_EQ(w.body(),
            "<script type=\"text/javascript\">window.open('/signin?r=shop.example%3A8080%2FrConsole','_top');</script>\n");
  auto cookies = w.headers().Values("Set-Cookie");
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].rfind("zduss=; Path=/; Max-Age=0", 0), 0u) << cookies[0];
  EXPECT_EQ(cookies[1].rfind("zdugs=; Path=/; Max-Age=0", 0), 0u) << cookies[1];
}

TEST_F(LoginCookieTest, BansHoldThroughCacheAndDatabase) {
  Request r = MakeRequest();
  SignIn(r, "20", "alice", "0");
  ResponseWriter w;
  // The cookie itself is still valid; the cached mark alone turns the answer into 0, and it is
  // gone once the cache is cleared.
  Add_Cache0("is_banned_user_id_20", "yes");
  EXPECT_EQ(GetUCS(w, r, "zduss", -1), "0");
  ClearIsCacheValue("");
  EXPECT_EQ(GetUCS(w, r, "zduss", 1), "20");
  // Suspended in the database: survives a cache clear (and a restart).
  ASSERT_EQ(baselib::mysql::ExecuteSql("UPDATE users SET status = 2 WHERE id = 20"), "");
  ClearIsCacheValue("");
  EXPECT_EQ(GetUCS(w, r, "zduss", -1), "0");
  // The row is put back for the other cases, and the cache has to be cleared as well or the
  // suspended status could still be answered.
  ASSERT_EQ(baselib::mysql::ExecuteSql("UPDATE users SET status = 0 WHERE id = 20"), "");
  ClearIsCacheValue("");
  EXPECT_EQ(GetUCS(w, r, "zduss", 1), "20");
}

TEST_F(LoginCookieTest, ADeletedUserIsSignedOut) {
  ASSERT_EQ(baselib::mysql::ExecuteSql("INSERT INTO users (id, username) VALUES (23, 'bob')"), "");
  Request r = MakeRequest();
  SignIn(r, "23", "bob", "0");
  ResponseWriter w;
  EXPECT_EQ(GetUCS(w, r, "zduss", 1), "23");
  ASSERT_EQ(baselib::mysql::ExecuteSql("DELETE FROM users WHERE id = 23"), "");
  ClearIsCacheValue("");  // the status read is trusted for a short while
  EXPECT_EQ(GetUCS(w, r, "zduss", 1), "0");
  EXPECT_NE(w.body().find("window.open("), std::string::npos);
  // A well-formed cookie of an id that never had a row, never read before.
  Request ghost = MakeRequest();
  SignIn(ghost, "424242", "ghost", "10");
  ResponseWriter quiet;
  EXPECT_EQ(GetUCS(quiet, ghost, "zduss", -1), "0");
  EXPECT_FALSE(IsZdadmin(quiet, ghost));
}

TEST_F(LoginCookieTest, CookieAttributes) {
  ResponseWriter w;
  SetLoginCookie(w, "zduss", "v1");
  SetLoginCookie(w, "zdugs", "v2");
  SetLoginCookie(w, "zdlus", "v3");
  SetLoginCookie(w, "uname", "alice");
  auto all = w.headers().Values("Set-Cookie");
  ASSERT_EQ(all.size(), 4u);
  // SameSite=Strict keeps zdugs and zdlus out of requests that start on another site, while zduss
  // and uname are still sent when a visitor follows a link to the shop. HttpOnly hides the four
  // from page scripts; 86400 seconds is one day.
  EXPECT_EQ(all[0], "zduss=v1; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax");
  EXPECT_EQ(all[1], "zdugs=v2; Path=/; Max-Age=86400; HttpOnly; SameSite=Strict");
  EXPECT_EQ(all[2], "zdlus=v3; Path=/; Max-Age=86400; HttpOnly; SameSite=Strict");
  EXPECT_EQ(all[3], "uname=alice; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax");
}

TEST_F(LoginCookieTest, ImpersonationCookieBindsTargetAndAddress) {
  Request r = MakeRequest();
  // The target 20 comes first and the address last. Reading gives four parts without the address,
  // and an empty list when the target or the client address differs.
  r.cookies["zdlus"] = MakeImpersonationCookie("20", "1", "admin", "10", "10.0.12.7");
  EXPECT_EQ(ReadImpersonationCookie(r, "20"), (std::vector<std::string>{"20", "1", "admin", "10"}));
  EXPECT_TRUE(ReadImpersonationCookie(r, "21").empty());
  Request other = MakeRequest("10.9.9.9:1");
  other.cookies["zdlus"] = r.cookies["zdlus"];
  EXPECT_TRUE(ReadImpersonationCookie(other, "20").empty());
}

TEST_F(LoginCookieTest, SmallReaders) {
  Request r = MakeRequest();
  r.cookies["uname"] = "alice";
  r.cookies["reseller_config_id"] = "7";
  ResponseWriter w;
  EXPECT_EQ(UName(w, r), "alice");
  // The cookie says 7 and the answer is still 0: GetRCID does not take the value from it.
  EXPECT_EQ(GetRCID(w, r), "0");
  EXPECT_EQ(GetCookieName("", r), "");
  EXPECT_EQ(GetCookieName("uname", r), "alice");
}

TEST_F(LoginCookieTest, CheckAdminOverWordsAndRights) {
  Request admin = MakeRequest();
  SignIn(admin, "1", "admin", "10");
  Request helpdesk = MakeRequest();
  // The stored type is 11, whose uttype is 10. The cookie carries that 10, so helpdesk signs in as
  // an administrator while the rights come from the row of type 11.
  SignIn(helpdesk, "22", "helpdesk", "10");
  Request customer = MakeRequest();
  SignIn(customer, "20", "alice", "0");
  struct Case {
    Request* r;
    const char* uid;
    const char* page;
    const char* mt;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {&admin, "1", "user", "", true},           // mall
      {&admin, "1", "modules", "sms", true},
      {&helpdesk, "22", "ticket", "", true},
      {&helpdesk, "22", "viewticket", "", true},  // counts as ticket
      {&helpdesk, "22", "user", "", false},
      {&helpdesk, "22", "paylog", "", false},
      {&helpdesk, "22", "modules", "payment", false},
      {&helpdesk, "22", "ctc", "", true},         // always allowed to a signed-in administrator
      {&helpdesk, "22", "admin", "", true},
      {&customer, "20", "ctc", "", false},        // ... and to nobody else
      {&customer, "20", "admin", "", false},
      {&customer, "20", "ticket", "", false},
  };
  for (const auto& c : cases) {
    // The requests are shared between rows, so mt is overwritten each time; it matters for the
    // modules page, where product gives the right module_product.
    c.r->query["mt"] = {c.mt};
    ResponseWriter w;
    EXPECT_EQ(CheckAdmin(w, *c.r, c.page, c.uid), c.allowed) << c.uid << " " << c.page << " " << c.mt;
  }
  Request probe = MakeRequest();
  probe.query["mt"] = {"product"};
  EXPECT_EQ(RightForPage("modules", probe), "module_product");
  // The rights document lands in the server session.
  ResponseWriter w;
  CheckAdmin(w, helpdesk, "ticket", "22");
  EXPECT_EQ(baselib::session::sessionclass::GetSessionValue(w, helpdesk, "autconfig"), "{\"ticket\":\"1\"}");
}

// Despite the name, true means that the address may pass and false that the list blocks it.
TEST(CheckIpBlocked, Table) {
  const std::string list = "10.*.*.*|192.168.1.*";
  struct Case {
    std::string address, list;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"10.1.2.3", list, false},     {"192.168.1.9", list, false},  {"192.168.2.9", list, true},
      {"2001:db8::1", list, true},   {"::ffff:10.1.2.3", list, false}, {"1.2.3.4", "", true},
      {"1.2.3.4", "   ", true},      {"1.2.3.4", "1.2.3.4", false}, {"1.2.3.4", "1.2.*.*,5.5.5.5", false},
      {"1.2.3.4", " 1.2.3.4 ,x", true},  // entries are compared as written
      {"", list, true},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckIpBlocked(c.address, c.list), c.passes) << c.address << " / " << c.list;
}

}  // namespace
}  // namespace ZD
