// Sign-in, sign-out, the sign-in throttle and the administrator's second
// sign-in, through the real server.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "baselib/common/time_forms.h"
#include "baselib/encryption/encryption.h"
#include "baselib/network/remote_ip.h"
#include "tests/zdbilling/client_area_support.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/value_cache.h"

namespace zdbilling {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using zdtest::Count;
using zdtest::Visitor;

// The customer's password in all these tests. It is long enough to reach the password check,
// unlike "short", which is turned away earlier.
constexpr char kPassword[] = "Right-pass1";
// The one answer of the throttle, whether the account or the address is held. It does not tell
// whether the password was right.
constexpr char kTooFast[] = "-1|Operation is too fast";

// Fixture for the sign-in tests, with one customer, dora, who can be named in three ways. Throttle
// rows and accounts are cleared before each test; settings outside SetUp's list must be put back
// by the test that changes them.
class SignInTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zdtest::SetUpClientArea("enKey = sign-in-test-key"); }

  void SetUp() override {
    server = zdtest::StartProcessServer();
    // Failures recorded by an earlier test come from the same address, so they would hold this
    // test's first sign-ins.
    ASSERT_EQ(ExecuteSql("DELETE FROM checklogin"), "");
    ASSERT_EQ(ExecuteSql("DELETE FROM users WHERE username <> 'admin'"), "");
    zdtest::SetMember("access_control", "vcode_login_graph", "0");
    zdtest::SetMember("site_status", "status", "0");
    // Added after the accounts were deleted, so the row and its id are new for each test; use
    // customerId and not a fixed number.
    customerId = zdtest::AddCustomer("dora", kPassword, "dora@shop.test", "13900000002");
  }

  // Left out, the captcha is posted as an empty field, which counts as no answer wherever one is
  // needed.
  static zdtest::HttpReply SignIn(Visitor& v, const std::string& name, const std::string& password,
                                  const std::string& captcha = "") {
    return v.Post("/process?c=login", {{"username", name}, {"password", password}, {"vcode_graph", captcha}});
  }

  // Moves every recorded failure past the one-minute window.
  static void WindowPasses() { ASSERT_EQ(ExecuteSql("UPDATE checklogin SET runtime = runtime - 61"), ""); }

  // Counts the log rows about wrong passwords, a record kept apart from the throttle's checklogin
  // rows. It shows how many passwords were really looked at, because a throttled try writes no
  // such row.
  static long long FailedPasswords(const std::string& userId) {
    return Count("SELECT COUNT(*) FROM logs WHERE userid = ? AND status = -1 AND remark LIKE '%密码登录失败%'",
                 {userId});
  }

  std::unique_ptr<LocalServer> server;
  std::string customerId;
};

// The full path with the captcha on: a captcha is solved, the sign-in renews the session, the
// console opens, and the sign-out closes it again.
TEST_F(SignInTest, SignInRenewsTheSessionThenSignOut) {
  zdtest::SetMember("access_control", "vcode_login_graph", "1");
  Visitor v(*server);
  std::string captcha = v.Captcha("login");
  ASSERT_EQ(captcha.size(), 4u);
  // The captcha request has already opened a session. Its id is kept to show that the sign-in
  // replaces it.
  const std::string before = v.Cookie("zerdak_Sessionid");
  ASSERT_FALSE(before.empty());

  zdtest::HttpReply reply = SignIn(v, "dora@shop.test", kPassword, captcha);
  ASSERT_EQ(reply.body, "0|rConsole?c=");
  EXPECT_NE(v.Cookie("zerdak_Sessionid"), before);
  EXPECT_FALSE(v.Cookie("zduss").empty());
  // The cookie holds the name as it was typed, here the email, and not the account's user name.
  EXPECT_EQ(v.Cookie("uname"), "dora@shop.test");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM history WHERE userid = ?", {customerId}), 1);
  EXPECT_EQ(SingleValue("SELECT login_ip FROM users WHERE id = ?", {customerId}), "127.0.0.1");
  EXPECT_EQ(SingleValue("SELECT reg_ip FROM users WHERE id = ?", {customerId}), "127.0.0.1");
  // The old session id is worth nothing now.
  Visitor old(*server);
  old.SetCookie("zerdak_Sessionid", before);
  EXPECT_EQ(old.SessionValue("is_vcode_graph_login_exKey"), "");

  zdtest::HttpReply console = v.Get("/rConsole");
  EXPECT_EQ(console.status, 200);
  // For a visitor who is not signed in the console writes a script that opens /client?r=, so the
  // text is searched as well as the status.
  EXPECT_EQ(console.body.find("window.open('/client?r="), std::string::npos) << console.body.substr(0, 300);

  zdtest::HttpReply out = v.Get("/process?c=logout");
  // The sign-out answers with a script that moves the top window to the sign-in form, not with a
  // status text like the sign-in.
  EXPECT_EQ(out.body, "<script type=\"text/javascript\">window.open('client?c=login','_top');</script>\n");
  EXPECT_EQ(v.Cookie("zduss"), "");
  EXPECT_EQ(v.Cookie("uname"), "");
  EXPECT_NE(v.Get("/rConsole").body.find("window.open('/client?r="), std::string::npos);
}

