// The backup page and the structure update in headless Chromium: the
// buttons and the settings form of the default console theme do what an
// administrator expects, and a restore brings back the settings the dump
// holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "baselib/json/json.h"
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
using baselib::mysql::SingleValue;

class ConsoleBackupBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::WriteAppConf("enKey = backup-browser-test-key");
    zdtest::InitDatabase();
    ZD::InstallResult installed = ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql");
    ASSERT_EQ(installed.error, "");
    adminName = installed.adminName;
    adminId = SingleValue("SELECT id FROM users WHERE username = ?", {adminName});
    zdtest::CopyThemes();
    fs::create_directories("static/dbbackup");
    artifacts = zdtest::BinaryDir() + "/artifacts/console-backup";
    fs::create_directories(artifacts);
    RegisterConsoleHandlers();
  }

  void SetUp() override {
    if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
    RouteHosts hosts;
    hosts.mainHost = "127.0.0.1";
    server = std::make_unique<LocalServer>(hosts);
    ASSERT_EQ(server->error(), "");
  }

  static inline std::string adminName, adminId, artifacts;
  std::unique_ptr<LocalServer> server;
};

TEST_F(ConsoleBackupBrowserTest, BackUpSaveSettingsRestoreDeleteAndUpdate) {
  auto cookies = zdtest::LoginCookies("127.0.0.1:" + std::to_string(server->port()), "127.0.0.1", adminId, adminName,
                                      "10");
  nlohmann::json params = {{"cookies", zdtest::PlaywrightCookies(cookies)}, {"keepDays", 5}};
  nlohmann::json out = zdtest::RunJourney("backup_flow.js", {server->base(), "", artifacts}, params);
  EXPECT_TRUE(out["before"].empty()) << out.dump();
  ASSERT_EQ(out["afterAdd"].size(), 1u) << out.dump();
  EXPECT_TRUE(out["afterDelete"].empty()) << out.dump();
  EXPECT_EQ(out.value("restoreMessage", ""), "还原完成") << out.dump();
  EXPECT_TRUE(out.value("updateShown", false)) << out.dump();
  // The settings were saved after the backup: the restore took them back.
  EXPECT_EQ(baselib::json::GetValue(
                SingleValue("SELECT config FROM sysconfig WHERE type = 10 AND ename = 'backup_setting'"), "enabled"),
            "0");
  EXPECT_TRUE(fs::is_empty("static/dbbackup"));
  EXPECT_TRUE(fs::exists(artifacts + "/backup.png"));
}

}  // namespace
}  // namespace zdbilling
