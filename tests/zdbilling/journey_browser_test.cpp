// A customer's journey in headless Chromium through the real server: sign in,
// top up through the XunHuPay module program against a fake gateway that
// signs its notification, see the balance rise, order a demo product from
// the order page. Screenshots land in <build>/artifacts/journey/.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/browser.h"
#include "tests/support/journey.h"
#include "tests/zdbilling/journey_support.h"

namespace zdbilling::servicetest {
namespace {

class JourneyBrowserTest : public JourneyTest {
 protected:
  static void SetUpTestSuite() {
    JourneyTest::SetUpTestSuite();
    artifacts = zdtest::BinaryDir() + "/artifacts/journey";
    fs::create_directories(artifacts);
  }

  void SetUp() override {
    if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
    JourneyTest::SetUp();
  }

  // Runs journey_flow.js with params (base, host and dir filled in here).
  nlohmann::json RunFlow(nlohmann::json params, const std::string& name, std::string* output) {
    const std::string base = "http://" + std::string(moduletest::kMainHost) + ":" + std::to_string(server_->port());
    return zdtest::RunJourney("journey_flow.js", {base, moduletest::kMainHost, artifacts + "/" + name}, params, output);
  }

  static inline std::string artifacts;
};

// The whole journey as a person clicks it: sign in, top up 50 through the
// XunHuPay program (the gateway pays and notifies), see the balance, buy a
// product of 30 from the order page.
TEST_F(JourneyBrowserTest, SignInTopUpAndOrder) {
  Customer(640, "0", "Ivy-pass1");
  Product(650, R"({"cycle":"1,3","price":"30,80","time_cycle":"0","mothod":"1"})");
  PayingGateway payer(gateway_, server_->port());
  nlohmann::json topup = {{"balance", "#zd-balance"},       {"method", "#zd-topup-pmid option"},
                          {"amount", "#zd-topup-amount"},   {"submit", "#zd-topup-go"},
                          {"address", "#zd-topup-link"},    {"state", "#zd-topup-state"},
                          {"paid", "充值成功"}};
  std::string output;
  nlohmann::json out = RunFlow({{"username", "buyer640"}, {"password", "Ivy-pass1"}, {"pid", 650}, {"amount", "50"},
                                {"topup", topup}},
                               "whole", &output);
  ASSERT_TRUE(out.is_object()) << output;
  EXPECT_TRUE(out["errors"].empty()) << output;
  EXPECT_EQ(out.value("balanceBefore", ""), "0.00") << output;
  EXPECT_EQ(out["methods"], nlohmann::json::array({"迅虎支付"})) << output;
  EXPECT_EQ(out.value("paymentAddress", ""), zdtest::FakeXunHuPay::kQrCode) << output;
  EXPECT_EQ(out.value("balanceAfter", ""), "50.00") << output;
  EXPECT_EQ(payer.Answers(1), std::vector<std::string>{"0"});
  EXPECT_EQ(out.value("price", ""), "30.00") << output;
  const std::string sid = out.value("serviceId", "");
  ASSERT_FALSE(sid.empty()) << output;
  EXPECT_EQ(One("SELECT userid FROM services WHERE id=?", {sid}), "640");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=640"), "20.00");
  EXPECT_EQ(out.value("balanceOnOrderPage", ""), "50.00") << output;
  EXPECT_EQ(out.value("balanceAfterOrder", ""), "20.00") << output;
  EXPECT_EQ(One("SELECT COUNT(*) FROM pays WHERE userid=640 AND type=6 AND status=1"), "1");
  EXPECT_EQ(Instances(), 1u);
}

// The order page in a browser: the product, its price at the buyer's
// discount, the module's order form, and a click that books the service.
TEST_F(JourneyBrowserTest, OrderFromTheOrderPage) {
  Customer(600, "120", "Mia-pass1");
  Group(5, "VIP", R"({"pgprice_50":"0.8"})");
  Sql("UPDATE users SET utype=5 WHERE id=600");
  Product(610, R"({"cycle":"1,12","price":"100,1000","time_cycle":"0","mothod":"1"})");
  std::string output;
  nlohmann::json out = RunFlow({{"username", "buyer600"}, {"password", "Mia-pass1"}, {"pid", 610}}, "order", &output);
  ASSERT_TRUE(out.is_object()) << output;
  EXPECT_TRUE(out["errors"].empty()) << output;
  EXPECT_EQ(out.value("productName", ""), "Demo 610");
  EXPECT_EQ(out.value("price", ""), "80.00");
  EXPECT_EQ(out.value("orderConfig", ""), "Demo product");
  const std::string sid = out.value("serviceId", "");
  ASSERT_FALSE(sid.empty()) << output;
  EXPECT_EQ(One("SELECT userid FROM services WHERE id=?", {sid}), "600");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=600"), "40.00");
  EXPECT_EQ(out.value("balanceAfterOrder", ""), "40.00") << output;
  EXPECT_EQ(Instances(), 1u);
}

// A product module that refuses: its message stands in the order form as
// text (no markup of its own runs), and the page raises no script error.
TEST_F(JourneyBrowserTest, ModuleRefusalShowsAsText) {
  Customer(620, "0", "Noa-pass1");
  Product(630, R"({"cycle":"1","price":"10"})");
  moduletest::InstallModule("product", "RefusingProduct", "reply:-1|It's closed <img src=x onerror=alert(1)>");
  Record(9403, 3, "/modules/product/RefusingProduct/mapi.go", "1");
  Sql("UPDATE products SET module=9403 WHERE id=630");
  std::string output;
  nlohmann::json out = RunFlow(
      {{"username", "buyer620"}, {"password", "Noa-pass1"}, {"pid", 630}, {"buy", false}}, "refusal", &output);
  ASSERT_TRUE(out.is_object()) << output;
  EXPECT_TRUE(out["errors"].empty()) << output;
  EXPECT_EQ(out.value("orderConfig", ""), "It`s closed <img src=x onerror=alert(1)>") << output;
  EXPECT_EQ(out.value("orderConfigImages", -1), 0) << output;
  EXPECT_FALSE(out.contains("dialog")) << output;
}

}  // namespace
}  // namespace zdbilling::servicetest