TEST_F(SignInTest, TheNameMayBeTheUserNamePhoneOrEmail) {
  for (const char* name : {"dora", "13900000002", "dora@shop.test"}) {
    Visitor v(*server);
    EXPECT_EQ(SignIn(v, name, kPassword).body, "0|rConsole?c=") << name;
  }
  Visitor v(*server);
  // Names and passwords that are too short are turned away before the account is looked at, so
  // they leave no throttle row, as the count below shows.
  EXPECT_EQ(SignIn(v, "d", kPassword).body, "-1|Invalid username");
  EXPECT_EQ(SignIn(v, "dora", "short").body, "-1|Invalid password");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM checklogin"), 0);
}

// A captcha answer is good for one try, right or wrong, and its case does not matter.
TEST_F(SignInTest, WrongAndReusedCaptcha) {
  zdtest::SetMember("access_control", "vcode_login_graph", "1");
  Visitor v(*server);
  std::string captcha = v.Captcha("login");
  EXPECT_EQ(SignIn(v, "dora", kPassword, "zzzz").body, "-1|Invalid checkCode");
  // A wrong answer used the image up: its right text is refused now.
  EXPECT_EQ(SignIn(v, "dora", kPassword, captcha).body, "-1|Invalid checkCode");
  EXPECT_EQ(SignIn(v, "dora", kPassword, "").body, "-1|Invalid checkCode");

  captcha = v.Captcha("login");
  std::string upper;
  // std::toupper is defined only for values of an unsigned char, hence the inner cast.
  for (char c : captcha) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  ASSERT_EQ(SignIn(v, "dora", kPassword, upper).body, "0|rConsole?c=");
  // The same answer again, in the same (renewed) session: refused.
  EXPECT_EQ(SignIn(v, "dora", kPassword, captcha).body, "-1|Invalid checkCode");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM checklogin"), 0);  // no password was looked at
}

