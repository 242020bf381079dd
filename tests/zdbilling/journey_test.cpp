// A customer's whole journey through the real server, the real XunHuPay
// module program and a fake XunHuPay gateway that signs its notification:
// sign in -> payment methods -> top-up address -> the gateway's notification
// books the top-up once -> order a product -> the service exists at the demo
// product module. Forged and replayed notifications change nothing more.
#include <atomic>
#include <thread>
#include <vector>

#include "tests/zdbilling/journey_support.h"

namespace zdbilling::servicetest {
namespace {

using zdtest::FakeXunHuPay;
using Fields = FakeXunHuPay::Fields;

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    size_t cut = text.find(sep, at);
    parts.push_back(text.substr(at, cut == std::string::npos ? std::string::npos : cut - at));
    if (cut == std::string::npos) return parts;
    at = cut + 1;
  }
}

class PaymentJourney : public JourneyTest {
 protected:
  // The customer's top-up journal: rows of type 6 by status.
  static std::string TopUps(int user, int status) {
    return One("SELECT COUNT(*) FROM pays WHERE userid=? AND type=6 AND status=?", {user, status});
  }
};

TEST_F(PaymentJourney, SignInTopUpOnceAndOrder) {
  Customer(700, "0", "Nia-pass1");
  Product(710, R"({"cycle":"1","price":"30","time_cycle":"0","mothod":"1"})");
  zdtest::Visitor browser(*server_);
  browser.SetHost(moduletest::kMainHost);

  // Sign in.
  zdtest::HttpReply signIn = browser.Post("/process?c=login", {{"username", "buyer700"}, {"password", "Nia-pass1"}});
  ASSERT_TRUE(signIn.body.starts_with("0|")) << signIn.body;
  ASSERT_FALSE(browser.Cookie("zduss").empty());

  // The payment methods.
  auto methods = nlohmann::json::parse(browser.Get("/process?c=payment&at=select").body, nullptr, false);
  ASSERT_TRUE(methods.is_array()) << methods;
  ASSERT_EQ(methods.size(), 1u) << methods;
  EXPECT_EQ(methods[0].value("modulename", ""), "XunHuPay");
  EXPECT_EQ(methods[0].value("id", ""), std::to_string(kPayMethod));

  // The top-up address: the module made a payment order at the gateway.
  std::string url =
      browser.Post("/process?c=payment&at=url", {{"pmid", std::to_string(kPayMethod)}, {"amount", "50"}}).body;
  std::vector<std::string> parts = Split(url, '|');
  ASSERT_EQ(parts.size(), 3u) << url;
  EXPECT_EQ(parts[0], "0");
  EXPECT_EQ(parts[2], FakeXunHuPay::kQrCode);
  std::vector<std::string> reference = Split(parts[1], '_');
  ASSERT_EQ(reference.size(), 4u) << parts[1];
  const std::string orderid = reference[3];
  ASSERT_EQ(gateway_.Orders(), 1u);
  Fields order = gateway_.LastOrder();
  EXPECT_EQ(order["total_fee"], "50");
  EXPECT_EQ(order["appid"], kAppId);
  EXPECT_EQ(TopUps(700, 0), "1");
  EXPECT_EQ(browser.Post("/process?c=payment&at=verifypay", {{"orderid", orderid}}).body, "-1");

  // A notification that the gateway did not sign books nothing.
  const Fields paid = FakeXunHuPay::Notification(order, kAppSecret);
  Fields forged = paid;
  forged["hash"] = FakeXunHuPay::Hash(forged, "not-the-secret");
  PostNotification(server_->port(), forged);
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=700"), "0.00");
  EXPECT_EQ(TopUps(700, 1), "0");

  // The gateway's own notification books the top-up; the same notification
  // 20 times at once books nothing more.
  EXPECT_EQ(PostNotification(server_->port(), paid), "0");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=700"), "50.00");
  EXPECT_EQ(TopUps(700, 1), "1");
  std::vector<std::thread> replays;
  for (int i = 0; i < 20; ++i) replays.emplace_back([&] { PostNotification(server_->port(), paid); });
  for (auto& t : replays) t.join();
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=700"), "50.00");
  EXPECT_EQ(TopUps(700, 1), "1");
  EXPECT_EQ(TopUps(700, 0), "0");
  std::string booked = browser.Post("/process?c=payment&at=verifypay", {{"orderid", orderid}}).body;
  EXPECT_EQ(std::stod(booked), 50.0) << booked;

  // Order a product from the balance: the service exists at the module.
  std::string reply = browser.Post("/rConsole?c=order&at=checkout", {{"pid", "710"}, {"cycle", "1"}}).body;
  ASSERT_TRUE(reply.starts_with("0|")) << reply;
  const std::string sid = reply.substr(2);
  EXPECT_EQ(One("SELECT userid FROM services WHERE id=?", {sid}), "700");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=700"), "20.00");
  EXPECT_EQ(Instances(), 1u);
  const std::string config = One("SELECT config FROM services WHERE id=?", {sid});
  EXPECT_NE(config.find("instanceid"), std::string::npos) << config;
}

// The gateway notifies by itself once the top-up is recorded, as it does
// after the payer paid: the balance rises once, then pays for an order.
TEST_F(PaymentJourney, GatewayNotifiesByItself) {
  Customer(720, "0", "Ola-pass1");
  Product(730, R"({"cycle":"1","price":"12.5","time_cycle":"0","mothod":"1"})");
  PayingGateway payer(gateway_, server_->port());
  zdtest::Visitor browser(*server_);
  browser.SetHost(moduletest::kMainHost);
  ASSERT_TRUE(browser.Post("/process?c=login", {{"username", "buyer720"}, {"password", "Ola-pass1"}})
                  .body.starts_with("0|"));
  std::string url =
      browser.Post("/process?c=payment&at=url", {{"pmid", std::to_string(kPayMethod)}, {"amount", "12.5"}}).body;
  ASSERT_TRUE(url.starts_with("0|")) << url;
  // The browser polls until the top-up is booked.
  const std::string orderid = url.substr(2, url.find('|', 2) - 2).substr(std::string("0_0_9502_").size());
  std::string booked = "-1";
  for (int i = 0; i < 300 && booked == "-1"; ++i) {
    booked = browser.Post("/process?c=payment&at=verifypay", {{"orderid", orderid}}).body;
    if (booked == "-1") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(std::stod(booked), 12.5) << booked;
  EXPECT_EQ(payer.Answers(1), std::vector<std::string>{"0"});
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=720"), "12.50");
  EXPECT_EQ(TopUps(720, 1), "1");
  std::string reply = browser.Post("/rConsole?c=order&at=checkout", {{"pid", "730"}}).body;
  ASSERT_TRUE(reply.starts_with("0|")) << reply;
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=720"), "0.00");
  EXPECT_EQ(Instances(), 1u);
}

}  // namespace
}  // namespace zdbilling::servicetest
