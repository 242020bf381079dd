// The MysubmailVerifi program as the verification page reaches it: through
// the panel's module bridge, the real module program, its settings callback
// and a fake identity check API on 127.0.0.1 that checks each request's
// SHA-256 signature with the application key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "baselib/encryption/encryption.h"
#include "baselib/network/http_client.h"
#include "modules/MysubmailVerifi/mysubmail_sign.h"
#include "tests/modules/certification/certification_fixture.h"

namespace certificationtest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kAppId = "20261";
constexpr const char* kAppKey = "f02a3420b386b215755195d283d9b80b";
constexpr const char* kMatch = R"({"status":"success","result":{"identical":true}})";

class MysubmailVerifiTest : public CertificationModuleTest {
 protected:
  MysubmailVerifiTest() : CertificationModuleTest("MysubmailVerifi", MYSUBMAIL_VERIFI_PROGRAM) {}

  void SetUp() override {
    CertificationModuleTest::SetUp();
    // A test that wants another answer assigns answer_ later; the handler below reads it when a
    // request arrives, not when it is registered.
    answer_ = Reply(kMatch);
    // The API answers only requests signed with the application key, as
    // the real one does; the others get its error.
    api_.Answer("/api/verify", [this](const zdtest::ReceivedRequest& req) {
      auto form = FormOf(req.body);
      // Rebuilds the signed text from the decoded form: five pairs in name order, with the
      // application key added from this side because it is not in the request. A field that was
      // not sent becomes an empty string here and so spoils the signature instead of stopping the
      // handler.
      const std::string text = baselib::network::EncodeForm({{"appkey", kAppKey},
                                                             {"idNo", form["idNo"]},
                                                             {"mobile", form["mobile"]},
                                                             {"name", form["name"]},
                                                             {"timestamp", form["timestamp"]}});
      if (form["appid"] != kAppId || form["signature"] != baselib::encryption::Sha256Hex(text)) {
        return Reply(R"({"status":"error","code":"103","msg":"signature invalid"})");
      }
      return answer_;
    });
    Configure(Settings());
  }

  nlohmann::json Settings() const {
    return {{"apiURL", api_.Url("/api/verify")}, {"appID", kAppId}, {"appKEY", kAppKey}};
  }

  zdtest::FakeHttpServer api_;
  // What a correctly signed request gets. Requests with a bad appid or signature do not reach it.
  zdtest::CannedReply answer_;
};

TEST_F(MysubmailVerifiTest, AMatchIsConfirmedAtOnceFromASignedRequest) {
  EXPECT_EQ(Submit("王 小明", "11010119900307123X", "13800138000"), "0");
  auto got = api_.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(got[0].Header("User-Agent"), "Zerdak Platform/1.0");
  auto form = FormOf(got[0].body);
  // The six are appid, name, idNo, mobile, timestamp and signature. The count fails the test if
  // the module starts sending anything more.
  EXPECT_EQ(form.size(), 6u);
  EXPECT_EQ(form["appid"], kAppId);
  EXPECT_EQ(form["name"], "王 小明");
  EXPECT_EQ(form["idNo"], "11010119900307123X");
  EXPECT_EQ(form["mobile"], "13800138000");
  EXPECT_EQ(form.count("appkey"), 0u);  // signed, never sent
  // Checked on the raw body, since FormOf would hide how the name was escaped: the blank travels
  // as "+" and each UTF-8 byte as a percent escape.
  EXPECT_THAT(got[0].body, HasSubstr("name=%E7%8E%8B+%E5%B0%8F%E6%98%8E"));
  EXPECT_THAT(got[0].body, Not(HasSubstr(kAppKey)));
  // The timestamp is Unix time in seconds. A minute of difference either way is accepted, which
  // leaves room for a slow run but would catch a value in milliseconds.
  const long long sent = std::stoll(form["timestamp"]);
  EXPECT_LE(std::llabs(sent - static_cast<long long>(std::time(nullptr))), 60);
}

