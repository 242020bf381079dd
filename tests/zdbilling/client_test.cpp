/*
 * Runs ClientForm on made-up requests against a test database and compares the returned body with
 * exact text. The fixture writes a template that prints each placeholder beside a short label, so
 * one string comparison covers a whole page's values. Entry points that would hand a request
 * elsewhere are replaced by lambdas that record their calls in a vector. The database is filled
 * once and shared by the tests, while settings, template and entry points are put back before each
 * one. The reset tests also carry a session cookie from the code they store to the form they post.
 */
#include "zdbilling/client.h"

#include <gtest/gtest.h>

#include <vector>

#include "baselib/common/time_forms.h"
#include "baselib/encryption/password.h"
#include "baselib/mysql/mysql.h"
#include "baselib/session/sessionclass.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_test_support.h"
#include "web/ZD/entry_points.h"
#include "web/ZD/install.h"
#include "web/ZD/value_cache.h"

namespace zdbilling {
namespace {

using baselib::http::Request;
using baselib::http::ResponseWriter;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
namespace session = baselib::session::sessionclass;

// Shared by the login and reset sections. The bars let a test pin a whole value, as in
// "|msg=down|".
constexpr const char* kEntryFields =
    "u={$zerdak_username}|r={$zerdak_rurl}|sn={$zerdak_sitename}|su={$zerdak_siteurl}|rs={$zerdak_reseller}|"
    "msg={$zerdak_siteStatusMsg}|g={$zerdak_vcode_login_graph}|sms={$zerdak_vcode_resetps_sms}|"
    "em={$zerdak_vcode_resetps_email}";

class ClientTest : public ::testing::Test {
 protected:
  // gtest runs this for ClientTest and again for ResetTest, which inherits it. The static flag
  // keeps the second run from reinstalling the database and inserting user 601 twice.
  static void SetUpTestSuite() {
    static bool seeded = false;
    if (seeded) return;
    seeded = true;
    zdtest::WriteAppConf("enKey = client-test-key");
    zdtest::InitDatabase();
    ASSERT_EQ(ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
    // The password is plain text rather than a hash, so a test can tell by simple comparison that
    // a refused reset left it alone.
    ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, email, phone, password) VALUES "
                         "(601, 'carol', 'carol@shop.test', '13800000001', 'old')"),
              "");
  }

  void SetUp() override {
    // Each section starts with its own capital word, which shows which page was put into the main
    // section's content placeholder.
    zdtest::WriteFile("fx/client/client.html",
                      std::string("<!--s#main-->MAIN y={$zerdak_year} v={$zerdak_version} [{$zerdak_content}]<!--e#main-->"
                                  "<!--s#loginform-->LOGIN ") +
                          kEntryFields + "<!--e#loginform--><!--s#resetpsform-->RESET " + kEntryFields +
                          "<!--e#resetpsform-->"
                          "<!--s#regform-->REG sn={$zerdak_sitename}|uf={$zerdak_ufsetting}|ufc={$zerdak_ufcount}|"
                          "r={$zerdak_rurl}|su={$zerdak_siteurl}|ref={$zerdak_referral}|rs={$zerdak_reseller}|"
                          "vp={$zerdak_vCodePolicy}|msg={$zerdak_siteStatusMsg}<!--e#regform-->");
    zdtest::SetTpPath("fx/back", "fx/client", "1");
    // Status "0" means open, so the message "down" must not appear until a test sets status to
    // "1".
    zdtest::SetSetting("site_status", R"({"msg":"down","status":"0"})");
    zdtest::SetSetting("access_control", kAccess);
    calls.clear();
    ZD::entry::rUser_Action.Set([this](const std::string& word, ResponseWriter&, Request&) {
      calls.push_back("user:" + word);
      return std::string();
    });
    // map.at throws when sessionName is absent, so a caller that stops passing it fails the test.
    ZD::entry::rUser_Actions.Set(
        [this](ResponseWriter&, Request&, const std::string& word, const ZD::entry::StringMap& map) {
          calls.push_back("actions:" + word + ":" + map.at("sessionName"));
          return std::string();
        });
  }

  // The lambdas capture this fixture object, which gtest destroys after each test, so they must
  // not stay registered.
  void TearDown() override {
    ZD::entry::rUser_Action.Set(nullptr);
    ZD::entry::rUser_Actions.Set(nullptr);
    ZD::entry::rUser_Imgcode_Page.Set(nullptr);
  }

  ResponseWriter Client(const std::map<std::string, std::string>& form,
                        const std::map<std::string, std::string>& cookies = {}) {
    Request r = zdtest::MakeRequest("/client", form, cookies);
    ResponseWriter w;
    ClientForm(w, r);
    return w;
  }

