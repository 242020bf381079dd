// The console's user pages in headless Chromium through the real server:
// an administrator signs in as a customer from the user list and comes back
// through the client area's button, changes the customer's balance through
// the page's form and saves a customer group with its editor. Screenshots
// are kept under <build>/artifacts/console-users/.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/browser.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_flow.h"
#include "tests/zdbilling/console_test_support.h"
#include "tests/zdbilling/service_invariants.h"
#include "web/ZD/install.h"
#include "zdbilling/area_handlers.h"
#include "zdbilling/console_routes.h"
#include "zdbilling/local_server.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

class ConsoleUsersBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::WriteAppConf("enKey = users-browser-test-key");
    zdtest::InitDatabase();
    ZD::InstallResult installed = ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql");
    ASSERT_EQ(installed.error, "");
    adminName = installed.adminName;
    adminId = SingleValue("SELECT id FROM users WHERE username = ?", {adminName});
    ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, name, email, config) VALUES "
                         "(701, 'carol', 'Carol', 'carol@shop.test', '{}')"),
              "");
    zdtest::CopyThemes();
    artifacts = zdtest::BinaryDir() + "/artifacts/console-users";
    fs::create_directories(artifacts);
    RegisterConsoleHandlers();
    RegisterAreaHandlers();  // the editors read their records through ?c=ajax
  }

  void SetUp() override {
    if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
    RouteHosts hosts;
    hosts.mainHost = "127.0.0.1";
    server = std::make_unique<LocalServer>(hosts);
    ASSERT_EQ(server->error(), "");
  }

  void TearDown() override { servicetest::ExpectMoneyInvariants(); }

  nlohmann::json Run(const char* flow, nlohmann::json params) {
    return zdtest::RunConsoleFlow(*server, adminId, adminName, artifacts, flow, std::move(params));
  }

  static inline std::string adminName, adminId, artifacts;
  std::unique_ptr<LocalServer> server;
};

TEST_F(ConsoleUsersBrowserTest, SignsInAsACustomerAndBackThenChangesHerBalance) {
  nlohmann::json out = Run("users_flow.js", {{"userId", "701"}, {"balance", "25.5"}});
  EXPECT_EQ(out.value("listTitle", ""), "管理后台 - zdbilling") << out.dump();
  EXPECT_NE(out["rows"].dump().find("\"tr701\""), std::string::npos) << out.dump();
  // There: the customer's client area.
  EXPECT_EQ(out.value("clientTitle", ""), "用户中心 - zdbilling") << out.dump();
  // And back: the console again, the impersonation cookie gone.
  EXPECT_EQ(out.value("backTitle", ""), "管理后台 - zdbilling") << out.dump();
  EXPECT_NE(out.value("backUrl", "").find("/rConsole?c=user"), std::string::npos) << out.dump();
  EXPECT_EQ(out["cookies"].dump().find("zdlus"), std::string::npos) << out.dump();

  EXPECT_EQ(out.value("balanceMessage", ""), "余额已修改") << out.dump();
  EXPECT_EQ(SingleValue("SELECT balance FROM users WHERE id = 701"), "25.50");
  EXPECT_EQ(SingleValue("SELECT CONCAT(type, '|', amount) FROM pays WHERE userid = 701"), "5|25.50");
  EXPECT_EQ(out.value("groupName", ""), "普通会员") << out.dump();
  EXPECT_EQ(baselib::json::GetValue(SingleValue("SELECT config FROM usertype WHERE utype = 0"), "tk_checkcode"), "1");
  for (const char* shot : {"user-list.png", "user-impersonated.png", "user-back.png", "user-balance.png"}) {
    EXPECT_TRUE(fs::exists(artifacts + "/" + shot)) << shot;
  }
}

}  // namespace
}  // namespace zdbilling
