// The ZerdakVerifi program as the verification page reaches it: through the
// panel's module bridge, the real module program, its settings callback and
// a fake verification service on 127.0.0.1 that knows one operator account.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modules/ZerdakVerifi/zerdak_verifi.h"
#include "tests/modules/certification/certification_fixture.h"

namespace certificationtest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kUserId = "10086";
constexpr const char* kApiKey = "zv-7d1e0c9b8a";

class ZerdakVerifiTest : public CertificationModuleTest {
 protected:
  ZerdakVerifiTest() : CertificationModuleTest("ZerdakVerifi", ZERDAK_VERIFI_PROGRAM) {}

  void SetUp() override {
    CertificationModuleTest::SetUp();
    // The form in which the service opens a verification: "0", the verification's id and the
    // address of its page, parted by bars. Tests assign answer_ to get something else.
    answer_ = Reply("0|ZV2026121700042|https://verify.example.com/face/ZV2026121700042");
    // The service answers its own account only.
    service_.Answer("/process", [this](const zdtest::ReceivedRequest& req) {
      auto form = FormOf(req.body);
      // The call is checked before the account, and the two refusals differ in text, so a failing
      // test shows whether the address or the credentials were wrong.
      if (req.target != "/process?c=api_verified") return Reply("-1|unknown call", 404);
      if (form["api_userid"] != kUserId || form["api_key"] != kApiKey) return Reply("-1|API key error");
      return answer_;
    });
    Configure(Settings());
  }

  nlohmann::json Settings() const {
    // The setting holds the service's base address alone; the module adds
    // "/process?c=api_verified" itself.
    return {{"api_url", service_.Url("")}, {"api_userid", kUserId}, {"api_key", kApiKey}};
  }

  // A query carries its settings in moduleConfig, whereas Submit leaves the module to fetch them
  // from the panel. The default id is the one in the default answer.
  std::string Query(const std::string& moduleConfig, const std::string& certifyId = "ZV2026121700042") {
    return Bridge({{"action", "verifiedquery"}, {"moduleConfig", moduleConfig}, {"certify_id", certifyId},
                   {"realname", "王小明"}, {"idcard", "110101199003071234"}, {"userID", "3001"}});
  }

  zdtest::FakeHttpServer service_;
  zdtest::CannedReply answer_;
};

TEST_F(ZerdakVerifiTest, ASubmissionOpensAVerificationInProgress) {
  // The service's leading "0|" comes back as "2|", which marks the verification as in progress;
  // the id and the address after it are unchanged.
  EXPECT_EQ(Submit("王 小明", "110101199003071234", "13800138000"),
            "2|ZV2026121700042|https://verify.example.com/face/ZV2026121700042");
  auto got = service_.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/process?c=api_verified");
  EXPECT_EQ(got[0].Header("User-Agent"), "Zerdak Platform/1.0");
  auto form = FormOf(got[0].body);
  // Comparing the whole map also catches a field too many. The phone is renamed to phone_no on the
  // way, the action travels as "at", and the domain keeps its port.
  EXPECT_EQ(form, (std::map<std::string, std::string>{{"api_userid", kUserId},
                                                      {"api_key", kApiKey},
                                                      {"domain", "shop.example.com:8080"},
                                                      {"at", "verifiedsubmit"},
                                                      {"realname", "王 小明"},
                                                      {"idcard", "110101199003071234"},
                                                      {"phone_no", "13800138000"}}));
  EXPECT_THAT(got[0].body, HasSubstr("realname=%E7%8E%8B+%E5%B0%8F%E6%98%8E"));
}

