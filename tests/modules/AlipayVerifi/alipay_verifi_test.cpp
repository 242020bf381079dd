// The face certification module as the panel runs it: verifiedsubmit and
// verifiedquery through the module bridge, the real module program, its
// settings fetched back from the panel, and a fake gateway on 127.0.0.1
// that checks every call's signature: success, refusal, a malformed answer
// and silence; the QR code read back with zbarimg; a person's name and
// number that try to add members to the identity they are sent in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "baselib/encryption/encryption.h"
#include "baselib/network/http_client.h"
#include "tests/modules/alipay_openapi/fake_alipay_gateway.h"
#include "tests/modules/alipay_openapi/qr_decode.h"
#include "tests/modules/alipay_openapi/test_keys.h"
#include "tests/modules/certification/certification_fixture.h"

namespace alipaytest {
namespace {

using certificationtest::kRnid;
using ::testing::StartsWith;

constexpr const char* kAppId = "2021000000000077";

class AlipayVerifiTest : public certificationtest::CertificationModuleTest {
 protected:
  AlipayVerifiTest() : CertificationModuleTest("AlipayVerifi", ALIPAY_VERIFI_PROGRAM) {}

  static void SetUpTestSuite() {
    CertificationModuleTest::SetUpTestSuite();
    merchant_ = std::make_unique<TestKeyPair>(MakeRsaKeyPair());
    gatewayKeys_ = std::make_unique<TestKeyPair>(MakeRsaKeyPair());
  }

  void SetUp() override {
    CertificationModuleTest::SetUp();
    gateway_ = std::make_unique<FakeAlipayGateway>(*merchant_, *gatewayKeys_, kAppId);
    Configure(Settings());
  }

  // The settings as the administration stores them: the private key under
  // the armour the gateway's tools write, with its line breaks.
  nlohmann::json Settings() const {
    std::string armoured = "-----BEGIN RSA PRIVATE KEY-----\r\n";
    for (size_t at = 0; at < merchant_->pkcs8Body.size(); at += 64) armoured += merchant_->pkcs8Body.substr(at, 64) + "\r\n";
    armoured += "-----END RSA PRIVATE KEY-----\r\n";
    return {{"appid", kAppId}, {"private_key", armoured}, {"public_key", gatewayKeys_->publicBody},
            {"gateway", gateway_->Url()}};
  }

  std::string Query(const std::string& certifyId, const std::string& moduleConfig) {
    return Bridge({{"action", "verifiedquery"}, {"moduleConfig", moduleConfig}, {"certify_id", certifyId},
                   {"userID", "3001"}});
  }
  std::string Query(const std::string& certifyId) { return Query(certifyId, Settings().dump()); }

  static zdtest::CannedReply Answer(const std::string& body) {
    zdtest::CannedReply r;
    r.body = body;
    r.headers = {{"Content-Type", "text/html;charset=utf-8"}};
    return r;
  }

  std::unique_ptr<FakeAlipayGateway> gateway_;
  static inline std::unique_ptr<TestKeyPair> merchant_;
  static inline std::unique_ptr<TestKeyPair> gatewayKeys_;
};

TEST_F(AlipayVerifiTest, SubmitOpensACertificationAndAnswersAQrCodeOfItsSignedPage) {
  gateway_->SetCertifyId("c0ffee00112233445566778899aabbcc");
  const std::string reply = Submit("张三", "11010519491231002X");
  const std::string prefix = "2|c0ffee00112233445566778899aabbcc|data:image/png;base64,";
  ASSERT_THAT(reply, StartsWith(prefix));
  const std::string png = PngOfDataUrl(reply.substr(reply.find("data:")));
  EXPECT_EQ(PngSize(png), std::make_pair(256, 256));

  // The initialize call: a signed GET, charset first, no format or addresses.
  auto calls = gateway_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].signatureOk);
  EXPECT_THAT(calls[0].target, StartsWith("/gateway.do?charset=utf-8&"));
  auto& p = calls[0].params;
  EXPECT_EQ(p["method"], "alipay.user.certify.open.initialize");
  EXPECT_EQ(p["app_id"], kAppId);
  EXPECT_EQ(p["sign_type"], "RSA2");
  EXPECT_EQ(p["version"], "1.0");
  EXPECT_EQ(p["timestamp"].size(), 19u);
  for (const char* absent : {"format", "notify_url", "return_url"}) EXPECT_EQ(p.count(absent), 0u) << absent;
  auto biz = nlohmann::json::parse(p["biz_content"]);
  EXPECT_EQ(biz["biz_code"], "FACE");
  const std::string reference = biz["outer_order_no"];
  EXPECT_THAT(reference, StartsWith("REALNAME00" + std::to_string(kRnid)));
  EXPECT_EQ(reference.size(), std::string("REALNAME00").size() + 4 + 10);
  EXPECT_EQ(biz["identity_param"], nlohmann::json({{"identity_type", "CERT_INFO"}, {"cert_name", "张三"},
                                                   {"cert_type", "IDENTITY_CARD"}, {"cert_no", "11010519491231002X"},
                                                   {"phone_no", "13800138000"}}));
  EXPECT_EQ(biz["merchant_config"], nlohmann::json({{"return_url", ""}}));

