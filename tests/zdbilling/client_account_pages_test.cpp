// The client's dashboard, money journal and profile (with contact changes
// by code and the API key) through the real server, with a seeded history
// of two customers: each sees only his own rows, and no page carries a
// password digest, a second password or an API key.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>


#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"

#include "tests/zdbilling/account_history.h"
#include "web/ZD/api_key.h"
#include "web/ZD/message_queue.h"
#include "web/ZD/value_cache.h"
#include "web/rAgent/api_action.h"
#include "web/rUser/proofs.h"

namespace zdbilling {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using zdtest::Count;
using zdtest::Visitor;

class AccountPagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zdtest::SetUpClientArea("enKey = account-pages-test-key"); }

  void SetUp() override {
    server = zdtest::StartProcessServer();
    rUser::ResetCodeSendLimits();
    rAgent::ApiCredentialThrottle().Reset();
    zdtest::SetMember("access_control", "vcode_login_graph", "0");
    zdtest::SetMember("site_status", "status", "0");
    h = zdtest::SeedAccountHistory();
  }

  Visitor SignedIn(const std::string& name, const std::string& password) {
    Visitor v(*server);
    EXPECT_EQ(v.Post("/process?c=login", {{"username", name}, {"password", password}}).body, "0|rConsole?c=");
    return v;
  }
  Visitor Ann() { return SignedIn("ann2026", zdtest::kAnnPassword); }

  // A page of the console as the browser gets it; fails the test when it
  // carries a secret or one of bob's rows.
  std::string Page(Visitor& v, const std::string& query) {
    zdtest::HttpReply reply = v.Get("/rConsole?" + query);
    EXPECT_EQ(reply.status, 200) << query;
    for (const std::string& secret : zdtest::StoredSecrets()) {
      EXPECT_EQ(reply.body.find(secret), std::string::npos) << query << " shows a secret: " << secret;
    }
    for (const char* other : {zdtest::kBobRemark, zdtest::kBobOrder, "Bob Private"}) {
      EXPECT_EQ(reply.body.find(other), std::string::npos) << query << " shows bob's " << other;
    }
    return reply.body;
  }

  // The text between lead and the next "<" after it, from position from.
  static std::string After(const std::string& page, const std::string& lead, size_t* from = nullptr) {
    size_t at = page.find(lead, from ? *from : 0);
    if (at == std::string::npos) return "<none>";
    at += lead.size();
    size_t end = page.find('<', at);
    if (from) *from = end;
    return page.substr(at, end - at);
  }
  static std::string Cell(const std::string& page, const std::string& name) {
    return After(page, "name=\"" + name + "\">");
  }
  static std::vector<std::string> Orders(const std::string& page) {
    std::vector<std::string> out;
    for (size_t at = 0;;) {
      std::string order = After(page, "<td class=\"ct\" name=\"orderid\">", &at);
      if (order == "<none>") return out;
      out.push_back(order);
    }
  }
  // The key in a key mail: the 32 hexadecimal characters in bold.
  static std::string MailedKey(const std::string& content) {
    std::string key = After(content, "<b>");
    EXPECT_EQ(key.size(), 32u) << content;
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << content;
    return key;
  }

  std::string Api(const std::string& userid, const std::string& key) {
    return zdtest::PostForm(*server, "/apis/testapi",
                            "agent_domain=panel.example&agent_userid=" + userid + "&agent_apikey=" + key)
        .body;
  }

  std::unique_ptr<LocalServer> server;
  zdtest::AccountHistory h;
};

