// The console's start page in headless Chromium, through the real server:
// counters, version, the update notice built from the update record, and
// dismissing it. Screenshots and pages land in <build>/artifacts/dashboard/.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "baselib/mysql/mysql.h"
#include "tests/support/browser.h"
#include "tests/support/journey.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_test_support.h"
#include "web/ZD/install.h"
#include "zdbilling/console_routes.h"
#include "zdbilling/local_server.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;

// Builds its own database, server and records, then hands the clicking to dashboard_flow.js. The
// script reports what it saw before and after the dismissal, and the checks compare that report
// with the rows inserted here.
TEST(DashboardBrowserTest, AdministratorSeesCountersAndDismissesTheUpdateNotice) {
  // Comes first, so that a machine without a browser does not spend time on installing the
  // database.
  if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
  zdtest::WriteAppConf("enKey = dashboard-browser-key");
  zdtest::InitDatabase();
  ZD::InstallResult installed = ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql");
  ASSERT_EQ(installed.error, "");
  const std::string adminId = baselib::mysql::SingleValue("SELECT id FROM users WHERE username = ?", {installed.adminName});
  ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, name) VALUES (501, 'alice', 'Alice')"), "");
  // Three tickets with subid 0 and the statuses 0, 1 and 0; all of them are expected in the
  // counter, which gives "3".
  ASSERT_EQ(ExecuteSql("INSERT INTO tickets (subid, userid, title, content, status, time) VALUES "
                       "(0, 501, 'a', 'a', 0, 1), (0, 501, 'b', 'b', 1, 1), (0, 501, 'c', 'c', 0, 1)"),
            "");
  ASSERT_EQ(ExecuteSql("INSERT INTO referralpay (userid, amount, status, time) VALUES (501, 5, 0, 1)"), "");
  // Each kind pairs the newest version with the acknowledged local_ one. The program (20260601
  // against 20260525) and the front theme (4 against 3) differ and are announced; module_sms is 2
  // on both sides and must not appear.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = ? WHERE type = 0 AND ename = 'sys_check_update'",
                       {R"({"ftheme":"4","local_ftheme":"3","local_module_sms":"2","local_zdbilling":"20260525",)"
                        R"("module_sms":"2","zdbilling":"20260601"})"}),
            "");
  zdtest::CopyThemes();
  RegisterConsoleHandlers();
  const std::string artifacts = zdtest::BinaryDir() + "/artifacts/dashboard";
  fs::create_directories(artifacts);
  RouteHosts hosts;
  hosts.mainHost = "127.0.0.1";
  LocalServer server(hosts);
  ASSERT_EQ(server.error(), "");

  // The cookies are made for the host with its port, the address the browser will use, so the
  // server has to be running first.
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  nlohmann::json params{
      {"base", server.base()},
      {"dir", artifacts},
      {"cookies", zdtest::PlaywrightCookies(zdtest::LoginCookies(host, "127.0.0.1", adminId, installed.adminName, "10"))}};
  std::string output;
  nlohmann::json out = zdtest::RunJourney("dashboard_flow.js", {server.base(), "", artifacts}, params, &output);
  EXPECT_EQ(out["title"], "管理后台 - zdbilling");
  EXPECT_EQ(out["tickets"], "3");
  EXPECT_EQ(out["payouts"], "1");
  EXPECT_EQ(out["held"], "0");
  EXPECT_EQ(out["version"], "Zerdak.Web V1.6.4(zdBilling)build(20260525)");
  EXPECT_EQ(out["sqlWarning"], false);
  EXPECT_EQ(out["accountWarning"], true);  // no market account set
  EXPECT_EQ(out["updateShown"], true);
  EXPECT_EQ(out["newest"], "20260601");
  // Only the theme is listed as an add-on: the equal SMS versions give no entry, and the program
  // has its own notice.
  EXPECT_EQ(out["addons"], nlohmann::json({"前台主题：4"}));
  EXPECT_EQ(out["dismissMessage"], "已忽略此版本的更新提示。");
  EXPECT_EQ(out["updateShownAfter"], false);
  EXPECT_EQ(out["addonsAfter"], 1);  // only the program's notice was dismissed
  EXPECT_TRUE(fs::exists(artifacts + "/dashboard.png"));
}

}  // namespace
}  // namespace zdbilling
