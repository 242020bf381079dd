// A fresh install as the seller makes it (the zdinstall program on an empty
// database), then the console in headless Chromium through the pages only:
// sign in with the passwords the install printed, back up from the backup
// page and restore that backup. The install made the backups' folder, for
// the program's user alone. Screenshots: <build>/artifacts/fresh-install/
// backup-{empty,made,restored}-{desktop,phone}.png.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <regex>

#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/browser.h"
#include "tests/support/journey.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_journey_support.h"
#include "web/ZD/db_backup.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;
using baselib::mysql::SingleValue;

// The value zdinstall printed after label (its line "  label:  value").
std::string Printed(const std::string& output, const std::string& label) {
  std::smatch m;
  if (!std::regex_search(output, m, std::regex(label + ":\\s+(\\S+)"))) return "";
  return m[1];
}

TEST(ConsoleFreshInstallBrowserTest, BackUpAndRestoreFromTheBackupPage) {
  if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
  zdtest::WriteAppConf("enKey = fresh-install-key");
  fs::remove_all(ZD::kBackupFolder);
  zdtest::ProgramRun install = zdtest::RunProgram({ZDINSTALL, zdtest::SourceDir() + "/sql"});
  ASSERT_EQ(install.exitCode, 0) << install.output;
  const std::string user = Printed(install.output, "user name");
  const std::string password = Printed(install.output, "password");
  const std::string second = Printed(install.output, "second password");
  ASSERT_FALSE(user.empty() || password.empty() || second.empty()) << install.output;
  struct stat st{};
  ASSERT_EQ(lstat(ZD::kBackupFolder, &st), 0) << "the install made no backups' folder";
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());

  zdtest::InitDatabase();
  zdtest::RegisterJourneyAreas();
  zdtest::CopyThemes();
  auto server = zdtest::StartProcessServer();
  nlohmann::json out = zdtest::RunJourney(
      "console_backup_journey.js", {server->base(), "", zdtest::BinaryDir() + "/artifacts/fresh-install"},
      {{"username", user}, {"password", password}, {"aps", second}});
  EXPECT_TRUE(out["before"].empty()) << out.dump();
  ASSERT_EQ(out["afterAdd"].size(), 1u) << out.dump();
  EXPECT_EQ(out.value("settingMessage", ""), "操作成功") << out.dump();
  EXPECT_EQ(out.value("restoreMessage", ""), "还原完成") << out.dump();
  // The form shows the stored settings: off on a fresh install, off again
  // after the restore.
  EXPECT_EQ(out.value("enabledBefore", ""), "0") << out.dump();
  EXPECT_EQ(out.value("enabledAfterRestore", ""), "0") << out.dump();
  EXPECT_EQ(out["dialogs"].size(), 1u) << out.dump();  // the restore's confirmation
  // The automatic backups were switched on after the backup: the restore took that back.
  EXPECT_EQ(baselib::json::GetValue(
                SingleValue("SELECT config FROM sysconfig WHERE type = 10 AND ename = 'backup_setting'"), "enabled"),
            "0");
}

}  // namespace
}  // namespace zdbilling