// Twenty requests bring the same right answer at once. One may pass, which needs the server to
// compare and remove the answer in one step; with a gap between the two, several could read it
// before it is gone.
TEST_F(SignInTest, ParallelCopiesOfOneCaptchaAnswerPassOnce) {
  zdtest::SetMember("access_control", "vcode_login_graph", "1");
  Visitor v(*server);
  std::string captcha = v.Captcha("login");
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    // Each thread gets its own copy of the visitor, with the cookies of the same session. The
    // lambda is mutable because signing in changes the copy.
    threads.emplace_back([&, copy = v] () mutable {
      if (SignIn(copy, "dora", kPassword, captcha).body == "0|rConsole?c=") ++passed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(passed.load(), 1);
}

// Ten wrong passwords within the window hold the account itself, not only the address they came
// from.
TEST_F(SignInTest, AThrottledAccountRefusesEvenTheRightPassword) {
  Visitor guesser(*server);
  // Fatal inside the loop: if one guess is answered differently, the count of ten that the rest
  // relies on is already wrong.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(SignIn(guesser, "dora", "wrong-" + std::to_string(i)).body, "-1|Invalid password");
  EXPECT_EQ(FailedPasswords(customerId), 10);
  EXPECT_EQ(SingleValue("SELECT remark FROM logs WHERE userid = ? ORDER BY id DESC LIMIT 1", {customerId}),
            "dora [" + customerId + "] 密码登录失败，来源IP：127.0.0.1");

  // Every way of naming the account, from this address and from another.
  struct Attempt {
    const char* name;
    const char* address;
  } attempts[] = {{"dora", ""}, {"dora@shop.test", ""}, {"13900000002", ""},
                  {"dora", "10.9.8.7"}, {"dora@shop.test", "10.9.8.6"}};
  // The first three attempts share the guesser's address. The last two come from addresses without
  // failures of their own, so only the account's count can refuse them.
  for (const Attempt& a : attempts) {
    Visitor owner(*server, a.address);
    EXPECT_EQ(SignIn(owner, a.name, kPassword).body, kTooFast) << a.name << " " << a.address;
    EXPECT_EQ(owner.Cookie("zduss"), "");
  }
  Visitor other(*server, "10.9.8.5");
  EXPECT_EQ(SignIn(other, "dora", "another-guess").body, kTooFast);
  // Still ten after six more tries: a throttled sign-in stops before the password check, so it
  // adds nothing to the log.
  EXPECT_EQ(FailedPasswords(customerId), 10);  // nothing written while throttled
  EXPECT_EQ(Count("SELECT COUNT(*) FROM history WHERE userid = ?", {customerId}), 0);

  // Ages the recorded rows by 61 seconds instead of waiting, which takes them out of the
  // one-minute window.
  WindowPasses();
  Visitor owner(*server, "10.9.8.7");
  EXPECT_EQ(SignIn(owner, "dora", kPassword).body, "0|rConsole?c=");
  EXPECT_EQ(SingleValue("SELECT login_ip FROM users WHERE id = ?", {customerId}), "10.9.8.7");
}

// A throttle whose counts cannot be read lets nobody in, the right password
// included: the read's failure is an error, never "no failures yet". So
// does an account's group that cannot be read (never a customer's group).
TEST_F(SignInTest, AThrottleThatCannotBeReadLetsNoOneIn) {
  // Each table is moved away in its own round with a new visitor, so either failed read has to be
  // enough to stop the sign-in.
  for (const char* table : {"checklogin", "usertype"}) {
    Visitor v(*server);
    // The table goes back before the reply is checked; otherwise a failed expectation would leave
    // the following tests without it.
    ASSERT_EQ(zdtest::AdminExec(std::string("RENAME TABLE ") + table + " TO away"), "");
    const std::string reply = SignIn(v, "dora", kPassword).body;
    ASSERT_EQ(zdtest::AdminExec(std::string("RENAME TABLE away TO ") + table), "");
    EXPECT_TRUE(reply.starts_with("-1|Error 1146")) << table << ": " << reply;
    EXPECT_EQ(v.Cookie("zduss"), "") << table;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM history WHERE userid = ?", {customerId}), 0) << table;
  }
  // With both tables back the same password works, so the failed reads did not count as wrong
  // passwords.
  Visitor v(*server);
  EXPECT_EQ(SignIn(v, "dora", kPassword).body, "0|rConsole?c=");
}

// The switches of the sign-in, the registration and the code sending are
// read from the settings: a settings table that cannot be read is an error
// for every one of them, never a switch that is off (which would skip the
// captcha, the IP blacklist or the manual verification). A whole outage
// answers the stable unavailable text.
TEST_F(SignInTest, SwitchesThatCannotBeReadAreAnErrorNeverOff) {
  // The captchas are on and the forms below carry no answer, so the normal reply is a captcha
  // refusal. If an unread switch passed for off, the sign-in would go through instead, and that
  // would be seen.
  zdtest::SetMember("access_control", "vcode_login_graph", "1");
  zdtest::SetMember("access_control", "vcode_reg_graph", "1");
  zdtest::SetMember("access_control", "vcode_reg_email", "0");
  struct Case {
    const char* what;
    std::string target;
    zdtest::Form form;
    std::string normally;  // the answer while the settings are read
  };
  const std::vector<Case> cases = {
      {"sign-in", "/process?c=login", {{"username", "dora"}, {"password", kPassword}}, "-1|Invalid checkCode"},
      {"registration",
       "/process?c=reg",
       {{"username", "newbie1"},
        {"password", "New-pass1"},
        {"password1", "New-pass1"},
        {"email", "newbie1@shop.test"},
        {"phone", "13900000077"}},
       "-1|Invalid graph vcode"},
  };
  for (const Case& c : cases) {
    // Each case goes from normal to a missing table, then to a full outage and back to normal. The
    // last step shows that a failed read is not kept as the setting's value.
    Visitor v(*server);
    EXPECT_EQ(v.Post(c.target, c.form).body, c.normally) << c.what;
    // A value still in the cache would answer without the database and hide the missing table.
    ZD::ClearIsCacheValue("");
    ASSERT_EQ(zdtest::AdminExec("RENAME TABLE sysconfig TO sysconfig_away"), "");
    const std::string unread = v.Post(c.target, c.form).body;
    ASSERT_EQ(zdtest::AdminExec("RENAME TABLE sysconfig_away TO sysconfig"), "");
    EXPECT_TRUE(unread.starts_with("-1|Error 1146")) << c.what << ": " << unread;
    std::string down;
    {
      // Emptied again, so that the outage is met by a real read of the settings.
      ZD::ClearIsCacheValue("");
      zdtest::DatabaseOutage outage;
      down = v.Post(c.target, c.form).body;
    }
    EXPECT_EQ(down, std::string("-1|") + baselib::mysql::kDatabaseUnavailable) << c.what;
    EXPECT_EQ(v.Post(c.target, c.form).body, c.normally) << c.what;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users WHERE username = 'newbie1'"), 0);
  // The sign-in form had the right password throughout, so a single history row would mean that
  // the captcha was skipped.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM history WHERE userid = ?", {customerId}), 0);

  // Sending a registration code over a channel that is switched off.
  Visitor v(*server);
  auto send = [&](const std::string& answer) {
    return v.Post("/process?c=sendvcode",
                  {{"vt", "email"}, {"va", "reg"}, {"email", "newbie1@shop.test"}, {"vcode_graph", answer}})
        .body;
  };
  EXPECT_EQ(send(v.Captcha("sendvcode")), "-1|Email vCode disabled");
  // Solved while the settings can still be read, so that only the send itself meets the missing
  // table.
  const std::string answer = v.Captcha("sendvcode");
  ZD::ClearIsCacheValue("");
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE sysconfig TO sysconfig_away"), "");
  const std::string unread = send(answer);
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE sysconfig_away TO sysconfig"), "");
  EXPECT_TRUE(unread.starts_with("-1|Error 1146")) << unread;
  // This fixture's SetUp resets the sign-in captcha but not the one of the registration.
  zdtest::SetMember("access_control", "vcode_reg_graph", "0");
}

// The limit per account would let a stranger lock the owner out. A solved captcha opens one more
// try at a time, while guesses made that way are still counted.
TEST_F(SignInTest, ASolvedCaptchaLetsTheOwnerPastTheAccountLimit) {
  // Each party at its own address (a proxy on loopback names them), so that
  // only the account's limit is reached.
  ASSERT_EQ(baselib::network::SetTrustedProxies("127.0.0.1"), "");
  // A stranger's ten wrong passwords, from other addresses.
  for (int i = 0; i < 10; ++i) {
    Visitor guesser(*server, "10.8.0." + std::to_string(i + 1));
    ASSERT_EQ(SignIn(guesser, "dora", "wrong-" + std::to_string(i)).body, "-1|Invalid password");
  }
  Visitor owner(*server, "10.8.1.1");
  EXPECT_EQ(SignIn(owner, "dora", kPassword).body, kTooFast);               // no captcha: refused
  EXPECT_EQ(SignIn(owner, "dora", kPassword, "zzzz").body, kTooFast);       // a wrong one: refused
  // The answer is now about the password and not about speed, so the captcha let this try through
  // to the check.
  EXPECT_EQ(SignIn(owner, "dora", "still-wrong", owner.Captcha("login")).body, "-1|Invalid password");
  // Ten from the strangers and one from this try; the two refused for speed are not in the log.
  EXPECT_EQ(FailedPasswords(customerId), 11);  // a guess past the limit still counts
  EXPECT_EQ(SignIn(owner, "dora", kPassword, owner.Captcha("login")).body, "0|rConsole?c=");
  // The captcha answers one attempt only.
  Visitor again(*server, "10.8.1.2");
  const std::string answer = again.Captcha("login");
  EXPECT_EQ(SignIn(again, "dora", "wrong-again", answer).body, "-1|Invalid password");
  // The answer was spent by the wrong password before it, so the account's limit applies again.
  EXPECT_EQ(SignIn(again, "dora", kPassword, answer).body, kTooFast);
  // The proxy list belongs to the process and not to the server object, so it would stay for later
  // tests.
  baselib::network::SetTrustedProxies("");
}

TEST_F(SignInTest, AForeignPageCannotSignAVisitorIn) {
  // No login cookie yet: a sign-in or registration posted by another site is
  // refused, so a visitor is never signed into someone else's account.
  for (const std::pair<const char*, const char*>& foreign :
       {std::pair{"Sec-Fetch-Site", "cross-site"}, {"Origin", "https://evil.example"},
        {"Referer", "https://evil.example/form"}}) {
    // Each round sends just one of the three headers, so each of them has to be enough to refuse
    // the request. The password is right, which leaves the foreign source as the only cause.
    Visitor v(*server);
    zdtest::HttpReply in = v.Post("/process?c=login", {{"username", "dora"}, {"password", kPassword}},
                                  {{foreign.first, foreign.second}});
    EXPECT_EQ(in.status, 403) << foreign.first;
    EXPECT_EQ(v.Cookie("zduss"), "") << foreign.first;
    // A registration signs the new account in as well, so it needs the same guard as the sign-in.
    zdtest::HttpReply reg = v.Post("/process?c=reg", {{"username", "planted1"}, {"password", "Planted-1"},
                                                      {"password1", "Planted-1"}, {"email", "p@evil.example"}},
                                   {{foreign.first, foreign.second}});
    EXPECT_EQ(reg.status, 403) << foreign.first;
    // A sign-in link (a GET) in a browser that names no source at all is refused too.
    Visitor silent(*server);
    // Turns off the headers that tell where a request comes from. For a GET that would sign
    // someone in, saying nothing counts as foreign.
    silent.SetNamesSource(false);
    EXPECT_EQ(silent.Get("/process?c=login&username=dora&password=" + std::string(kPassword)).status, 403);
    EXPECT_EQ(silent.Cookie("zduss"), "");
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users WHERE username = 'planted1'"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM history WHERE userid = ?", {customerId}), 0);
  // From the site itself it works.
  Visitor v(*server);
  // An Origin that names the site's own host passes, so the header is compared and not refused
  // just for being there.
  EXPECT_EQ(v.Post("/process?c=login", {{"username", "dora"}, {"password", kPassword}},
                   {{"Origin", "http://127.0.0.1"}})
                .body,
            "0|rConsole?c=");
}

// Signing out ends the logins of the account as a whole. Cookies issued before it stop working
// wherever they are kept, and one issued by a later sign-in works until the next sign-out.
TEST_F(SignInTest, SignOutEndsTheLoginForEveryCopyOfTheCookie) {
  Visitor v(*server);
  ASSERT_EQ(SignIn(v, "dora", kPassword).body, "0|rConsole?c=");
  Visitor elsewhere(*server);  // the same login, signed in on another browser earlier
  ASSERT_EQ(SignIn(elsewhere, "dora", kPassword).body, "0|rConsole?c=");
  const std::string saved = v.Cookie("zduss");
  // Tries a cookie in a new visitor without any session, so the answer depends on the cookie
  // alone. The signed-out script is looked for too, because the status by itself does not show who
  // is signed in.
  auto signedIn = [&](const std::string& zduss) {
    Visitor replay(*server);
    replay.SetCookie("zduss", zduss);
    zdtest::HttpReply page = replay.Get("/rConsole?c=userinfo");
    return page.status == 200 && page.body.find("window.open('/client?r=") == std::string::npos;
  };
  // Checked before the sign-out; without it, the refusals below could come from a cookie that had
  // not worked at all.
  ASSERT_TRUE(signedIn(saved));
  ASSERT_EQ(v.Post("/process?c=logout", {}).status, 200);
  EXPECT_EQ(v.Cookie("zduss"), "");
  EXPECT_FALSE(signedIn(saved));                         // the saved copy, replayed
  EXPECT_FALSE(signedIn(elsewhere.Cookie("zduss")));     // the other browser's, issued before
  // Signing in again gives a cookie that works; the old one stays refused.
  Visitor next(*server);
  ASSERT_EQ(SignIn(next, "dora", kPassword).body, "0|rConsole?c=");
  EXPECT_TRUE(signedIn(next.Cookie("zduss")));
  // The new sign-in does not bring the older cookie back to life.
  EXPECT_FALSE(signedIn(saved));
  // A second sign-out ends that one too.
  const std::string nextCookie = next.Cookie("zduss");
  ASSERT_EQ(next.Post("/process?c=logout", {}).status, 200);
  EXPECT_FALSE(signedIn(nextCookie));
}

TEST_F(SignInTest, NoticeMailsNameTheConfiguredSiteNotTheRequestHost) {
  // The configured site has port 8080 and the request below names port 6666, so the text of the
  // mail shows which of the two was used.
  zdtest::WriteAppConf("enKey = sign-in-test-key\ndomain = 127.0.0.1\nport = 8080");
  // Drops the values read under the former configuration.
  ZD::ClearIsCacheValue("");
  zdtest::SetMember("notification", "email_login_notice", "1");
  // A short template with only the placeholder in question, so the whole mail text can be
  // compared.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = 'signed in at {$domain}' WHERE type = 9 AND ename = 'mail_login'"),
            "");
  Visitor v(*server);
  v.SetHost("127.0.0.1:6666");  // the routes answer for the host name whatever the port
  ASSERT_EQ(SignIn(v, "dora", kPassword).body, "0|rConsole?c=");
  EXPECT_EQ(SingleValue("SELECT content FROM mails WHERE sendto = 'dora@shop.test' ORDER BY id DESC LIMIT 1"),
            "signed in at 127.0.0.1:8080");
  // A Host that is no host name and port is refused before anything runs.
  Visitor odd(*server);
  // Read as part of a link, the piece before the @ would be a user name and evil.test the host.
  // The request is refused with 400 although the password is right.
  odd.SetHost("127.0.0.1:@evil.test");
  EXPECT_EQ(SignIn(odd, "dora", kPassword).status, 400);
  zdtest::SetMember("notification", "email_login_notice", "0");
  ASSERT_EQ(ExecuteSql("DELETE FROM mails WHERE sendto = 'dora@shop.test'"), "");
  // SetUp of this fixture does not write the configuration file, so the domain and port would stay
  // for later tests.
  zdtest::WriteAppConf("enKey = sign-in-test-key");
  ZD::ClearIsCacheValue("");
}

// The limit must hold when guesses arrive together: 20 visitors with 10 guesses each make 200, of
// which 10 are checked and 190 refused. Reading the count and adding to it as separate steps would
// let more than ten through.
TEST_F(SignInTest, TwoHundredGuessesTryAtMostTheLimit) {
  std::atomic<int> checked{0}, tooFast{0}, signedIn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 20; ++t) {
    threads.emplace_back([&, t] {
      Visitor v(*server);
      for (int i = 0; i < 10; ++i) {
        // Numbers the guesses 0 to 199 without a repeat: thread 3 sends guess-30 to guess-39.
        std::string body = SignIn(v, "dora", "guess-" + std::to_string(t * 10 + i)).body;
        if (body == "-1|Invalid password") ++checked;
        if (body == kTooFast) ++tooFast;
        if (body.starts_with("0|")) ++signedIn;
      }
    });
  }
  for (auto& t : threads) t.join();
  // The server's own record: ten passwords looked at, no more.
  EXPECT_EQ(FailedPasswords(customerId), 10);
  // The throttle's rows agree with the log: a refused try adds no failure, so a flood of guesses
  // does not make the hold any longer.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM checklogin WHERE type = 'login'"), 10);
  EXPECT_EQ(checked.load(), 10);
  EXPECT_EQ(tooFast.load(), 190);
  EXPECT_EQ(signedIn.load(), 0);
  Visitor v(*server);
  EXPECT_EQ(SignIn(v, "dora", kPassword).body, kTooFast);
}

