// The face-to-face payment module as the panel runs it: get_url through the
// module bridge, the real module program, a fake gateway on 127.0.0.1 that
// checks every pre-order's signature, the QR image read back with zbarimg,
// and the gateway's signed notifications booked once, or not at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/modules/alipay_openapi/payment_module_fixture.h"
#include "tests/modules/alipay_openapi/qr_decode.h"

namespace alipaytest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class DangMianFuTest : public AlipayPaymentTest {
 protected:
  DangMianFuTest() : AlipayPaymentTest("AlipayDangMianFu", ALIPAY_DANGMIANFU_PROGRAM) {}
};

TEST_F(DangMianFuTest, GetUrlMakesASignedPreorderAndAQrCodeOfItsAddress) {
  // Set before the request, since the module draws whatever address the pre-order's answer
  // carries.
  gateway_->SetQrCode("https://qr.alipay.com/bax08431ftmkfb5bqlwc0054");
  const std::string reply = GetUrl("2612170001", "10");
  // The middle part is the full reference sent to the gateway, not the bare order number.
  const std::string prefix = "0|0_0_9401_2612170001|data:image/png;base64,";
  ASSERT_THAT(reply, StartsWith(prefix));
  const std::string png = PngOfDataUrl(reply.substr(reply.find("data:")));
  EXPECT_EQ(PngSize(png), std::make_pair(256, 256));
  // Reading the picture back proves that it can be scanned and holds the gateway's address
  // unchanged.
  EXPECT_EQ(DecodeQr(png), "https://qr.alipay.com/bax08431ftmkfb5bqlwc0054");

  auto calls = gateway_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].signatureOk);
  // The charset is sent in the request's address and again among the parameters checked below.
  EXPECT_EQ(calls[0].target, "/gateway.do?charset=utf-8");
  auto& p = calls[0].params;
  EXPECT_EQ(p["app_id"], kAppId);
  EXPECT_EQ(p["method"], "alipay.trade.precreate");
  EXPECT_EQ(p["format"], "JSON");
  EXPECT_EQ(p["charset"], "utf-8");
  EXPECT_EQ(p["sign_type"], "RSA2");
  EXPECT_EQ(p["version"], "1.0");
  EXPECT_EQ(p["notify_url"], std::string("http://") + kSiteHost + "/modules/payment/AlipayDangMianFu/mapi.go");
  // Tested with count, because reading through [] would insert the name and could not tell a
  // missing field from an empty one.
  EXPECT_EQ(p.count("return_url"), 0u);
  EXPECT_EQ(p["biz_content"],
            R"({"out_trade_no":"0_0_9401_2612170001","subject":"支付宝当面付[10]","total_amount":"10.00"})");
}

// The whole road: the client asks for a top-up, the module makes the
// pre-order, the payer scans, the gateway notifies, the balance rises once.
TEST_F(DangMianFuTest, ATopUpFromTheClientAreaIsBookedWhenTheGatewayNotifies) {
  const std::string reply = ClientTopUp("10.5");
  ASSERT_THAT(reply, StartsWith("0|0_0_9401_"));
  // For "0|0_0_9401_77|data..." the second bar is at 13, so 13 - 2 = 11 characters give
  // "0_0_9401_77".
  const std::string reference = reply.substr(2, reply.find('|', 2) - 2);
  // The order tables and the poll know only the bare number, so "0_0_9401_77" is cut down to "77".
  const std::string orderid = reference.substr(std::string("0_0_9401_").size());
  // This test sets no address, so the picture holds the fake gateway's default one.
  EXPECT_EQ(DecodeQr(PngOfDataUrl(reply.substr(reply.find('|', 2) + 1))), "https://qr.alipay.com/bax00000000000000000000");
  EXPECT_EQ(OrderStatus(orderid), "0");
  EXPECT_EQ(ClientPoll(orderid), "-1");
  EXPECT_EQ(Endpoint("POST", gateway_->NotificationBody(PaidNotice(orderid, "10.50"))).body, "success");
  // 10.00 at the start plus 10.50.
  EXPECT_EQ(Balance(), "20.50");
  EXPECT_EQ(ClientPoll(orderid), "10.50");
}

