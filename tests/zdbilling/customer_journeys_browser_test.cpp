// A new customer's road from the shop window to a running, upgraded,
// renewed service, in headless Chromium through the shipped pages only
// (tests/browser/customer_journeys.js): the front page and the catalogue,
// registration and sign-in, a gift card typed with blanks, an order with a
// coupon whose total shows before paying, the activation by the scheduler
// that ./run.sh starts beside the server, the demo module's panel with its
// quoted upgrade, a renewal confirmed with its amount, and a ticket the
// staff answers. The books are audited after every step that moves money.
// Screenshots land in <build>/artifacts/customer-journeys/.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "baselib/common/spawn.h"
#include "tests/support/browser.h"
#include "tests/zdbilling/client_area_support.h"
#include "tests/zdbilling/client_order_support.h"
#include "tests/support/journey.h"
#include "tests/zdbilling/console_journey_support.h"
#include "zdbilling/front_pages.h"
#include "zdbilling/tools/money_check.h"

namespace zdbilling::servicetest {
namespace {

constexpr int kPlan = 700;
constexpr const char* kPlanName = "云服务器 入门型";
constexpr const char* kCard = "MP30-KDIM-AN7C-BWD7-FMJN";

// The task scheduler that ./run.sh starts beside the server, here calling
// the test server every second; stopped with its process group.
class Scheduler {
 public:
  explicit Scheduler(int port) {
    baselib::common::SpawnOptions options;
    options.newSession = true;
    options.searchPath = true;
    const std::vector<std::string> argv = {"env", "ZD_TASK_INTERVAL=1", "bash",
                                           zdtest::SourceDir() + "/scripts/task-scheduler.sh",
                                           "http://127.0.0.1:" + std::to_string(port), moduletest::kMainHost};
    started_ = baselib::common::SpawnProgram(argv, options, pid_) == 0;
  }
  ~Scheduler() {
    if (!started_) return;
    kill(-pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  bool started() const { return started_; }

 private:
  pid_t pid_ = 0;
  bool started_ = false;
};

class CustomerJourneysTest : public ClientOrderTest {
 protected:
  static void SetUpTestSuite() {
    ClientOrderTest::SetUpTestSuite();
    RegisterFrontHandlers();
    artifacts = zdtest::BinaryDir() + "/artifacts/customer-journeys";
    fs::create_directories(artifacts);
  }

  void SetUp() override {
    if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
    ClientOrderTest::SetUp();
    zdtest::SetMember("access_control", "vcode_login_graph", "0");
    zdtest::SetMember("access_control", "vcode_reg_graph", "0");
    // Front pages rendered afresh: the catalogue changes within the test.
    zdtest::SetMember("tp_path", "frontend_cache", "0");
    Sql("DELETE FROM giftcard");
    Sql("DELETE FROM users WHERE username IN ('newbuyer', 'helpdesk')");
    Sql("UPDATE productgroup SET name='云服务器', remark='香港 CN2 线路' WHERE id=?", {kGroup});
    // The product as the console's product editor saves it: its upgrade's
    // unit price is part of its configuration.
    Product(kPlan, R"({"cycle":"1,3","price":"28,80","time_cycle":"0","mothod":"1"})", -1, "{}",
            R"({"upgradeUnitPrice":"10"})");
    Sql("UPDATE products SET name=?, remark='1 核 1 GB' WHERE id=?", {kPlanName, kPlan});
    Product(kPlan + 1, R"({"cycle":"1","price":"5"})");
    Sql("UPDATE products SET name='内部测试', hidden=1 WHERE id=?", {kPlan + 1});
    Coupon("SPRING20", "1", 10, "0.8", R"({"pids":"-1","utypes":"-1","limit_order":"1"})");
    Coupon("ONLYOTHER", "1", 10, "0.5", R"({"pids":"999","utypes":"-1","limit_order":"1"})");
    Sql("INSERT INTO giftcard (cardcode, amount, stime, etime) VALUES (?, '100.00', 0, 4102444800)", {kCard});
    ZD::ClearIsCacheValue("");
    std::string error;
    baseline = moneycheck::TakeBaseline(error);
    ASSERT_EQ(error, "");
  }

  // The books hold: every balance equals its journal, nothing doubled.
  void ExpectBooksHold(const std::string& after) {
    const moneycheck::Report report = moneycheck::Check(&baseline);
    EXPECT_EQ(report.error, "") << after;
    EXPECT_TRUE(report.breaks.empty()) << after << ": " << moneycheck::ReportText(report);
  }

  // Runs one step of the journey (screenshots <n>-<step>-<page>-*.png);
  // its JSON line. Every page it reached fits a phone's 390 px.
  nlohmann::json Step(const std::string& step, nlohmann::json params) {
    params["step"] = step;
    params["prefix"] = std::to_string(++steps);
    params["username"] = "newbuyer";
    params["name"] = "王小明";
    params["email"] = "xiaoming@example.com";
    params["password"] = "Xm-pass-2026";
    params["product"] = kPlanName;
    const zdtest::JourneyPlace where{
        "http://" + std::string(moduletest::kMainHost) + ":" + std::to_string(server_->port()), moduletest::kMainHost,
        artifacts};
    nlohmann::json out = zdtest::RunJourney("customer_journeys.js", where, params);
    if (out.contains("widths")) {
      for (auto& [page, width] : out["widths"].items()) EXPECT_LE(width.get<int>(), 390) << step << " " << page;
    }
    return out;
  }

  static double Money(const std::string& text) { return std::stod(text); }
  static std::string Cents(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
  }
  static std::string BalanceOf(const std::string& id) { return One("SELECT balance FROM users WHERE id=?", {id}); }

  moneycheck::Baseline baseline;
  int steps = 0;
  static inline std::string artifacts;
};

TEST_F(CustomerJourneysTest, FromTheShopWindowToARenewedUpgradedService) {
  // (1) The front page, the catalogue, a product's order link, registration
  // and sign-in with the e-mail address.
  nlohmann::json front = Step("front", {});
  EXPECT_EQ(front["products"], nlohmann::json::array({kPlanName})) << front;
  EXPECT_EQ(front["groups"], nlohmann::json::array({"云服务器"})) << front;
  EXPECT_NE(front.value("orderLink", "").find("/client"), std::string::npos) << front;
  EXPECT_NE(front.value("header", "").find("王小明"), std::string::npos) << front;
  EXPECT_EQ(front.value("header", "").find("xiaoming@example.com"), std::string::npos) << front;
  EXPECT_EQ(front["dashboardStatus"], nlohmann::json::array({"正常", "已暂停", "已锁定", "即将到期", "已到期"}));
  const std::string me = One("SELECT id FROM users WHERE username='newbuyer'");
  ASSERT_FALSE(me.empty());

  // (2) The gift card typed with blanks in place of its dashes.
  nlohmann::json card = Step("giftcard", {{"cardcode", "mp30 kdim an7c bwd7 fmjn"}});
  EXPECT_EQ(card.value("balanceBefore", ""), "0.00") << card;
  EXPECT_EQ(card.value("message", ""), "充值成功，到账 100 元") << card;
  EXPECT_EQ(card.value("balanceAfter", ""), "100.00") << card;
  EXPECT_EQ(BalanceOf(me), "100.00");
  ExpectBooksHold("gift card");

  // (3) The catalogue of the client area, a cycle and a coupon: the total
  // shown before buying is the charge. A coupon for another product is
  // refused in the page's language.
  nlohmann::json order = Step("order", {{"cycle", 1}, {"coupon", "SPRING20"}, {"badCoupon", "ONLYOTHER"}});
  EXPECT_EQ(order["catalogue"], nlohmann::json::array({kPlanName})) << order;
  EXPECT_EQ(order.value("listTotal", ""), "28.00") << order;
  EXPECT_EQ(order.value("badCouponNote", ""), "该优惠码不适用于当前产品") << order;
  EXPECT_EQ(order.value("total", ""), "22.40") << order;
  const std::string sid = order.value("serviceId", "");
  ASSERT_FALSE(sid.empty()) << order;
  EXPECT_EQ(BalanceOf(me), "77.60");
  EXPECT_EQ(order.value("balanceAfter", ""), "77.60") << order;
  EXPECT_EQ(One("SELECT status FROM services WHERE id=?", {sid}), "-1");
  ExpectBooksHold("order");

  // (4) The scheduler of a ./run.sh start activates the service; its
  // detail page shows the module's panel without an error.
  {
    Scheduler scheduler(server_->port());
    ASSERT_TRUE(scheduler.started());
    nlohmann::json panel = Step("panel", {});
    EXPECT_EQ(panel.value("status", ""), "正常") << panel << One("SELECT remark FROM logs ORDER BY id DESC LIMIT 1");
    EXPECT_NE(panel.value("panel", "").find("运行中"), std::string::npos) << panel;
    EXPECT_EQ(panel["redTexts"], nlohmann::json::array()) << panel;
    EXPECT_EQ(panel.value("panel", "").find("not found"), std::string::npos) << panel;
    EXPECT_NE(panel.value("remaining", "").find("个月"), std::string::npos) << panel;
  }
  EXPECT_EQ(One("SELECT status FROM services WHERE id=?", {sid}), "0");
  ExpectBooksHold("activation");

  // (5) The upgrade from the panel: the quoted price is what is taken, once.
  const double beforeUpgrade = Money(BalanceOf(me));
  nlohmann::json upgrade = Step("upgrade", {});
  const std::string quoted = upgrade.value("quoted", "");
  ASSERT_FALSE(quoted.empty()) << upgrade;
  EXPECT_GT(Money(quoted), 0) << upgrade;
  EXPECT_NEAR(beforeUpgrade - Money(BalanceOf(me)), Money(quoted), 0.001) << upgrade;
  EXPECT_EQ(upgrade.value("message", ""), "升级成功，已从余额扣除 " + quoted + " 元") << upgrade;
  EXPECT_EQ(One("SELECT COUNT(*) FROM pays WHERE userid=? AND remark LIKE '%Upgrade%'", {me}), "1");
  ExpectBooksHold("upgrade");

  // (6) The renewal: the amount in the confirmation is the amount taken.
  const double beforeRenewal = Money(BalanceOf(me));
  const std::string etime = One("SELECT etime FROM services WHERE id=?", {sid});
  nlohmann::json renew = Step("renew", {{"cycle", 1}});
  const std::string confirmation = renew.value("confirmation", "");
  const std::string taken = Cents(beforeRenewal - Money(BalanceOf(me)));
  EXPECT_EQ(confirmation, "续费 1个月，应付 " + taken + " 元，从账户余额扣除。") << renew;
  EXPECT_NE(renew.value("message", "").find("续费成功，已从余额扣除 " + taken + " 元"), std::string::npos) << renew;
  EXPECT_NE(One("SELECT etime FROM services WHERE id=?", {sid}), etime);
  ExpectBooksHold("renewal");

  // (7) A ticket, the staff's answer, and the customer reading it.
  nlohmann::json opened =
      Step("ticket", {{"ticket", {{"open", true}, {"title", "如何重装系统？"}, {"content", "请问在哪里重装？"}}}});
  EXPECT_EQ(opened.value("listed", ""), "如何重装系统？") << opened;
  const std::string thread = One("SELECT id FROM tickets WHERE userid=? AND subid=0", {me});
  ASSERT_FALSE(thread.empty());
  // The staff answer in the console: the administrator signs in through
  // the pages and replies on the thread.
  zdtest::ResetJourneyAdmin();
  nlohmann::json staff = zdtest::ConsoleSignIn();
  Step("ticket", {{"ticket", {{"staff", true}, {"reply", "在服务详情页点击重装即可。"}}}, {"staff", staff}});
  nlohmann::json read = Step("ticket", {{"ticket", {{"open", false}}}});
  EXPECT_EQ(read["posts"], nlohmann::json::array({"请问在哪里重装？", "在服务详情页点击重装即可。"})) << read;
}

}  // namespace
}  // namespace zdbilling::servicetest
