// Registration, verification codes and the password reset by code, through
// the real server; codes are read from the queued mails as a person reads
// them from the mailbox.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "baselib/common/time_forms.h"
#include "tests/zdbilling/client_area_support.h"
#include "tests/zdbilling/unreadable_column.h"
#include "web/rUser/proofs.h"

namespace zdbilling {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using zdtest::Count;
using zdtest::Form;
using zdtest::Visitor;

// Fixture for the registration tests. The database and the settings outlive a single test, so
// SetUp puts back the rows and the switches it lists. Settings it does not list, such as the
// notification switches, the extra-field rules and added modules, must be put back by the test
// that changes them.
class RegistrationTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite; SetUp below works on the client area prepared
  // here.
  static void SetUpTestSuite() { zdtest::SetUpClientArea("enKey = registration-test-key"); }

  // ExecuteSql answers an empty string when the statement worked, so each assertion prints the
  // database's own message on a failure. A fatal failure here also keeps the test body from
  // running on leftover rows.
  void SetUp() override {
    server = zdtest::StartProcessServer();
    // The send limits are kept outside any session and do not go away with the server object.
    // Without this reset, codes sent by an earlier test would still hold their destinations and
    // count towards the hourly limit of the shared test address.
    rUser::ResetCodeSendLimits();
    // The admin row stays; every other account goes, so that tests can reuse names, addresses and
    // phone numbers without meeting "exists" refusals.
    ASSERT_EQ(ExecuteSql("DELETE FROM users WHERE username <> 'admin'"), "");
    ASSERT_EQ(ExecuteSql("DELETE FROM mails"), "");
    ASSERT_EQ(ExecuteSql("DELETE FROM checklogin"), "");
    // Each check starts switched off, and a test turns on just the ones it is about. These need no
    // putting back at the end of a test.
    for (const char* key : {"vcode_reg_graph", "vcode_reg_email", "vcode_reg_sms", "verification_manual",
                            "verification_login", "vcode_login_graph"}) {
      zdtest::SetMember("access_control", key, "0");
    }
    // The reset by code is the one switch that starts on; the test of the disabled reset turns it
    // off itself.
    zdtest::SetMember("access_control", "vcode_resetps_email", "1");
    zdtest::SetMember("site_status", "status", "0");
  }

  // Builds a form that registers as it stands while the checks are off. Tests append their extra
  // fields at the end and later change them by position from the end, so the order in which they
  // append matters.
  static Form Account(const std::string& username, const std::string& email, const std::string& phone = "") {
    return {{"username", username}, {"name", "Fay"},   {"password", "Fay-pass1"}, {"password1", "Fay-pass1"},
            {"email", email},       {"phone", phone}, {"qq", ""}};
  }

  static zdtest::HttpReply Register(Visitor& v, Form form) { return v.Post("/process?c=reg", form); }

  // Sends a code (with the captcha the sender needs) and answers the code
  // queued for sendto.
  static std::string SendCode(Visitor& v, const std::string& vt, const std::string& va, Form extra,
                              const std::string& sendto) {
    // The extra fields name the receiver: an email for a registration, a username for a reset. The
    // captcha is fetched in the same session as the send, since its answer is checked against that
    // session.
    extra.emplace_back("vt", vt);
    extra.emplace_back("va", va);
    extra.emplace_back("vcode_graph", v.Captcha("sendvcode"));
    std::string reply = v.Post("/process?c=sendvcode", extra).body;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string. After a refused send the caller therefore still goes on, and
    // checks the length of the code where it matters.
    EXPECT_EQ(reply, "0");
    return zdtest::QueuedCode(sendto);
  }

  // Asks for a registration code to sendto over vt ("email" or "sms"), the
  // captcha solved; answers the reply.
  static std::string SendRegistrationCode(Visitor& v, const std::string& vt, const std::string& sendto) {
    // Unlike SendCode, this takes no view on the reply, so callers can compare refusals as well as
    // "0". The receiver goes into the field that fits the channel: "phone" for sms, "email"
    // otherwise.
    return v.Post("/process?c=sendvcode", {{"vt", vt},
                                           {"va", "reg"},
                                           {vt == "sms" ? "phone" : "email", sendto},
                                           {"vcode_graph", v.Captcha("sendvcode")}})
        .body;
  }