TEST_F(DangMianFuTest, AmountsReachTheGatewayWithTwoDecimals) {
  // Plain decimals are rounded to two places, so 12.345 becomes 12.35. Text not taken as a plain
  // decimal, "1e9" as much as "abc", becomes 0.00 and is still sent.
  struct Case {
    const char* amount;
    const char* total;
  } cases[] = {{"10", "10.00"}, {"0.5", "0.50"}, {"12.345", "12.35"}, {"1e9", "0.00"}, {"abc", "0.00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    ASSERT_THAT(GetUrl("2612170002", c.amount), StartsWith("0|"));
    auto biz = nlohmann::json::parse(gateway_->Calls().back().params["biz_content"]);
    EXPECT_EQ(biz["total_amount"], c.total);
    // The subject repeats the amount as it was typed, even where total_amount fell to 0.00.
    EXPECT_EQ(biz["subject"], std::string("支付宝当面付[") + c.amount + "]");
  }
}

TEST_F(DangMianFuTest, GatewayFailuresAreReplies) {
  // Builds an answer the fake gateway gives in place of its normal one, which lets a case choose
  // both status and body.
  auto answer = [](int status, std::string body) {
    zdtest::CannedReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  };
  // A failure the gateway explains is passed on as "msg : sub_msg". An answer that cannot be used,
  // even one with a qr_code but a numeric code, gives one general error, and a status such as 502
  // gives the request error.
  struct Case {
    const char* name;
    zdtest::CannedReply reply;
    std::string expected;  // a prefix
  } cases[] = {
      {"business failure", answer(200, R"({"alipay_trade_precreate_response":{"code":"40004","msg":"Business Failed","sub_msg":"交易已关闭"}})"),
       "-1|Business Failed : 交易已关闭"},
      {"no sub_msg", answer(200, R"({"alipay_trade_precreate_response":{"code":"20000","msg":"Service Currently Unavailable"}})"),
       "-1|Service Currently Unavailable : "},
      {"no qr_code", answer(200, R"({"alipay_trade_precreate_response":{"code":"10000","msg":"Success"}})"), "-1|支付接口错误"},
      {"code not a text", answer(200, R"({"alipay_trade_precreate_response":{"code":10000,"qr_code":"x"}})"), "-1|支付接口错误"},
      {"no response member", answer(200, R"({"error_response":{"code":"40002"}})"), "-1|支付接口错误"},
      {"garbage", answer(200, "<html>busy</html>"), "-1|支付接口错误"},
      {"status 502", answer(502, "bad gateway"), "-1|请求网关错误："},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round replaces the answer of the round before, so the cases do not mix.
    gateway_->Override(c.reply);
    std::string reply = GetUrl("2612170003", "10");
    EXPECT_THAT(reply, StartsWith(c.expected));
    // A prefix match would let any text follow. The exact comparison shows that a missing sub_msg
    // leaves nothing after the colon.
    if (std::string(c.name) == "no sub_msg") {
      EXPECT_EQ(reply, c.expected);
    }
  }
}

TEST_F(DangMianFuTest, AGatewayThatNeverAnswersIsAFailureInTime) {
  zdtest::CannedReply silent;
  // The connection gets no answer at all, so the module's own request has to give up. The payer
  // then gets the same request error as for a 502.
  silent.silent = true;
  gateway_->Override(silent);
  EXPECT_THAT(GetUrl("2612170004", "10"), StartsWith("-1|请求网关错误："));
}

TEST_F(DangMianFuTest, KeysThatDoNotLoadStopBeforeTheGateway) {
  // The private key must be PKCS#8: the same key in PKCS#1 form is refused while parsing, which is
  // why that reply carries "pkcs8: ".
  struct Case {
    const char* member;
    std::string value;
    std::string reply;
  } cases[] = {
      {"private_key", "", "-1|read PrivateKey error:private key failed to load"},
      {"private_key", merchant_->pkcs1Body, "-1|read PrivateKey error:pkcs8: "},
      {"public_key", "", "-1|read PublicKey error:alipay public key failed to load"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // Fresh settings in each round keep just one member broken at a time.
    auto settings = Settings();
    settings[c.member] = c.value;
    Configure(settings);
    EXPECT_THAT(GetUrl("2612170005", "10"), StartsWith(c.reply));
  }
  // Checked after all the cases: a key that does not load stops the request before anything is
  // sent, even when it is the public key, which signs nothing.
  EXPECT_TRUE(gateway_->Calls().empty());
}

TEST_F(DangMianFuTest, AGetUrlWithoutTheBridgesSignatureReachesNobody) {
  // The reply names the payment method id from the request. The signature is checked before a
  // pre-order is made, so the gateway hears nothing.
  auto reply = Endpoint("POST", "action=get_url&orderid=1&amount=10&pmid=9401&sign=forged");
  EXPECT_EQ(reply.body, "-1|Invalid sign|9401");
  EXPECT_TRUE(gateway_->Calls().empty());
}

TEST_F(DangMianFuTest, OtherRequestsGetAnEmptyReply) {
  // This module has no return page: a GET with a reference gets an empty reply, as does a POST
  // that lacks one.
  EXPECT_EQ(Endpoint("POST", "gaction=showpaytype").body, "");
  EXPECT_EQ(Endpoint("GET", "", "?out_trade_no=0_0_9401_1").body, "");
  EXPECT_EQ(Endpoint("POST", "trade_status=TRADE_SUCCESS").body, "");
}

TEST_F(DangMianFuTest, ASignedNotificationBooksThePaymentOnce) {
  AddPendingOrder("2612170010", "25");
  auto notice = PaidNotice("2612170010", "25.00");
  auto reply = Endpoint("POST", gateway_->NotificationBody(notice));
  EXPECT_EQ(reply.body, "success");
  EXPECT_EQ(OrderStatus("2612170010"), "1");
  EXPECT_EQ(Balance(), "35.00");
  // The description holds the values as the gateway encoded them (the
  // panel's input sanitiser then widens the "%" signs).
  EXPECT_THAT(OrderRemark("2612170010"), StartsWith("支付宝扫码[ab"));
  // The remark is checked in two pieces so that the "%" of the encoded "@" (%40), which the
  // sanitiser changes, stays out of the comparison.
  EXPECT_THAT(OrderRemark("2612170010"), HasSubstr("40example.com]充值(25.00],交易号:2026121722001400000000000001"));
  // The gateway repeats a notification until it reads "success": every
  // repeat reads it again and books nothing.
  for (int copy = 0; copy < 2; ++copy) {
    EXPECT_EQ(Endpoint("POST", gateway_->NotificationBody(notice)).body, "success");
    EXPECT_EQ(Balance(), "35.00");
  }
  // The repeats have not added a second row for the order either.
  EXPECT_EQ(baselib::mysql::SingleValue("SELECT COUNT(*) FROM pays WHERE orderid='2612170010'"), "1");
}

// The copies race for one pending order, so reading its status and crediting the balance must act
// as one step. If two copies could both find it pending, the balance would rise twice.
TEST_F(DangMianFuTest, TwentyConcurrentCopiesBookOnce) {
  AddPendingOrder("2612170011", "12.34");
  // Built once before the threads start; they share it and only read it.
  const std::string body = gateway_->NotificationBody(PaidNotice("2612170011", "12.34"));
  std::atomic<int> success{0}, notStarted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&] {
      const std::string reply = Endpoint("POST", body).body;
      if (reply == "success") {
        ++success;
      } else if (reply.starts_with("-1|Module read error")) {
        ++notStarted;  // twenty module programs at once may miss their start deadline
      }
    });
  }
  for (auto& t : threads) t.join();
  // Every copy that reached the module is acknowledged; the balance moves once.
  EXPECT_GE(success.load(), 1);
  // The sum leaves no room for any other reply: a copy answered "fail" or with nothing would make
  // it less than 20.
  EXPECT_EQ(success.load() + notStarted.load(), 20);
  // One credit: 10.00 + 12.34. A second would give 34.68.
  EXPECT_EQ(Balance(), "22.34");
}

