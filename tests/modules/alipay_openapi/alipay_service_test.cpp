// The Alipay gateway client: key texts in the forms administrators paste,
// RSA2 request signatures (checked against the openssl tool) and the check
// of the gateway's notifications.
#include "modules/alipay_openapi/alipay_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "modules/alipay_openapi/key_text.h"
#include "modules/common/json_member.h"
#include "tests/modules/alipay_openapi/test_keys.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_env.h"

namespace {

using alipay::AlipayService;
using alipay::Params;
using alipaytest::TestKeyPair;

class AlipayServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    merchant_ = new TestKeyPair(alipaytest::MakeRsaKeyPair());
    gateway_ = new TestKeyPair(alipaytest::MakeRsaKeyPair());
  }
  static void TearDownTestSuite() {
    delete merchant_;
    delete gateway_;
  }
  static const TestKeyPair& merchant() { return *merchant_; }
  static const TestKeyPair& gateway() { return *gateway_; }

  static TestKeyPair* merchant_;
  static TestKeyPair* gateway_;
};
TestKeyPair* AlipayServiceTest::merchant_ = nullptr;
TestKeyPair* AlipayServiceTest::gateway_ = nullptr;

// Armour lines with CR LF between the 64-character lines of a body.
std::string WithArmour(const std::string& begin, const std::string& body, const std::string& end,
                       const std::string& eol) {
  std::string out = begin + eol;
  for (size_t at = 0; at < body.size(); at += 64) out += body.substr(at, 64) + eol;
  return out + end;
}

std::string JsonEscaped(const std::string& text);

// A key as a module reads it from settings that were saved with the key's
// line breaks and slashes JSON-escaped.
std::string ReadBackEscaped(const std::string& text) {
  return modules::common::JsonMember("{\"key\":\"" + JsonEscaped(text) + "\"}", "key");
}

std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '/') out += "\\/";
    else out.push_back(c);
  }
  return out;
}

// "YYYY-MM-DD hh:mm:ss": 19 characters, digits but the separators.
bool IsLocalTimestamp(const std::string& t) {
  if (t.size() != 19) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
    if (want == '0' ? !(t[i] >= '0' && t[i] <= '9') : t[i] != want) return false;
  }
  return true;
}

Params SampleRequest() {
  return {{"app_id", "2021000000000001"},
          {"method", "alipay.trade.precreate"},
          {"charset", "utf-8"},
          {"sign_type", "RSA2"},
          {"timestamp", "2026-12-17 08:30:00"},
          {"version", "1.0"},
          {"biz_content", R"({"out_trade_no":"0_0_3_123","subject":"支付宝当面付[10]","total_amount":"10.00"})"}};
}

TEST(AlipayKeyText, FormatKeyCutsTheBodyIntoLinesUnderItsArmour) {
  const std::string body(130, 'A');
  const std::string expected = "-----BEGIN PUBLIC KEY-----\n" + std::string(64, 'A') + "\n" + std::string(64, 'A') +
                               "\nAA\n-----END PUBLIC KEY-----";
  EXPECT_EQ(alipay::FormatPublicKey(body), expected);
  EXPECT_EQ(alipay::FormatPublicKey(" -----BEGIN PUBLIC KEY-----\r\n" + body.substr(0, 70) + "\t\r\n" +
                                    body.substr(70) + "\r\n-----END PUBLIC KEY-----\r\n"),
            expected);
  EXPECT_EQ(alipay::FormatPrivateKey(std::string(64, 'B')),
            "-----BEGIN RSA PRIVATE KEY-----\n" + std::string(64, 'B') + "\n-----END RSA PRIVATE KEY-----");
  EXPECT_EQ(alipay::FormatPrivateKey(""), "");
  // Armour of another label is not taken out.
  EXPECT_EQ(alipay::FormatPrivateKey("-----BEGIN PRIVATE KEY-----\nAB\n-----END PRIVATE KEY-----"),
            "-----BEGIN RSA PRIVATE KEY-----\n-----BEGINPRIVATEKEY-----AB-----ENDPRIVATEKEY-----\n"
            "-----END RSA PRIVATE KEY-----");
}

