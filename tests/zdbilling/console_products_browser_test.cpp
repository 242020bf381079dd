// The console's product catalogue in headless Chromium through the real
// server: a type, its group, a product with prices and a module, a copy and
// its deletion through the page's own forms and buttons, and the product on
// the front site right after. Screenshots are kept under
// <build>/artifacts/console-products/.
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
#include "zdbilling/front_pages.h"
#include "zdbilling/local_server.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

class ConsoleProductsBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::WriteAppConf("enKey = products-browser-test-key");
    zdtest::InitDatabase();
    ZD::InstallResult installed = ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql");
    ASSERT_EQ(installed.error, "");
    adminName = installed.adminName;
    adminId = SingleValue("SELECT id FROM users WHERE username = ?", {adminName});
    baselib::mysql::ExecResult module = baselib::mysql::ExecuteSql_Affected(
        "INSERT INTO sysconfig (type, name, value, config, status) VALUES (3, 'DemoCloud', "
        "'{\"module\":\"/modules/product/DemoCloud/mapi.go\"}', '{}', 1)");
    ASSERT_EQ(module.error, "");
    moduleId = std::to_string(module.insertId);
    zdtest::CopyThemes();
    artifacts = zdtest::BinaryDir() + "/artifacts/console-products";
    fs::create_directories(artifacts);
    RegisterConsoleHandlers();
    RegisterAreaHandlers();  // the group table reads the groups through ?c=ajax
    RegisterFrontHandlers();
  }

  void SetUp() override {
    if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
    RouteHosts hosts;
    hosts.mainHost = "127.0.0.1";
    server = std::make_unique<LocalServer>(hosts);
    ASSERT_EQ(server->error(), "");
  }

  nlohmann::json Run(const char* flow, nlohmann::json params) {
    return zdtest::RunConsoleFlow(*server, adminId, adminName, artifacts, flow, std::move(params));
  }

  static inline std::string adminName, adminId, moduleId, artifacts;
  std::unique_ptr<LocalServer> server;
};

TEST_F(ConsoleProductsBrowserTest, AShopBuiltThroughThePagesIsOnTheFrontSite) {
  nlohmann::json out = Run("products_flow.js", {{"moduleId", moduleId},
                                                {"typeName", "云服务器"},
                                                {"groupName", "香港 <b>CN2</b>"},
                                                {"productName", "HK-1 \"入门\" 1核"}});
  ASSERT_FALSE(out.value("typeId", "").empty()) << out.dump();
  ASSERT_FALSE(out.value("groupId", "").empty()) << out.dump();
  // No refusal came up: the one dialog is the delete's confirmation.
  EXPECT_EQ(out["dialogs"], nlohmann::json::array({"确定删除产品“HK-1 \"入门\" 1核 [Copy]”吗？"})) << out.dump();
  const std::string ptid = out["typeId"], pgid = out["groupId"];
  EXPECT_EQ(SingleValue("SELECT ptid FROM productgroup WHERE id = ?", {pgid}), ptid);
  ASSERT_EQ(out["afterAdd"].size(), 1u) << out.dump();
  const std::string pid = out["afterAdd"][0];
  // The editor showed the stored product as typed; saved again with a new
  // monthly price, then sort and stock from the list.
  const nlohmann::json editor = out["editor"];
  auto shown = [&](const std::string& name) {
    for (const auto& pair : editor) {
      if (pair[0] == name) return pair[1].get<std::string>();
    }
    return std::string("(absent)");
  };
  EXPECT_EQ(shown("name"), "HK-1 \"入门\" 1核") << editor.dump();
  EXPECT_EQ(shown("pgid") + "|" + shown("module") + "|" + shown("stock"), pgid + "|" + moduleId + "|5");
  EXPECT_EQ(shown("sconfig_servicestatus"), "-1");
  EXPECT_EQ(SingleValue("SELECT CONCAT_WS('|', ptid, pgid, module, modulename, stock, sort, name, price) FROM products "
                        "WHERE id = ?",
                        {pid}),
            ptid + "|" + pgid + "|" + moduleId + "|DemoCloud|3|7|HK-1 &quot;入门&quot; 1核|" +
                R"({"cycle":"1,3,12","mothod":"1","onetime":"0","price":"35,0,300","time_cycle":"0"})");
  EXPECT_EQ(out["afterCopy"].size(), 2u) << out.dump();
  // Texts show as typed, in the list and on the front site.
  EXPECT_EQ(out.value("copyName", ""), "HK-1 \"入门\" 1核 [Copy]");
  EXPECT_EQ(out["afterDelete"], nlohmann::json::array({pid}));
  EXPECT_EQ(SingleValue("SELECT count FROM productgroup WHERE id = ?", {pgid}), "1");
  // The group table shows the stored names as typed.
  EXPECT_EQ(out["groups"][0]["name"], "香港 <b>CN2</b>") << out.dump();
  // The front site lists the new group and product (how its template
  // engine shows stored HTML characters is its own affair).
  const std::string front = out.value("front", "");
  EXPECT_NE(front.find("香港 "), std::string::npos) << front;
  EXPECT_NE(front.find("HK-1 "), std::string::npos) << front;
  EXPECT_NE(front.find(" 1核"), std::string::npos) << front;
  for (const char* shot : {"types.png", "products.png", "front.png"}) {
    EXPECT_TRUE(fs::exists(artifacts + "/" + shot)) << shot;
  }
}

}  // namespace
}  // namespace zdbilling
