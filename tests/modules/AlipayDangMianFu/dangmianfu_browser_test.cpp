// A top-up by QR code on the finance page in headless Chromium, through the
// real server, the AlipayDangMianFu program and a fake gateway: the payer
// sees the code to scan, the gateway notifies, the page shows the credit.
// Screenshots land in <build>/artifacts/alipay-qr/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "baselib/mysql/mysql.h"
#include "tests/modules/alipay_openapi/fake_alipay_gateway.h"
#include "tests/modules/alipay_openapi/qr_decode.h"
#include "tests/support/http_client.h"
#include "tests/support/journey.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_test_support.h"
#include "tests/zdbilling/pages_server_support.h"

namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

// The browser journey runs on a thread of its own while this thread plays the gateway. They meet
// through a flag file, and the journey's report is read after the join.
TEST(DangMianFuBrowserTest, ThePayerSeesTheCodeAndThenTheCredit) {
  if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
  std::unique_ptr<zdbilling::LocalServer> server;
  // A fatal assertion inside the helper leaves only the helper, so it is checked here, before
  // server is used.
  ASSERT_NO_FATAL_FAILURE(zdtest::StartPagesServer("qr-browser-key", &server));
  const std::string port = std::to_string(server->port());

  const auto merchant = alipaytest::MakeRsaKeyPair();
  // Two key pairs are in play: the merchant's signs the module's requests, the gateway's own signs
  // notifications. The settings below therefore pair the merchant's private key with the gateway's
  // public key.
  alipaytest::FakeAlipayGateway gateway(merchant, alipaytest::MakeRsaKeyPair(), "2021000000000009");
  gateway.SetQrCode("https://qr.alipay.com/bax0000browser");
  fs::create_directories("bin");
  fs::create_directories("static/modules/payment/AlipayDangMianFu");
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // present; create_symlink would throw on a name already taken.
  if (!fs::exists(fs::symlink_status("bin/AlipayDangMianFu"))) {
    fs::create_symlink(ALIPAY_DANGMIANFU_PROGRAM, "bin/AlipayDangMianFu");
  }
  nlohmann::json settings = {{"appid", "2021000000000009"}, {"private_key", merchant.pkcs8Body},
                             {"public_key", gateway.PublicKeyBody()}, {"gateway", gateway.Url()}};
  // The settings are bound as a parameter, which spares quoting JSON inside the SQL text. The id
  // 9601 returns in the notification's out_trade_no.
  ASSERT_EQ(ExecuteSql("INSERT INTO sysconfig (id, name, ename, value, type, config, status, sort) VALUES "
                       "(9601, '支付宝当面付', '0', '{\"module\":\"/modules/payment/AlipayDangMianFu/mapi.go\"}', 1, ?, 1, 1)",
                       {settings.dump()}),
            "");
  ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, balance) VALUES (4101, 'qr2026', 3.00); "
                       "INSERT INTO pays (orderid, userid, amount, status, type, balance) VALUES ('open4101', 4101, 3.00, 1, 5, 3.00)"),
            "");

  const std::string host = "127.0.0.1:" + port;
  auto cookies = zdtest::LoginCookies(host, "127.0.0.1", "4101", "qr2026", "0");
  nlohmann::json jar = zdtest::PlaywrightCookies(cookies);
  const std::string dir = zdtest::BinaryDir() + "/artifacts/alipay-qr";
  fs::create_directories(dir);
  // The folder outlives a run, and a flag left from an earlier one would end the wait below before
  // any order exists.
  fs::remove(dir + "/notify.flag");
  nlohmann::json out;
  std::string output;
  // The thread writes out and output, so neither may be read before the join. A fatal assertion
  // must not return in between either: destroying a joinable std::thread ends the process.
  std::thread browser([&] {
    out = zdtest::RunJourney("qr_topup_flow.js", {server->base(), "", dir}, {{"cookies", jar}, {"amount", "6"}}, &output);
  });
  // The gateway notifies once the payer has the code in front of him.
  for (int i = 0; i < 300 && !fs::exists(dir + "/notify.flag"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The wait ends with the flag or after 300 rounds of 100 ms, about 30 seconds. The order number
  // is made by the server, so it is looked up as this user's pending row.
  const std::string orderid = SingleValue("SELECT orderid FROM pays WHERE userid=4101 AND type=6 AND status=0");
  // With no order there is nothing to notify; the test still goes on to join the browser and
  // report its output.
  if (!orderid.empty()) {
    alipaytest::Params notice = {{"app_id", "2021000000000009"}, {"out_trade_no", "0_0_9601_" + orderid},
                                 {"trade_no", "2026121722001400000000000009"}, {"trade_status", "TRADE_SUCCESS"},
                                 {"total_amount", "6.00"}, {"buyer_logon_id", "qr***@example.com"}};
    auto reply = zdtest::SendHttp(server->port(),
                                  zdtest::Call("POST", "/modules/payment/AlipayDangMianFu/mapi.go",
                                               {{"Content-Type", "application/x-www-form-urlencoded"}},
                                               gateway.NotificationBody(notice), host),
                                  std::chrono::seconds(30));
    EXPECT_EQ(reply.body, "success");
  }
  browser.join();

  // The fallback 0 makes a report without a width fail.
  EXPECT_EQ(out.value("qrWidth", 0), 256) << output;
  EXPECT_EQ(alipaytest::DecodeQr(alipaytest::PngOfDataUrl(out.value("qrSrc", ""))), "https://qr.alipay.com/bax0000browser");
  // Here the fallback is true, so a report that lacks this member fails as well.
  EXPECT_FALSE(out.value("linkShown", true));
  EXPECT_FALSE(out.value("openedWindow", false));
  EXPECT_EQ(out.value("state", ""), "充值成功，到账 6.00 元") << output;
  // The seeded 3.00 plus the 6.00 paid.
  EXPECT_EQ(SingleValue("SELECT balance FROM users WHERE id=4101"), "9.00");
}

}  // namespace
