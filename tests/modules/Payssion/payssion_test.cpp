// The Payssion module as the panel runs it: get_url through the module
// bridge and from the client area, the real module program, a fake gateway
// on 127.0.0.1 whose payment page opens only for a correctly signed
// address, and the gateway's notifications booked once, or not at all.
// After every test each balance equals its journal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "baselib/encryption/encryption.h"
#include "baselib/mysql/mysql.h"
#include "tests/modules/Payssion/fake_payssion.h"
#include "tests/support/http_client.h"
#include "tests/zdbilling/module_fixture.h"
#include "tests/zdbilling/service_invariants.h"
#include "web/ZD/entry_points.h"
#include "web/ZD/login_cookie.h"
#include "web/rModule/action.h"
#include "web/rModule/module_callbacks.h"
#include "zdbilling/area_handlers.h"
#include "zdbilling/console_routes.h"
#include "zdbilling/process.h"

namespace payssiontest {
namespace {

using baselib::mysql::SingleValue;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using zdbilling::moduletest::kMainHost;

constexpr int kPmid = 9601;
constexpr const char* kUser = "3001";
constexpr const char* kReseller = "3002";
constexpr const char* kApiKey = "5963a4c1c35c2a8e";
constexpr const char* kSecret = "8e1b4f02c7d9a3b6";
constexpr const char* kInstallationKey = "test-installation-key";
constexpr const char* kEndpointPath = "/modules/payment/Payssion/mapi.go";

class PayssionTest : public zdbilling::moduletest::ModuleServerTest {
 protected:
  static void SetUpTestSuite() {
    ModuleServerTest::SetUpTestSuite();
    zdbilling::RegisterProcessHandlers();
    ZD::entry::rModule_ActionProcess.Set(rModule::ActionProcess);
    zdbilling::RegisterConsoleHandlers();
    zdbilling::RegisterAreaHandlers();
  }

  void SetUp() override {
    ModuleServerTest::SetUp();
    namespace fs = std::filesystem;
    fs::path work(zdtest::WorkDir());
    fs::create_directories(work / "bin");
    fs::create_directories(work / "static/modules/payment/Payssion");
    if (!fs::exists(fs::symlink_status(work / "bin/Payssion"))) fs::create_symlink(PAYSSION_PROGRAM, work / "bin/Payssion");
    Configure(Settings());
    Sql("DELETE FROM pays");
    Sql("DELETE FROM users WHERE id IN (3001, 3002)");
    Sql("INSERT INTO users (id, username, balance) VALUES (3001, 'payer', 10.00), (3002, 'reseller', 100.00)");
    Sql("INSERT INTO pays (orderid, userid, amount, status, type, balance) VALUES "
        "('open3001', 3001, 10.00, 1, 5, 10.00), ('open3002', 3002, 100.00, 1, 5, 100.00)");
  }

  void TearDown() override {
    zdbilling::servicetest::ExpectMoneyInvariants();
    ModuleServerTest::TearDown();
  }

  nlohmann::json Settings() const {
    return {{"api_key", kApiKey}, {"secret_key", kSecret}, {"pm_id", "alipay_cn"},
            {"currency", "CNY"},  {"paytype", "3"},        {"gateway", gateway_.Base()}};
  }
  void Configure(const nlohmann::json& settings) { Record(kPmid, 1, kEndpointPath, "1", settings.dump()); }

  // get_url through the panel's module bridge.
  std::string GetUrl(const std::string& orderid, const std::string& amount) {
    rModule::ModuleMap map = {{"action", "get_url"}, {"orderid", orderid}, {"pmid", std::to_string(kPmid)},
                              {"amount", amount},   {"title", "shop"},     {"userID", kUser}};
    baselib::http::Request r;
    r.method = "POST";
    r.host = kMainHost;
    r.remoteAddr = "127.0.0.1:40000";
    baselib::http::ResponseWriter w;
    return rModule::Action(w, r, "getPaymentResponse", map);
  }