TEST_F(AlipayServiceTest, PrivateKeyFormsLoadTheSameKeyOrFailWithTheirReason) {
  const std::string reference = [] {
    AlipayService s;
    EXPECT_EQ(s.SetRsaPrivateKey(merchant().pkcs8Body), "");
    return s.GenSign(SampleRequest());
  }();
  ASSERT_EQ(reference.rfind("-1|", 0), std::string::npos) << reference;
  const std::string armoured = WithArmour("-----BEGIN RSA PRIVATE KEY-----", merchant().pkcs8Body,
                                          "-----END RSA PRIVATE KEY-----", "\r\n");
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // "" loads; "pkcs8:" a prefix of the parser's text
  } cases[] = {
      {"one line without armour", merchant().pkcs8Body, ""},
      {"armour and CR LF", armoured, ""},
      {"armour and LF", WithArmour("-----BEGIN RSA PRIVATE KEY-----", merchant().pkcs8Body,
                                   "-----END RSA PRIVATE KEY-----", "\n"), ""},
      {"saved with JSON escapes", ReadBackEscaped(armoured), ""},
      {"plain PKCS#8 armour", merchant().pkcs8Pem, "private key failed to load"},
      {"PKCS#1 body", merchant().pkcs1Body, "pkcs8:"},
      {"empty", "", "private key failed to load"},
      {"not Base64", "not a key", "private key failed to load"},
      {"an EC key", alipaytest::MakeEcKeyPair().pkcs8Body, "private key failed to load"},
      {"the public key", merchant().publicBody, "pkcs8:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AlipayService s;
    std::string error = s.SetRsaPrivateKey(c.text);
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(s.GenSign(SampleRequest()), reference);
    } else if (c.error == "pkcs8:") {
      EXPECT_THAT(error, ::testing::StartsWith("pkcs8: "));
      EXPECT_FALSE(s.HasPrivateKey());
    } else {
      EXPECT_EQ(error, c.error);
      EXPECT_FALSE(s.HasPrivateKey());
    }
  }
}

TEST_F(AlipayServiceTest, AKeyThatFailsToLoadLeavesTheKeyHeldBefore) {
  AlipayService s;
  ASSERT_EQ(s.SetRsaPrivateKey(merchant().pkcs8Body), "");
  ASSERT_EQ(s.SetAlipayPublicKey(gateway().publicBody), "");
  const std::string before = s.GenSign(SampleRequest());
  EXPECT_EQ(s.SetRsaPrivateKey(""), "private key failed to load");
  EXPECT_EQ(s.SetAlipayPublicKey("garbage"), "alipay public key failed to load");
  EXPECT_EQ(s.GenSign(SampleRequest()), before);
  EXPECT_TRUE(s.HasPublicKey());
}

TEST_F(AlipayServiceTest, PublicKeyFormsLoadOrFailWithTheirReason) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"one line without armour", gateway().publicBody, ""},
      {"its own armour with CR LF", WithArmour("-----BEGIN PUBLIC KEY-----", gateway().publicBody,
                                               "-----END PUBLIC KEY-----", "\r\n"), ""},
      {"saved with JSON escapes", ReadBackEscaped(gateway().publicPem), ""},
      {"empty", "", "alipay public key failed to load"},
      {"an EC key", alipaytest::MakeEcKeyPair().publicBody, "alipay public key failed to load"},
      {"a private key", gateway().pkcs8Body, "pkix:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AlipayService s;
    std::string error = s.SetAlipayPublicKey(c.text);
    if (c.error == "pkix:") {
      EXPECT_THAT(error, ::testing::StartsWith("pkix: "));
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(s.HasPublicKey(), c.error.empty());
  }
}

TEST(AlipaySignContent, RequestsSignNonEmptyMembersButSignSortedAsWholeTexts) {
  Params p = {{"a", "2"}, {"a-b", "1"}, {"empty", ""}, {"sign", "x"}, {"sign_type", "RSA2"}, {"Z", "z"}};
  // "a-b=1" sorts before "a=2" as a whole text ("-" < "="), though "a" < "a-b" as names.
  EXPECT_EQ(alipay::RequestSignContent(p), "Z=z&a-b=1&a=2&sign_type=RSA2");
}

