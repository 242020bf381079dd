// The SendSms request: the API's percent-encoding, the sorted query, the
// HMAC-SHA1 signature (recomputed here with code of its own) and the
// template parameters taken from a message's content.
#include <gtest/gtest.h>

#include "fake_sms_api.h"
#include "modules/AliyunSMS/sms_request.h"
#include "modules/AliyunSMS/sms_send.h"

namespace aliyunsms {
namespace {

// Checks the request code layer by layer: first the encoder, then the sorted query that uses it,
// the signature over that query and last the finished URL, where a mistake in an earlier step
// would show again. The tests share no state, and those that need a request build their own from a
// fixed time. The parsing of a message's content is tested by itself, without a request.
TEST(SmsRequest, SpecialUrlEncodeTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a%20b"},         // a blank is %20, never "+"
      {"a+b", "a%2Bb"},
      {"*", "%2A"},
      {"~", "~"},
      {"/", "%2F"},
      {"=&?#%", "%3D%26%3F%23%25"},
      {"阿里云", "%E9%98%BF%E9%87%8C%E4%BA%91"},
      {"{\"code\":\"1234\"}", "%7B%22code%22%3A%221234%22%7D"},
      {"2024-05-01T08:30:00Z", "2024-05-01T08%3A30%3A00Z"},
      {std::string("\0x", 2), "%00x"},
  };
  // The NUL case passes its length of 2, since a plain literal would stop at the NUL and test the
  // empty string. UTF-8 text is escaped byte by byte, so three Chinese characters give nine
  // escapes.
  for (const auto& c : cases) {
    EXPECT_EQ(specialURLEncode(c.in), c.out) << c.in;
    // Holds the test helper to the same table, because the composed URL test below takes its
    // expected values from it.
    EXPECT_EQ(specialURLEncode(c.in), smstest::ApiEncode(c.in)) << c.in;
  }
}

TEST(SmsRequest, QueryHoldsTheThirteenMembersInByteOrder) {
  Request r = NewRequest(1714552200);  // 2024-05-01 08:30:00 UTC
  r.AccessKeyId = "testId";
  r.SignName = "My Shop";
  r.TemplateCode = "SMS_1";
  r.PhoneNumbers = "13800000000";
  EXPECT_EQ(r.Timestamp, "2024-05-01T08:30:00Z");
  ASSERT_EQ(r.SignatureNonce.size(), 26u);
  // The test runs in Asia/Shanghai: the nonce starts with the local time.
  EXPECT_EQ(r.SignatureNonce.substr(0, 14), "20240501163000");
  // Both requests get the same second, so the nonces have to differ in the 12 characters after the
  // 14-digit time.
  EXPECT_NE(NewRequest(1714552200).SignatureNonce, r.SignatureNonce);

  std::string sorted = sortQueryString(r.Members());
  std::vector<std::string> names;
  // The bound includes the end of the string, so a stray "&" there would add an empty name and
  // fail the comparison.
  for (size_t start = 0; start <= sorted.size();) {
    size_t amp = sorted.find('&', start);
    std::string piece = sorted.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    names.push_back(piece.substr(0, piece.find('=')));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  // Byte order puts "SignName" before "SignatureMethod", as "N" is 0x4E and "a" is 0x61; a sort
  // that ignores case would swap them. Signature itself is not a member, as it cannot sign itself.
  EXPECT_EQ(names, (std::vector<std::string>{"AccessKeyId", "Action", "Format", "PhoneNumbers", "RegionId",
                                             "SignName", "SignatureMethod", "SignatureNonce", "SignatureVersion",
                                             "TemplateCode", "TemplateParam", "Timestamp", "Version"}));
  EXPECT_NE(sorted.find("&SignName=My%20Shop&"), std::string::npos) << sorted;
  EXPECT_NE(sorted.find("&TemplateParam=&"), std::string::npos) << sorted;  // empty, still signed
  EXPECT_NE(sorted.find("&Format=JSON&"), std::string::npos);
  EXPECT_NE(sorted.find("&RegionId=cn-hangzhou&"), std::string::npos);
  EXPECT_NE(sorted.find("&SignatureMethod=HMAC-SHA1&"), std::string::npos);
  EXPECT_NE(sorted.find("&Version=2017-05-25"), std::string::npos);
}

// The API documentation's own worked example of a signature.
TEST(SmsRequest, SignatureOfTheApiDocumentationExample) {
  Query q = {{"AccessKeyId", "testId"},
             {"Action", "SendSms"},
             {"Format", "XML"},
             {"OutId", "123"},
             {"PhoneNumbers", "15300000001"},
             {"RegionId", "cn-hangzhou"},
             {"SignName", "阿里云短信测试专用"},
             {"SignatureMethod", "HMAC-SHA1"},
             {"SignatureNonce", "45e25e9b-0a6f-4070-8c85-2956eda1b466"},
             {"SignatureVersion", "1.0"},
             {"TemplateCode", "SMS_71390007"},
             {"TemplateParam", "{\"customer\":\"test\"}"},
             {"Timestamp", "2017-07-12T02:42:19Z"},
             {"Version", "2017-05-25"}};
  // The result is plain Base64 and may hold "+", "/" and "=", so it still needs encoding before it
  // goes into a URL.
  EXPECT_EQ(ComputeSignature("GET", sortQueryString(q), "testSecret"), "zJIC+Bnpaj/ZzowqNOpeiOJc0k2=");
}

TEST(SmsRequest, ComposedUrlSignsWhatItSends) {
  struct Case {
    std::string signName, templateParam, secret;
  } cases[] = {
      {"My Shop", "", "secret"},
      {"a*b~c", "{\"code\":\"1234\"}", "s p a c e"},
      {"阿里云短信测试", "{\"name\":\"张三 李四\"}", "密钥*~"},
      {"测试 签名*~+/", "{\"a\":\"\\u003cb\\u003e\"}", ""},
  };
  for (const auto& c : cases) {
    Request r = NewRequest(1714552200);
    r.AccessKeyId = "id";
    r.SignName = c.signName;
    r.TemplateCode = "SMS_9";
    r.PhoneNumbers = "13800000000,13900000000";
    r.TemplateParam = c.templateParam;
    std::string url = r.ComposeUrl("https://sms.example.com/", "GET", c.secret);
    ASSERT_TRUE(url.starts_with("https://sms.example.com/?Signature=")) << url;
    // The nonce and timestamp are stored in the request, so asking for the members again gives the
    // very text that was signed.
    std::string sorted = sortQueryString(r.Members());
    ASSERT_TRUE(url.ends_with("&" + sorted)) << url;
    // The query is encoded a second time here: a blank is "%20" in the URL but "%2520" in the
    // signed text. The key is the raw secret plus "&", so an empty secret still gives the key "&".
    std::string signature = smstest::HmacSha1Base64(c.secret + "&", "GET&%2F&" + smstest::ApiEncode(sorted));
    EXPECT_EQ(url, "https://sms.example.com/?Signature=" + smstest::ApiEncode(signature) + "&" + sorted);
    EXPECT_EQ(url.find('+'), std::string::npos) << url;
    EXPECT_EQ(url.find(' '), std::string::npos) << url;
  }
}

TEST(SmsContent, TemplateCodeAndParameters) {
  struct Case {
    std::string content;
    bool valid;
    std::string code, param;
  } cases[] = {
      {"SMS_1", false, "", ""},
      {"", false, "", ""},
      {"SMS_1|", true, "SMS_1", ""},
      {"SMS_1|code=1234", true, "SMS_1", "{\"code\":\"1234\"}"},
      {"SMS_1|name=Li#code=42", true, "SMS_1", "{\"code\":\"42\",\"name\":\"Li\"}"},
      {"SMS_1|a=b=c#flag#code=7", true, "SMS_1", "{\"code\":\"7\"}"},
      {"SMS_1|code=1#code=2", true, "SMS_1", "{\"code\":\"2\"}"},
      {"SMS_1|##code=5##", true, "SMS_1", "{\"code\":\"5\"}"},
      {"SMS_1|x=a|b", true, "SMS_1", "{\"x\":\"a|b\"}"},
      {"SMS_1|name=张三", true, "SMS_1", "{\"name\":\"张三\"}"},
      {"SMS_1|t=<b>&", true, "SMS_1", "{\"t\":\"\\u003cb\\u003e\\u0026\"}"},
      {"SMS_1|q=\"", true, "SMS_1", "{\"q\":\"\\\"\"}"},
      {"SMS_1|e=", true, "SMS_1", "{\"e\":\"\"}"},
      {"|code=1", true, "", "{\"code\":\"1\"}"},
  };
  for (const auto& c : cases) {
    // Only the first "|" separates, so "x=a|b" keeps its bar. Pairs split at "#", and "flag" and
    // "a=b=c" are dropped for not having exactly one "=". A repeated name takes its last value.
    TemplateContent t = ParseContent(c.content);
    EXPECT_EQ(t.valid, c.valid) << c.content;
    // Without a "|" the content is invalid and the code stays empty, even for "SMS_1".
    EXPECT_EQ(t.code, c.code) << c.content;
    // Names come out sorted, and no parameters give an empty text, not "{}".
    EXPECT_EQ(t.templateParam, c.param) << c.content;
  }
}

}  // namespace
}  // namespace aliyunsms