  // The payment address of a get_url reply ("0|reference|address").
  static std::string AddressOf(const std::string& reply) {
    const size_t bar = reply.find('|', 2);
    return bar == std::string::npos ? "" : reply.substr(bar + 1);
  }

  // A top-up of the signed-in client, as the finance page asks for it.
  std::string ClientTopUp(const std::string& amount) {
    baselib::http::Request r;
    r.host = kMainHost;
    r.remoteAddr = "127.0.0.1:40000";
    baselib::http::ResponseWriter w;
    const std::string cookie =
        "zduss=" + ZD::GetCookie_USS(w, r, "", {{"cookieType", "user"}, {"userid", kUser}, {"username", "payer"},
                                               {"usertype", "0"}, {"domain", kMainHost}, {"userip", "127.0.0.1"}});
    auto reply = zdtest::SendHttp(
        server_->port(),
        zdtest::Call("POST", "/rConsole?c=payment&at=url",
                     {{"Cookie", cookie}, {"Content-Type", "application/x-www-form-urlencoded"}},
                     "pmid=" + std::to_string(kPmid) + "&amount=" + amount, kMainHost),
        std::chrono::seconds(60));
    EXPECT_EQ(reply.error, "");
    return reply.body;
  }

  // A request to the module's public endpoint, as the gateway or a browser
  // sends it.
  zdtest::HttpReply Endpoint(const std::string& method, const std::string& body, const std::string& query = "") {
    return zdtest::SendHttp(server_->port(),
                            zdtest::Call(method, kEndpointPath + query,
                                         {{"Content-Type", "application/x-www-form-urlencoded"}}, body, kMainHost),
                            std::chrono::seconds(60));
  }

  // A pending top-up as the client area records it, and the order the
  // payer opened at the gateway for it.
  Fields PendingOrder(const std::string& orderid, const std::string& amount) {
    Sql("INSERT INTO pays (orderid, userid, amount, type, pmid, config, time) VALUES (?, ?, ?, 6, ?, '', 0)",
        {orderid, kUser, amount, kPmid});
    Fields order;
    EXPECT_TRUE(gateway_.Open(AddressOf(GetUrl(orderid, amount)), &order));
    return order;
  }

  static std::string Balance(const char* user = kUser) {
    return SingleValue("SELECT balance FROM users WHERE id=?", {user});
  }
  static std::string OrderStatus(const std::string& orderid) {
    return SingleValue("SELECT status FROM pays WHERE orderid=?", {orderid});
  }