// The service decides; only a leading "0|" becomes "2|".
TEST_F(ZerdakVerifiTest, SubmitAnswersArePassedOn) {
  // The first row holds "0|" three times, at the start, at the end of "ZV10|" and as a part of its
  // own; only the first changes, giving "2|ZV10|0|x". A plain "0" has no bar and stays a
  // confirmation. Even a page of HTML or an empty body is handed on as it came.
  struct Case {
    const char* name;
    std::string body;
    std::string reply;
  } cases[] = {
      {"an id ending in 0 and |", "0|ZV10|0|x", "2|ZV10|0|x"},
      {"confirmed at once", "0", "0"},
      {"refused", "-1|身份信息不一致", "-1|身份信息不一致"},
      {"a refusal on an error status", "-1|余额不足", "-1|余额不足"},
      {"an HTML page", "<html>busy</html>", "<html>busy</html>"},
      {"empty", "", ""},
      {"0 without a bar", "0x|1|2", "0x|1|2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row is picked out by its name, so renaming it would silently turn its status back to
    // 200.
    answer_ = Reply(c.body, std::string(c.name) == "a refusal on an error status" ? 500 : 200);
    EXPECT_EQ(Submit(), c.reply);
  }
}

TEST_F(ZerdakVerifiTest, AQueryUsesTheConfigurationItIsGivenAndPassesTheAnswerOn) {
  // The method's own record has no settings: the query needs none from the panel.
  Configure(std::string());
  // Unlike a submission, a query does not rewrite the answer. An empty text is passed on too, not
  // replaced by an error.
  for (const std::string answer : {"0", "", "-1|认证未通过", "-1|Timeout"}) {
    SCOPED_TRACE(answer);
    answer_ = Reply(answer);
    EXPECT_EQ(Query(Settings().dump()), answer);
  }
  // The form of the last query in the loop. Query also gives the bridge a realname and an idcard,
  // and the exact comparison shows that neither is sent to the service.
  auto form = FormOf(service_.Received().back().body);
  EXPECT_EQ(form, (std::map<std::string, std::string>{{"api_userid", kUserId},
                                                      {"api_key", kApiKey},
                                                      {"domain", "shop.example.com:8080"},
                                                      {"at", "verifiedquery"},
                                                      {"certify_id", "ZV2026121700042"}}));
  // A submission, which asks the panel, is refused.
  EXPECT_EQ(Submit(), "-1|Module not found");
}

TEST_F(ZerdakVerifiTest, AWrongAccountIsTheServicesRefusal) {
  auto settings = Settings();
  settings["api_key"] = "stolen";
  Configure(settings);
  EXPECT_EQ(Submit(), "-1|API key error");
  // The wrong key reaches the module by both routes, from the method's record for Submit and
  // inside moduleConfig for Query, and the service's refusal comes back unchanged either way.
  EXPECT_EQ(Query(settings.dump()), "-1|API key error");
}

TEST_F(ZerdakVerifiTest, WithoutAServiceAddressTheModuleSaysItIsNotConfigured) {
  // An empty address counts as not configured. Anything else that is not an http address,
  // including a bare host name, gets a message of its own.
  struct Case {
    const char* name;
    std::string url;
    std::string reply;
  } cases[] = {
      {"empty", "", zerdakverifi::kNotConfigured},
      {"not http", "ftp://127.0.0.1", zerdakverifi::kNotHttp},
      {"a file", "file:///etc", zerdakverifi::kNotHttp},
      {"no scheme", "verify.example.com", zerdakverifi::kNotHttp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = Settings();
    settings["api_url"] = c.url;
    Configure(settings);
    EXPECT_EQ(Submit(), c.reply);
    EXPECT_EQ(Query(settings.dump()), c.reply);
  }
  // The record still holds "verify.example.com" from the last row, which would give kNotHttp.
  // Getting kNotConfigured shows that a query with missing or unreadable settings does not fall
  // back on the record.
  EXPECT_EQ(Query(""), zerdakverifi::kNotConfigured);
  EXPECT_EQ(Query("not json"), zerdakverifi::kNotConfigured);
  EXPECT_TRUE(service_.Received().empty());
}

TEST_F(ZerdakVerifiTest, AServiceThatIsSilentOrAwayIsAFailureInTime) {
  answer_ = Silence();
  EXPECT_THAT(Submit(), StartsWith("-1|"));
  EXPECT_THAT(Query(Settings().dump()), StartsWith("-1|"));
  // One request for the submission and one for the query, so neither is repeated after its
  // timeout.
  EXPECT_EQ(service_.Received().size(), 2u);

  auto settings = Settings();
  // Now the connection itself fails, where before the service took the request and kept silent.
  settings["api_url"] = "http://127.0.0.1:1";
  Configure(settings);
  const std::string reply = Submit();
  EXPECT_THAT(reply, StartsWith("-1|"));
  EXPECT_NE(reply, "-1|");
}

TEST_F(ZerdakVerifiTest, RequestsWithoutTheBridgesSignatureReachNobody) {
  for (const char* action : {"verifiedsubmit", "verifiedquery", "reseller_certification_config"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(Endpoint(std::string("action=") + action + "&rnid=9501&certify_id=1&sign=0").body, "-1|Invalid sign|0");
  }
  // An action the module does not know is answered before any signature is asked for: these bodies
  // have no sign, yet the reply is not "Invalid sign".
  for (const char* body : {"action=status&rnid=9501", "action=", ""}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(Endpoint(body).body, "-1|The variable is empty");
  }
  // The same reply to a request that came through the bridge shows that the action is what is
  // refused.
  EXPECT_EQ(Bridge({{"action", "verifiedcancel"}}), "-1|The variable is empty");
  EXPECT_TRUE(service_.Received().empty());
}

TEST_F(ZerdakVerifiTest, TheConfigurationPageIsTheModulesScript) {
  // The page's file is named after the action, so the name written here must match the one
  // requested below.
  WriteScript("admin_certification_config", "zdConfigForm({api_url:'',api_userid:'',api_key:''});");
  EXPECT_EQ(Bridge({{"action", "admin_certification_config"}}), "zdConfigForm({api_url:'',api_userid:'',api_key:''});");
}

}  // namespace
}  // namespace certificationtest
