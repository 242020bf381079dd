// The web payment module as the panel runs it: get_url through the module
// bridge answers a signed address of the gateway's payment page (the payer's
// browser opens it at a fake gateway on 127.0.0.1, which checks the
// signature), the payer's return gets the closing page, and the gateway's
// signed notifications are booked once, or not at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "baselib/network/http_client.h"
#include "tests/modules/alipay_openapi/payment_module_fixture.h"

namespace alipaytest {
namespace {

using ::testing::StartsWith;

// Binds the shared payment fixture to the web module's name and program, and adds a reader for the
// signed address that module answers with.
class AlipayWebTest : public AlipayPaymentTest {
 protected:
  AlipayWebTest() : AlipayPaymentTest("Alipay", ALIPAY_WEB_PROGRAM) {}

  // The query of an address, its pairs decoded; charset counted apart.
  static Params QueryOf(const std::string& url, int* charsets) {
    // Without a "?" find returns npos, and npos + 1 wraps to 0, so the whole text is then taken as
    // the query.
    const std::string query = url.substr(url.find('?') + 1);
    *charsets = 0;
    // Counted on the raw text, because a map keyed by name cannot show that a field came twice.
    for (size_t at = 0; (at = query.find("charset=", at)) != std::string::npos; at += 8) {
      // Only a match at the start or right after "&" is a field name; one ending a longer name, as
      // in "xcharset=", is passed over.
      if (at == 0 || query[at - 1] == '&') ++*charsets;
    }
    return DecodeForm(query);
  }
};

TEST_F(AlipayWebTest, GetUrlAnswersASignedPaymentPageAddress) {
  const std::string reply = GetUrl("2612170101", "10");
  // The reply has three parts: "0" for success, the bare order number and the address. The address
  // begins with a charset of its own, ahead of the other fields.
  ASSERT_THAT(reply, StartsWith("0|2612170101|" + gateway_->Url() + "?charset=utf-8&"));
  const std::string url = reply.substr(std::string("0|2612170101|").size());
  int charsets = 0;
  Params p = QueryOf(url, &charsets);
  // One charset stands at the head of the address, the second among the fields that follow it.
  EXPECT_EQ(charsets, 2);
  EXPECT_TRUE(gateway_->RequestSignatureOk(p));
  EXPECT_EQ(p["app_id"], kAppId);
  EXPECT_EQ(p["method"], "alipay.trade.page.pay");
  EXPECT_EQ(p["format"], "JSON");
  EXPECT_EQ(p["sign_type"], "RSA2");
  EXPECT_EQ(p["version"], "1.0");
  const std::string endpoint = std::string("http://") + kSiteHost + "/modules/payment/Alipay/mapi.go";
  EXPECT_EQ(p["notify_url"], endpoint);
  EXPECT_EQ(p["return_url"], endpoint);
  // Compared as text, so member order counts too. The order number travels as "0_0_", the payment
  // method id, "_" and the number; the subject keeps the amount as typed, while total_amount has
  // two decimals.
  EXPECT_EQ(p["biz_content"], R"({"out_trade_no":"0_0_9401_2612170101","product_code":"FAST_INSTANT_TRADE_PAY",)"
                              R"("subject":"支付宝即时到账[10]","total_amount":"10.00"})");
  // Nothing went to the gateway; the payer's browser opens the page.
  EXPECT_TRUE(gateway_->Calls().empty());
  // Opening the address plays the payer's browser, and is the first request the gateway sees.
  auto page = baselib::network::ModuleGetData(url, {}, 10);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<html><body>收银台</body></html>");
  ASSERT_EQ(gateway_->Calls().size(), 1u);
  EXPECT_TRUE(gateway_->Calls()[0].signatureOk);
}

// The whole road: the client asks for a top-up, opens the payment page,
// pays, the gateway notifies, the balance rises once.
TEST_F(AlipayWebTest, ATopUpFromTheClientAreaIsBookedWhenTheGatewayNotifies) {
  const std::string reply = ClientTopUp("7");
  ASSERT_THAT(reply, StartsWith("0|"));
  // The search starts at 2 to pass the bar in "0|". In "0|123|http..." the next bar is at 5, so 5
  // - 2 = 3 characters from position 2 give "123".
  const std::string orderid = reply.substr(2, reply.find('|', 2) - 2);
  const std::string url = reply.substr(reply.find('|', 2) + 1);
  EXPECT_EQ(baselib::network::ModuleGetData(url, {}, 10).status, 200);
  // Opening the page pays nothing: the poll answers "-1" until the notification is booked, and the
  // credited amount after that.
  EXPECT_EQ(ClientPoll(orderid), "-1");
  EXPECT_EQ(Endpoint("POST", gateway_->NotificationBody(PaidNotice(orderid, "7.00"))).body, "success");
  // The account starts at 10.00, so a top-up of 7.00 gives 17.00.
  EXPECT_EQ(Balance(), "17.00");
  EXPECT_EQ(ClientPoll(orderid), "7.00");
}

TEST_F(AlipayWebTest, AnAddressChangedOnTheWayIsRefusedByTheGateway) {
  const std::string reply = GetUrl("2612170102", "10");
  ASSERT_THAT(reply, StartsWith("0|"));
  std::string url = reply.substr(reply.find("|http") + 1);
  // The percent-encoded form of "total_amount":"10.00", quotes being %22 and the colon %3A. It has
  // to match the address byte for byte, which the assertion below makes sure of before the
  // replacement.
  const std::string from = "%22total_amount%22%3A%2210.00%22";
  ASSERT_NE(url.find(from), std::string::npos) << url;
  url.replace(url.find(from), from.size(), "%22total_amount%22%3A%220.01%22");
  auto page = baselib::network::ModuleGetData(url, {}, 10);
  EXPECT_EQ(page.status, 400);
  // The fake gateway records refused requests as well, so the last call shows that the signature
  // was the reason.
  EXPECT_FALSE(gateway_->Calls().back().signatureOk);
}

TEST_F(AlipayWebTest, FailuresBeforeTheAddressAreReplies) {
  auto settings = Settings();
  settings["private_key"] = "not a key";
  Configure(settings);
  EXPECT_EQ(GetUrl("2612170103", "10"), "-1|read PrivateKey error:private key failed to load");
  settings = Settings();
  // A private key stands where the public one belongs. Starting again from Settings() restores the
  // good private key, so this failure comes from the public key alone.
  settings["public_key"] = merchant_->pkcs8Body;
  Configure(settings);
  EXPECT_THAT(GetUrl("2612170103", "10"), StartsWith("-1|read PublicKey error:pkix: "));
  EXPECT_EQ(Endpoint("POST", "action=get_url&orderid=1&amount=10&pmid=9401").body, "-1|Invalid sign|9401");
}

TEST_F(AlipayWebTest, TheConfigurationPageNeedsTheBridgesSignature) {
  // The bridge's signature is an MD5 over the action, the installation key and the payment method
  // id, run together without separators. Changing the order of the parts changes the digest.
  const std::string sign = baselib::encryption::Md5_default("admin_payment_config" + std::string("") +
                                                            "test-installation-key" + "9401");
  const std::string body = "action=admin_payment_config&subaction=&pmid=9401&sign=";
  // This error about the script already proves the signature was accepted, as a bad one is
  // answered with "Invalid sign".
  EXPECT_EQ(Endpoint("POST", body + sign).body, "-1|Script file not found!");
  zdtest::WriteFile(zdtest::WorkDir() + "/static/modules/payment/Alipay/js/admin_payment_config.js", "var form = 1;");
  EXPECT_EQ(Endpoint("POST", body + sign).body, "var form = 1;");
  // The script exists by now, so only the signature can cause this refusal.
  EXPECT_EQ(Endpoint("POST", body + "forged").body, "-1|Invalid sign|9401");
  EXPECT_TRUE(gateway_->Calls().empty());
}

TEST_F(AlipayWebTest, TheReturningPayerGetsThePageThatClosesTheWindow) {
  const std::string close = "<script type=\"text/javascript\"> window.opener= null; window.close();</script>";
  // The return is recognised by its reference and books nothing; crediting is left to the signed
  // notification.
  EXPECT_EQ(Endpoint("GET", "", "?out_trade_no=0_0_9401_1&trade_no=2").body, close);
  // A POST without a reference is no notification and no return either.
  EXPECT_EQ(Endpoint("POST", "trade_status=TRADE_SUCCESS").body, "");
  EXPECT_EQ(Endpoint("POST", "gaction=showpaytype").body, "");
}

TEST_F(AlipayWebTest, ASignedNotificationBooksThePaymentOnce) {
  AddPendingOrder("2612170110", "8.8");
  Params notice = PaidNotice("2612170110", "8.80");
  notice.erase("buyer_logon_id");  // shown by buyer_id then
  // TRADE_FINISHED counts as paid here.
  notice["trade_status"] = "TRADE_FINISHED";
  EXPECT_EQ(Endpoint("POST", gateway_->NotificationBody(notice)).body, "success");
  // The order was stored as "8.8" and the notice says "8.80": the amounts are matched by value,
  // not by spelling. 10.00 + 8.80 = 18.80.
  EXPECT_EQ(Balance(), "18.80");
  EXPECT_EQ(OrderRemark("2612170110"), "支付宝即时到账[2088000000000001]充值(8.80],交易号:2026121722001400000000000001");
  // Repeats are acknowledged again and book nothing.
  for (int copy = 0; copy < 2; ++copy) {
    EXPECT_EQ(Endpoint("POST", gateway_->NotificationBody(notice)).body, "success");
    EXPECT_EQ(Balance(), "18.80");
  }
}

TEST_F(AlipayWebTest, TamperedForeignOrWrongAmountNotificationsChangeNothing) {
  AddPendingOrder("2612170120", "30");
  const Params paid = PaidNotice("2612170120", "30.00");
  auto with = [&](const std::string& key, const std::string& value) {
    Params p = paid;
    p[key] = value;
    return p;
  };
  Params tampered = with("total_amount", "3000.00");
  // The signature is made over the untouched notice for 30.00, so it is genuine but does not cover
  // the raised amount.
  tampered["sign"] = gateway_->Sign(paid);
  tampered["sign_type"] = "RSA2";
  // "fail" answers a notice whose signature or app id is not accepted. An empty reply answers one
  // that is properly signed but is no payment of this order.
  struct Case {
    const char* name;
    std::string body;
    std::string reply;
  } cases[] = {
      {"tampered", EncodeForm(tampered), "fail"},
      {"wrong app id", gateway_->NotificationBody(with("app_id", "2021000000000002")), "fail"},
      {"wrong amount", gateway_->NotificationBody(with("total_amount", "3.00")), ""},
      {"unpaid", gateway_->NotificationBody(with("trade_status", "WAIT_BUYER_PAY")), ""},
  };
  // The cases share one pending order, so a booking made by mistake in one of them also shows in
  // those after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Endpoint("POST", c.body).body, c.reply);
    EXPECT_EQ(OrderStatus("2612170120"), "0");
    EXPECT_EQ(Balance(), "10.00");
  }
}

}  // namespace
}  // namespace alipaytest
