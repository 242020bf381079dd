// The module's entry point against a fake panel (the settings callback) and
// the fake SMS API on 127.0.0.1: the bridge's signature, the settings, the
// template content, the configuration pages and the other actions.
#include <gtest/gtest.h>

#include <memory>

#include "baselib/common/patterns.h"
#include "baselib/encryption/encryption.h"
#include "baselib/http/url_encoding.h"
#include "fake_sms_api.h"
#include "modules/AliyunSMS/sms_action.h"
#include "tests/support/test_env.h"

namespace aliyunsms {
namespace {

using baselib::encryption::Md5_default;
using modules::common::Args;

constexpr const char* kKey = "module-test-key";

zdtest::CannedReply Answer(const std::string& body) {
  zdtest::CannedReply reply;
  reply.body = body;
  return reply;
}

std::map<std::string, std::string> FormOf(const std::string& body) {
  baselib::http::Values values;
  baselib::http::DecodeUrlEncoded(body, values);
  std::map<std::string, std::string> out;
  for (auto& [k, v] : values) out[k] = v.empty() ? "" : v.front();
  return out;
}

class SmsActionTest : public ::testing::Test {
 protected:
  // The frame reads the panel's address once per process: one panel and
  // one API serve every test of this binary.
  static void SetUpTestSuite() {
    panel_ = std::make_unique<zdtest::FakeHttpServer>();
    api_ = std::make_unique<smstest::FakeSmsApi>("test-secret");
    zdtest::WriteAppConf("enKey = " + std::string(kKey) + "\nSelfURL = " + panel_->Url(""),
                         "[AliyunSMS]\nApiURL = " + api_->Base() + "\n");
  }
  static void TearDownTestSuite() {
    api_.reset();
    panel_.reset();
  }
  void SetUp() override {
    Panel().Route("/process", Answer(R"({"AccessID":"test-id","AccessKey":"test-secret"})"));
    Api().SetMessage("OK");
  }

  static zdtest::FakeHttpServer& Panel() { return *panel_; }
  static smstest::FakeSmsApi& Api() { return *api_; }
  static inline std::unique_ptr<zdtest::FakeHttpServer> panel_;
  static inline std::unique_ptr<smstest::FakeSmsApi> api_;

  // A send request as the bridge signs it.
  static Args SendArgs(const std::string& content, const std::string& smsid = "3") {
    Args a = {{"action", "send"},           {"subaction", ""},
              {"smsid", smsid},             {"content", content},
              {"mobile", "13800000000"},    {"sms_signature", "我的 商店"},
              {"zerdak_domain", "shop.example.com:8080"},
              {"zerdak_requesturi", "/modules/sms/AliyunSMS/mapi.go"},
              {"zerdak_ssl", "0"}};
    std::string id = baselib::common::IsNum(smsid) ? smsid : "0";
    a["sign"] = Md5_default("send" + std::string() + kKey + id);
    return a;
  }
};

TEST_F(SmsActionTest, SendsOneSignedMessage) {
  size_t before = Api().Calls().size();
  EXPECT_EQ(Action(SendArgs("SMS_42|code=9876"), kKey), "0|0");
  auto calls = Api().Calls();
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_TRUE(calls.back().signatureOk);
  EXPECT_TRUE(calls.back().encodingOk);
  EXPECT_EQ(calls.back().members["SignName"], "我的 商店");
  EXPECT_EQ(calls.back().members["TemplateParam"], "{\"code\":\"9876\"}");
  auto form = FormOf(Panel().Received().back().body);
  EXPECT_EQ(form["action"], "get_parameter");
  EXPECT_EQ(form["type"], "sms");
  EXPECT_EQ(form["smsid"], "3");
  EXPECT_EQ(form["sign"], Md5_default(std::string("3") + kKey + "http://shop.example.com:8080/modules/sms/AliyunSMS/"));
}

TEST_F(SmsActionTest, RefusalsBeforeAnythingIsSent) {
  const size_t panelBefore = Panel().Received().size();
  const size_t apiBefore = Api().Calls().size();
  Args unsigned_ = SendArgs("SMS_1|code=1");
  unsigned_["sign"] = "";
  EXPECT_EQ(Action(unsigned_, kKey), "-1|Invalid sign|0");
  Args wrong = SendArgs("SMS_1|code=1");
  wrong["sign"][0] = wrong["sign"][0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(Action(wrong, kKey), "-1|Invalid sign|0");
  EXPECT_EQ(Action(SendArgs("SMS_1|code=1"), ""), "-1|Invalid sign|0");  // no key: nothing matches
  EXPECT_EQ(Action({{"action", "query"}}, kKey), "-1|发送短信模块参数未匹配");
  EXPECT_EQ(Action({}, kKey), "-1|发送短信模块参数未匹配");
  EXPECT_EQ(Panel().Received().size(), panelBefore);
  EXPECT_EQ(Api().Calls().size(), apiBefore);
}

TEST_F(SmsActionTest, SettingsRefusalsAndContentErrors) {
  Panel().Route("/process", Answer("-1|Module not found"));
  EXPECT_EQ(Action(SendArgs("SMS_1|code=1"), kKey), "-1|Module not found");
  Panel().Route("/process", Answer("-1|Invalid sign|S1"));
  EXPECT_EQ(Action(SendArgs("SMS_1|code=1"), kKey), "-1|Invalid sign|S1");
  Panel().Route("/process", Answer(R"({"AccessID":"test-id","AccessKey":"test-secret"})"));
  const size_t apiBefore = Api().Calls().size();
  EXPECT_EQ(Action(SendArgs("SMS_1"), kKey), "-1|短信模板格式不正确,请以格式 模板ID|变量填写");
  EXPECT_EQ(Api().Calls().size(), apiBefore);
  // A smsid that is no number asks for the settings of "0".
  EXPECT_EQ(Action(SendArgs("SMS_1|", "abc"), kKey), "0|0");
  EXPECT_EQ(FormOf(Panel().Received().back().body)["smsid"], "0");
  // The API's refusal, as it wrote it.
  Api().SetMessage("isv.MOBILE_NUMBER_ILLEGAL");
  EXPECT_EQ(Action(SendArgs("SMS_1|code=1"), kKey), "-1|isv.MOBILE_NUMBER_ILLEGAL");
}

TEST_F(SmsActionTest, ConfigurationPages) {
  zdtest::WriteFile(zdtest::WorkDir() + "/static/modules/sms/AliyunSMS/js/admin_sms_config.js", "var form = 1;");
  for (const std::string smsid : {"abc", "4"}) {
    Args page = {{"action", "admin_sms_config"}, {"subaction", "edit"}, {"smsid", smsid}};
    page["sign"] = Md5_default("admin_sms_configedit" + std::string(kKey) + smsid);  // smsid as received
    EXPECT_EQ(Action(page, kKey), "var form = 1;") << smsid;
    // Signed over the default instead: refused, whatever the smsid.
    page["sign"] = Md5_default("admin_sms_configedit" + std::string(kKey) + (smsid == "4" ? "5" : "0"));
    EXPECT_EQ(Action(page, kKey), "-1|Invalid sign|0") << smsid;
  }
  Args reseller = {{"action", "reseller_sms_config"}, {"subaction", ""}, {"smsid", "4"}};
  reseller["sign"] = Md5_default("reseller_sms_config" + std::string(kKey) + "4");
  EXPECT_EQ(Action(reseller, kKey), "-1|Script file not found!");
}

}  // namespace
}  // namespace aliyunsms