// The API's answers and what the verification page is told. The first
// rows are the answers a text scan misreads: "identical" as the last
// member of its object.
TEST_F(MysubmailVerifiTest, TheAnswerIsReadAsJson) {
  // Two different refusals: this one for a body whose status cannot be understood, the next for a
  // "success" that does not confirm the match. The rows below rely on the difference.
  const std::string unknown = "-1|Unknown error, module ID: " + std::to_string(kRnid);
  const std::string failed = "-1|Real name authentication failed";
  // A match needs a top-level status of "success" and, inside result, identical as true or the
  // exact text "true". The number 1, the text "TRUE" and an identical placed beside result are not
  // matches. With status "error" the API's own msg is passed on after "-1|Error:".
  struct Case {
    const char* name;
    std::string body;
    std::string reply;
  } cases[] = {
      {"identical true, last member", kMatch, "0"},
      {"identical true among others", R"({"status":"success","result":{"identical":true,"score":"0.98"}})", "0"},
      {"identical as a text", R"({"result":{"identical":"true"},"status":"success"})", "0"},
      {"blanks around values", "{ \"status\" : \"success\" , \"result\" : { \"identical\" : true } }", "0"},
      {"identical false", R"({"status":"success","result":{"identical":false}})", failed},
      {"identical missing", R"({"status":"success","result":{}})", failed},
      {"identical TRUE", R"({"status":"success","result":{"identical":"TRUE"}})", failed},
      {"identical 1", R"({"status":"success","result":{"identical":1}})", failed},
      {"no result", R"({"status":"success"})", failed},
      {"identical outside result", R"({"status":"success","identical":true,"result":{}})", failed},
      {"the API's error", R"({"status":"error","code":"102","msg":"身份证号码格式错误"})", "-1|Error:身份证号码格式错误"},
      {"status only nested", R"({"data":{"status":"success"},"result":{"identical":true}})", unknown},
      {"another status", R"({"status":"pending"})", unknown},
      {"status not a text", R"({"status":1,"result":{"identical":true}})", unknown},
      {"an HTML page", "<html><body>502 Bad Gateway</body></html>", unknown},
      {"cut short", R"({"status":"success","result":{"identical":tr)", unknown},
      {"an empty body", "", unknown},
      {"a JSON array", R"([{"status":"success"}])", unknown},
  };
  // Each row makes the full trip through the bridge and the module program; only the body of the
  // fake API's answer changes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_ = Reply(c.body);
    EXPECT_EQ(Submit(), c.reply);
  }
  // The body counts whatever the status.
  answer_ = Reply(kMatch, 500);
  // The same body that gave "0" with status 200 gives "0" with status 500.
  EXPECT_EQ(Submit(), "0");
}

TEST_F(MysubmailVerifiTest, AnAnswerThatNeverComesIsAFailureInTime) {
  // The API accepts the request and stays silent, so the module has to give up by itself for
  // Submit to return.
  answer_ = Silence();
  const std::string reply = Submit();
  EXPECT_THAT(reply, StartsWith("-1|"));
  // "Unknown error" is the reply to an answer that arrived and could not be read. No answer at all
  // must be told apart from it.
  EXPECT_THAT(reply, Not(HasSubstr("Unknown error")));
  // One request and no more: a timeout does not make the module ask again.
  EXPECT_EQ(api_.Received().size(), 1u);
}