// The limit per address, met by trying names that do not exist. Each name is used once, so no
// account can be the one that is held.
TEST_F(SignInTest, AThrottledAddress) {
  zdtest::AddCustomer("emil", kPassword, "emil@shop.test", "13900000003");
  Visitor prober(*server, "10.1.1.1");
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(SignIn(prober, "nobody" + std::to_string(i), kPassword).body, "-1|Invalid username") << i;
  }
  EXPECT_EQ(SignIn(prober, "nobody-else", kPassword).body, kTooFast);
  // The address is held for every account, right password included.
  EXPECT_EQ(SignIn(prober, "emil", kPassword).body, kTooFast);
  Visitor elsewhere(*server, "10.1.1.2");
  // emil has no failures of his own, so he can sign in from another address while the first one is
  // held.
  EXPECT_EQ(SignIn(elsewhere, "emil", kPassword).body, "0|rConsole?c=");
  WindowPasses();
  EXPECT_EQ(SignIn(prober, "emil", kPassword).body, "0|rConsole?c=");
}

// Accounts with an older password digest can still sign in. The first right password replaces the
// digest with an Argon2id hash and clears the marker.
TEST_F(SignInTest, OlderDigestsSignInOnceThenAreReplaced) {
  struct Case {
    const char* marker;
    // The marker, kept in otherfield, tells which way the stored digest was made; the stored value
    // and the marker have to be set together.
    std::string stored;
  } cases[] = {
      {"", baselib::encryption::Md5enCode(kPassword)},
      {"md5p", baselib::encryption::Md5_default(kPassword)},
      {"md5pfx7", baselib::encryption::Md5_default(std::string(baselib::encryption::kLegacyPrefix) + kPassword)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ExecuteSql("UPDATE users SET password = ?, otherfield = ? WHERE id = ?",
                         {c.stored, c.marker, customerId}),
              "");
    Visitor v(*server);
    // A wrong password is refused under the old digest too, so the marker does not loosen the
    // check.
    EXPECT_EQ(SignIn(v, "dora", "wrong-pass").body, "-1|Invalid password") << c.marker;
    EXPECT_EQ(SignIn(v, "dora", kPassword).body, "0|rConsole?c=") << c.marker;
    std::string now = SingleValue("SELECT password FROM users WHERE id = ?", {customerId});
    EXPECT_TRUE(now.starts_with("$argon2id$")) << c.marker;
    EXPECT_EQ(SingleValue("SELECT otherfield FROM users WHERE id = ?", {customerId}), "") << c.marker;
    // Signs in against the new hash, which shows that it was made from the same password.
    EXPECT_EQ(SignIn(v, "dora", kPassword).body, "0|rConsole?c=") << c.marker;
    // Takes away the wrong try of this round, so each digest starts with no failures.
    ASSERT_EQ(ExecuteSql("DELETE FROM checklogin"), "");
  }
}