  // The reset tests depend on two of these numbers: ten failures are allowed, and the lock-out
  // lasts one minute. The login and reset values g=0, sms=0 and em=1 also come from here.
  static constexpr const char* kAccess =
      R"({"vcode_disable_login_minute":"1","vcode_login_graph":"0","vcode_loginerr_count":"10",)"
      R"("vcode_reg_email":"0","vcode_reg_graph":"1","vcode_reg_sms":"0","vcode_resetps_email":"1",)"
      R"("vcode_resetps_sms":"0"})";
  std::vector<std::string> calls;
};

// The value of c is matched with case, so "REG" falls back to the login page just as "nosuch"
// does. For imgcode, an absent, empty or unlisted t becomes login, while "login,reg" is accepted
// and goes into the session name unchanged.
TEST_F(ClientTest, Dispatch) {
  struct Case {
    std::map<std::string, std::string> form;
    // Left empty for requests passed to an entry point, where the body must be empty too.
    std::string page;  // the section marker, or "" for none
    std::vector<std::string> calls;
  } cases[] = {
      {{}, "LOGIN", {}},
      {{{"c", "nosuch"}}, "LOGIN", {}},
      {{{"c", "REG"}}, "LOGIN", {}},
      {{{"c", "reg"}}, "REG", {}},
      {{{"c", "register"}}, "REG", {}},
      {{{"c", "resetps"}}, "RESET", {}},
      {{{"c", "resetps"}, {"at", "resetpassword"}}, "RESET", {}},  // the page, not the action
      {{{"c", "referral"}}, "", {"user:goReferralUrl"}},
      {{{"c", "imgcode"}}, "", {"actions:checkcode:is_vcode_graph_login_exKey"}},
      {{{"c", "imgcode"}, {"t", ""}}, "", {"actions:checkcode:is_vcode_graph_login_exKey"}},
      {{{"c", "imgcode"}, {"t", "admin"}}, "", {"actions:checkcode:is_vcode_graph_login_exKey"}},
      {{{"c", "imgcode"}, {"t", "login,reg"}}, "", {"actions:checkcode:is_vcode_graph_login,reg_exKey"}},  // a run of the list
      {{{"c", "imgcode"}, {"t", "ticket"}}, "", {"actions:checkcode:is_vcode_graph_ticket_exKey"}},
      {{{"c", "imgcode"}, {"t", "reg"}}, "", {"actions:checkcode:is_vcode_graph_reg_exKey"}},
      {{{"c", "imgcode"}, {"t", "sendvcode"}}, "", {"actions:checkcode:is_vcode_graph_sendvcode_exKey"}},
  };
  for (const auto& c : cases) {
    calls.clear();
    std::string body = Client(c.form).body();
    std::string what = c.form.count("c") ? c.form.at("c") : "(none)";
    if (c.page.empty()) {
      EXPECT_EQ(body, "") << what;
    } else {
      // Only the start is compared here. The space after the page word makes it match as a whole
      // word, and the year placeholder is expected to come out blank.
      EXPECT_TRUE(body.starts_with("MAIN y= v=1.6.4 [" + c.page + " ")) << what << ": " << body;
    }
    // Pages expect an empty list, which proves that showing one calls neither recorded entry
    // point.
    EXPECT_EQ(calls, c.calls) << what;
  }
}

TEST_F(ClientTest, CaptchaWithoutActionsStillReachesImgcodePage) {
  ZD::entry::rUser_Imgcode_Page.Set([this](ResponseWriter& w, Request&, const ZD::entry::StringMap& map) {
    calls.push_back("imgcode:" + map.at("sessionName"));
    w.Write("IMG");
  });
  Client({{"c", "imgcode"}, {"t", "reg"}});
  // Both entry points are registered at this stage, and the exact list shows that the second is
  // not called as well.
  EXPECT_EQ(calls, std::vector<std::string>{"actions:checkcode:is_vcode_graph_reg_exKey"});  // Actions first

  // SetUp registered this one, so it has to be removed before the request can reach the image
  // page.
  ZD::entry::rUser_Actions.Set(nullptr);
  calls.clear();
  EXPECT_EQ(Client({{"c", "imgcode"}, {"t", "reg"}}).body(), "IMG");
  EXPECT_EQ(calls, std::vector<std::string>{"imgcode:is_vcode_graph_reg_exKey"});

  ZD::entry::rUser_Imgcode_Page.Set(nullptr);
  calls.clear();
  EXPECT_EQ(Client({{"c", "imgcode"}}).body(), "");  // neither registered: nothing written
  ZD::entry::rUser_Action.Set(nullptr);
  EXPECT_EQ(Client({{"c", "referral"}}).body(), "");
  EXPECT_TRUE(calls.empty());
}

