// Real-name verification by face certification in headless Chromium,
// through the real server, the AlipayVerifi program and a fake gateway: the
// client signs in, opens the verification page, gets a code to his phone,
// submits, sees the QR code of the certification (in progress), asks too
// early, passes the face check and is verified.
// Screenshots land in <build>/artifacts/alipay-verifi/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "baselib/common/sanitiser.h"
#include "baselib/encryption/password.h"
#include "baselib/mysql/mysql.h"
#include "tests/modules/alipay_openapi/fake_alipay_gateway.h"
#include "tests/modules/alipay_openapi/qr_decode.h"
#include "tests/support/journey.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/pages_server_support.h"

namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

// Waits (up to 30 s) for a file the flow writes.
bool WaitForFile(const std::string& file) {
  for (int i = 0; i < 300 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return fs::exists(file);
}

// The six-digit code of the newest message queued to sendto.
std::string QueuedCode(const std::string& sendto) {
  std::string content =
      SingleValue("SELECT content FROM mails WHERE sendto = ? ORDER BY id DESC LIMIT 1", {sendto});
  for (size_t i = 0; i + 6 <= content.size(); ++i) {
    if (content.find_first_not_of("0123456789", i) >= i + 6 && (i == 0 || !isdigit(content[i - 1])) &&
        (i + 6 == content.size() || !isdigit(content[i + 6]))) {
      return content.substr(i, 6);
    }
  }
  return "";
}

TEST(AlipayVerifiBrowserTest, SignInSubmitScanAndBeVerified) {
  if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
  std::unique_ptr<zdbilling::LocalServer> server;
  ASSERT_NO_FATAL_FAILURE(zdtest::StartPagesServer("verifi-browser-key", &server));

  const auto merchant = alipaytest::MakeRsaKeyPair();
  alipaytest::FakeAlipayGateway gateway(merchant, alipaytest::MakeRsaKeyPair(), "2021000000000088");
  gateway.SetCertifyId("b0a7e5c1d2f3a4b5c6d7e8f9a0b1c2d3");
  fs::create_directories("bin");
  fs::create_directories("static/modules/certification/AlipayVerifi");
  if (!fs::exists(fs::symlink_status("bin/AlipayVerifi"))) fs::create_symlink(ALIPAY_VERIFI_PROGRAM, "bin/AlipayVerifi");
  nlohmann::json settings = {{"appid", "2021000000000088"}, {"private_key", merchant.pkcs8Body},
                             {"public_key", gateway.PublicKeyBody()}, {"gateway", gateway.Url()}};
  ASSERT_EQ(ExecuteSql("INSERT INTO sysconfig (id, name, ename, value, type, config, status, sort) VALUES "
                       "(9811, '支付宝人脸认证', '0', '{\"module\":\"/modules/certification/AlipayVerifi/mapi.go\"}', 5, ?, 1, 1), "
                       "(9812, '短信通道', '0', '{\"module\":\"/modules/sms/AliyunSMS/mapi.go\"}', 4, '{}', 1, 1)",
                       {settings.dump()}),
            "");
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value = JSON_SET(value, '$.vcode_login_graph', '0') "
                       "WHERE type = 0 AND ename = 'access_control'"),
            "");
  ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, password, email, phone, config) VALUES "
                       "(4201, 'face2026', ?, 'face@shop.test', '13600136000', '{\"mobile_verified\":\"0\"}')",
                       {baselib::encryption::HashPassword(baselib::common::ConvertString("Face-pass-1"))}),
            "");
  ZD::ClearIsCacheValue("");

  const std::string dir = zdtest::BinaryDir() + "/artifacts/alipay-verifi";
  fs::create_directories(dir);
  for (const char* flag : {"sent.flag", "code.txt", "asked.flag", "passed.flag"}) fs::remove(dir + "/" + flag);
  const nlohmann::json params{{"username", "face2026"},        {"password", "Face-pass-1"}, {"realname", "王小明"},
                              {"idcard", "11010519491231002X"}, {"phone", "13600136000"}};
  nlohmann::json out;
  std::string output;
  std::thread browser([&] { out = zdtest::RunJourney("verified_flow.js", {server->base(), "", dir}, params, &output); });
  // The phone: the code queued for it.
  if (WaitForFile(dir + "/sent.flag")) zdtest::WriteFile(dir + "/code.txt", QueuedCode("13600136000"));
  // The face check: passed once the client has asked too early.
  if (WaitForFile(dir + "/asked.flag")) {
    EXPECT_EQ(SingleValue("SELECT certifi_status FROM users WHERE id = 4201"), "2");
    gateway.SetCertifyPassed("T");
    zdtest::WriteFile(dir + "/passed.flag", "passed");
  }
  browser.join();

  EXPECT_EQ(out.value("stateBefore", ""), "未认证");
  EXPECT_EQ(out["methods"], nlohmann::json::array({"支付宝人脸认证"}));
  EXPECT_EQ(out.value("stateInProgress", ""), "认证中");
  EXPECT_EQ(out.value("notYet", ""), "认证尚未完成，请完成后再试");
  EXPECT_EQ(out.value("stateAfter", ""), "已认证") << output;
  EXPECT_EQ(out.value("recordName", ""), "王小明");
  EXPECT_EQ(out.value("recordInfo", ""), "完成");
  EXPECT_FALSE(out.value("formShown", true));
  // The QR code is the gateway's signed certification page.
  const std::string address = alipaytest::DecodeQr(alipaytest::PngOfDataUrl(out.value("qrSrc", "")));
  EXPECT_EQ(address.rfind(gateway.Url() + "?", 0), 0u) << address;
  EXPECT_NE(address.find("b0a7e5c1d2f3a4b5c6d7e8f9a0b1c2d3"), std::string::npos);

  EXPECT_EQ(SingleValue("SELECT certifi_status FROM users WHERE id = 4201"), "1");
  EXPECT_EQ(SingleValue("SELECT CONCAT(status, '|', certify_id, '|', realname) FROM usercertifi WHERE userid = 4201"),
            "1|b0a7e5c1d2f3a4b5c6d7e8f9a0b1c2d3|王小明");
  // Confirmed by the query, not at submission: the number's flag stays.
  EXPECT_EQ(SingleValue("SELECT config FROM users WHERE id = 4201"), R"({"mobile_verified":"0"})");
}

}  // namespace
