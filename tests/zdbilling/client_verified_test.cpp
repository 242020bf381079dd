// Real-name verification in the client area through the real server: the
// page, the submission's checks in their order, what a certification
// module's replies make of the client's record and state, the status
// query, and hostile requests (odd names and numbers, GET for POST, the
// same key twice, cross-site requests, replays, concurrent copies). The
// certification module is the test module, replying as each test says.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "baselib/encryption/password.h"
#include "baselib/session/sessionclass.h"
#include "tests/support/browser.h"
#include "tests/zdbilling/client_area_support.h"
#include "tests/zdbilling/module_fixture.h"
#include "tests/zdbilling/unreadable_column.h"
#include "web/ZD/entry_points.h"
#include "web/rModule/action.h"
#include "web/rModule/module_callbacks.h"
#include "web/rUser/proofs.h"
#include "zdbilling/area_handlers.h"
#include "zdbilling/console_routes.h"
#include "zdbilling/process.h"

namespace zdbilling {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using zdtest::Count;
using zdtest::Visitor;

constexpr int kRnid = 9701;
constexpr int kDisabledRnid = 9702;
constexpr const char* kModule = "RealnameStub";
constexpr const char* kPhone = "13800138000";
constexpr const char* kIdcard = "11010519491231002X";
constexpr const char* kCode = "246810";

class VerifiedTest : public moduletest::ModuleServerTest {
 protected:
  static void SetUpTestSuite() {
    ModuleServerTest::SetUpTestSuite();
    RegisterProcessHandlers();
    ZD::entry::rModule_ActionProcess.Set(rModule::ActionProcess);
    RegisterConsoleHandlers();
    RegisterAreaHandlers();
    zdtest::CopyThemes();
  }

  void SetUp() override {
    ModuleServerTest::SetUp();
    moduletest::InstallModule("certification", kModule, "reply:0");
    const std::string path = std::string("/modules/certification/") + kModule + "/mapi.go";
    Record(kRnid, 5, path, "1", R"({"appid":"stub"})");
    Record(kDisabledRnid, 5, path, "0", R"({"appid":"off"})");
    Sql("UPDATE sysconfig SET name = '人脸认证' WHERE id = ?", {kRnid});
    Sql("UPDATE sysconfig SET name = '停用的认证' WHERE id = ?", {kDisabledRnid});
    Sql("UPDATE sysconfig SET value = '0' WHERE type = 0 AND ename = 'is_realname'");
    Sql("DELETE FROM usercertifi");
    Sql("DELETE FROM users WHERE username IN ('rn2026', 'other2026')");
    Sql("DELETE FROM logs");
    zdtest::SetMember("access_control", "vcode_login_graph", "0");
    zdtest::SetMember("site_status", "status", "0");
    user = zdtest::AddCustomer("rn2026", "Rn-pass-1", "rn@shop.test", kPhone, ", config",
                               ", '{\"mail_verified\":\"1\",\"mobile_verified\":\"0\"}'");
    other = zdtest::AddCustomer("other2026", "Other-pass-1", "other@shop.test", "13900139000");
    ZD::ClearIsCacheValue("");
  }

  // A browser signed in as the test customer, with a session.
  Visitor SignedIn() {
    Visitor v(*server_);
    v.SetHost(moduletest::kMainHost);
    EXPECT_EQ(v.Post("/process?c=login", {{"username", "rn2026"}, {"password", "Rn-pass-1"}}).body, "0|rConsole?c=");
    return v;
  }

  // The SMS code for phone as the code sender stores it in v's session.
  static void StoreCode(Visitor& v, const std::string& phone, const std::string& code, long long lifetime = 300) {
    baselib::http::Request r;
    r.cookies["zerdak_Sessionid"] = v.Cookie("zerdak_Sessionid");
    baselib::http::ResponseWriter w;
    rUser::StoreCode(w, r, rUser::CodeKey("sms", "realname", rUser::AddressDigest(phone)), code, lifetime);
  }
  static std::string StoredCode(Visitor& v, const std::string& phone) {
    return v.SessionValue(rUser::CodeKey("sms", "realname", rUser::AddressDigest(phone)));
  }

