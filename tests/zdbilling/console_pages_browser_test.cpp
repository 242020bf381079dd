// Every entry of the console's left menu in headless Chromium, opened by a
// click after signing in through the pages: each renders an HTML page with
// no error text (raw "-1|", template errors, replies left in English, a
// bare "0"), no script error and no dialog; the pages with tabs open on a
// default tab and each tab opens its page. Screenshots:
// <build>/artifacts/console-pages/menu-<word>-{desktop,phone}.png.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "baselib/mysql/mysql.h"
#include "tests/support/browser.h"
#include "tests/support/journey.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_journey_support.h"
#include "web/ZD/db_backup.h"

namespace zdbilling {
namespace {

TEST(ConsolePagesBrowserTest, EveryMenuEntryRendersAPageWithoutErrors) {
  if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
  zdtest::SetUpConsoleJourneys("enKey = console-pages-key");
  zdtest::ResetJourneyAdmin();
  // As a fresh installation has it: the backups' folder made by the install.
  std::filesystem::remove_all(ZD::kBackupFolder);
  ASSERT_EQ(ZD::EnsureBackupFolder(), "");
  auto server = zdtest::StartProcessServer();
  nlohmann::json params = zdtest::ConsoleSignIn();
  nlohmann::json out = zdtest::RunJourney("console_menu_journey.js",
                                          {server->base(), "", zdtest::BinaryDir() + "/artifacts/console-pages"}, params);
  // Every entry of the seeded console menu that opens a page was opened.
  std::set<std::string> opened;
  for (const auto& e : out["entries"]) opened.insert(e.value("word", ""));
  for (const char* word : {"admin", "service", "products", "user", "usertype", "usercertifi", "history", "paylog",
                           "report", "referral", "coupon", "giftcard", "ticket", "notice", "news", "sysconfig",
                           "modules", "market", "menu", "btheme", "ftheme", "backup", "vupdate", "log", "dellog",
                           "clear", "ctc"}) {
    EXPECT_EQ(opened.count(word), 1u) << word << " " << out["entries"].dump();
  }
  for (const auto& e : out["entries"]) {
    if (e["word"] == "ctc") continue;
    EXPECT_NE(e.value("heading", ""), "") << e.dump();
  }
  EXPECT_EQ(out.value("cacheMessage", ""), "缓存已刷新") << out.dump();
  EXPECT_EQ(out["dialogs"], nlohmann::json::array()) << out.dump();
  // The menu's 模块管理 and 统计报表 open on a kind and a report with tabs.
  for (const auto& e : out["entries"]) {
    if (e["word"] == "modules") {
      EXPECT_EQ(e.value("heading", ""), "产品模块") << e.dump();
    }
    if (e["word"] == "report") {
      EXPECT_EQ(e.value("heading", ""), "财务报表") << e.dump();
    }
  }
  ASSERT_EQ(out["tabs"]["report"].size(), 4u) << out.dump();
  ASSERT_EQ(out["tabs"]["modules"].size(), 5u) << out.dump();
  for (const char* page : {"report", "modules"}) {
    for (const auto& tab : out["tabs"][page]) EXPECT_EQ(tab["tab"], tab["on"]) << tab.dump();
  }
  EXPECT_EQ(out.value("financeChartDrawn", false), true) << out.dump();
}

TEST(ConsolePagesBrowserTest, APageThatCannotBeBuiltSaysWhyInTheThemesWords) {
  if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
  zdtest::SetUpConsoleJourneys("enKey = console-pages-key");
  zdtest::ResetJourneyAdmin();
  // The backups' folder removed behind the running server's back.
  std::filesystem::remove_all(ZD::kBackupFolder);
  auto server = zdtest::StartProcessServer();
  nlohmann::json params = zdtest::ConsoleSignIn();
  params["entry"] = "数据备份";
  params["shot"] = "backup-folder-missing";
  nlohmann::json out = zdtest::RunJourney("console_page_journey.js",
                                          {server->base(), "", zdtest::BinaryDir() + "/artifacts/console-pages"}, params);
  EXPECT_EQ(out.value("failure", ""), "文件或目录不存在") << out.dump();
  EXPECT_EQ(out.value("heading", "x"), "") << out.dump();
  ASSERT_EQ(ZD::EnsureBackupFolder(), "");
}

}  // namespace
}  // namespace zdbilling