// The user name comes from the uname cookie and is escaped, as is r. A reseller must be wholly
// numeric: "12" is kept, while "12a" and an empty value give 0.
TEST_F(ClientTest, EntryPageValues) {
  struct Case {
    std::map<std::string, std::string> form;
    std::string want;
  } cases[] = {
      {{{"r", "<a href=\"x\">'&"}, {"reseller", "12"}},
       "LOGIN u=&lt;bob&gt;|r=&lt;a href=&quot;x&quot;&gt;&#39;&amp;|sn=zdbilling|su=localhost/|rs=12|msg=|g=0|sms=0|em=1"},
      {{{"reseller", "12a"}}, "LOGIN u=&lt;bob&gt;|r=|sn=zdbilling|su=localhost/|rs=0|msg=|g=0|sms=0|em=1"},
      {{{"c", "resetps"}, {"reseller", ""}},
       "RESET u=&lt;bob&gt;|r=|sn=zdbilling|su=localhost/|rs=0|msg=|g=0|sms=0|em=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Client(c.form, {{"uname", "<bob>"}}).body(), "MAIN y= v=1.6.4 [" + c.want + "]");
  }

  // A closed site shows its message on the sign-in and reset pages, and
  // beside the site name on the registration page.
  zdtest::SetSetting("site_status", R"({"msg":"down","status":"1"})");
  EXPECT_NE(Client({}).body().find("|msg=down|"), std::string::npos);
  EXPECT_NE(Client({{"c", "resetps"}}).body().find("|msg=down|"), std::string::npos);
  // The referral is read from a cookie here and follows the same numeric rule, so "7" stays and
  // "7a" gives 0. The vp value holds just the three vcode_reg_ entries of the access settings. The
  // msg placeholder stays as literal text because this page does not fill it.
  std::string reg = Client({{"c", "reg"}}, {{"referral", "7"}}).body();
  EXPECT_EQ(reg,
            "MAIN y= v=1.6.4 [REG sn=zdbilling&nbsp;&nbsp;&nbsp;down|uf=" + SingleValue(
                "SELECT value FROM sysconfig WHERE ename = 'user_extfield_setting'") +
                "|ufc=10|r=|su=localhost/|ref=7|rs=0|"
                R"(vp={"vcode_reg_email":"0","vcode_reg_graph":"1","vcode_reg_sms":"0"}|msg={$zerdak_siteStatusMsg}])");
  EXPECT_NE(Client({{"c", "reg"}}, {{"referral", "7a"}}).body().find("|ref=0|"), std::string::npos);
}

TEST_F(ClientTest, EntryFormsGoOnToTheConfiguredConsole) {
  zdtest::WriteFile("fx/client/client.html",
                    "<!--s#main-->[{$zerdak_content}]<!--e#main-->"
                    "<!--s#loginform-->L {$zerdak_consolePath}<!--e#loginform-->"
                    "<!--s#resetpsform-->P {$zerdak_consolePath}<!--e#resetpsform-->"
                    "<!--s#regform-->R {$zerdak_consolePath}<!--e#regform-->");
  const struct {
    std::string listen;
    std::string want;
  } cases[] = {
      {"", "rConsole"},
      {"ConsolePath = shop-admin", "shop-admin"},
      {"ConsolePath = a\"b<c", "a&quot;b&lt;c"},  // escaped for the attribute it lands in
  };
  for (const auto& c : cases) {
    // enKey is written again because the whole file is replaced. The cache is cleared after the
    // write, so a path cached for the previous row cannot answer the next request.
    zdtest::WriteAppConf("enKey = client-test-key\n" + c.listen);
    ZD::ClearIsCacheValue("");
    EXPECT_EQ(Client({}).body(), "[L " + c.want + "]") << c.listen;
    EXPECT_EQ(Client({{"c", "resetps"}}).body(), "[P " + c.want + "]") << c.listen;
    EXPECT_EQ(Client({{"c", "reg"}}).body(), "[R " + c.want + "]") << c.listen;
  }
  // SetUp does not rewrite this file, so the custom path would otherwise carry over into later
  // tests.
  zdtest::WriteAppConf("enKey = client-test-key");
  ZD::ClearIsCacheValue("");
}

// The password reset with a code kept in the browser's server session.
class ResetTest : public ClientTest {
 protected:
  // Stores code (and, when given, its expiry) as the code sender would.
  void GiveCode(const std::string& code, const std::string& endtime = "") {
    // A code stored without an expiry is still accepted, as the successful reset in the last test
    // shows.
    Put(kKey, code);
    if (!endtime.empty()) Put(std::string(kKey) + "_endtime", endtime);
  }

  // Keeps the session id from the reply, so later calls and the reset post share one session.
  void Put(const std::string& key, const std::string& value) {
    Request r = zdtest::MakeRequest("/process", {}, cookies);
    ResponseWriter w;
    session::SetSession(w, r, key, value);
    for (const auto& v : w.headers().Values("Set-Cookie")) {
      // The prefix is 17 characters long. For "zerdak_Sessionid=abc; Path=/" the semicolon is at
      // 20, so 20 - 17 = 3 characters are taken, giving "abc".
      if (v.starts_with("zerdak_Sessionid=")) cookies["zerdak_Sessionid"] = v.substr(17, v.find(';') - 17);
    }
  }

  // No c is sent, because c=resetps would show the page instead of running the action.
  std::string Reset(const std::string& username, const std::string& vcode, const std::string& password = "secret1",
                    const std::string& password1 = "secret1") {
    return Client({{"at", "resetpassword"},
                   {"username", username},
                   {"vcode", vcode},
                   {"vt", "email"},
                   {"va", "resetps"},
                   {"password", password},
                   {"password1", password1}},
                  cookies)
        .body();
  }

  static std::string Failures() {
    return SingleValue("SELECT COUNT(*) FROM checklogin WHERE name = 'carol' AND type = 'resetps'");
  }

  // Built from the posted vt and va plus the id of the seeded user, so it must change along with
  // any of them.
  static constexpr const char* kKey = "is_vcode_email_resetps_601";
  std::map<std::string, std::string> cookies;
};

// Pins the order of the checks: an unknown user is reported even while resets are disabled, and
// expiry, password length and matching passwords follow.
TEST_F(ResetTest, Refusals) {
  GiveCode("123456");
  EXPECT_EQ(Reset("", "123456"), "-1|Invalid username or email");
  EXPECT_EQ(Reset("nobody", "123456"), "-1|Invalid username or email");
  zdtest::SetSetting("access_control", R"({"vcode_resetps_email":"0","vcode_resetps_sms":"0"})");
  EXPECT_EQ(Reset("carol", "123456"), "-1|Password reset disabled");
  EXPECT_EQ(Reset("nobody", "123456"), "-1|Invalid username or email");
  zdtest::SetSetting("access_control", kAccess);

  const int64_t now = baselib::common::Get_timestamp();
  GiveCode("123456", std::to_string(now - 1));
  EXPECT_EQ(Reset("carol", "123456"), "-1|Invalid verification expired");
  GiveCode("123456", std::to_string(now + 60));
  // Five characters are too short, while the six in the next call pass and reach the comparison.
  // That call reuses the same code, so a refused password does not use it up.
  EXPECT_EQ(Reset("carol@shop.test", "123456", "abcde", "abcde"), "-1|Invalid password length");
  EXPECT_EQ(Reset("13800000001", "123456", "abcdef", "abcdeg"), "-1|Password does not match");
  EXPECT_EQ(Failures(), "0");
  EXPECT_EQ(SingleValue("SELECT password FROM users WHERE id = 601"), "old");
}

TEST_F(ResetTest, WrongCodesAreCountedThenTheRightOneWins) {
  // Failure rows outlast a test, and the counts below must start from zero.
  ASSERT_EQ(ExecuteSql("DELETE FROM checklogin"), "");
  GiveCode("123456");
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(Reset("carol", "000000"), "-1|Invalid verification code") << i;
  }
  EXPECT_EQ(Failures(), "10");
  // The eleventh try is refused before it is counted, so the total stays at ten.
  EXPECT_EQ(Reset("carol", "000000"), "-1|Operation is too fast");
  EXPECT_EQ(Failures(), "10");
  EXPECT_EQ(SingleValue("SELECT remark FROM logs WHERE userid = 601 AND type = -1 ORDER BY id DESC LIMIT 1"),
            "用户#[carol]尝试使用验证码重置密码#[000000]不正确！");

  // A full lock-out period after the newest failure the counters start again.
  ASSERT_EQ(ExecuteSql("UPDATE checklogin SET runtime = runtime - 61"), "");
  EXPECT_EQ(Reset("carol", "000000"), "-1|Invalid verification code");
  EXPECT_EQ(Failures(), "1");

  // The right code is taken whatever the counters say, once.
  ASSERT_EQ(ExecuteSql("UPDATE checklogin SET runtime = ?", {baselib::common::Get_timestamp()}), "");
  for (int i = 0; i < 9; ++i) Reset("carol", "000000");
  EXPECT_EQ(Reset("carol", "000000"), "-1|Operation is too fast");
  EXPECT_EQ(Reset("carol", "123456", "n3w-secret", "n3w-secret"), "0");
  // The stored value is a hash, so it is verified rather than compared as text.
  EXPECT_TRUE(baselib::encryption::VerifyPassword("n3w-secret",
                                                  SingleValue("SELECT password FROM users WHERE id = 601")).ok);
  // The success did not reset the counters, so the spent code meets the lock-out message instead
  // of the wrong-code one.
  EXPECT_EQ(Reset("carol", "123456"), "-1|Operation is too fast");  // the code is gone from the session
}

}  // namespace
}  // namespace zdbilling