TEST(AlipaySignContent, NotificationsSignEveryMemberButSignAndSignTypeByName) {
  Params p = {{"a", "2"}, {"a-b", "1"}, {"empty", ""}, {"sign", "x"}, {"sign_type", "RSA2"}};
  EXPECT_EQ(alipay::NotificationSignContent(p), "a=2&a-b=1&empty=");
}

TEST_F(AlipayServiceTest, SignaturesAreByteForByteThoseOfTheOpensslTool) {
  AlipayService s;
  ASSERT_EQ(s.SetRsaPrivateKey(merchant().pkcs8Body), "");
  Params requests[] = {
      SampleRequest(),
      {{"app_id", "1"}, {"biz_content", "{\"subject\":\"\\\"quoted\\\" & <tag> 中文\"}"}, {"sign_type", "RSA2"}},
      {{"only", "x"}},
  };
  for (const auto& p : requests) {
    const std::string mine = s.GenSign(p);
    EXPECT_EQ(mine, alipaytest::OpenSslSign(merchant().pkcs8Pem, alipay::RequestSignContent(p)));
    EXPECT_FALSE(mine.empty());
  }
}

TEST(AlipayServiceNoKey, SigningWithoutAPrivateKeyIsRefused) {
  AlipayService s;
  EXPECT_THAT(s.GenSign(SampleRequest()), ::testing::StartsWith("-1|"));
}

TEST_F(AlipayServiceTest, NotificationsVerifyOnlyAsTheGatewaySignedThem) {
  Params notice = {{"app_id", "2021000000000001"},
                   {"out_trade_no", "0_0_3_123"},
                   {"total_amount", "10.00"},
                   {"trade_status", "TRADE_SUCCESS"},
                   {"buyer_logon_id", "ab***@example.com"},
                   {"fund_bill_list", ""},
                   {"subject", "支付宝当面付[10]"}};
  notice["sign"] = alipaytest::OpenSslSign(gateway().pkcs8Pem, alipay::NotificationSignContent(notice));
  notice["sign_type"] = "RSA2";
  AlipayService s;
  ASSERT_EQ(s.SetAlipayPublicKey(gateway().publicBody), "");
  auto good = s.VerifySign(notice);
  EXPECT_TRUE(good.ok) << good.error;
  EXPECT_EQ(good.error, "");

  struct Change {
    const char* name;
    std::string key;
    std::string value;  // "\x01": remove the member
  } changes[] = {
      {"amount raised", "total_amount", "1000.00"},
      {"another order", "out_trade_no", "0_0_3_124"},
      {"empty member dropped", "fund_bill_list", "\x01"},
      {"member added", "extra", "1"},
      {"empty member added", "extra", ""},
      {"sign not Base64", "sign", "***"},
      {"sign cut short", "sign", notice["sign"].substr(4)},
      {"sign missing", "sign", "\x01"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    Params changed = notice;
    if (c.value == "\x01") changed.erase(c.key);
    else changed[c.key] = c.value;
    auto r = s.VerifySign(changed);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error, "");
  }
  // sign_type is not covered by the signature.
  Params otherType = notice;
  otherType["sign_type"] = "RSA";
  EXPECT_TRUE(s.VerifySign(otherType).ok);
  // Signed by the merchant's key instead of the gateway's.
  Params forged = notice;
  forged["sign"] = alipaytest::OpenSslSign(merchant().pkcs8Pem, alipay::NotificationSignContent(notice));
  EXPECT_FALSE(s.VerifySign(forged).ok);
  // Without a public key nothing verifies.
  EXPECT_FALSE(AlipayService().VerifySign(notice).ok);
}

TEST(AlipayRequest, CommonParametersCarryWhatEveryCallNeeds) {
  AlipayService s;
  s.SetAppId("2021");
  auto p = s.CommonParameters("alipay.trade.precreate", true);
  EXPECT_EQ(p["app_id"], "2021");
  EXPECT_EQ(p["method"], "alipay.trade.precreate");
  EXPECT_EQ(p["format"], "JSON");
  EXPECT_EQ(p["charset"], "utf-8");
  EXPECT_EQ(p["sign_type"], "RSA2");
  EXPECT_EQ(p["version"], "1.0");
  EXPECT_TRUE(IsLocalTimestamp(p["timestamp"])) << p["timestamp"];
  EXPECT_EQ(p.count("notify_url") + p.count("return_url"), 0u);
  s.SetNotifyUrl("http://shop.example/modules/payment/Alipay/mapi.go");
  s.SetReturnUrl("http://shop.example/back");
  auto q = s.CommonParameters("alipay.user.certify.open.query", false);
  EXPECT_EQ(q.count("format"), 0u);
  EXPECT_EQ(q["notify_url"], "http://shop.example/modules/payment/Alipay/mapi.go");
  EXPECT_EQ(q["return_url"], "http://shop.example/back");
}