TEST_F(DangMianFuTest, NotificationsThatAreNotTheGatewaysForThisOrderChangeNothing) {
  AddPendingOrder("2612170020", "50");
  const Params paid = PaidNotice("2612170020", "50.00");
  // Signs whatever it is given with the gateway's own key, so a case built with it alone passes
  // the signature check and tests the checks behind it.
  auto signedBody = [&](const Params& p) { return gateway_->NotificationBody(p); };
  auto changed = [&](const std::string& key, const std::string& value) {
    Params p = paid;
    p[key] = value;
    return p;
  };
  // A body signed for the paid notice, then altered on the way.
  auto tampered = [&](const std::string& key, const std::string& value) {
    // The altered notice carries a signature made over the original one, so the signature no
    // longer fits the fields.
    Params p = changed(key, value);
    p["sign"] = gateway_->Sign(paid);
    p["sign_type"] = "RSA2";
    return EncodeForm(p);
  };
  Params merchantSigned = paid;
  // The signed text joins the fields as "k=v" with "&" between them, leaving out sign and
  // sign_type, which are added afterwards. The signature is well formed, but the merchant's key
  // made it, and the module checks with the gateway's public key.
  merchantSigned["sign"] = OpenSslSign(merchant_->pkcs8Pem, [&] {
    std::string t;
    for (const auto& [k, v] : paid) t += (t.empty() ? "" : "&") + k + "=" + v;
    return t;
  }());
  merchantSigned["sign_type"] = "RSA2";
  Params noSign = paid;
  Params badSign = paid;
  // "*" is not in the Base64 alphabet, so this cannot be decoded, let alone verified.
  badSign["sign"] = "not*base64";
  badSign["sign_type"] = "RSA2";

  // The reply tells how far a notice got: "fail" when signature, fields or app id are refused,
  // empty when it is genuine but not a payment the module can match, "success" when nothing is
  // left to book. Repeating a signed field is refused even with the same value.
  struct Case {
    const char* name;
    std::string body;
    std::string reply;
  } cases[] = {
      {"amount raised after signing", tampered("total_amount", "5000.00"), "fail"},
      {"another order after signing", tampered("out_trade_no", "0_0_9401_2612170021"), "fail"},
      {"member added after signing", signedBody(paid) + "&resellerMode=1&resellerID=3001", "fail"},
      {"a signed field given twice", signedBody(paid) + "&total_amount=50.00", "fail"},
      {"signed by the merchant's key", EncodeForm(merchantSigned), "fail"},
      {"no signature", EncodeForm(noSign), "fail"},
      {"signature not Base64", EncodeForm(badSign), "fail"},
      {"signature not form-encoded", EncodeForm(paid) + "&sign_type=RSA2&sign=%%%", "fail"},
      {"another merchant's app, signed by the gateway", signedBody(changed("app_id", "2021999999999999")), "fail"},
      {"a smaller amount, signed by the gateway", signedBody(changed("total_amount", "0.01")), ""},
      {"a larger amount, signed by the gateway", signedBody(changed("total_amount", "500.00")), ""},
      {"not paid yet", signedBody(changed("trade_status", "WAIT_BUYER_PAY")), ""},
      {"trade closed", signedBody(changed("trade_status", "TRADE_CLOSED")), ""},
      {"a reference of three parts", signedBody(changed("out_trade_no", "0_9401_2612170020")), ""},
      {"an unknown payment method", signedBody(changed("out_trade_no", "0_0_9499_2612170020")), ""},
      // Nothing pending to book: acknowledged, so the gateway stops repeating.
      {"an order that does not exist", signedBody(changed("out_trade_no", "0_0_9401_2612179999")), "success"},
  };
  // The order must still be pending after each case, since the genuine notice at the end has to
  // find it so.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Endpoint("POST", c.body).body, c.reply);
    EXPECT_EQ(OrderStatus("2612170020"), "0");
    EXPECT_EQ(Balance(), "10.00");
  }
  // The genuine notification still books afterwards.
  EXPECT_EQ(Endpoint("POST", signedBody(paid)).body, "success");
  // 10.00 plus the 50.00 of the genuine notice, and nothing from the cases before it.
  EXPECT_EQ(Balance(), "60.00");
}

TEST_F(DangMianFuTest, AKeySavedWithEscapedLineBreaksStillLoads) {
  // The settings text as some editors save it: every "/" and line break escaped.
  std::string stored = Settings().dump();
  std::string escaped;
  // In JSON "\/" and "/" are the same character, so "a/b" stored as "a\/b" must be read back as
  // "a/b". Base64 key text can contain "/".
  for (char c : stored) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  Record(kPmid, 1, "/modules/payment/AlipayDangMianFu/mapi.go", "1", escaped);
  EXPECT_THAT(GetUrl("2612170030", "10"), StartsWith("0|"));
  // A valid signature shows that the private key came through the escaping intact.
  EXPECT_TRUE(gateway_->Calls().back().signatureOk);
}

}  // namespace
}  // namespace alipaytest