TEST_F(AccountPagesTest, DashboardCountsOwnServicesByStatusAndType) {
  Visitor v = Ann();
  std::string page = Page(v, "c=index");
  EXPECT_NE(page.find("<a class=\"nameclass\" href=\"?c=userinfo\">未设置</a>"), std::string::npos);
  EXPECT_NE(page.find("id=\"zd-dash-balance\">88.50<"), std::string::npos);
  EXPECT_NE(page.find("id=\"zd-dash-group\">普通会员<"), std::string::npos);
  // 0 active twice, 3 expiring once, 4 expired once; awaiting activation is not counted.
  const std::pair<const char*, const char*> counts[] = {
      {"status_0", "2"}, {"status_1", "0"}, {"status_2", "0"}, {"status_3", "1"}, {"status_4", "1"}};
  for (const auto& [name, n] : counts) EXPECT_EQ(Cell(page, name), n) << name;
  const std::pair<const char*, const char*> perType[] = {
      {"0_1", "2"}, {"0_2", "0"}, {"3_2", "1"}, {"3_1", "0"}, {"4_1", "1"}, {"1_2", "0"}};
  for (const auto& [key, n] : perType) {
    EXPECT_NE(page.find(std::string("data-key=\"") + key + "\">" + n + "<"), std::string::npos) << key;
  }
  // A product type that does not exist keeps its placeholder.
  EXPECT_NE(page.find("{$zerdak_servicecount_0_3}"), std::string::npos);
  // Every unknown word shows the dashboard too.
  EXPECT_NE(Page(v, "c=Transaction").find("id=\"zd-dashboard\""), std::string::npos);

  ASSERT_EQ(ExecuteSql("UPDATE users SET name = '<b>Ann</b> &amp; co' WHERE id = ?", {h.ann}), "");
  page = Page(v, "c=index");
  EXPECT_NE(page.find("id=\"zd-dash-name\">&lt;b&gt;Ann&lt;/b&gt; &amp; co<"), std::string::npos);
}

// The journal while the database is down: the database's error, never a
// balance of 0 and an empty list.
TEST_F(AccountPagesTest, JournalWhileTheDatabaseIsDownIsAnErrorNeverAnEmptyJournal) {
  Visitor v = Ann();
  zdtest::HttpReply down;
  {
    zdtest::DatabaseOutage outage;
    down = v.Get("/rConsole?c=transaction");
  }
  EXPECT_NE(down.body.find(baselib::mysql::kDatabaseUnavailable), std::string::npos) << down.body;
  EXPECT_EQ(down.body.find("id=\"zd-tr-count\">0<"), std::string::npos);
  EXPECT_NE(Page(v, "c=transaction").find("id=\"zd-tr-count\">14<"), std::string::npos);
}

TEST_F(AccountPagesTest, JournalListsOwnDoneRowsWithFiltersAndPages) {
  Visitor v = Ann();
  std::string page = Page(v, "c=transaction");
  EXPECT_NE(page.find("id=\"zd-tr-count\">14<"), std::string::npos);  // 14 done rows; the pending one is left out
  std::vector<std::string> first = Orders(page);
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(first.front(), "2612178000020");  // newest first
  EXPECT_NE(page.find("class=\"currentPage\""), std::string::npos);
  std::string second = Page(v, "c=transaction&page=2");
  EXPECT_EQ(Orders(second).size(), 4u);
  EXPECT_EQ(Orders(Page(v, "c=transaction&page=99")), Orders(second));  // clamped to the last page
  EXPECT_EQ(Orders(Page(v, "c=transaction&page=-3")), first);

  EXPECT_EQ(Orders(Page(v, "c=transaction&atype=sub")), std::vector<std::string>{zdtest::kAnnCharge});
  std::vector<std::string> added = Orders(Page(v, "c=transaction&atype=add&page=2"));
  EXPECT_EQ(std::count(added.begin(), added.end(), zdtest::kAnnOddTime), 0);  // amount 0 is neither
  EXPECT_EQ(Orders(Page(v, "c=transaction&remark=%E8%B4%AD%E4%B9%B0")), std::vector<std::string>{zdtest::kAnnCharge});
  EXPECT_TRUE(Orders(Page(v, "c=transaction&orderid=" + std::string(zdtest::kAnnPending))).empty());
  // Bob's order number filters ann's list down to nothing.
  EXPECT_NE(Page(v, "c=transaction&orderid=" + std::string(zdtest::kBobOrder)).find("id=\"zd-tr-count\">0<"),
            std::string::npos);
  // Filter values are statement parameters and are escaped in the pager.
  page = Page(v, "c=transaction&remark=%27%22%3Cx%3E&orderid=1%20OR%201=1");
  EXPECT_NE(page.find("id=\"zd-tr-count\">0<"), std::string::npos);
  EXPECT_EQ(page.find("<x>"), std::string::npos);
}