  // The page's address: the gateway, "?", the signed certify parameters.
  const std::string address = DecodeQr(png);
  ASSERT_THAT(address, StartsWith(gateway_->Url() + "?"));
  EXPECT_EQ(address.find("?charset="), std::string::npos);
  Params page = DecodeForm(address.substr(address.find('?') + 1));
  EXPECT_EQ(page["method"], "alipay.user.certify.open.certify");
  EXPECT_EQ(page["biz_content"], R"({"certify_id":"c0ffee00112233445566778899aabbcc"})");
  EXPECT_EQ(page["charset"], "utf-8");
  size_t charsets = 0;
  for (size_t at = address.find("charset="); at != std::string::npos; at = address.find("charset=", at + 1)) ++charsets;
  EXPECT_EQ(charsets, 1u);
  EXPECT_TRUE(gateway_->RequestSignatureOk(page));
}

// A name or number that holds quotes, backslashes, markup or a NUL reaches
// the gateway as typed, inside its own member, and adds no member.
TEST_F(AlipayVerifiTest, HostileNamesStayInsideTheirMember) {
  const std::string names[] = {
      R"(张三","cert_no":"000000000000000000)",
      R"(a\",\"identity_type\":\"X)",
      "</script><script>alert(1)</script>",
      std::string("nul") + '\0' + "name",
      R"(}}{"biz_code":"NONE")",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_THAT(Submit(name, R"(1101"},"x":{"y":"1)"), StartsWith("2|"));
    auto biz = nlohmann::json::parse(gateway_->Calls().back().params["biz_content"]);
    EXPECT_EQ(biz.size(), 4u);
    EXPECT_EQ(biz["biz_code"], "FACE");
    auto& identity = biz["identity_param"];
    EXPECT_EQ(identity.size(), 5u);
    EXPECT_EQ(identity["cert_name"], name);
    EXPECT_EQ(identity["cert_no"], R"(1101"},"x":{"y":"1)");
    EXPECT_EQ(identity["identity_type"], "CERT_INFO");
  }
}

TEST_F(AlipayVerifiTest, QueryAnswersPassedOnlyForT) {
  struct Case {
    const char* passed;
    const char* reply;
  } cases[] = {{"T", "0"}, {"F", ""}, {"t", ""}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.passed);
    gateway_->SetCertifyPassed(c.passed);
    EXPECT_EQ(Query("c0ffee"), c.reply);
    auto call = gateway_->Calls().back();
    EXPECT_TRUE(call.signatureOk);
    EXPECT_EQ(call.params["method"], "alipay.user.certify.open.query");
    EXPECT_EQ(call.params["biz_content"], R"({"certify_id":"c0ffee"})");
  }
}

TEST_F(AlipayVerifiTest, QueryWithoutUsableSettingsCallsNothing) {
  EXPECT_EQ(Query("c0ffee", ""), "-1|read PrivateKey error:private key failed to load");
  EXPECT_EQ(Query("c0ffee", R"({"appid":"x","public_key":"abc"})"),
            "-1|read PrivateKey error:private key failed to load");
  nlohmann::json badPublic = Settings();
  badPublic["public_key"] = "";
  EXPECT_EQ(Query("c0ffee", badPublic.dump()), "-1|read PublicKey error:alipay public key failed to load");
  EXPECT_TRUE(gateway_->Calls().empty());
}

TEST_F(AlipayVerifiTest, GatewayRefusalsArePassedOn) {
  gateway_->Override(Answer(
      R"({"alipay_user_certify_open_initialize_response":{"code":"40004","msg":"Business Failed","sub_msg":"x"},"sign":"s"})"));
  EXPECT_EQ(Submit("张三", "11010519491231002X"), "-1|Error Code:40004,Msg:Business Failed");
  gateway_->Override(
      Answer(R"({"alipay_user_certify_open_query_response":{"code":"40004","msg":"Business Failed"},"sign":"s"})"));
  EXPECT_EQ(Query("c0ffee"), "-1|Error Code:40004,Msg:Business Failed");
}

TEST_F(AlipayVerifiTest, AWrongKeyIsRefusedByTheGateway) {
  nlohmann::json settings = Settings();
  settings["private_key"] = MakeRsaKeyPair().pkcs8Body;
  Configure(settings);
  EXPECT_EQ(Submit("张三", "11010519491231002X"), "-1|Error Code:40002,Msg:Invalid Arguments");
  EXPECT_EQ(Query("c0ffee", settings.dump()), "-1|Error Code:40002,Msg:Invalid Arguments");
}

