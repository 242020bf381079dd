// The console's menu editor in headless Chromium through the real server:
// an administrator drags one entry of the console's own menu above another
// by its handle, saves, and the console's left menu shows the new order.
// Screenshots are kept under <build>/artifacts/console-menu/.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "baselib/mysql/mysql.h"
#include "tests/support/browser.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_flow.h"
#include "tests/zdbilling/console_test_support.h"
#include "web/ZD/install.h"
#include "zdbilling/area_handlers.h"
#include "zdbilling/console_routes.h"
#include "zdbilling/local_server.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;
using baselib::mysql::SingleValue;

class ConsoleMenuBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::WriteAppConf("enKey = menu-browser-test-key");
    zdtest::InitDatabase();
    ZD::InstallResult installed = ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql");
    ASSERT_EQ(installed.error, "");
    adminName = installed.adminName;
    adminId = SingleValue("SELECT id FROM users WHERE username = ?", {adminName});
    zdtest::CopyThemes();
    artifacts = zdtest::BinaryDir() + "/artifacts/console-menu";
    fs::create_directories(artifacts);
    RegisterConsoleHandlers();
    RegisterAreaHandlers();
  }

  void SetUp() override {
    if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
    ASSERT_TRUE(fs::exists(zdtest::SourceDir() + "/static/js/Sortable.min.js")) << "run scripts/assets.sh";
    RouteHosts hosts;
    hosts.mainHost = "127.0.0.1";
    server = std::make_unique<LocalServer>(hosts);
    ASSERT_EQ(server->error(), "");
  }

  nlohmann::json Run(const char* flow, nlohmann::json params) {
    return zdtest::RunConsoleFlow(*server, adminId, adminName, artifacts, flow, std::move(params));
  }

  static inline std::string adminName, adminId, artifacts;
  std::unique_ptr<LocalServer> server;
};

TEST_F(ConsoleMenuBrowserTest, DraggingAnEntryReordersTheConsoleMenu) {
  // 系统设置 (460) dragged above 控制面板 (401), the first entry.
  ASSERT_EQ(baselib::mysql::ExecuteSql("INSERT INTO news (title, content, status, time) VALUES ('机房公告', '内容', 0, 1);"
                                       "INSERT INTO newtype (name, sort) VALUES ('公告', 1)"),
            "");
  nlohmann::json out = Run("menu_flow.js", {{"type", "8"}, {"drag", "460"}, {"before", "401"},
                                            {"pages", {"ftheme", "btheme", "news"}}});
  EXPECT_EQ(out["sortableLoaded"], true);
  const nlohmann::json before = {"401", "410", "420", "430", "440", "450", "460", "480"};
  EXPECT_EQ(out["before"], before) << out.dump();
  const nlohmann::json dropped = {"460", "401", "410", "420", "430", "440", "450", "480"};
  EXPECT_EQ(out["dropped"], dropped) << out.dump();
  EXPECT_EQ(out["saveMessage"], "排序已保存") << out.dump();
  // The saved order, and the console's own menu drawn from it.
  EXPECT_EQ(SingleValue("SELECT GROUP_CONCAT(id ORDER BY sort, id) FROM sysconfig WHERE type = 8 AND subid = 0"),
            "460,401,410,420,430,440,450,480");
  ASSERT_TRUE(out["consoleMenu"].is_array()) << out.dump();
  ASSERT_GE(out["consoleMenu"].size(), 2u) << out.dump();
  EXPECT_EQ(out["consoleMenu"][0], "系统设置") << out.dump();
  EXPECT_EQ(out["consoleMenu"][1], "控制面板") << out.dump();
  // The children kept their parent.
  EXPECT_EQ(SingleValue("SELECT CONCAT(subid, main) FROM sysconfig WHERE id = 463"), "4600");
  EXPECT_EQ(SingleValue("SELECT main FROM sysconfig WHERE id = 460"), "1");

  // The other pages of this area draw their lists without a script error.
  const nlohmann::json& pages = out["pages"];
  ASSERT_EQ(pages["ftheme"].size(), 1u) << out.dump();
  EXPECT_NE(pages["ftheme"][0].get<std::string>().find("默认前台主题"), std::string::npos) << out.dump();
  EXPECT_NE(pages["ftheme"][0].get<std::string>().find("使用中"), std::string::npos) << out.dump();
  ASSERT_EQ(pages["btheme"].size(), 1u) << out.dump();
  // The article, and a row of each group.
  ASSERT_EQ(pages["news"].size(), 1 + std::stoul(SingleValue("SELECT COUNT(*) FROM newtype"))) << out.dump();
  EXPECT_NE(pages["news"][0].get<std::string>().find("机房公告"), std::string::npos) << out.dump();
}

}  // namespace
}  // namespace zdbilling