// Status 1 waits for approval and is stopped only while both verification switches are on; status
// 2 is suspended and status 0 is normal. A closed site then refuses even a normal account.
TEST_F(SignInTest, AccountStatusAndClosedSite) {
  Visitor v(*server);
  ASSERT_EQ(ExecuteSql("UPDATE users SET status = 1 WHERE id = ?", {customerId}), "");
  zdtest::SetMember("access_control", "verification_manual", "1");
  zdtest::SetMember("access_control", "verification_login", "1");
  EXPECT_EQ(SignIn(v, "dora", kPassword).body, "-1|Account_pending_manual_verification");
  // The account still has status 1. With this switch off, it may sign in while it waits.
  zdtest::SetMember("access_control", "verification_login", "0");
  EXPECT_EQ(SignIn(v, "dora", kPassword).body, "0|rConsole?c=");
  zdtest::SetMember("access_control", "verification_manual", "0");
  ASSERT_EQ(ExecuteSql("UPDATE users SET status = 2 WHERE id = ?", {customerId}), "");
  EXPECT_EQ(SignIn(v, "dora", kPassword).body, "-1|Account suspended");
  ASSERT_EQ(ExecuteSql("UPDATE users SET status = 0 WHERE id = ?", {customerId}), "");

  // A closed site refuses customers before anything is recorded or queued.
  zdtest::SetMember("site_status", "status", "1");
  // On, so that a mail queued before the refusal would show up in the count below.
  zdtest::SetMember("notification", "email_login_notice", "1");
  // The sign-in above has already left a row, so the refusal is compared with these counts and not
  // with zero.
  const long long history = Count("SELECT COUNT(*) FROM history WHERE userid = ?", {customerId});
  const long long mails = Count("SELECT COUNT(*) FROM mails");
  Visitor late(*server);
  EXPECT_EQ(SignIn(late, "dora", kPassword).body, "-1|网站维护中，请稍后访问。");
  EXPECT_EQ(late.Cookie("zduss"), "");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM history WHERE userid = ?", {customerId}), history);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails"), mails);
  zdtest::SetMember("site_status", "status", "0");
  // The same visitor gets in once the site is open, and the one notice mail belongs to this
  // sign-in.
  EXPECT_EQ(SignIn(late, "dora", kPassword).body, "0|rConsole?c=");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails WHERE type = 1 AND sendto = 'dora@shop.test'"), 1);
  zdtest::SetMember("notification", "email_login_notice", "0");
}