TEST_F(AlipayVerifiTest, MalformedAnswers) {
  struct Case {
    const char* body;
    const char* submit;
    const char* query;
  } cases[] = {
      {"<html>502 Bad Gateway</html>", "-1|Error Code:,Msg:", "-1|实名模块状态异常"},
      {"", "-1|Error Code:,Msg:", "-1|实名模块状态异常"},
      {R"({"alipay_user_certify_open_initialize_response":{"msg":"no code"}})", "-1|Error Code:,Msg:no code",
       "-1|实名模块状态异常"},
      {R"({"alipay_user_certify_open_query_response":{"code":"abc","msg":"m"}})", "-1|Error Code:,Msg:",
       "-1|实名模块状态异常"},
      {R"({"alipay_user_certify_open_initialize_response":{"code":"10000","msg":"Success"}})",
       "-1|Error Code:10000,Msg:certify_id missing", "-1|实名模块状态异常"},
      {R"({"alipay_user_certify_open_query_response":{"code":10000,"passed":"T"}})", "-1|Error Code:,Msg:", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    gateway_->Override(Answer(c.body));
    EXPECT_EQ(Submit("张三", "11010519491231002X"), c.submit);
    EXPECT_EQ(Query("c0ffee"), c.query);
  }
}

// A gateway that never answers: the module gives up within its own limit,
// well before the panel's, and says so.
TEST_F(AlipayVerifiTest, ASilentGatewayEndsInAFailureReply) {
  zdtest::CannedReply silent;
  silent.silent = true;
  gateway_->Override(silent);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(Submit("张三", "11010519491231002X"), StartsWith("-1|"));
  EXPECT_THAT(Query("c0ffee"), StartsWith("-1|"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST_F(AlipayVerifiTest, RequestsWithoutTheBridgesSignatureDoNothing) {
  // Straight to the endpoint, as anyone on the host could post it.
  EXPECT_EQ(Endpoint("action=verifiedsubmit&rnid=" + std::to_string(kRnid) + "&realname=x&idcard=y&phone=z&sign=00").body,
            "-1|Invalid sign|0");
  EXPECT_EQ(Endpoint("action=verifiedquery&certify_id=c&moduleConfig=%7B%7D").body, "-1|Invalid sign|0");
  EXPECT_TRUE(gateway_->Calls().empty());
}

TEST_F(AlipayVerifiTest, AnRnidThatIsNoNumberIsZero) {
  // Signed as the bridge signs it, over the rnid after its default: the
  // settings asked for are those of method 0, which does not exist.
  const std::string sign = baselib::encryption::Md5_default(std::string("verifiedsubmit") + "test-installation-key" + "0");
  EXPECT_EQ(Endpoint("action=verifiedsubmit&rnid=abc&realname=a&idcard=110101199003071234&phone=1&sign=" + sign).body,
            "-1|Module not found");
  // A query needs no settings callback: it reaches the gateway.
  const std::string querySign =
      baselib::encryption::Md5_default(std::string("verifiedquery") + "test-installation-key" + "0");
  gateway_->SetCertifyPassed("T");
  EXPECT_EQ(Endpoint("action=verifiedquery&certify_id=c0ffee&moduleConfig=" +
                     baselib::network::QueryEscape(Settings().dump()) + "&sign=" + querySign)
                .body,
            "0");
  ASSERT_EQ(gateway_->Calls().size(), 1u);
}

TEST_F(AlipayVerifiTest, TheConfigurationPageIsTheModulesScript) {
  WriteScript("admin_certification_config", "zdConfigForm({appid:'',private_key:'',public_key:''});");
  EXPECT_EQ(Bridge({{"action", "admin_certification_config"}}), "zdConfigForm({appid:'',private_key:'',public_key:''});");
  EXPECT_EQ(Bridge({{"action", "reseller_certification_config"}}), "-1|Script file not found!");
  EXPECT_EQ(Endpoint("action=admin_certification_config&rnid=" + std::to_string(kRnid) + "&sign=00").body,
            "-1|Invalid sign|0");
}

TEST_F(AlipayVerifiTest, OtherActions) {
  EXPECT_EQ(Bridge({{"action", "refund"}}), "-1|The variable is empty");
  EXPECT_EQ(Bridge({{"action", ""}}), "-1|The variable is empty");
  EXPECT_TRUE(gateway_->Calls().empty());
}

// The settings callback refused (the record holds no settings): the
// panel's refusal is the reply.
TEST_F(AlipayVerifiTest, ARefusedSettingsCallbackIsTheReply) {
  Configure(std::string());
  EXPECT_EQ(Submit("张三", "11010519491231002X"), "-1|Module not found");
  EXPECT_TRUE(gateway_->Calls().empty());
}

}  // namespace
}  // namespace alipaytest