  FakePayssion gateway_{kApiKey, kSecret};
};

TEST_F(PayssionTest, GetUrlAnswersASignedAddressOfThePaymentPage) {
  const std::string reply = GetUrl("2612170001", "25.5");
  const std::string reference = "0_0_9601_2612170001";
  const std::string sig = Md5Joined({kApiKey, "alipay_cn", "25.5", "CNY", reference + "_3", kSecret});
  EXPECT_EQ(reply, "0|" + reference + "|" + gateway_.Base() + "/payment/create.html?api_key=" + kApiKey +
                       "&pm_id=alipay_cn&amount=25.5&currency=CNY&description=Online payment&order_id=" + reference +
                       "_3&api_sig=" + sig);
  Fields order;
  EXPECT_TRUE(gateway_.Open(AddressOf(reply), &order));
  EXPECT_EQ(order["description"], "Online payment");
}

TEST_F(PayssionTest, TheAddressFollowsTheSettings) {
  struct Case {
    const char* name;
    nlohmann::json change;
    const char* amount;
    std::string expected;  // a part of the address
  } cases[] = {
      {"currency USD", {{"currency", "USD"}}, "10", "&currency=USD&"},
      {"currency usd", {{"currency", "usd"}}, "10", "&currency=CNY&"},
      {"currency EUR", {{"currency", "EUR"}}, "10", "&currency=CNY&"},
      {"no paytype", {{"paytype", nullptr}}, "10", "&order_id=0_0_9601_2612170002_0&"},
      {"paytype not a number", {{"paytype", "x"}}, "10", "&order_id=0_0_9601_2612170002_0&"},
      {"amount not a number", {}, "abc", "&amount=-1&"},
      {"no gateway", {{"gateway", nullptr}}, "10", "0|0_0_9601_2612170002|https://www.payssion.com/payment/create.html?"},
      {"gateway not http", {{"gateway", "ftp://127.0.0.1"}}, "10", "|https://www.payssion.com/payment/create.html?"},
      {"gateway with a slash", {{"gateway", gateway_.Base() + "/"}}, "10", gateway_.Base() + "/payment/create.html?"},
      {"api_key with &", {{"api_key", "a&b=c"}}, "10", "?api_key=a%26b%3Dc&pm_id="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = Settings();
    for (auto& [k, v] : c.change.items()) {
      if (v.is_null()) {
        settings.erase(k);
      } else {
        settings[k] = v;
      }
    }
    Configure(settings);
    const std::string reply = GetUrl("2612170002", c.amount);
    EXPECT_THAT(reply, StartsWith("0|0_0_9601_2612170002|"));
    EXPECT_THAT(reply, HasSubstr(c.expected));
  }
  // The gateway reads back what was signed.
  auto settings = Settings();
  settings["currency"] = "USD";
  Configure(settings);
  EXPECT_TRUE(gateway_.Open(AddressOf(GetUrl("2612170003", "10.5"))));
  EXPECT_TRUE(gateway_.Open(AddressOf(GetUrl("2612170004", "abc"))));
}

TEST_F(PayssionTest, AGetUrlWithoutTheBridgesSignatureReachesNobody) {
  EXPECT_EQ(Endpoint("POST", "action=get_url&orderid=1&amount=10&pmid=9601&sign=forged").body, "-1|Invalid sign|9601");
  EXPECT_EQ(Endpoint("POST", "action=get_url&orderid=1&amount=10&pmid=x&sign=forged").body, "-1|Invalid sign|");
  EXPECT_EQ(gateway_.Opened(), 0u);
}

TEST_F(PayssionTest, SettingsThePanelRefusesAreTheReply) {
  Record(kPmid, 1, kEndpointPath, "1", "{}", "its-own-key");  // the bridge signs with the record's key
  EXPECT_EQ(GetUrl("2612170005", "10"), "-1|Invalid sign|9601");
}

TEST_F(PayssionTest, OtherRequestsGetThePayersPageOrNothing) {
  const std::string page =
      "<script type=\"text/javascript\"> alert('请继续购买/ Please continue to buy');window.opener= null;"
      "window.open('','_self'); window.close();</script>";
  EXPECT_EQ(Endpoint("GET", "", "?order_id=0_0_9601_1&state=completed").body, page);
  EXPECT_EQ(Endpoint("POST", "gaction=showpaytype").body, "");
  EXPECT_EQ(Endpoint("POST", "gaction=showpaytype&state=completed").body, "");
  EXPECT_EQ(Endpoint("POST", "").body, "");
  EXPECT_EQ(Endpoint("POST", "state=completed&order_id=0_9601_1").body, "");
}

// The whole road: the client asks for a top-up, the payer pays at the
// gateway, the gateway notifies, the balance rises once.
TEST_F(PayssionTest, ATopUpFromTheClientAreaIsBookedWhenTheGatewayNotifies) {
  const std::string reply = ClientTopUp("12.5");
  ASSERT_THAT(reply, StartsWith("0|0_0_9601_"));
  const std::string reference = reply.substr(2, reply.find('|', 2) - 2);
  const std::string orderid = reference.substr(std::string("0_0_9601_").size());
  EXPECT_EQ(OrderStatus(orderid), "0");
  Fields order;
  ASSERT_TRUE(gateway_.Open(AddressOf(reply), &order));
  EXPECT_EQ(order["order_id"], reference + "_3");

  EXPECT_EQ(Endpoint("POST", FakePayssion::Body(gateway_.Notification(order))).body, "0");
  EXPECT_EQ(OrderStatus(orderid), "1");
  EXPECT_EQ(Balance(), "22.50");
  EXPECT_THAT(SingleValue("SELECT remark FROM pays WHERE orderid=?", {orderid}),
              HasSubstr("alipay_cn:充值[12.5],交易号:T2026121700000042"));
}

TEST_F(PayssionTest, AGoodNotificationRepeatedBooksOnce) {
  const std::string body = FakePayssion::Body(gateway_.Notification(PendingOrder("2612170010", "25")));
  // The gateway repeats a notification until it hears the acknowledgement:
  // every copy hears it, the balance moves once.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Endpoint("POST", body).body, "0");
    EXPECT_EQ(Balance(), "35.00");
  }
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM pays WHERE userid=?", {kUser}), "2");
}

TEST_F(PayssionTest, TwentyConcurrentCopiesBookOnce) {
  const std::string body = FakePayssion::Body(gateway_.Notification(PendingOrder("2612170011", "12.34")));
  std::atomic<int> acknowledged{0}, notStarted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&] {
      const std::string reply = Endpoint("POST", body).body;
      if (reply == "0") {
        ++acknowledged;
      } else if (reply.starts_with("-1|Module read error")) {
        ++notStarted;  // twenty module programs at once may miss their start deadline
      }
    });
  }
  for (auto& t : threads) t.join();
  // Every copy that reached the module is acknowledged; the balance moves once.
  EXPECT_GE(acknowledged.load(), 1);
  EXPECT_EQ(acknowledged.load() + notStarted.load(), 20);
  EXPECT_EQ(OrderStatus("2612170011"), "1");
  EXPECT_EQ(Balance(), "22.34");
}