// ---- the administrator's second sign-in ----

constexpr char kAdminPassword[] = "Admin-pass1";
// Stored in adminps, apart from the ordinary password, and asked for after the first sign-in.
constexpr char kSecondPassword[] = "Second-pass1";

// Adds an administrator with two known passwords to the sign-in fixture. The customer dora is
// there too, for the tests about roles.
class AdminSignInTest : public SignInTest {
 protected:
  // The base part comes first because it starts the server and clears the accounts, leaving the
  // admin row that is changed here.
  void SetUp() override {
    SignInTest::SetUp();
    adminId = SingleValue("SELECT id FROM users WHERE username = 'admin'");
    ASSERT_EQ(ExecuteSql("UPDATE users SET password = ?, adminps = ? WHERE id = ?",
                         {baselib::encryption::HashPassword(kAdminPassword),
                          baselib::encryption::HashPassword(kSecondPassword), adminId}),
              "");
    // The test of the address rules leaves a list of addresses in the configuration; writing the
    // file again keeps it from refusing the administrator in other tests.
    zdtest::WriteAppConf("enKey = sign-in-test-key");
  }

  // Sends the second password alone. Who is asking comes from the visitor's cookies, so an
  // ordinary sign-in has to come first.
  zdtest::HttpReply Second(Visitor& v, const std::string& aps) {
    return v.Post("/process?c=adminlogin", {{"aps", aps}});
  }

  std::string adminId;
};