TEST_F(AccountPagesTest, RecordDetailOnlyForOwnTopUps) {
  Visitor v = Ann();
  std::string page = Page(v, "c=transaction&show=view&orderid=" + std::string(zdtest::kAnnTopUp));
  EXPECT_EQ(Cell(page, "orderid"), zdtest::kAnnTopUp);
  EXPECT_EQ(Cell(page, "amount"), "100.00");
  EXPECT_EQ(Cell(page, "pmname"), "手工入款");
  EXPECT_EQ(Cell(page, "realname"), "");  // no certification record and no display name
  EXPECT_EQ(Cell(page, "time"), baselib::common::FormatLocalTime(zdtest::kSeedTime, baselib::common::TimeForm::kFull));
  ASSERT_EQ(ExecuteSql("INSERT INTO usercertifi (userid, realname) VALUES (?, '安娜')", {h.ann}), "");
  EXPECT_EQ(Cell(Page(v, "c=transaction&show=view&orderid=" + std::string(zdtest::kAnnTopUp)), "realname"), "安娜");
  // A stored time that is not 10 digits long shows as stored.
  EXPECT_EQ(Cell(Page(v, "c=transaction&show=view&orderid=" + std::string(zdtest::kAnnOddTime)), "time"), "12345");

  // A charge has no detail: the browser goes back to the unfiltered list.
  zdtest::HttpReply charge = v.Get("/rConsole?c=transaction&show=view&orderid=" + std::string(zdtest::kAnnCharge));
  EXPECT_EQ(charge.body.rfind("<script type=\"text/javascript\">window.open('rConsole?c=transaction','_top');</script>", 0),
            0u)
      << charge.body.substr(0, 200);
  // Another customer's record shows nothing of it.
  page = Page(v, "c=transaction&show=view&orderid=" + std::string(zdtest::kBobOrder));
  EXPECT_NE(page.find("data-orderid=\"{$zerdak_pays_orderid}\""), std::string::npos);
}