  // Made anew for each test. Visitors refer to it, and as locals of the test body they are gone
  // before the fixture releases the server.
  std::unique_ptr<LocalServer> server;
};

// Follows one account through code, registration, sign-out and sign-in, with both the captcha and
// the email code required.
TEST_F(RegistrationTest, RegisterSignOutSignIn) {
  zdtest::SetMember("access_control", "vcode_reg_graph", "1");
  zdtest::SetMember("access_control", "vcode_reg_email", "1");
  Visitor v(*server);
  std::string code = SendCode(v, "email", "reg", {{"email", "fay@shop.test"}}, "fay@shop.test");
  // Fatal, since an empty code would only make the registration below fail for a less obvious
  // reason.
  ASSERT_EQ(code.size(), 6u);
  // The mail carries userid 0 because no account exists yet when the code is sent.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails WHERE type = 5 AND userid = 0 AND sendto = 'fay@shop.test'"), 1);
  // The code lives in the session under the address digest.
  EXPECT_EQ(v.SessionValue(rUser::CodeKey("email", "reg", rUser::AddressDigest("fay@shop.test"))), code);

  // The mixed case is deliberate: the reply and the uname cookie keep "FayShop", while the account
  // is looked up below as 'fayshop'.
  Form form = Account("FayShop", "fay@shop.test");
  form.emplace_back("vcode_graph", v.Captcha("reg"));
  form.emplace_back("vcode_email", code);
  form.emplace_back("rurl", "/rConsole?c=myservice");
  // Kept to show that registering changes the session id, so an id known before the sign-in does
  // not become a signed-in one.
  const std::string before = v.Cookie("zerdak_Sessionid");
  zdtest::HttpReply reply = Register(v, form);
  // The third field is empty for this account without a phone, hence the two bars. The local
  // return path is accepted, but comes back in lower case: /rConsole?c=myservice turns into
  // /rconsole?c=myservice.
  ASSERT_EQ(reply.body, "0|FayShop||fay@shop.test|/rconsole?c=myservice");
  EXPECT_NE(v.Cookie("zerdak_Sessionid"), before);
  EXPECT_EQ(v.Cookie("uname"), "FayShop");
  EXPECT_FALSE(v.Cookie("zduss").empty());
  auto rows = baselib::mysql::ExecuteSqlRs("SELECT * FROM users WHERE username = 'fayshop'");
  ASSERT_EQ(rows.rows.size(), 1u);
  auto& u = rows.rows.front();
  // Only the email was proved by a code, so only mail_verified is 1.
  EXPECT_EQ(u["config"], R"({"mail_verified":"1","mobile_verified":"0"})");
  // A phone left empty in the form is stored as "0", not as an empty string.
  EXPECT_EQ(u["phone"], "0");
  EXPECT_EQ(u["status"], "0");
  EXPECT_EQ(u["reg_ip"], "127.0.0.1");
  EXPECT_TRUE(u["password"].starts_with("$argon2id$"));
  // The code was used up with the account.
  EXPECT_EQ(v.SessionValue(rUser::CodeKey("email", "reg", rUser::AddressDigest("fay@shop.test"))), "");
  // A visitor who is not signed in gets a script that opens /client?r=; its absence shows that
  // registering also signed the account in.
  EXPECT_EQ(v.Get("/rConsole").body.find("window.open('/client?r="), std::string::npos);

  v.Get("/process?c=logout");
  EXPECT_EQ(v.Cookie("zduss"), "");
  // Read after the sign-out, so the comparison below shows a renewal made by the sign-in itself
  // and not one left from signing out.
  const std::string signedOut = v.Cookie("zerdak_Sessionid");
  EXPECT_EQ(v.Post("/process?c=login", {{"username", "fayshop"}, {"password", "Fay-pass1"}}).body, "0|rConsole?c=");
  EXPECT_NE(v.Cookie("zerdak_Sessionid"), signedOut);
  EXPECT_FALSE(v.Cookie("zduss").empty());
}