// The ordinary sign-in gives zduss; the second one adds zdugs and opens the administrator's
// console.
TEST_F(AdminSignInTest, SecondSignInOpensTheConsole) {
  Visitor v(*server);
  ASSERT_EQ(SignIn(v, "admin", kAdminPassword).body, "0|rConsole?c=");
  EXPECT_EQ(Second(v, "").body, "-1|Invalid password");
  EXPECT_EQ(Second(v, "wrong-second").body, "-1|Invalid password");
  EXPECT_EQ(SingleValue("SELECT remark FROM logs WHERE userid = ? ORDER BY id DESC LIMIT 1", {adminId}),
            "[管理员] admin 密码登录失败，来源IP：127.0.0.1");
  // Neither wrong try may leave the second cookie behind.
  EXPECT_EQ(v.Cookie("zdugs"), "");

  const std::string session = v.Cookie("zerdak_Sessionid");
  std::string first = Second(v, kSecondPassword).body;
  // The target ends in twelve digits that differ from one sign-in to the next, so the form of the
  // reply is checked here and not its exact text.
  EXPECT_TRUE(zdtest::PrefixAndDigits(first, "0|?c=admin&", 12)) << first;
  EXPECT_FALSE(v.Cookie("zdugs").empty());
  EXPECT_NE(v.Cookie("zerdak_Sessionid"), session);
  std::string second = Second(v, kSecondPassword).body;
  EXPECT_NE(first, second);
  // The log row holds the filled notice text although the mail is off.
  EXPECT_NE(SingleValue("SELECT remark FROM logs WHERE userid = ? AND status = 1 ORDER BY id DESC LIMIT 1", {adminId})
                .find("管理员 admin 于"),
            std::string::npos);
  zdtest::HttpReply console = v.Get("/rConsole?c=admin");
  EXPECT_NE(console.body.find("管理后台"), std::string::npos) << console.body.substr(0, 400);
}

TEST_F(AdminSignInTest, SecondPasswordIsThrottledPerAdministrator) {
  Visitor v(*server);
  ASSERT_EQ(SignIn(v, "admin", kAdminPassword).body, "0|rConsole?c=");
  // Ten failures of the second password, counted under 'adminps' and so apart from those of the
  // ordinary sign-in.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Second(v, "wrong-" + std::to_string(i)).body, "-1|Invalid password") << i;
  EXPECT_EQ(Second(v, kSecondPassword).body, kTooFast);
  EXPECT_EQ(v.Cookie("zdugs"), "");
  // From another address (signed in there first): the account is held.
  Visitor far(*server, "10.5.5.5");
  // The ordinary sign-in still works for the held administrator, since only the second password's
  // count is full.
  ASSERT_EQ(SignIn(far, "admin", kAdminPassword).body, "0|rConsole?c=");
  EXPECT_EQ(Second(far, kSecondPassword).body, kTooFast);
  // Still ten: the two refused tries with the right password added no row.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM checklogin WHERE type = 'adminps'"), 10);
  WindowPasses();
  EXPECT_TRUE(Second(far, kSecondPassword).body.starts_with("0|?c=admin&"));
}

// Throttle limits that cannot be read are no default limits: the second
// password is not even checked, and no failure is counted.
TEST_F(AdminSignInTest, LimitsThatCannotBeReadAreAnErrorNeverTheDefaults) {
  Visitor v(*server);
  ASSERT_EQ(SignIn(v, "admin", kAdminPassword).body, "0|rConsole?c=");
  ZD::ClearIsCacheValue("");
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE sysconfig TO sysconfig_away"), "");
  // A wrong password on purpose: had it been checked, it would have left a row, and the count
  // below shows that there is none.
  const std::string unread = Second(v, "wrong-second").body;
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE sysconfig_away TO sysconfig"), "");
  EXPECT_TRUE(unread.starts_with("-1|Error 1146")) << unread;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM checklogin WHERE type = 'adminps'"), 0);
  EXPECT_EQ(v.Cookie("zdugs"), "");
  EXPECT_TRUE(Second(v, kSecondPassword).body.starts_with("0|?c=admin&"));
}

TEST_F(AdminSignInTest, RoleAndAddressRules) {
  Visitor customer(*server);
  // The customer gets a valid second password, so the role is the only thing left to refuse.
  ASSERT_EQ(ExecuteSql("UPDATE users SET adminps = ? WHERE id = ?",
                       {baselib::encryption::HashPassword(kSecondPassword), customerId}),
            "");
  ASSERT_EQ(SignIn(customer, "dora", kPassword).body, "0|rConsole?c=");
  EXPECT_EQ(Second(customer, kSecondPassword).body, "-1|Invalid administrator role");

  struct Case {
    const char* list;
    const char* address;
    std::string want;
  } cases[] = {
      {"-1", "10.3.4.5", "-1|Disable all administrator IP login"},
      {"10.3.*.*", "10.3.4.5", "-1|Disable administrator IP [10.3.4.5] login"},
      {"10.3.*.*", "10.4.0.1", "0|"},
      {"10.4.0.2|10.9.9.9", "10.4.0.2", "-1|Disable administrator IP [10.4.0.2] login"},
      {"10.4.0.2,10.9.9.9", "10.4.0.3", "0|"},
      {"", "10.4.0.2", "0|"},
  };
  for (const Case& c : cases) {
    // Written again for each case before the requests, so the running server has to use the new
    // list.
    zdtest::WriteAppConf(std::string("enKey = sign-in-test-key\nAllowAdminLoginIP = ") + c.list);
    Visitor v(*server, c.address);
    ASSERT_EQ(SignIn(v, "admin", kAdminPassword).body, "0|rConsole?c=");
    std::string reply = Second(v, kSecondPassword).body;
    // Only the start is compared, since a successful reply goes on with changing digits.
    EXPECT_TRUE(reply.starts_with(c.want)) << c.list << " " << c.address << ": " << reply;
  }
  // Not signed in: nothing to check, the address is counted.
  Visitor stranger(*server);
  EXPECT_EQ(Second(stranger, kSecondPassword).body.find("-1|Invalid password") != std::string::npos, true);
}