TEST(AlipayRequest, SignedAddressEscapesEveryValueAndCarriesCharsetTwice) {
  AlipayService s;
  s.SetGateway("https://gw.example/gateway.do");
  Params p = {{"charset", "utf-8"}, {"sign", "ab+/c=="}, {"timestamp", "2026-12-17 08:30:00"}, {"subject", "充值"}};
  EXPECT_EQ(s.SignedQueryAddress(p),
            "https://gw.example/gateway.do?charset=utf-8&charset=utf-8&sign=ab%2B%2Fc%3D%3D"
            "&subject=%E5%85%85%E5%80%BC&timestamp=2026-12-17+08%3A30%3A00");
}

TEST(AlipayRequest, BizContentAndAmounts) {
  EXPECT_EQ(alipay::BizContent({{"total_amount", "10.00"}, {"out_trade_no", "1_2"}, {"subject", "a\"b\\c 中"}}),
            R"({"out_trade_no":"1_2","subject":"a\"b\\c 中","total_amount":"10.00"})");
  EXPECT_EQ(alipay::TotalAmountText(10), "10.00");
  EXPECT_EQ(alipay::TotalAmountText(0.5), "0.50");
  EXPECT_EQ(alipay::TotalAmountText(0), "0.00");
}

TEST(AlipayGateway, TheAddressIsASettingWithThePublicGatewayAsDefault) {
  EXPECT_EQ(AlipayService().gateway(), "https://openapi.alipay.com/gateway.do");
  EXPECT_EQ(alipay::GatewayFromSetting(""), "https://openapi.alipay.com/gateway.do");
  EXPECT_EQ(alipay::GatewayFromSetting("http://127.0.0.1:9/gateway.do"), "http://127.0.0.1:9/gateway.do");
  EXPECT_EQ(alipay::GatewayFromSetting("https://gw.example/gateway.do"), "https://gw.example/gateway.do");
  EXPECT_EQ(alipay::GatewayFromSetting("file:///etc/passwd"), "https://openapi.alipay.com/gateway.do");
  EXPECT_EQ(alipay::GatewayFromSetting("gopher://x"), "https://openapi.alipay.com/gateway.do");
}

TEST_F(AlipayServiceTest, CertificationQueryGetsItsSignedAddress) {
  zdtest::FakeHttpServer fake;
  zdtest::CannedReply answer;
  answer.body = R"({"alipay_user_certify_open_query_response":{"code":"10000"}})";
  fake.Route("/gateway.do", answer);
  AlipayService s;
  s.SetGateway(fake.Url("/gateway.do"));
  s.SetAppId("2021");
  s.Certify_id("cid-1");
  ASSERT_EQ(s.SetRsaPrivateKey(merchant().pkcs8Body), "");
  auto r = s.Check_DoPay();
  EXPECT_EQ(r.error, "");
  EXPECT_THAT(r.body, ::testing::HasSubstr("10000"));
  auto got = fake.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_THAT(got[0].target, ::testing::StartsWith("/gateway.do?charset=utf-8&"));
  EXPECT_THAT(got[0].target, ::testing::HasSubstr("method=alipay.user.certify.open.query"));
  EXPECT_THAT(got[0].target, ::testing::HasSubstr("biz_content=%7B%22certify_id%22%3A%22cid-1%22%7D"));

  AlipayService unsigned_;
  unsigned_.SetGateway(fake.Url("/gateway.do"));
  EXPECT_EQ(unsigned_.Check_DoPay().body, "-1|生成sign失败");
  EXPECT_EQ(fake.Received().size(), 1u);
}

}  // namespace