// Each case changes one field of a form that is otherwise accepted, so the expected text can come
// only from the rule under test.
TEST_F(RegistrationTest, Refusals) {
  zdtest::AddCustomer("taken1", "Taken-pass1", "taken@shop.test", "13700000007");
  // Answers a changed copy: the first field named key gets the new value, or the pair is appended
  // if there is none. The form is taken by value, so the shared good form stays as it was.
  auto with = [](Form form, const std::string& key, const std::string& value) {
    for (auto& [k, v] : form) {
      if (k == key) {
        v = value;
        return form;
      }
    }
    form.emplace_back(key, value);
    return form;
  };
  const Form good = Account("newbie1", "newbie@shop.test");
  // The names cover both length ends, with 4 and 51 characters refused, and a character that is
  // not allowed. "Taken1" against the stored "taken1" shows that case does not make a name free.
  struct Case {
    Form form;
    std::string want;
  } cases[] = {
      {with(good, "phone", "13x"), "-1|Invalid phone number"},
      {with(good, "qq", "q1"), "-1|Invalid QQ number"},
      {with(good, "username", "abcd"), "-1|Invalid username"},
      {with(good, "username", std::string(51, 'a')), "-1|Invalid username"},
      {with(good, "username", "ab_cde"), "-1|Invalid username"},
      {with(good, "password", "short"), "-1|Invalid password length"},
      {with(good, "password1", "Other-pass1"), "-1|Password does not match"},
      {with(good, "email", "not-an-address"), "-1|Invalid email"},
      {with(good, "username", "myadminx"), "-1|Username containing banned words"},
      {with(good, "username", "Taken1"), "-1|Username exists"},
      {with(good, "email", "taken@shop.test"), "-1|Email exists"},
      {with(good, "phone", "13700000007"), "-1|Phone number exists"},
  };
  // A new visitor for each case, so a login cookie could only come from the registration just
  // refused.
  for (const Case& c : cases) {
    Visitor v(*server);
    EXPECT_EQ(Register(v, c.form).body, c.want);
    EXPECT_EQ(v.Cookie("zduss"), "");
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users WHERE username = 'newbie1'"), 0);

  // The site closed: refused before anything is stored or queued.
  zdtest::SetMember("site_status", "status", "1");
  // The notice is switched on so that the empty mail count means something: with it off, no mail
  // would be queued whatever the order of the checks.
  zdtest::SetMember("notification", "email_reg_notice", "1");
  Visitor v(*server);
  EXPECT_EQ(Register(v, good).body, "-1|网站维护中，请稍后访问。");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails"), 0);
  zdtest::SetMember("site_status", "status", "0");
  // The same visitor and form now succeed, so the closed site was the only cause of the refusal.
  // Without a return path the target is rConsole.
  EXPECT_TRUE(Register(v, good).body.starts_with("0|newbie1||newbie@shop.test|rConsole?"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails WHERE type = 6 AND sendto = 'newbie@shop.test'"), 1);
  zdtest::SetMember("notification", "email_reg_notice", "0");
}

// Covers the two one-time proofs of a registration: a captcha is spent by any answer, an email
// code by five wrong ones or by one success.
TEST_F(RegistrationTest, WrongAndReusedCaptchaAndCodes) {
  zdtest::SetMember("access_control", "vcode_reg_graph", "1");
  Visitor v(*server);
  std::string captcha = v.Captcha("reg");
  Form form = Account("gina01", "gina@shop.test");
  // This is the last field for now, so form.back() changes the captcha. Once vcode_email is
  // appended, the captcha is the second field from the end.
  form.emplace_back("vcode_graph", "zzzz");
  EXPECT_EQ(Register(v, form).body, "-1|Invalid graph vcode");
  form.back().second = captcha;  // the image was used up by the wrong answer
  EXPECT_EQ(Register(v, form).body, "-1|Invalid graph vcode");

  zdtest::SetMember("access_control", "vcode_reg_email", "1");
  std::string code = SendCode(v, "email", "reg", {{"email", "gina@shop.test"}}, "gina@shop.test");
  form.emplace_back("vcode_email", "000000");
  for (int i = 0; i < 5; ++i) {
    // Each try spends its captcha, so a new one is needed every time. With the old one, the reply
    // would be the captcha's refusal and the wrong code would not be counted.
    form[form.size() - 2].second = v.Captcha("reg");
    ASSERT_EQ(Register(v, form).body, "-1|Invalid email vcode") << i;
  }
  // Five wrong codes removed it: the right one is refused now.
  form[form.size() - 2].second = v.Captcha("reg");
  form.back().second = code;
  EXPECT_EQ(Register(v, form).body, "-1|Invalid email vcode");

  // A fresh code is taken, once.
  rUser::ResetCodeSendLimits();
  v.DropCookie("is_vcode_email_reg_lastsend");
  // Empties the queue so that the code read next can only come from the new mail.
  ASSERT_EQ(ExecuteSql("DELETE FROM mails"), "");
  v.SetCookie("zerdak_Sessionid", v.Cookie("zerdak_Sessionid"));
  // The session still remembers the last send: another session sends.
  Visitor w(*server);
  code = SendCode(w, "email", "reg", {{"email", "gina@shop.test"}}, "gina@shop.test");
  Form again = Account("gina01", "gina@shop.test");
  again.emplace_back("vcode_graph", w.Captcha("reg"));
  again.emplace_back("vcode_email", code);
  EXPECT_TRUE(Register(w, again).body.starts_with("0|gina01|"));
  // With a new captcha, the used code is the only proof that fails. The reply is about the code
  // and not about the existing name, so the code is checked before the name.
  again[again.size() - 2].second = w.Captcha("reg");
  EXPECT_EQ(Register(w, again).body, "-1|Invalid email vcode");
}

// Walks through the limits on sending one by one: the cookie, the session, the destination and the
// sender's address. Each step removes the limit met before it, so that the next one has to answer.
TEST_F(RegistrationTest, CodeSendingIsLimitedOnTheServer) {
  zdtest::SetMember("access_control", "vcode_reg_email", "1");
  Visitor v(*server);
  SendCode(v, "email", "reg", {{"email", "hal@shop.test"}}, "hal@shop.test");
  // Solves a captcha for every call, so a refusal is never the captcha's. SendCode does not fit
  // here because it expects each send to work.
  auto send = [](Visitor& who, const std::string& email) {
    return who.Post("/process?c=sendvcode", {{"vt", "email"},
                                             {"va", "reg"},
                                             {"email", email},
                                             {"vcode_graph", who.Captcha("sendvcode")}})
        .body;
  };
  EXPECT_EQ(send(v, "hal2@shop.test"), "-1|Time limited");  // the resend cookie
  v.DropCookie("is_vcode_email_reg_lastsend");
  EXPECT_EQ(send(v, "hal2@shop.test"), "-1|Time limited");  // the session remembers
  Visitor other(*server);
  EXPECT_EQ(send(other, "hal@shop.test"), "-1|Time limited");  // the destination remembers
  // The same visitor was refused a moment ago for hal's address; that refusal set no resend wait
  // on its session, so another destination works at once.
  EXPECT_EQ(send(other, "hal3@shop.test"), "0");
  // One address sends at most ten codes an hour, whatever the sessions.
  // (hal and hal3 went out: the refusals above claimed nothing.)
  for (int i = 4; i <= 12; ++i) {
    // A new session and a new destination each time leave only the limit per address to refuse.
    Visitor fresh(*server);
    // Two codes are already out (hal and hal3). hal4 to hal11 add eight and make ten, so hal12 is
    // the eleventh and is refused.
    EXPECT_EQ(send(fresh, "hal" + std::to_string(i) + "@shop.test"), i <= 11 ? "0" : "-1|Time limited") << i;
  }
  // Another client address has its own hourly count, so it can send while the first one is held.
  Visitor elsewhere(*server, "10.6.6.6");
  EXPECT_EQ(send(elsewhere, "hal13@shop.test"), "0");
  // Ten from the first address and one from the second; refused sends queue nothing.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails WHERE type = 5"), 11);
}

TEST_F(RegistrationTest, SendRefusals) {
  zdtest::AddCustomer("ivan01", "Ivan-pass1", "ivan@shop.test", "13600000006");
  Visitor v(*server);
  // Pass false to leave the captcha out, either because it is what the case tests or because the
  // refusal must come before the captcha is looked at.
  auto send = [&](Form form, bool captcha = true) {
    if (captcha) form.emplace_back("vcode_graph", v.Captcha("sendvcode"));
    return v.Post("/process?c=sendvcode", form).body;
  };
  EXPECT_EQ(send({{"vt", "fax"}, {"va", "reg"}}), "-1|Invalid vtype");
  EXPECT_EQ(send({{"vt", "email"}, {"va", ""}}), "-1|Invalid action");
  // A missing captcha answers -2 and a wrong one -1, with the same text, so a caller can tell them
  // apart by the number only.
  EXPECT_EQ(send({{"vt", "email"}, {"va", "reg"}}, false), "-2|您输入的图形验证码错误");
  EXPECT_EQ(send({{"vt", "email"}, {"va", "reg"}, {"vcode_graph", "zzzz"}}, false), "-1|您输入的图形验证码错误");
  EXPECT_EQ(send({{"vt", "email"}, {"va", "reg"}, {"email", "bad"}}), "-1|Invalid email");
  EXPECT_EQ(send({{"vt", "email"}, {"va", "reg"}, {"email", "ivan@shop.test"}}), "-1|Email exists");
  EXPECT_EQ(send({{"vt", "sms"}, {"va", "reg"}, {"phone", "12000000000"}}), "-1|Invalid mobile");
  EXPECT_EQ(send({{"vt", "sms"}, {"va", "reg"}, {"phone", "13600000006"}}), "-1|Mobile exists");
  // A free and valid address gets as far as the channel's switch. The taken address above was
  // refused first, although the channel was off then too.
  EXPECT_EQ(send({{"vt", "email"}, {"va", "reg"}, {"email", "new@shop.test"}}), "-1|Email vCode disabled");
  EXPECT_EQ(send({{"vt", "email"}, {"va", "resetps"}, {"username", "nobody"}}), "-1|Invalid username or email");
  // ivan01 was added without a verified email, so the account is found but no reset code goes to
  // its address.
  EXPECT_EQ(send({{"vt", "email"}, {"va", "resetps"}, {"username", "ivan01"}}), "-1|Email is not verified");
  EXPECT_EQ(send({{"vt", "email"}, {"va", "bogus"}}, false), "-1|Invalid action");
  // Purposes of signed-in users send nobody's code without a sign-in.
  EXPECT_NE(send({{"vt", "email"}, {"va", "common"}}, false).find("window.open('/client?r="), std::string::npos);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails"), 0);
}

// Whether an address is taken is read before a code goes to it: a read that
// failed is the database's error, never "free", and sends nothing.
TEST_F(RegistrationTest, AnAddressWhoseOwnerCannotBeReadSendsNoCode) {
  zdtest::SetMember("access_control", "vcode_reg_email", "1");
  Visitor v(*server);
  auto send = [&] { return SendRegistrationCode(v, "email", "olga@shop.test"); };
  // Renaming the table makes each read of it fail with MySQL error 1146, no such table. It is
  // renamed back before anything is checked, so that a failed expectation does not leave the
  // database without its users.
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE users TO users_away"), "");
  const std::string unread = send();
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE users_away TO users"), "");
  EXPECT_TRUE(unread.starts_with("-1|Error 1146")) << unread;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails"), 0);
  // The same session and address can send right away, so the failed attempt left no resend wait
  // behind.
  EXPECT_EQ(send(), "0");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails WHERE sendto = 'olga@shop.test'"), 1);
}

TEST_F(RegistrationTest, SmsCodesNeedAnEnabledSmsModule) {
  // The switch alone is not enough: the first send is refused until an enabled module row exists.
  zdtest::SetMember("access_control", "vcode_reg_sms", "1");
  Visitor v(*server);
  auto send = [&] { return SendRegistrationCode(v, "sms", "13512345678"); };
  EXPECT_EQ(send(), "-1|SMS vCode disabled");
  ASSERT_EQ(ExecuteSql("INSERT INTO sysconfig (name, ename, value, type, status) VALUES ('短信', 'TestSms', '{}', 4, 1)"),
            "");
  EXPECT_EQ(send(), "0");
  std::string code = zdtest::QueuedCode("13512345678");
  ASSERT_EQ(code.size(), 6u);
  // Text messages share the mails table with emails and differ by type: 104 here, 5 for a code
  // sent by email.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails WHERE type = 104 AND title = 'SMS Sender' AND sendto = '13512345678'"), 1);
  // The log row names the number, never the code.
  std::string remark = SingleValue("SELECT remark FROM logs ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(remark, "发送短信[13512345678]成功,操作IP:127.0.0.1");

  // The phone must be the number that received the code, just as an email code belongs to its
  // address.
  Form form = Account("mona01", "mona@shop.test", "13512345678");
  form.emplace_back("vcode_sms", code);
  EXPECT_TRUE(Register(v, form).body.starts_with("0|mona01|"));
  EXPECT_EQ(SingleValue("SELECT config FROM users WHERE username = 'mona01'"),
            R"({"mail_verified":"0","mobile_verified":"1"})");
  // SetUp does not clear this table, so the added module would stay for later tests.
  ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE ename = 'TestSms'"), "");
}

// Twenty registrations race for one email. The names differ (twin100 to twin119), so only the rule
// of one account per address can refuse the other nineteen.
TEST_F(RegistrationTest, ParallelRegistrationsOfOneAddressMakeOneAccount) {
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      Visitor v(*server);
      std::string body = Register(v, Account("twin" + std::to_string(100 + i), "twin@shop.test")).body;
      if (body.starts_with("0|")) ++made;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 1);
  // Counts the rows as well as the replies, in case an account was stored whose registration was
  // answered with a refusal.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users WHERE email = 'twin@shop.test'"), 1);
}

TEST_F(RegistrationTest, ManualVerificationAndReferrer) {
  std::string referrer = zdtest::AddCustomer("refer01", "Refer-pass1", "refer@shop.test", "");
  std::string groupConfig = SingleValue("SELECT config FROM usertype WHERE utype = 0");
  // The group's other settings are kept: the stored JSON is read, one member is set, and the whole
  // is written back. An empty column counts as an empty object.
  nlohmann::json group = nlohmann::json::parse(groupConfig.empty() ? "{}" : groupConfig);
  group["allow_referral"] = "1";
  ASSERT_EQ(ExecuteSql("UPDATE usertype SET config = ? WHERE utype = 0", {group.dump()}), "");
  zdtest::SetMember("access_control", "verification_manual", "1");
  zdtest::SetMember("access_control", "verification_login", "1");
  Visitor v(*server);
  Form form = Account("held001", "held@shop.test");
  form.emplace_back("referral", "refer01");
  // A browser reads a path that starts with two slashes as another host. The reply falls back to
  // the console instead.
  form.emplace_back("rurl", "//evil.test/x");
  std::string reply = Register(v, form).body;
  EXPECT_TRUE(reply.starts_with("0|held001||held@shop.test|rConsole?")) << reply;
  // With both switches on, the account is made but not signed in; it waits with status 1.
  EXPECT_EQ(v.Cookie("zduss"), "");
  EXPECT_EQ(SingleValue("SELECT status FROM users WHERE username = 'held001'"), "1");
  // The form gave the referrer's user name; the account keeps the id.
  EXPECT_EQ(SingleValue("SELECT referral FROM users WHERE username = 'held001'"), referrer);

  zdtest::SetMember("access_control", "verification_login", "0");
  Form other = Account("held002", "held2@shop.test");
  // This time the referrer is named by id, so the dropped value below comes from the reseller
  // field and not from the form of the name.
  other.emplace_back("referral", referrer);
  other.emplace_back("reseller", "999");
  EXPECT_TRUE(Register(v, other).body.starts_with("0|held002|"));
  EXPECT_FALSE(v.Cookie("zduss").empty());
  // Any reseller, even one that does not exist, drops the referrer.
  EXPECT_EQ(SingleValue("SELECT referral FROM users WHERE username = 'held002'"), "0");
  EXPECT_EQ(SingleValue("SELECT reseller FROM users WHERE username = 'held002'"), "0");
}

// A referrer or reseller that cannot be read stops the registration with
// the database's error: the account is never made without them for good.
TEST_F(RegistrationTest, AReferrerOrResellerThatCannotBeReadStopsTheRegistration) {
  const std::string referrer = zdtest::AddCustomer("refer02", "Refer-pass1", "refer2@shop.test", "");
  std::string groupConfig = SingleValue("SELECT config FROM usertype WHERE utype = 0");
  nlohmann::json group = nlohmann::json::parse(groupConfig.empty() ? "{}" : groupConfig);
  group["allow_referral"] = "1";
  ASSERT_EQ(ExecuteSql("UPDATE usertype SET config = ? WHERE utype = 0", {group.dump()}), "");
  // One customer serves as referrer and as reseller, so both cases expect the same id, each in its
  // own column.
  const struct {
    const char* field;
    std::string value;
    const char* column;  // where the account keeps it
  } cases[] = {{"referral", referrer, "referral"}, {"reseller", referrer, "reseller"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string name = "keep00" + std::to_string(++n);
    Form form = Account(name, name + "@shop.test");
    form.emplace_back(c.field, c.value);
    Visitor v(*server);
    // The account's group is needed to decide on a referrer or reseller; without its table, that
    // decision cannot be made.
    ASSERT_EQ(zdtest::AdminExec("RENAME TABLE usertype TO usertype_away"), "");
    const std::string unread = Register(v, form).body;
    ASSERT_EQ(zdtest::AdminExec("RENAME TABLE usertype_away TO usertype"), "");
    EXPECT_TRUE(unread.starts_with("-1|Error 1146")) << unread;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM users WHERE username = ?", {name}), 0);
    // The same form in the same session now succeeds, so the failed try took neither the name nor
    // the address.
    EXPECT_TRUE(Register(v, form).body.starts_with("0|" + name + "|"));
    EXPECT_EQ(SingleValue(std::string("SELECT ") + c.column + " FROM users WHERE username = ?", {name}), referrer);
  }
}

// Settings of a registration that cannot be read, each alone (the others
// are read and kept by a registration before): extra-field rules that
// cannot be read stop it with the database's error, never "nothing
// required"; notification switches that cannot be read do not stop it, only
// its notice is not queued.
TEST_F(RegistrationTest, UnreadFieldRulesStopARegistrationUnreadSwitchesOnlyItsNotice) {
  zdtest::SetMember("notification", "email_reg_notice", "1");
  zdtest::SetMember("user_extfield_setting", "required_1", "1");
  Visitor v(*server);
  Form warm = Account("warm001", "warm001@shop.test");
  // The rule set above makes this field required, so even the warming registration has to fill it
  // in.
  warm.emplace_back("extfield1", "given");
  ASSERT_TRUE(Register(v, warm).body.starts_with("0|warm001|")) << "every setting read and kept";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails WHERE type = 6 AND sendto = 'warm001@shop.test'"), 1);

  Form form = Account("extra01", "extra01@shop.test");
  {
    // Only this one setting is dropped from the cache. The others are still served from memory, so
    // the column that cannot be read below affects the field rules alone.
    ZD::ClearIsCacheValue("config_user_extfield_setting");
    // Works until the end of the block. Error 1644 is the number MySQL gives to an error raised by
    // SIGNAL, which tells it apart from a missing table.
    UnreadableColumn unreadable("sysconfig", "value", "type = 0");
    const std::string unread = Register(v, form).body;
    EXPECT_TRUE(unread.starts_with("-1|Error 1644")) << unread;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users WHERE username = 'extra01'"), 0);
  // Once the rules are read again, the missing field itself is refused, so the rule was in force
  // all along.
  EXPECT_EQ(Register(v, form).body, "-1|1.Can not be empty");

  form.emplace_back("extfield1", "given");
  {
    ZD::ClearIsCacheValue("config_notification");
    UnreadableColumn unreadable("sysconfig", "value", "type = 0");
    const std::string registered = Register(v, form).body;
    EXPECT_TRUE(registered.starts_with("0|extra01|")) << registered;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users WHERE username = 'extra01' AND extfield1 = 'given'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails WHERE sendto = 'extra01@shop.test'"), 0);
  zdtest::SetMember("user_extfield_setting", "required_1", "0");
  zdtest::SetMember("notification", "email_reg_notice", "0");
}

// A password reset whose account or switches cannot be read answers the
// database's error, never "Invalid username or email" or "Password reset
// disabled".
TEST_F(RegistrationTest, AResetThatCannotReadIsAnErrorNeverNoSuchUserOrDisabled) {
  zdtest::AddCustomer("kate01", "Kate-pass1", "kate@shop.test", "");
  Visitor v(*server);
  auto reset = [&] {
    return v.Post("/client?at=resetpassword", {{"username", "kate01"},
                                               {"vt", "email"},
                                               {"va", "resetps"},
                                               {"vcode", "123456"},
                                               {"password", "Kate-new1"},
                                               {"password1", "Kate-new1"}})
        .body;
  };
  zdtest::SetMember("access_control", "vcode_resetps_email", "0");
  EXPECT_EQ(reset(), "-1|Password reset disabled");
  // The switch was read a moment ago and may still be cached; with the cache emptied, the next
  // request has to go to the missing table.
  ZD::ClearIsCacheValue("");
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE sysconfig TO sysconfig_away"), "");
  const std::string unread = reset();
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE sysconfig_away TO sysconfig"), "");
  EXPECT_TRUE(unread.starts_with("-1|Error 1146")) << unread;
  std::string down;
  {
    // The outage ends with this block, so the checks and settings after it reach the database
    // again.
    zdtest::DatabaseOutage outage;
    down = reset();
  }
  EXPECT_EQ(down, std::string("-1|") + baselib::mysql::kDatabaseUnavailable);
  zdtest::SetMember("access_control", "vcode_resetps_email", "1");
  // No code was sent in this session, so reaching this answer shows that the switch is read as on
  // and the account is found.
  EXPECT_EQ(reset(), "-1|Invalid verification code");
}

TEST_F(RegistrationTest, ResetByCodeAllowsFiveWrongCodes) {
  // The last two arguments add a column and its value to the inserted row. The verified email is
  // needed, since a reset code is refused for an address that is not verified.
  std::string id = zdtest::AddCustomer("jade01", "Jade-pass1", "jade@shop.test", "", ", config",
                                       ", '{\"mail_verified\":\"1\",\"mobile_verified\":\"0\"}'");
  Visitor v(*server);
  std::string code = SendCode(v, "email", "resetps", {{"username", "jade01"}}, "jade@shop.test");
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails WHERE type = 5 AND userid = 0 AND sendto = 'jade@shop.test'"), 1);
  auto reset = [&](const std::string& vcode) {
    return v.Post("/client?at=resetpassword", {{"username", "jade01"},
                                               {"vt", "email"},
                                               {"va", "resetps"},
                                               {"vcode", vcode},
                                               {"password", "Jade-new1"},
                                               {"password1", "Jade-new1"}})
        .body;
  };
  // A random code may happen to be "000000"; the second value keeps the wrong code wrong in that
  // case too.
  std::string wrong = code == "000000" ? "111111" : "000000";
  for (int i = 0; i < 5; ++i) ASSERT_EQ(reset(wrong), "-1|Invalid verification code") << i;
  EXPECT_EQ(reset(code), "-1|Invalid verification code");
  Visitor signer(*server);
  // The new password is refused, so none of the six tries changed the account.
  EXPECT_EQ(signer.Post("/process?c=login", {{"username", "jade01"}, {"password", "Jade-new1"}}).body,
            "-1|Invalid password");

  // A new code, from a new session, resets once.
  ASSERT_EQ(ExecuteSql("DELETE FROM checklogin"), "");
  rUser::ResetCodeSendLimits();
  Visitor again(*server);
  // The code is asked for by email and used below with the user name: both name the same account.
  code = SendCode(again, "email", "resetps", {{"username", "jade@shop.test"}}, "jade@shop.test");
  EXPECT_EQ(again.Post("/client?at=resetpassword", {{"username", "jade01"},
                                                    {"vt", "email"},
                                                    {"va", "resetps"},
                                                    {"vcode", code},
                                                    {"password", "Jade-new1"},
                                                    {"password1", "Jade-new1"}})
                .body,
            "0");
  EXPECT_EQ(signer.Post("/process?c=login", {{"username", "jade01"}, {"password", "Jade-new1"}}).body,
            "0|rConsole?c=");
  (void)id;
}

// The requested width is limited rather than refused: 500 gives 150, text and negative numbers
// give the default of 80, and 120 is taken as it is.
TEST_F(RegistrationTest, CaptchaImageSizes) {
  Visitor v(*server);
  struct Case {
    const char* query;
    int width;
  } cases[] = {{"", 80}, {"&w=500", 150}, {"&w=abc", 80}, {"&w=-3", 80}, {"&w=120&h=40", 120}};
  for (const Case& c : cases) {
    zdtest::HttpReply image = v.Get(std::string("/client?c=imgcode&t=login") + c.query);
    ASSERT_EQ(image.Header("Content-Type"), "image/jpeg") << c.query;
    // The JPEG's frame header (SOF0, FF C0) holds height then width.
    size_t sof = image.body.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // After the two marker bytes come the length (2), the precision (1) and the height (2), so the
    // width starts at offset 7. The casts keep bytes above 127 positive: 150 is 00 96, and a
    // signed 0x96 would spoil the sum.
    int width = (static_cast<unsigned char>(image.body[sof + 7]) << 8) | static_cast<unsigned char>(image.body[sof + 8]);
    EXPECT_EQ(width, c.width) << c.query;
  }
}

}  // namespace
}  // namespace zdbilling