TEST_F(PayssionTest, NotificationsThatAreNotTheGatewaysForThisOrderBookNothing) {
  const Fields order = PendingOrder("2612170020", "50");
  const Fields paid = gateway_.Notification(order);
  auto signedWith = [&](const Fields& change) { return FakePayssion::Body(gateway_.Notification(order, change)); };
  // A notification signed as paid, then altered on the way.
  auto tampered = [&](const std::string& key, const std::string& value) {
    Fields n = paid;
    n[key] = value;
    return FakePayssion::Body(n);
  };
  Fields pendingMadeCompleted = gateway_.Notification(order, {{"state", "pending"}});
  pendingMadeCompleted["state"] = "completed";
  Fields noSig = paid;
  noSig.erase("notify_sig");
  Fields otherSecret = paid;
  otherSecret["notify_sig"] = gateway_.NotifySig(paid, "another-secret");
  Fields emptySecret = paid;
  emptySecret["notify_sig"] = gateway_.NotifySig(paid, "");

  struct Case {
    const char* name;
    std::string body;
    std::string reply;
  } cases[] = {
      {"no signature", FakePayssion::Body(noSig), ""},
      {"a made-up signature", tampered("notify_sig", std::string(32, 'a')), ""},
      {"signed with another secret", FakePayssion::Body(otherSecret), ""},
      {"signature in capitals", tampered("notify_sig", [&] {
         std::string s = paid.at("notify_sig");
         for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return s;
       }()), ""},
      {"amount raised after signing", tampered("amount", "5000.00"), ""},
      {"currency changed after signing", tampered("currency", "USD"), ""},
      {"another order after signing", tampered("order_id", "0_0_9601_2612170021_3"), ""},
      {"completed after signing as pending", FakePayssion::Body(pendingMadeCompleted), ""},
      {"a field given twice", FakePayssion::Body(paid) + "&amount=50", ""},
      {"a smaller amount, signed by the gateway", signedWith({{"amount", "0.01"}}), "-1|Amount does not match"},
      {"a larger amount, signed by the gateway", signedWith({{"amount", "500"}}), "-1|Amount does not match"},
      {"an amount that is no number, signed", signedWith({{"amount", "1e9"}}), "-1|Amount does not match"},
      {"a negative amount, signed", signedWith({{"amount", "-50"}}), "-1|Amount does not match"},
      {"pending at the gateway", signedWith({{"state", "pending"}}), ""},
      {"state in capitals", signedWith({{"state", "Completed"}}), ""},
      {"refunded", signedWith({{"state", "refunded"}}), ""},
      {"a reference of three parts", signedWith({{"order_id", "0_9601_2612170020"}}), ""},
      {"an unknown payment method", signedWith({{"order_id", "0_0_9699_2612170020_3"}}), "-1|Module not found"},
      // Nothing pending to book: acknowledged, so the gateway stops repeating.
      {"an order that does not exist", signedWith({{"order_id", "0_0_9601_2612179999_3"}}), "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Endpoint("POST", c.body).body, c.reply);
    EXPECT_EQ(OrderStatus("2612170020"), "0");
    EXPECT_EQ(Balance(), "10.00");
  }
  // Without a secret key in the settings no signature is good, not even
  // one made without the secret.
  auto settings = Settings();
  settings["secret_key"] = "";
  Configure(settings);
  EXPECT_EQ(Endpoint("POST", FakePayssion::Body(emptySecret)).body, "");
  EXPECT_EQ(OrderStatus("2612170020"), "0");
  Configure(Settings());
  // The genuine notification still books afterwards.
  EXPECT_EQ(Endpoint("POST", FakePayssion::Body(paid)).body, "0");
  EXPECT_EQ(Balance(), "60.00");
}

// A reference of exactly four pieces (no payment type) names the payment
// method and the order by its third and fourth.
TEST_F(PayssionTest, AFourPieceReferenceIsBooked) {
  Fields order = PendingOrder("2612170050", "8");
  order["order_id"] = "0_0_9601_2612170050";
  EXPECT_EQ(Endpoint("POST", FakePayssion::Body(gateway_.Notification(order))).body, "0");
  EXPECT_EQ(Balance(), "18.00");
}

// notify_sig covers only the gateway's own fields: a reseller pair added to
// a genuine notification must not make another user pay for the top-up.
TEST_F(PayssionTest, AResellerPairAddedToANotificationChargesNobody) {
  const Fields order = PendingOrder("2612170030", "20");
  const std::string body = FakePayssion::Body(gateway_.Notification(order)) + "&resellerMode=1&resellerID=" + kReseller;
  EXPECT_EQ(Endpoint("POST", body).body, "0");
  EXPECT_EQ(Balance(), "30.00");
  EXPECT_EQ(Balance(kReseller), "100.00");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM pays WHERE userid=?", {kReseller}), "1");
}

// The module's one peer besides the gateway is the panel: a panel that does
// not answer its callbacks is a failure in time, and nothing is booked.
TEST_F(PayssionTest, APanelThatNeverAnswersIsAFailureInTime) {
  const Fields order = PendingOrder("2612170040", "15");
  zdtest::FakeHttpServer silentPanel;
  zdtest::CannedReply silent;
  silent.silent = true;
  silentPanel.Route("/process", silent);
  zdtest::WriteAppConf("domain = " + std::string(kMainHost) + "\nport = 8080\nenKey = " + kInstallationKey +
                       "\nSelfURL = " + silentPanel.Url(""));

  EXPECT_THAT(Endpoint("POST", FakePayssion::Body(gateway_.Notification(order))).body,
              StartsWith("-1|get_module_parameter Error:"));
  const std::string orderid = "2612170041";
  const std::string sign = baselib::encryption::Md5_default(orderid + "10" + kInstallationKey + std::to_string(kPmid));
  EXPECT_THAT(Endpoint("POST", "action=get_url&orderid=" + orderid + "&amount=10&pmid=9601&sign=" + sign).body,
              StartsWith("-1|get_parameter Error:"));
  EXPECT_EQ(OrderStatus("2612170040"), "0");
  EXPECT_EQ(Balance(), "10.00");
  EXPECT_EQ(silentPanel.Received().size(), 2u);
}

}  // namespace
}  // namespace payssiontest