TEST_F(AccountPagesTest, VisitorsAreSentToSignIn) {
  Visitor v(*server);
  for (const char* query : {"c=transaction", "c=userinfo", "c=userinfo&at=mapi&ac=enable"}) {
    zdtest::HttpReply reply = v.Get(std::string("/rConsole?") + query);
    EXPECT_NE(reply.body.find("window.open('/client?r="), std::string::npos) << query;
    EXPECT_EQ(reply.body.find("zd-tr-list"), std::string::npos) << query;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails"), 0);
}

TEST_F(AccountPagesTest, ProfilePageListsNoSecret) {
  Visitor v = Ann();
  std::string page = Page(v, "c=userinfo");
  EXPECT_NE(page.find("\"username\":\"ann2026\""), std::string::npos);
  EXPECT_NE(page.find("data-enabled=\"1\""), std::string::npos);  // ann has a key, shown only as a flag
  for (const char* column : {"\"password\":", "\"adminps\":", "\"apikey\":"}) {
    EXPECT_EQ(page.find(column), std::string::npos) << column;
  }
  EXPECT_NE(page.find("id=\"zd-ui-group\">普通会员<"), std::string::npos);
}

TEST_F(AccountPagesTest, SaveNeedsTheCurrentPassword) {
  zdtest::SetMember("user_extfield_setting", "readonly_2", "1");
  zdtest::SetMember("user_extfield_setting", "required_3", "1");
  ASSERT_EQ(ExecuteSql("UPDATE users SET extfield2 = 'fixed', extfield3 = 'kept', qq = '1' WHERE id = ?", {h.ann}), "");
  Visitor v = Ann();
  auto save = [&](zdtest::Form form) { return v.Post("/rConsole?c=userinfo&at=save", form).body; };
  auto column = [&](const char* c) { return SingleValue(std::string("SELECT ") + c + " FROM users WHERE id = ?", {h.ann}); };
  const std::string digest = column("password");

  EXPECT_EQ(save({{"password", "wrong-pass"}, {"name", "Mallory"}}), "-1|Invalid original password");
  EXPECT_EQ(save({{"name", "Mallory"}}), "-1|Invalid original password");
  EXPECT_EQ(save({{"password", zdtest::kAnnPassword}, {"newpassword", "short"}}), "-1|Invalid password length");
  EXPECT_EQ(save({{"password", "wrong-pass"}, {"newpassword", "short"}}), "-1|Invalid password length");
  EXPECT_EQ(save({{"password", zdtest::kAnnPassword}, {"extfield3", ""}, {"name", "Mallory"}}), "-1|3.Can not be empty");
  EXPECT_EQ(column("name"), "");
  // Only the current password: nothing changes.
  EXPECT_EQ(save({{"password", zdtest::kAnnPassword}, {"extfield3", "kept"}}), "0");
  EXPECT_EQ(column("password"), digest);

  EXPECT_EQ(save({{"password", zdtest::kAnnPassword}, {"name", "Ann <A>"}, {"qq", "12ab"}, {"extfield2", "changed"},
                  {"extfield3", "new3"}, {"extfield4", "four"}}),
            "0");
  EXPECT_EQ(column("name"), "Ann &lt;A&gt;");
  EXPECT_EQ(column("qq"), "1");  // letters: ignored
  EXPECT_EQ(column("extfield2"), "fixed");
  EXPECT_EQ(column("extfield3"), "new3");
  EXPECT_EQ(column("extfield4"), "four");
  // Field rules that cannot be read make no read-only field writable.
  ZD::ClearIsCacheValue("");
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE sysconfig TO sysconfig_away"), "");
  const std::string unread = save({{"password", zdtest::kAnnPassword}, {"extfield2", "changed"}, {"extfield3", ""}});
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE sysconfig_away TO sysconfig"), "");
  EXPECT_TRUE(unread.starts_with("-1|Error 1146")) << unread;
  EXPECT_EQ(column("extfield2") + "/" + column("extfield3"), "fixed/new3");
  EXPECT_EQ(save({{"password", zdtest::kAnnPassword}, {"qq", std::string(60, '7')}, {"extfield3", "x"}}), "0");
  EXPECT_EQ(column("qq"), std::string(50, '7'));

  // A GET never saves; neither does a cross-site POST with the valid cookie.
  v.Get("/rConsole?c=userinfo&at=save&password=" + std::string(zdtest::kAnnPassword) + "&name=ByGet&extfield3=x");
  zdtest::HttpReply cross = v.Post("/rConsole?c=userinfo&at=save",
                                   {{"password", zdtest::kAnnPassword}, {"name", "ByOtherSite"}, {"extfield3", "x"}},
                                   {{"Origin", "http://evil.example"}});
  EXPECT_EQ(cross.status, 403);
  EXPECT_EQ(column("name"), "Ann &lt;A&gt;");

  EXPECT_EQ(save({{"password", zdtest::kAnnPassword}, {"newpassword", "Ann-new-pass-1"}, {"extfield3", "x"}}), "0");
  EXPECT_EQ(v.Post("/process?c=login", {{"username", "ann2026"}, {"password", zdtest::kAnnPassword}}).body,
            "-1|Invalid password");
  EXPECT_EQ(v.Post("/process?c=login", {{"username", "ann2026"}, {"password", "Ann-new-pass-1"}}).body,
            "0|rConsole?c=");
}

TEST_F(AccountPagesTest, ContactChangeByCodes) {
  Visitor v = Ann();
  auto send = [&](const std::string& va, const std::string& email) {
    return v.Post("/process?c=sendvcode", {{"vt", "email"}, {"va", va}, {"email", email}}).body;
  };
  auto change = [&](const std::string& email, const std::string& nv, const std::string& ov = "") {
    return v.Get("/rConsole?c=userinfo&at=mailverify&email=" + email + "&nvcode=" + nv + "&ovcode=" + ov).body;
  };
  EXPECT_EQ(change("not-an-address", "123456"), "-1|Invalid email");
  // Unverified current address: the new address's code alone.
  ASSERT_EQ(send("verifycontact", "ann2@shop.test"), "0");
  const std::string code = zdtest::QueuedCode("ann2@shop.test");
  EXPECT_EQ(change("ann3@shop.test", code), "-1|Invalid new email vCode");  // the code of another address
  EXPECT_EQ(change("ann2@shop.test", ""), "-1|Invalid new email vCode");
  EXPECT_EQ(change("ann2@shop.test", code), "0");
  EXPECT_EQ(SingleValue("SELECT email FROM users WHERE id = ?", {h.ann}), "ann2@shop.test");
  EXPECT_EQ(baselib::json::GetValue(SingleValue("SELECT config FROM users WHERE id = ?", {h.ann}), "mail_verified"), "1");
  EXPECT_EQ(change("ann2@shop.test", code), "-1|Invalid new email vCode");  // used up

  // Verified now: the current address must confirm too.
  rUser::ResetCodeSendLimits();
  Visitor w = Ann();
  auto send2 = [&](const std::string& va, const std::string& email) {
    return w.Post("/process?c=sendvcode", {{"vt", "email"}, {"va", va}, {"email", email}}).body;
  };
  auto change2 = [&](const std::string& email, const std::string& nv, const std::string& ov) {
    return w.Get("/rConsole?c=userinfo&at=mailverify&email=" + email + "&nvcode=" + nv + "&ovcode=" + ov).body;
  };
  ASSERT_EQ(send2("verifycontact", "ann4@shop.test"), "0");
  const std::string fresh = zdtest::QueuedCode("ann4@shop.test");
  ASSERT_EQ(send2("editcontact", "current"), "0");
  const std::string old = zdtest::QueuedCode("ann2@shop.test");
  EXPECT_EQ(change2("ann4@shop.test", fresh, ""), "-1|Invalid original email vCode");
  // Wrong answers count: the fifth removes the code, and the right one is refused after.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(change2("ann4@shop.test", fresh, "000000"), "-1|Invalid original email vCode");
  EXPECT_EQ(change2("ann4@shop.test", fresh, old), "-1|Invalid original email vCode");
  EXPECT_EQ(SingleValue("SELECT email FROM users WHERE id = ?", {h.ann}), "ann2@shop.test");

  // An expired code is refused even when right.
  const std::string key = rUser::CodeKey("email", "verifycontact", rUser::AddressDigest("ann5@shop.test"));
  baselib::http::Request r;
  r.cookies["zerdak_Sessionid"] = w.Cookie("zerdak_Sessionid");
  baselib::http::ResponseWriter rw;
  rUser::StoreCode(rw, r, key, "424242", 30);
  baselib::session::sessionclass::SetSession(rw, r, key + "_endtime", "1000");
  ASSERT_EQ(ExecuteSql("UPDATE users SET config = '{\"mail_verified\":\"0\"}' WHERE id = ?", {h.ann}), "");
  EXPECT_EQ(change2("ann5@shop.test", "424242", ""), "-1|Invalid verification expired");
  EXPECT_EQ(SingleValue("SELECT email FROM users WHERE id = ?", {h.ann}), "ann2@shop.test");
}

TEST_F(AccountPagesTest, MobileChangeByCode) {
  Visitor v = Ann();
  // The code as the sender stores it (an SMS needs a module, which this test has none of).
  auto store = [&](const std::string& va, const std::string& number, const std::string& code) {
    baselib::http::Request r;
    r.cookies["zerdak_Sessionid"] = v.Cookie("zerdak_Sessionid");
    baselib::http::ResponseWriter rw;
    rUser::StoreCode(rw, r, rUser::CodeKey("sms", va, rUser::AddressDigest(number)), code, 300);
  };
  auto change = [&](const std::string& phone, const std::string& nv, const std::string& ov = "") {
    return v.Get("/rConsole?c=userinfo&at=mobileverify&phone=" + phone + "&nvcode=" + nv + "&ovcode=" + ov).body;
  };
  EXPECT_EQ(change("12345", "111111"), "-1|Invalid mobile");
  EXPECT_EQ(change("1390000001a", "111111"), "-1|Invalid mobile");
  store("verifycontact", "13900000033", "111111");
  EXPECT_EQ(change("13900000033", "222222"), "-1|Invalid new mobile vCode");
  // A POST of the same words changes nothing.
  EXPECT_EQ(v.Post("/rConsole?c=userinfo&at=mobileverify&phone=13900000033&nvcode=111111", {}).body, "");
  EXPECT_EQ(change("13900000033", "111111"), "0");
  EXPECT_EQ(SingleValue("SELECT phone FROM users WHERE id = ?", {h.ann}), "13900000033");
  EXPECT_EQ(baselib::json::GetValue(SingleValue("SELECT config FROM users WHERE id = ?", {h.ann}), "mobile_verified"),
            "1");
  // Verified now: the next change needs the current number's code as well.
  store("verifycontact", "13900000044", "333333");
  store("editcontact", "13900000033", "444444");
  EXPECT_EQ(change("13900000044", "333333", "555555"), "-1|Invalid original mobile vCode");
  EXPECT_EQ(change("13900000044", "333333", "444444"), "0");
  EXPECT_EQ(SingleValue("SELECT phone FROM users WHERE id = ?", {h.ann}), "13900000044");
  EXPECT_EQ(SingleValue("SELECT email FROM users WHERE id = ?", {h.ann}), "ann@shop.test");
}

TEST_F(AccountPagesTest, ApiKeyMailedAndOpensTheResellerApi) {
  ASSERT_EQ(ExecuteSql("UPDATE users SET utype = 1, apikey = '' WHERE id = ?", {h.ann}), "");
  Visitor v = SignedIn("ann2026", zdtest::kAnnPassword);
  auto mapi = [&](const std::string& ac) { return v.Get("/rConsole?c=userinfo&at=mapi&ac=" + ac).body; };
  EXPECT_EQ(mapi(""), "0|0");
  EXPECT_EQ(mapi("enable"), "-1|Email is not verified");
  EXPECT_EQ(mapi("disable"), "0|0");  // no mail, even unverified
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails"), 0);
  ASSERT_EQ(ExecuteSql("UPDATE users SET config = '{\"mail_verified\":\"1\"}' WHERE id = ?", {h.ann}), "");

  // Neither a POST nor another site's page switches the key on.
  EXPECT_EQ(v.Post("/rConsole?c=userinfo&at=mapi&ac=enable", {}).body, "");
  zdtest::HttpReply cross = v.Get("/rConsole?c=userinfo&at=mapi&ac=enable", {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(cross.status, 403);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails"), 0);

  EXPECT_EQ(mapi("enable"), "0|1");
  auto mail = baselib::mysql::ExecuteSqlRs("SELECT id, content, type, sendto, config FROM mails WHERE userid = ?", {h.ann});
  ASSERT_EQ(mail.rows.size(), 1u);
  EXPECT_EQ(mail.rows[0]["type"], "3");
  EXPECT_EQ(mail.rows[0]["sendto"], "ann@shop.test");
  EXPECT_EQ(baselib::json::GetValue(mail.rows[0]["config"], ZD::kBlankAfterSend), "1");
  const std::string key = MailedKey(mail.rows[0]["content"]);
  const std::string stored = SingleValue("SELECT apikey FROM users WHERE id = ?", {h.ann});
  EXPECT_EQ(stored, ZD::ApiKeyDigest(key));
  EXPECT_EQ(stored.find(key), std::string::npos);

  EXPECT_EQ(Api(h.ann, key), "0");
  EXPECT_EQ(Api(h.ann, "0123456789abcdef0123456789abcdef"), "-1|Invalid agent_apikey");
  EXPECT_EQ(Api(h.ann, stored), "-1|Invalid agent_apikey");  // the stored digest is no key
  EXPECT_EQ(Api(h.bob, key), "-1|Invalid agent_apikey");

  // The page never shows the key; the key cannot be sent again, only replaced.
  std::string page = Page(v, "c=userinfo");
  EXPECT_EQ(page.find(key), std::string::npos);
  EXPECT_EQ(mapi(""), "-1|API key can not be sent again, generate a new one");
  EXPECT_EQ(mapi("generate"), "0|1");
  std::string replaced = SingleValue("SELECT content FROM mails WHERE userid = ? ORDER BY id DESC LIMIT 1", {h.ann});
  const std::string second = MailedKey(replaced);
  EXPECT_NE(second, key);
  EXPECT_EQ(Api(h.ann, key), "-1|Invalid agent_apikey");
  EXPECT_EQ(Api(h.ann, second), "0");

  // Once the sender finishes the row, its body is gone; a plain row keeps its body.
  const std::string mailId = mail.rows[0]["id"];
  ASSERT_EQ(ExecuteSql("INSERT INTO mails (userid, title, content, status, type, config) VALUES (?, 't', 'plain body', 1, 1, "
                       "'{\"ishtml\":\"1\",\"sendername\":\"x\"}')",
                       {h.ann}),
            "");
  const std::string plainId = SingleValue("SELECT MAX(id) FROM mails");
  for (const std::string& id : {mailId, plainId}) {
    auto done = ZD::MailFinishedStatement(id, 2);
    ASSERT_EQ(ExecuteSql(done.sql, done.params), "");
  }
  EXPECT_EQ(SingleValue("SELECT content FROM mails WHERE id = ?", {mailId}), "");
  EXPECT_EQ(SingleValue("SELECT status FROM mails WHERE id = ?", {mailId}), "2");
  EXPECT_EQ(SingleValue("SELECT content FROM mails WHERE id = ?", {plainId}), "plain body");

  EXPECT_EQ(mapi("disable"), "0|0");
  EXPECT_EQ(SingleValue("SELECT apikey FROM users WHERE id = ?", {h.ann}), "");
  EXPECT_EQ(Api(h.ann, second), "-1|Invalid agent_apikey");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails WHERE type = 3"), 2);
}

TEST_F(AccountPagesTest, ParallelKeyRequestsLeaveOneWorkingKey) {
  ASSERT_EQ(ExecuteSql("UPDATE users SET utype = 1, apikey = '', config = '{\"mail_verified\":\"1\"}' WHERE id = ?",
                       {h.ann}),
            "");
  Visitor v = Ann();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&] {
      Visitor copy(*server);
      for (const auto& [name, value] : v.cookies()) copy.SetCookie(name, value);
      if (copy.Get("/rConsole?c=userinfo&at=mapi&ac=generate").body == "0|1") ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 20);
  // Every request mailed its own key; exactly the stored one opens the API.
  auto mails = baselib::mysql::ExecuteSqlRs("SELECT content FROM mails WHERE userid = ? AND type = 3", {h.ann});
  ASSERT_EQ(mails.rows.size(), 20u);
  const std::string stored = SingleValue("SELECT apikey FROM users WHERE id = ?", {h.ann});
  std::string working;
  int matches = 0;
  for (auto& row : mails.rows) {
    const std::string key = MailedKey(row["content"]);
    if (ZD::ApiKeyDigest(key) == stored) {
      working = key;
      ++matches;
    }
  }
  EXPECT_EQ(matches, 1);
  EXPECT_EQ(Api(h.ann, working), "0");
}

TEST_F(AccountPagesTest, KeysKeptWholeByOlderVersionsBecomeDigests) {
  ASSERT_EQ(ExecuteSql("UPDATE users SET utype = 1 WHERE id = ?", {h.bob}), "");
  // Used once, a key kept whole is stored as its digest from then on.
  EXPECT_EQ(Api(h.bob, "bob-plain-key-12345"), "-1|Invalid agent_apikey");
  EXPECT_EQ(Api(h.bob, "bob-plain-key-1234"), "0");
  EXPECT_EQ(SingleValue("SELECT apikey FROM users WHERE id = ?", {h.bob}), ZD::ApiKeyDigest("bob-plain-key-1234"));
  EXPECT_EQ(Api(h.bob, "bob-plain-key-1234"), "0");
  // Start-up turns all of them into digests at once; digests stay as they are.
  ASSERT_EQ(ExecuteSql("UPDATE users SET apikey = 'older-key-5678' WHERE id = ?", {h.bob}), "");
  const std::string annDigest = SingleValue("SELECT apikey FROM users WHERE id = ?", {h.ann});
  ASSERT_EQ(ZD::HashStoredApiKeys(), "");
  ASSERT_EQ(ZD::HashStoredApiKeys(), "");
  EXPECT_EQ(SingleValue("SELECT apikey FROM users WHERE id = ?", {h.bob}), ZD::ApiKeyDigest("older-key-5678"));
  EXPECT_EQ(SingleValue("SELECT apikey FROM users WHERE id = ?", {h.ann}), annDigest);
  EXPECT_EQ(Api(h.bob, "older-key-5678"), "0");
  EXPECT_FALSE(ZD::ApiKeyMatches("", ""));
  EXPECT_FALSE(ZD::ApiKeyMatches("x", ""));
  EXPECT_EQ(ZD::NewApiKey().size(), 32u);
  EXPECT_NE(ZD::NewApiKey(), ZD::NewApiKey());
}

}  // namespace
}  // namespace zdbilling
