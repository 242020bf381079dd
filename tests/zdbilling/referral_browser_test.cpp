// The referral pages in headless Chromium, through the real server: the
// landing link keeps the visitor on this site and leaves the referral
// cookie for the registration form; the referrer's page runs the
// commission and moves it to the balance through its own forms.
// Screenshots land in <build>/artifacts/referral/.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "baselib/common/time_forms.h"
#include "tests/support/browser.h"
#include "tests/support/journey.h"
#include "tests/zdbilling/client_area_support.h"
#include "tests/zdbilling/console_test_support.h"
#include "tests/zdbilling/service_invariants.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

// The client area and its database are prepared once for the suite, while each test starts a
// server of its own, which the fixture owns and releases when the test ends.
class ReferralBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::SetUpClientArea("enKey = referral-browser-key");
    artifacts = zdtest::BinaryDir() + "/artifacts/referral";
    fs::create_directories(artifacts);
  }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so no server is started and the test body, which
    // dereferences server, does not run.
    if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
    server = zdtest::StartProcessServer();
  }
  // Static because SetUpTestSuite fills it before any fixture object exists.
  static inline std::string artifacts;
  std::unique_ptr<LocalServer> server;
};

TEST_F(ReferralBrowserTest, VisitorLandsAndReferrerMovesCommissionToBalance) {
  // These settings drive the figures checked below: 10 percent of the 700 spent gives 70. That is
  // under min_pay, yet moving 60 to the balance must still succeed.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config=? WHERE type=0 AND ename='referral'",
                       {R"({"commission_1":"10","freeze":"0","min_pay":"100","min_trans":"10","url":"/"})"}),
            "");
  ASSERT_EQ(ExecuteSql("INSERT INTO producttype (id, name, ename) VALUES (1, '云服务器', 'vps')"), "");
  ASSERT_EQ(ExecuteSql("INSERT INTO products (id, ptid, name) VALUES (1, 1, 'p1')"), "");
  const std::string referrer = zdtest::AddCustomer("refer500", "Refer-pass-2026", "refer500@shop.test", "");
  const std::string referred =
      zdtest::AddCustomer("reffed500", "Refer-pass-2026", "reffed500@shop.test", "", ", referral, total",
                          ", " + referrer + ", 700");
  // One clock reading serves both ends, so the service began a day (86400 seconds) ago and still
  // has a day to run.
  const long long now = baselib::common::Get_timestamp();
  ASSERT_EQ(ExecuteSql("INSERT INTO consumers (userid, pid, ptid, amount, stime, etime) VALUES (?, 1, 1, 700, ?, ?)",
                       {referred, now - 86400, now + 86400}),
            "");

  // The port is known only once the server runs, so the sign-in cookies are made here, for the
  // host with its port.
  const std::string host = "127.0.0.1:" + std::to_string(server->port());
  nlohmann::json params{
      {"base", server->base()},
      {"dir", artifacts},
      {"cookies", zdtest::PlaywrightCookies(zdtest::LoginCookies(host, "127.0.0.1", referrer, "refer500", "0"))},
      {"referrer", referrer}};
  std::string output;
  // A key missing from the result falls back to the default given to value(), so a step that
  // reported nothing fails its own check, with the script's output attached.
  nlohmann::json out = zdtest::RunJourney("referral_flow.js", {server->base(), "", artifacts}, params, &output);

  EXPECT_EQ(out.value("landedAt", ""), server->base() + "/") << output;
  // JSON arrays compare in order, so exactly these two cookies must come back, in this sequence.
  EXPECT_EQ(out["visitorCookies"], nlohmann::json({"referral=" + referrer, "reseller=0"})) << output;
  EXPECT_EQ(out.value("regReferral", ""), referrer) << output;
  EXPECT_EQ(out.value("link", ""), server->base() + "/client?c=referral&u=" + referrer) << output;
  EXPECT_EQ(out.value("count", ""), "1") << output;
  EXPECT_EQ(out.value("rows", 0), 1) << output;
  EXPECT_EQ(out.value("credited", ""), "70") << output;
  EXPECT_EQ(out.value("available", ""), "70") << output;
  EXPECT_EQ(out.value("belowMinimum", ""), "提现金额低于最低限额") << output;
  EXPECT_EQ(out.value("moved", ""), "佣金已转入账户余额") << output;
  EXPECT_EQ(out.value("withdrawn", ""), "60") << output;
  EXPECT_EQ(out.value("availableAfter", ""), "10") << output;
  // Read from the database, not the page: the 60 moved must be stored, leaving 70 - 60 = 10
  // available.
  EXPECT_EQ(SingleValue("SELECT balance FROM users WHERE id=?", {referrer}), "60.00");
  servicetest::ExpectMoneyInvariants();
}

}  // namespace
}  // namespace zdbilling