// An administrator working as a customer holds the customer's zduss and a zdlus that leads back.
// Returning uses up zdlus and gives the administrator's own login back.
TEST_F(AdminSignInTest, ReturnFromSigningInAsAUser) {
  Visitor v(*server);
  ASSERT_EQ(SignIn(v, "admin", kAdminPassword).body, "0|rConsole?c=");
  ASSERT_TRUE(Second(v, kSecondPassword).body.starts_with("0|"));
  const std::string adminZduss = v.Cookie("zduss");
  // The user editor signs the administrator in as the customer.
  v.SetCookie("zduss", zdtest::LoginCookieHeader(customerId, "dora").second.substr(6));
  // The cookie names the customer, the administrator and the address it was made for; the two
  // refusals in this test change one of these at a time.
  v.SetCookie("zdlus", ZD::MakeImpersonationCookie(customerId, adminId, "admin", "10", "127.0.0.1"));

  // A copy of all the cookies does not work from another address, and trying it does not spend the
  // original, which is used next.
  Visitor copied(*server, "10.7.7.7");  // the same cookies from another address
  for (const auto& [k, val] : v.cookies()) copied.SetCookie(k, val);
  EXPECT_NE(copied.Post("/process?c=adminlogin", {{"at", "lus"}}).body.find("window.open('/client?r="), std::string::npos);

  zdtest::HttpReply back = v.Post("/process?c=adminlogin", {{"at", "lus"}});
  EXPECT_EQ(back.body, "<script type=\"text/javascript\">window.open('/rConsole?c=user','_top');</script>\n");
  EXPECT_EQ(v.Cookie("zdlus"), "");
  // A request built by hand, without the server, so that the new zduss can be read field by field:
  // field 1 is the user id and field 3 the group.
  baselib::http::Request r;
  r.host = "127.0.0.1";
  r.remoteAddr = "127.0.0.1:1";
  r.cookies["zduss"] = v.Cookie("zduss");
  baselib::http::ResponseWriter w;
  EXPECT_EQ(ZD::GetUCS(w, r, "zduss", 1), adminId);
  EXPECT_EQ(ZD::GetUCS(w, r, "zduss", 3), "10");
  EXPECT_TRUE(v.Get("/rConsole?c=admin").body.find("管理后台") != std::string::npos);
  EXPECT_FALSE(adminZduss.empty());

  // Once more: the zdlus is gone; and one made for another user is refused.
  EXPECT_EQ(v.Post("/process?c=adminlogin", {{"at", "lus"}}).body, "-1|Unauthorized access, please re-login!");
  // This cookie is valid in itself, but zduss now belongs to the administrator and not to the
  // customer it was made for, so the pair does not match.
  v.SetCookie("zdlus", ZD::MakeImpersonationCookie(customerId, adminId, "admin", "10", "127.0.0.1"));
  EXPECT_EQ(v.Post("/process?c=adminlogin", {{"at", "lus"}}).body, "-1|Unauthorized access, please re-login!");
}

// One sign-out has to end both zduss and zdugs, also for a copy of the cookies saved before it.
TEST_F(AdminSignInTest, SignOutEndsBothAdministratorCookies) {
  Visitor v(*server);
  ASSERT_EQ(SignIn(v, "admin", kAdminPassword).body, "0|rConsole?c=");
  ASSERT_TRUE(Second(v, kSecondPassword).body.starts_with("0|"));
  // A copy and not a reference, because the sign-out changes the visitor's own cookies.
  const std::map<std::string, std::string> saved = v.cookies();
  auto console = [&](const std::map<std::string, std::string>& cookies) {
    Visitor replay(*server);
    for (const auto& [k, val] : cookies) replay.SetCookie(k, val);
    // Signed out, the console writes the sign-in script (to the client area,
    // or back to the console's sign-in with adminurl) instead of the page.
    const std::string body = replay.Get("/rConsole?c=admin").body;
    // The page's title alone is not enough, so the answer must also be free of both redirects
    // before it counts as the open console.
    return body.find("管理后台") != std::string::npos && body.find("adminurl=") == std::string::npos &&
           body.find("/client?r=") == std::string::npos;
  };
  // Shows that the saved cookies work before the sign-out, so the refusal after it has a meaning.
  ASSERT_TRUE(console(saved));
  ASSERT_EQ(v.Post("/process?c=logout", {}).status, 200);
  EXPECT_FALSE(console(saved));
}

TEST_F(AdminSignInTest, CrossSiteSecondSignInIsRefused) {
  Visitor v(*server);
  ASSERT_EQ(SignIn(v, "admin", kAdminPassword).body, "0|rConsole?c=");
  // The visitor is signed in and the second password is right, so the header that names another
  // site is the only reason for the 403.
  zdtest::HttpReply reply = v.Post("/process?c=adminlogin", {{"aps", kSecondPassword}},
                                   {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(v.Cookie("zdugs"), "");
}

}  // namespace
}  // namespace zdbilling