  static zdtest::Form Submission(const std::string& code = kCode) {
    return {{"rnid", std::to_string(kRnid)}, {"realname", "张三"}, {"idcard", kIdcard}, {"phone", kPhone},
            {"nvcode", code}};
  }
  static zdtest::Form With(zdtest::Form form, const std::string& key, const std::string& value) {
    for (auto& [k, v] : form) {
      if (k == key) v = value;
    }
    return form;
  }
  std::string Submit(Visitor& v, const zdtest::Form& form) {
    return v.Post("/rConsole?c=verified&at=save", form).body;
  }
  std::string Query(Visitor& v) { return v.Get("/rConsole?c=verified&at=verifiedquery").body; }

  std::string UserColumn(const std::string& column) {
    return SingleValue("SELECT " + column + " FROM users WHERE id = ?", {user});
  }
  std::string RecordColumn(const std::string& column) {
    return SingleValue("SELECT " + column + " FROM usercertifi WHERE userid = ?", {user});
  }
  long long Records() { return Count("SELECT COUNT(*) FROM usercertifi"); }

  std::string user, other;
};

TEST_F(VerifiedTest, ThePageListsTheEnabledMethodsAndTheClientsOwnData) {
  Visitor v = SignedIn();
  std::string page = v.Get("/rConsole?c=verified").body;
  EXPECT_NE(page.find("id=\"zd-rn-form\""), std::string::npos);
  EXPECT_NE(page.find("人脸认证"), std::string::npos);
  EXPECT_EQ(page.find("停用的认证"), std::string::npos);
  EXPECT_NE(page.find(R"(<script type="application/json" id="zd-certifi">[{}]</script>)"), std::string::npos);
  EXPECT_NE(page.find("rn2026"), std::string::npos);
  EXPECT_EQ(page.find("other2026"), std::string::npos);
  EXPECT_EQ(page.find(UserColumn("password")), std::string::npos);
  EXPECT_EQ(page.find("{$zerdak_"), std::string::npos);

  // Without a sign-in nothing but the sign-in script.
  Visitor visitor(*server_);
  visitor.SetHost(moduletest::kMainHost);
  EXPECT_EQ(visitor.Get("/rConsole?c=verified").body.find("zd-rn-form"), std::string::npos);
  visitor.Post("/rConsole?c=verified&at=save", Submission());
  EXPECT_EQ(Records(), 0);
}

// The page of an account that cannot be read is the database's error, never
// the form filled with no account.
TEST_F(VerifiedTest, ThePageOfAnAccountThatCannotBeReadIsTheError) {
  Visitor v = SignedIn();
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE users TO users_away"), "");
  const std::string page = v.Get("/rConsole?c=verified").body;
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE users_away TO users"), "");
  EXPECT_NE(page.find("Error 1146"), std::string::npos) << page;
  EXPECT_EQ(page.find("zd-rn-form"), std::string::npos);
  EXPECT_NE(v.Get("/rConsole?c=verified").body.find("zd-rn-form"), std::string::npos);
}

// The client's certification records and the list of methods that cannot be
// read are the database's error on the page, never "not verified yet" or a
// form with no method to choose.
TEST_F(VerifiedTest, RecordsOrMethodsThatCannotBeReadAreTheError) {
  Visitor v = SignedIn();
  Sql("INSERT INTO usercertifi (userid, realname, idcard, phone, certifi_name, status, status_info, module, time) "
      "VALUES (?, '张三', ?, ?, '人脸认证', 1, '完成', ?, 1)",
      {user, kIdcard, kPhone, kRnid});
  const Unreadable cases[] = {{"usercertifi", "status", "TRUE"}, {"sysconfig", "name", "type = 5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string page = WhileUnreadable(c, [&] { return v.Get("/rConsole?c=verified").body; });
    EXPECT_NE(page.find("Error 1644"), std::string::npos) << page;
    EXPECT_EQ(page.find("zd-rn-form"), std::string::npos);
    const std::string again = v.Get("/rConsole?c=verified").body;
    EXPECT_NE(again.find("人脸认证"), std::string::npos);
    EXPECT_NE(again.find("完成"), std::string::npos);
  }
}

// Each check in its order: a case breaks one rule and passes the ones before.
TEST_F(VerifiedTest, SubmissionChecksInOrder) {
  Visitor v = SignedIn();
  StoreCode(v, kPhone, kCode);
  struct Case {
    const char* what;
    zdtest::Form form;
    const char* reply;
  } cases[] = {
      {"no method", With(Submission(), "rnid", ""), "-1|Invalid SMS module ID"},
      {"method not a number", With(Submission(), "rnid", "9701abc"), "-1|Invalid SMS module ID"},
      {"disabled method", With(Submission(), "rnid", std::to_string(kDisabledRnid)), "-1|Invalid SMS module ID"},
      {"empty name", With(Submission(), "realname", ""), "-1|Invalid name"},
      {"16 characters", With(Submission(), "idcard", "1101051949123100"), "-1|Invalid idcard"},
      {"14 characters", With(Submission(), "idcard", "11010519491231"), "-1|Invalid idcard"},
      {"19 characters", With(Submission(), "idcard", "11010519491231002XX"), "-1|Invalid idcard"},
      {"no phone", With(Submission(), "phone", ""), "-1|Invalid phone"},
      {"phone with a letter", With(Submission(), "phone", "1380013800a"), "-1|Invalid phone"},
      {"landline", With(Submission(), "phone", "02088888888"), "-1|Invalid phone"},
      {"no code", With(Submission(), "nvcode", ""), "-1|Invalid vcode"},
      {"wrong code", With(Submission(), "nvcode", "135790"), "-1|Invalid vcode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Submit(v, c.form), c.reply);
  }
  EXPECT_EQ(Records(), 0);
  EXPECT_EQ(UserColumn("certifi_status"), "0");
  // Fewer wrong answers than the limit leave the code usable; 15 characters pass.
  EXPECT_EQ(Submit(v, With(Submission(), "idcard", "110105491231002")), "0");
  EXPECT_EQ(RecordColumn("idcard"), "110105491231002");
}

TEST_F(VerifiedTest, AnExpiredCodeIsRefused) {
  Visitor v = SignedIn();
  StoreCode(v, kPhone, kCode);
  baselib::http::Request r;
  r.cookies["zerdak_Sessionid"] = v.Cookie("zerdak_Sessionid");
  baselib::http::ResponseWriter w;
  baselib::session::sessionclass::SetSession(
      w, r, rUser::CodeKey("sms", "realname", rUser::AddressDigest(kPhone)) + "_endtime", "1000");
  EXPECT_EQ(Submit(v, Submission()), "-1|Invalid verification expired");
  EXPECT_EQ(Records(), 0);
}

TEST_F(VerifiedTest, OneIdcardForOneAccountWhenTheSettingSaysSo) {
  Visitor v = SignedIn();
  StoreCode(v, kPhone, kCode);
  Sql("INSERT INTO usercertifi (userid, realname, idcard, status) VALUES (?, '李四', ?, 1)", {other, kIdcard});
  Sql("UPDATE sysconfig SET value = '1' WHERE type = 0 AND ename = 'is_realname'");
  ZD::ClearIsCacheValue("");
  EXPECT_EQ(Submit(v, Submission()), "-1|当前实名信息已认证其他账号！");
  // The client's own earlier record with that number does not block him.
  Sql("DELETE FROM usercertifi WHERE userid = ?", {other});
  Sql("INSERT INTO usercertifi (userid, realname, idcard, status, certifi_type, remark) "
      "VALUES (?, '张三', ?, 2, 1, 'old')",
      {user, kIdcard});
  EXPECT_EQ(Submit(v, Submission()), "0");
  EXPECT_EQ(Records(), 1);
  EXPECT_EQ(RecordColumn("status"), "1");
  // The record is replaced, its kind kept and its remark cleared.
  EXPECT_EQ(RecordColumn("certifi_type"), "1");
  EXPECT_EQ(RecordColumn("remark"), "");
}

TEST_F(VerifiedTest, AConfirmedSubmissionVerifiesOnceAndSpendsTheCode) {
  Visitor v = SignedIn();
  StoreCode(v, kPhone, kCode);
  EXPECT_EQ(Submit(v, Submission()), "0");
  EXPECT_EQ(UserColumn("certifi_status"), "1");
  EXPECT_EQ(RecordColumn("realname"), "张三");
  EXPECT_EQ(RecordColumn("company_name"), "张三");
  EXPECT_EQ(RecordColumn("idcard"), kIdcard);
  EXPECT_EQ(RecordColumn("phone"), kPhone);
  EXPECT_EQ(RecordColumn("certifi_name"), "人脸认证");
  EXPECT_EQ(RecordColumn("module"), std::to_string(kRnid));
  EXPECT_EQ(RecordColumn("status_info"), "完成");
  EXPECT_EQ(RecordColumn("certify_id"), "");
  // His own number: now verified, the other flags kept.
  EXPECT_EQ(UserColumn("config"), R"({"mail_verified":"1","mobile_verified":"1"})");
  EXPECT_EQ(StoredCode(v, kPhone), "");
  // A replay of the completed submission changes nothing.
  StoreCode(v, kPhone, kCode);
  EXPECT_EQ(Submit(v, Submission()), "-1|User realname already exists");
  EXPECT_EQ(Records(), 1);
  // The page now shows the record.
  std::string page = v.Get("/rConsole?c=verified").body;
  EXPECT_NE(page.find(kIdcard), std::string::npos);
}

TEST_F(VerifiedTest, AnotherNumberLeavesTheMobileFlag) {
  Visitor v = SignedIn();
  StoreCode(v, "13700137000", kCode);
  EXPECT_EQ(Submit(v, With(Submission(), "phone", "13700137000")), "0");
  EXPECT_EQ(UserColumn("config"), R"({"mail_verified":"1","mobile_verified":"0"})");
  EXPECT_EQ(UserColumn("certifi_status"), "1");
}

TEST_F(VerifiedTest, AConfigThatIsNoObjectOfTextsWritesNothing) {
  Visitor v = SignedIn();
  StoreCode(v, kPhone, kCode);
  Sql("UPDATE users SET config = '{\"mobile_verified\":1}' WHERE id = ?", {user});
  EXPECT_TRUE(Submit(v, Submission()).starts_with("-1|"));
  EXPECT_EQ(UserColumn("certifi_status"), "0");
  EXPECT_EQ(Records(), 0);
}

TEST_F(VerifiedTest, AnOpenedCertificationIsInProgressUntilTheQueryConfirmsIt) {
  Visitor v = SignedIn();
  StoreCode(v, kPhone, kCode);
  moduletest::SetMode(kModule, "reply:2|CERT-77|data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ(Submit(v, Submission()), "2|CERT-77|data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ(UserColumn("certifi_status"), "2");
  EXPECT_EQ(RecordColumn("status"), "2");
  EXPECT_EQ(RecordColumn("status_info"), "正在认证中");
  EXPECT_EQ(RecordColumn("certify_id"), "CERT-77");
  EXPECT_EQ(UserColumn("config"), R"({"mail_verified":"1","mobile_verified":"0"})");
  // The code is spent.
  EXPECT_EQ(Submit(v, Submission()), "-1|Invalid vcode");

  // Not finished yet: the module's empty reply, nothing written.
  moduletest::SetMode(kModule, "reply:");
  EXPECT_EQ(Query(v), "");
  EXPECT_EQ(RecordColumn("status"), "2");
  // A failure is kept as the record's state and logged.
  moduletest::SetMode(kModule, "reply:-1|Error Code:40004,Msg:认证未通过");
  EXPECT_EQ(Query(v), "-1|Error Code:40004,Msg:认证未通过");
  EXPECT_EQ(RecordColumn("status"), "2");
  EXPECT_EQ(RecordColumn("status_info"), "Error Code:40004,Msg:认证未通过");
  EXPECT_EQ(SingleValue("SELECT CONCAT(userid, '|', type, '|', status, '|', remark) FROM logs WHERE userid = ?", {user}),
            user + "|-1|-1|实名认证错误：Error Code:40004,Msg:认证未通过");
  // Passed.
  moduletest::SetMode(kModule, "reply:0");
  EXPECT_EQ(Query(v), "0");
  EXPECT_EQ(RecordColumn("status"), "1");
  EXPECT_EQ(RecordColumn("status_info"), "完成");
  EXPECT_EQ(UserColumn("certifi_status"), "1");
  // Asked again once verified: confirmed again, nothing else changes.
  EXPECT_EQ(Query(v), "0");
  EXPECT_EQ(Records(), 1);
}

// A status query whose certification module's configuration cannot be read
// answers the database's error and asks no module (one asked without its
// configuration would answer for settings it does not have): the record
// stays in progress and nothing is logged.
TEST_F(VerifiedTest, AQueryWhoseModuleConfigurationCannotBeReadAsksNoModule) {
  Visitor v = SignedIn();
  StoreCode(v, kPhone, kCode);
  moduletest::SetMode(kModule, "reply:2|CERT-78|data:image/png;base64,iVBORw0KGgo=");
  ASSERT_EQ(Submit(v, Submission()), "2|CERT-78|data:image/png;base64,iVBORw0KGgo=");
  moduletest::SetMode(kModule, "reply:0");
  std::string unread;
  {
    UnreadableColumn unreadable("sysconfig", "config", "type = 5");
    unread = Query(v);
  }
  EXPECT_TRUE(unread.starts_with("-1|Error 1644")) << unread;
  EXPECT_EQ(RecordColumn("status"), "2");
  EXPECT_EQ(RecordColumn("status_info"), "正在认证中");
  EXPECT_EQ(UserColumn("certifi_status"), "2");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM logs"), 0);
  EXPECT_EQ(Query(v), "0");
  EXPECT_EQ(UserColumn("certifi_status"), "1");
}

TEST_F(VerifiedTest, RepliesThatOpenNothingKeepTheCode) {
  Visitor v = SignedIn();
  StoreCode(v, kPhone, kCode);
  struct Case {
    const char* mode;
    const char* reply;
  } cases[] = {
      {"reply:2|CERT-only", "-1|无效的返回参数，人脸认证必须返回3个参数"},
      {"reply:2|a|b|c", "-1|无效的返回参数，人脸认证必须返回3个参数"},
      {"reply:-1|身份信息不匹配", "-1|身份信息不匹配"},
      {"reply:", "-1|未知错误,目标范围空！"},
      {"reply:1|what", "1|what"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    moduletest::SetMode(kModule, c.mode);
    EXPECT_EQ(Submit(v, Submission()), c.reply);
    EXPECT_EQ(Records(), 0);
    EXPECT_EQ(UserColumn("certifi_status"), "0");
    EXPECT_EQ(StoredCode(v, kPhone), kCode);
  }
  // A module that cannot be started: the bridge's own failure, nothing written.
  moduletest::SetMode(kModule, "exit-at-once");
  EXPECT_TRUE(Submit(v, Submission()).starts_with("-1|"));
  EXPECT_EQ(Records(), 0);
  EXPECT_EQ(StoredCode(v, kPhone), kCode);
}

TEST_F(VerifiedTest, AQueryWithoutARecordWritesNothing) {
  Visitor v = SignedIn();
  zdtest::HttpReply reply = v.Get("/rConsole?c=verified&at=verifiedquery");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
}

TEST_F(VerifiedTest, HostileNamesAndNumbersAreStoredInertAndShownAsText) {
  Visitor v = SignedIn();
  StoreCode(v, kPhone, kCode);
  const std::string name = std::string("张\"三</script><script>alert(1)</script>'") + '\0' + "\\x";
  EXPECT_EQ(Submit(v, With(Submission(), "realname", name)), "0");
  const std::string stored = RecordColumn("realname");
  EXPECT_EQ(stored.find('<'), std::string::npos) << stored;
  EXPECT_EQ(stored.find('"'), std::string::npos) << stored;
  std::string page = v.Get("/rConsole?c=verified").body;
  EXPECT_EQ(page.find("<script>alert(1)"), std::string::npos);
  EXPECT_EQ(page.find("</script><script>"), std::string::npos);

  // An identity number with markup: refused, or stored without it.
  Sql("UPDATE users SET certifi_status = 0 WHERE id = ?", {user});
  StoreCode(v, kPhone, kCode);
  const std::string reply = Submit(v, With(Submission(), "idcard", "<b>1234567890123"));
  EXPECT_TRUE(reply == "0" || reply == "-1|Invalid idcard") << reply;
  EXPECT_EQ(RecordColumn("idcard").find('<'), std::string::npos);
}

TEST_F(VerifiedTest, GetForPostAndOtherWordsChangeNothing) {
  Visitor v = SignedIn();
  StoreCode(v, kPhone, kCode);
  std::string query;
  for (const auto& [k, value] : Submission()) query += "&" + k + "=" + value;
  // A GET of the submission is the page, which the console leaves out for a request with `at`.
  EXPECT_EQ(v.Get("/rConsole?c=verified&at=save" + query).body, "");
  // A POST of anything but save writes nothing, not even the status query
  // (without `at` the console's frame has an empty page).
  EXPECT_EQ(v.Post("/rConsole?c=verified&at=verifiedquery", Submission()).body, "");
  EXPECT_EQ(v.Post("/rConsole?c=verified", Submission()).body.find("zd-rn-"), std::string::npos);
  EXPECT_EQ(Records(), 0);
  EXPECT_EQ(StoredCode(v, kPhone), kCode);
}

TEST_F(VerifiedTest, TheBodyWinsOverTheQuery) {
  Visitor v = SignedIn();
  StoreCode(v, kPhone, kCode);
  EXPECT_EQ(v.Post("/rConsole?c=verified&at=save&rnid=" + std::to_string(kDisabledRnid) + "&realname=Mallory",
                   Submission())
                .body,
            "0");
  EXPECT_EQ(RecordColumn("module"), std::to_string(kRnid));
  EXPECT_EQ(RecordColumn("realname"), "张三");
}

TEST_F(VerifiedTest, CrossSiteRequestsWithAValidCookieAreRefused) {
  Visitor v = SignedIn();
  StoreCode(v, kPhone, kCode);
  zdtest::HttpReply post =
      v.Post("/rConsole?c=verified&at=save", Submission(), {{"Origin", "http://evil.example"}});
  EXPECT_NE(post.body, "0");
  post = v.Post("/rConsole?c=verified&at=save", Submission(), {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_NE(post.body, "0");
  EXPECT_EQ(Records(), 0);
  EXPECT_EQ(StoredCode(v, kPhone), kCode);

  StoreCode(v, kPhone, kCode);
  moduletest::SetMode(kModule, "reply:2|CERT-9|https://cert.example/page");
  ASSERT_EQ(Submit(v, Submission()), "2|CERT-9|https://cert.example/page");
  moduletest::SetMode(kModule, "reply:0");
  zdtest::HttpReply query = v.Get("/rConsole?c=verified&at=verifiedquery", {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_NE(query.body, "0");
  EXPECT_EQ(UserColumn("certifi_status"), "2");
}

// Twenty copies of one submission at once: one reaches the module, the
// others are refused; one record, one verification.
TEST_F(VerifiedTest, ConcurrentCopiesVerifyOnce) {
  Visitor v = SignedIn();
  StoreCode(v, kPhone, kCode);
  std::vector<std::string> replies(20);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < replies.size(); ++i) {
    threads.emplace_back([&, i] {
      Visitor copy = v;
      replies[i] = Submit(copy, Submission());
    });
  }
  for (auto& t : threads) t.join();
  int confirmed = 0;
  for (const auto& reply : replies) {
    if (reply == "0") {
      ++confirmed;
    } else {
      EXPECT_TRUE(reply == "-1|Verification already submitted, please wait" ||
                  reply == "-1|User realname already exists" || reply == "-1|Invalid vcode")
          << reply;
    }
  }
  EXPECT_EQ(confirmed, 1);
  EXPECT_EQ(Records(), 1);
  EXPECT_EQ(UserColumn("certifi_status"), "1");
}

}  // namespace
}  // namespace zdbilling
