// The way into the console in headless Chromium, through the pages only:
// the client area's sign-in page, the top menu's 管理后台 and the
// administrator password page. A wrong password shows its refusal in the
// theme's words; failures past the day's limit are refused even with the
// right password. Screenshots: <build>/artifacts/console-signin/<case>/
// admin-password-{desktop,phone}.png, admin-password-refused-*.png,
// console-*.png.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "baselib/mysql/mysql.h"
#include "tests/support/browser.h"
#include "tests/support/journey.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_journey_support.h"

namespace zdbilling {
namespace {

using baselib::mysql::SingleValue;

class ConsoleSignInBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zdtest::SetUpConsoleJourneys("enKey = console-signin-key"); }

  void SetUp() override {
    if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
    zdtest::ResetJourneyAdmin();
    ASSERT_EQ(baselib::mysql::ExecuteSql("DELETE FROM logs"), "");
    zdtest::SetMember("access_control", "vcode_login_graph", "0");
    zdtest::SetMember("access_control", "vcode_loginerr_count", "10");
    server = zdtest::StartProcessServer();
  }

  zdtest::JourneyPlace Place(const std::string& name) {
    return {server->base(), "", zdtest::BinaryDir() + "/artifacts/console-signin/" + name};
  }

  std::unique_ptr<LocalServer> server;
};

TEST_F(ConsoleSignInBrowserTest, BothPasswordsOpenTheConsoleAndAWrongOneIsRefusedInPlace) {
  nlohmann::json params = zdtest::ConsoleSignIn();
  params["wrong"] = {"not-the-password"};
  nlohmann::json out = zdtest::RunJourney("console_signin_journey.js", Place("both"), params);
  EXPECT_NE(out.value("passwordPageUrl", "").find("adminurl="), std::string::npos) << out.dump();
  EXPECT_EQ(out.value("passwordPageHeading", ""), "管理员验证") << out.dump();
  EXPECT_EQ(out["refusals"], nlohmann::json({"管理员密码错误"})) << out.dump();
  ASSERT_TRUE(out["console"].is_object()) << out.dump();
  EXPECT_NE(out["console"].value("url", "").find("/rConsole?c=admin&"), std::string::npos) << out.dump();
  EXPECT_EQ(out["console"].value("title", ""), "管理后台 - zdbilling") << out.dump();
  EXPECT_FALSE(out["console"]["menu"].empty()) << out.dump();
  EXPECT_EQ(out["dialogs"], nlohmann::json::array()) << out.dump();
  // The wrong password left its row in the operation log, the right one its sign-in row.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM logs WHERE type = -1 AND status = -1 AND remark LIKE '[管理员]%'"), "1");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM logs WHERE type = -1 AND status = 1"), "1");
}

TEST_F(ConsoleSignInBrowserTest, PastTheFailureLimitEvenTheRightPasswordIsRefused) {
  zdtest::SetMember("access_control", "vcode_loginerr_count", "2");
  nlohmann::json params = zdtest::ConsoleSignIn();
  params["wrong"] = {"wrong-1", "wrong-2", zdtest::kJourneyAdminSecond};
  params.erase("aps");
  nlohmann::json out = zdtest::RunJourney("console_signin_journey.js", Place("throttled"), params);
  EXPECT_EQ(out["refusals"], nlohmann::json({"管理员密码错误", "管理员密码错误", "尝试次数过多，请稍后再试"}))
      << out.dump();
  EXPECT_FALSE(out.contains("console")) << out.dump();
}

}  // namespace
}  // namespace zdbilling
