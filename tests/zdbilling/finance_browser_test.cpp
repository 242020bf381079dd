// The finance page in headless Chromium through the real server, the real
// XunHuPay program and a fake gateway: a person sees the balance and the
// payment methods, asks for a top-up and gets the payment address, and
// redeems a gift card. Screenshots land in <build>/artifacts/finance/.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "baselib/mysql/mysql.h"
#include "tests/support/http_client.h"
#include "tests/support/journey.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_test_support.h"
#include "tests/zdbilling/pages_server_support.h"
#include "tests/zdbilling/xunhupay_gateway.h"

namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

// The browser script only reports what it saw on the page. The test then compares that report with
// what the gateway received and what the database holds, so a page that shows the right text
// without the matching rows still fails.
TEST(FinanceBrowserTest, TopUpAddressAndGiftCard) {
  if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
  std::unique_ptr<zdbilling::LocalServer> server;
  // The helper hands the server back through the pointer. Stopping here on a fatal failure keeps
  // the next line from dereferencing a null server.
  ASSERT_NO_FATAL_FAILURE(zdtest::StartPagesServer("finance-browser-key", &server));
  const std::string port = std::to_string(server->port());

  // Started before the settings are built, because its base address is stored in the payment
  // method's config.
  zdtest::FakeXunHuPay gateway;
  fs::create_directories("bin");
  fs::create_directories("static/modules/payment/XunHuPay");
  // symlink_status looks at the link itself, so a dangling link still counts as present and
  // create_symlink does not throw on an existing name.
  if (!fs::exists(fs::symlink_status("bin/XunHuPay"))) fs::create_symlink(XUNHUPAY_MODULE, "bin/XunHuPay");
  nlohmann::json settings = {{"appid", "2019"}, {"appsecret", "s3cret"}, {"paytype", "1"}, {"gateway", gateway.Base()}};
  ASSERT_EQ(ExecuteSql("INSERT INTO sysconfig (id, name, ename, value, type, config, status, sort) VALUES "
                       "(9501, '迅虎支付', '0', '{\"module\":\"/modules/payment/XunHuPay/mapi.go\"}', 1, ?, 1, 1)",
                       {settings.dump()}),
            "");
  // The pays row of 8.00 matches the user's opening balance, so the account starts with its
  // journal in step.
  ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, balance) VALUES (4001, 'mia2026', 8.00); "
                       "INSERT INTO pays (orderid, userid, amount, status, type, balance) VALUES ('open4001', 4001, 8.00, 1, 5, 8.00); "
                       "INSERT INTO giftcard (cardcode, amount, stime, etime) VALUES ('GIFT-2026-ABCD-EFGH-1234', 20.00, 0, 4102444800)"),
            "");

  const std::string host = "127.0.0.1:" + port;
  auto cookies = zdtest::LoginCookies(host, "127.0.0.1", "4001", "mia2026", "0");
  nlohmann::json jar = zdtest::PlaywrightCookies(cookies);
  // The page as the browser will ask for it.
  auto page = zdtest::SendHttp(server->port(), zdtest::Call("GET", "/rConsole?c=finance",
                                                           {{"Cookie", "zduss=" + cookies["zduss"]}}, "", host));
  // Checked before the browser starts, so a failed sign-in or page shows its status and first 300
  // bytes here.
  ASSERT_NE(page.body.find("zd-topup"), std::string::npos) << page.status << " " << page.body.substr(0, 300);
  const std::string dir = zdtest::BinaryDir() + "/artifacts/finance";
  fs::create_directories(dir);
  // The card code is typed in lower case while the stored one is upper case; redeeming has to
  // match them anyway.
  nlohmann::json params = {{"base", server->base()}, {"dir", dir}, {"cookies", jar}, {"amount", "12.5"},
                           {"cardcode", "gift-2026-abcd-efgh-1234"}};
  std::string output;
  nlohmann::json out = zdtest::RunJourney("finance_flow.js", {server->base(), "", dir}, params, &output);
  EXPECT_EQ(out.value("balance", ""), "8.00") << output;
  EXPECT_EQ(out["methods"], nlohmann::json::array({"迅虎支付"})) << output;
  EXPECT_EQ(out.value("payLink", ""), zdtest::FakeXunHuPay::kQrCode) << output;
  EXPECT_EQ(out.value("cardMessage", ""), "充值成功，到账 20 元") << output;
  EXPECT_EQ(out.value("balanceAfterCard", ""), "28.00") << output;
  EXPECT_EQ(gateway.LastOrder()["total_fee"], "12.5");
  // The request leaves exactly one row, still at status 0; SQL compares the amount as a number, so
  // 12.5 matches 12.50.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM pays WHERE userid=4001 AND type=6 AND status=0 AND amount=12.50"), "1");
  // 8.00 plus the card's 20.00 gives 28.00; the requested 12.50 is not credited.
  EXPECT_EQ(SingleValue("SELECT balance FROM users WHERE id=4001"), "28.00");
}

}  // namespace
