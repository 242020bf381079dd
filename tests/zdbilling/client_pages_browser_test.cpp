// The client area's sign-in and registration pages in headless Chromium,
// through the real server: a person registers, signs out, types a wrong
// captcha, signs in; an administrator gives the second password and comes
// back from signing in as a user. Screenshots land in
// <build>/artifacts/client/.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/browser.h"
#include "tests/support/journey.h"
#include "tests/zdbilling/client_area_support.h"
#include "tests/zdbilling/console_test_support.h"
#include "web/ZD/login_cookie.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

// Captchas are answered from the session store while the script runs, and only the sign-in one.
// The result is the last JSON line the script prints; output keeps everything it printed, so a
// failed check can show the whole run.
nlohmann::json RunFlow(const nlohmann::json& params, std::string* output) {
  return zdtest::RunFlowAnsweringCaptchas("client_flow.js", params, output);
}

// The install and its database are made once for the suite, while each test gets its own server.
// Users stay from one test to the next, so each test adds a customer under a name of its own.
class ClientPagesBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::SetUpClientArea("enKey = client-browser-key");
    // Each test adds its own subdirectory, so that params.json and the captcha exchange files of
    // one flow never meet those of another.
    artifacts = zdtest::BinaryDir() + "/artifacts/client";
    fs::create_directories(artifacts);
  }

  void SetUp() override {
    // The skip returns from here and the test body does not run, so nothing uses the server that
    // was not started.
    if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
    server = zdtest::StartProcessServer();
    // The helper thread can only read the sign-in captcha, so registration has to go through
    // without one. Sign-in needs its captcha for the wrong-text step.
    zdtest::SetMember("access_control", "vcode_reg_graph", "0");
    zdtest::SetMember("access_control", "vcode_login_graph", "1");
  }

  static inline std::string artifacts;
  std::unique_ptr<LocalServer> server;
};

TEST_F(ClientPagesBrowserTest, RegisterSignOutSignIn) {
  nlohmann::json params{{"mode", "customer"},
                        {"base", server->base()},
                        {"dir", artifacts + "/customer"},
                        {"username", "kate2026"},
                        {"email", "kate@shop.test"},
                        {"password", "Kate-pass1"}};
  std::string output;
  nlohmann::json out = RunFlow(params, &output);
  ASSERT_TRUE(out.is_object()) << output;
  EXPECT_TRUE(out["errors"].empty()) << output;
  EXPECT_NE(out.value("afterRegister", "").find("/rConsole"), std::string::npos) << output;
  EXPECT_EQ(out.value("titleAfterRegister", ""), "用户中心 - zdbilling") << output;
  EXPECT_NE(out.value("afterSignOut", "").find("/client?c=login"), std::string::npos) << output;
  for (const auto& name : out["cookiesAfterSignOut"]) EXPECT_NE(name, "zduss") << output;
  EXPECT_EQ(out.value("wrongCaptchaMessage", ""), "图形验证码错误") << output;
  EXPECT_NE(out.value("afterSignIn", "").find("/rConsole"), std::string::npos) << output;
  // Signing in must change the session id. The check for a non-empty first id matters: a missing
  // one would differ from any later id and let the comparison pass.
  EXPECT_FALSE(out.value("sessionBeforeSignIn", "").empty()) << output;
  EXPECT_NE(out.value("sessionBeforeSignIn", ""), out.value("sessionAfterSignIn", "")) << output;
  // Registering, the refused captcha and the sign-in together leave one history row.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM history h JOIN users u ON u.id = h.userid WHERE u.username = 'kate2026'"),
            "1");
}

TEST_F(ClientPagesBrowserTest, AdministratorSecondSignInAndReturn) {
  const std::string adminId = SingleValue("SELECT id FROM users WHERE username = 'admin'");
  ASSERT_EQ(ExecuteSql("UPDATE users SET password = ?, adminps = ? WHERE id = ?",
                       {baselib::encryption::HashPassword("Admin-pass1"),
                        baselib::encryption::HashPassword("Second-pass1"), adminId}),
            "");
  std::string customerId = zdtest::AddCustomer("lena2026", "Lena-pass1", "lena@shop.test", "");
  // The login cookie is made for host and port, as a browser's Host header names them; the cookie
  // domains below carry no port, because cookies are not bound to one.
  const std::string host = "127.0.0.1:" + std::to_string(server->port());
  auto cookies = zdtest::LoginCookies(host, "127.0.0.1", customerId, "lena2026", "0");
  nlohmann::json lus = nlohmann::json::array();
  lus.push_back({{"name", "zduss"}, {"value", cookies["zduss"]}, {"domain", "127.0.0.1"}, {"path", "/"}});
  // Both cookies name the same customer; this one adds the administrator to come back to, with
  // type 10 and the loopback address the browser connects from.
  lus.push_back({{"name", "zdlus"},
                 {"value", ZD::MakeImpersonationCookie(customerId, adminId, "admin", "10", "127.0.0.1")},
                 {"domain", "127.0.0.1"},
                 {"path", "/"}});
  nlohmann::json params{{"mode", "admin"},         {"base", server->base()}, {"dir", artifacts + "/admin"},
                        {"username", "admin"},     {"password", "Admin-pass1"}, {"aps", "Second-pass1"},
                        {"lusCookies", lus}};
  std::string output;
  nlohmann::json out = RunFlow(params, &output);
  ASSERT_TRUE(out.is_object()) << output;
  EXPECT_TRUE(out["errors"].empty()) << output;
  // The first 11 characters are exactly "0|?c=admin&"; what follows is left unchecked.
  EXPECT_EQ(out.value("secondReply", "").substr(0, 11), "0|?c=admin&") << output;
  EXPECT_EQ(out.value("adminTitle", ""), "管理后台 - zdbilling") << output;
  EXPECT_NE(out.value("afterReturn", "").find("/rConsole?c=user"), std::string::npos) << output;
}

}  // namespace
}  // namespace zdbilling