TEST_F(MysubmailVerifiTest, AnApiThatCannotBeReachedIsAFailure) {
  // The addresses fail for different reasons: a port without a listener, two schemes other than
  // http, and no address. The fake API runs all the while and must see none of these submissions.
  struct Case {
    const char* name;
    std::string url;
  } cases[] = {
      {"nobody listens", "http://127.0.0.1:1/api/verify"},
      {"not http", "ftp://127.0.0.1/api/verify"},
      {"a file", "file:///etc/passwd"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = Settings();
    settings["apiURL"] = c.url;
    Configure(settings);
    const std::string reply = Submit();
    EXPECT_THAT(reply, StartsWith("-1|"));
    // The bare prefix would tell the user nothing, so some reason has to follow it.
    EXPECT_NE(reply, "-1|");
    // A passwd file holds a "root:" entry. Finding it here would mean that the module had opened
    // the file address and echoed its content.
    EXPECT_THAT(reply, Not(HasSubstr("root:")));
  }
  EXPECT_TRUE(api_.Received().empty());
}

TEST_F(MysubmailVerifiTest, AWrongApplicationKeyIsTheApisRefusal) {
  auto settings = Settings();
  // The module signs with this key while the fake API still computes with kAppKey. The two hashes
  // differ, and the msg of the API's error comes back behind "-1|Error:".
  settings["appKEY"] = "another-key";
  Configure(settings);
  EXPECT_EQ(Submit(), "-1|Error:signature invalid");
}

// Calls the signing functions directly, without server or module program, so a fault in the text
// shows as text and not just as a differing hash. In the second row the empty key keeps its
// "appkey=" pair, and "a&b=c" becomes "a%26b%3Dc" so that a value cannot pass for another pair,
// while "~_.-" stay unescaped.
TEST(MysubmailSignatureTest, TheSignedTextIsTheEscapedPairsInNameOrder) {
  struct Case {
    mysubmailverifi::CheckFields fields;
    std::string text;
  } cases[] = {
      {{"k", "11010119900307123X", "13800138000", "王 小明", "1797500000"},
       "appkey=k&idNo=11010119900307123X&mobile=13800138000&name=%E7%8E%8B+%E5%B0%8F%E6%98%8E&timestamp=1797500000"},
      {{"", "1", "2", "a&b=c~_.-", "3"}, "appkey=&idNo=1&mobile=2&name=a%26b%3Dc~_.-&timestamp=3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mysubmailverifi::SignatureText(c.fields), c.text);
    EXPECT_EQ(mysubmailverifi::Signature(c.fields), baselib::encryption::Sha256Hex(c.text));
  }
}

// The rnid "abc" is replaced by "0" before the signature is checked. The sign made over "0" is
// therefore accepted, and the refusal comes from the settings lookup; a check over "abc" would
// have answered "Invalid sign".
TEST_F(MysubmailVerifiTest, AnRnidThatIsNoNumberAsksForTheSettingsOfZero) {
  // Signed as the bridge signs it, over the rnid after its default.
  const std::string sign = baselib::encryption::Md5_default(std::string("verifiedsubmit") + "test-installation-key" + "0");
  EXPECT_EQ(Endpoint("action=verifiedsubmit&rnid=abc&realname=a&idcard=110101199003071234&phone=1&sign=" + sign).body,
            "-1|Module not found");
  EXPECT_TRUE(api_.Received().empty());
}

TEST_F(MysubmailVerifiTest, StatusQueriesConfirmWithoutAskingAnybody) {
  // The empty certify_id is no obstacle: this module has no verification in progress to look up,
  // because a submission is decided at once.
  EXPECT_EQ(Bridge({{"action", "verifiedquery"}, {"certify_id", ""}, {"userID", "3001"}}), "0");
  EXPECT_TRUE(api_.Received().empty());
}

TEST_F(MysubmailVerifiTest, RequestsWithoutTheBridgesSignatureReachNobody) {
  // The sign "x" is wrong for each of these actions, and the configuration page is guarded like
  // the two verification calls. The reply ends in "0" although the request names rnid 9501.
  for (const char* action : {"verifiedsubmit", "verifiedquery", "admin_certification_config"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(Endpoint(std::string("action=") + action + "&rnid=9501&realname=a&idcard=110101199003071234&phone=1&sign=x")
                  .body,
              "-1|Invalid sign|0");
  }
  // Other actions, and none, are answered "0" without work.
  EXPECT_EQ(Endpoint("action=status&rnid=9501").body, "0");
  EXPECT_EQ(Endpoint("").body, "0");
  EXPECT_TRUE(api_.Received().empty());
}

TEST_F(MysubmailVerifiTest, SettingsThePanelRefusesAreTheReply) {
  // A std::string selects the overload that stores the text as it is, so the record exists with
  // empty settings. A JSON value would be dumped first and leave some text in it.
  Configure(std::string());  // a method without settings
  EXPECT_EQ(Submit(), "-1|Module not found");
  EXPECT_TRUE(api_.Received().empty());
}

TEST_F(MysubmailVerifiTest, TheConfigurationPageIsTheModulesScript) {
  WriteScript("admin_certification_config", "zdConfigForm({appID:'',appKEY:'',apiURL:''});");
  // The script comes back unchanged. The second action passes the bridge as well, but no file of
  // that name was written, so the reply is the missing script and not a refused signature.
  EXPECT_EQ(Bridge({{"action", "admin_certification_config"}}), "zdConfigForm({appID:'',appKEY:'',apiURL:''});");
  EXPECT_EQ(Bridge({{"action", "reseller_certification_config"}}), "-1|Script file not found!");
}

}  // namespace
}  // namespace certificationtest
