// The console's service list in headless Chromium through the real server:
// stored texts that look like markup stay text in the list and in the edit
// form the row's button fills, and the save keeps them as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "baselib/common/sanitiser.h"
#include "baselib/common/time_forms.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/browser.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_flow.h"
#include "tests/zdbilling/console_test_support.h"
#include "tests/zdbilling/unreadable_column.h"
#include "web/ZD/install.h"
#include "zdbilling/area_handlers.h"
#include "zdbilling/console_routes.h"
#include "zdbilling/local_server.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

constexpr char kLabel[] = "'\"><script>alert(2)</script>";
constexpr char kInstance[] = "<img src=x onerror=alert(1)>";
constexpr char kAddresses[] = "10.0.0.5,\"><img src=x onerror=alert(3)>";

class ConsoleServicesBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::WriteAppConf("enKey = services-browser-test-key");
    zdtest::InitDatabase();
    ZD::InstallResult installed = ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql");
    ASSERT_EQ(installed.error, "");
    adminName = installed.adminName;
    adminId = SingleValue("SELECT id FROM users WHERE username = ?", {adminName});
    ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, vcount) VALUES (801, 'carol', 1)"), "");
    ASSERT_EQ(ExecuteSql("INSERT INTO products (id, ptid, pgid, name, sales) VALUES (41, 60, 50, '香港 VPS', 1)"), "");
    // Instance names and addresses come from modules; labels were sanitised when saved.
    ASSERT_EQ(ExecuteSql("INSERT INTO services (id, userid, pid, ptid, ssid, ssname, ssip, ssips, price, mothod, cycle, "
                         "time, stime, etime, status, name, label) VALUES (77, 801, 41, 60, 5, ?, '10.0.0.4', ?, 12, 1, "
                         "1, 1800000000, 1800000000, 1900000000, 0, 'web', ?)",
                         {kInstance, kAddresses, baselib::common::ConvertString(kLabel)}),
              "");
    zdtest::CopyThemes();
    artifacts = zdtest::BinaryDir() + "/artifacts/console-services";
    fs::create_directories(artifacts);
    RegisterConsoleHandlers();
    RegisterAreaHandlers();  // the editor reads the whole service through ?c=ajax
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

  static inline std::string adminName, adminId, artifacts;
  std::unique_ptr<LocalServer> server;
};

TEST_F(ConsoleServicesBrowserTest, HostileTextsStayTextFromListToSave) {
  const std::string before = SingleValue("SELECT CONCAT_WS('|', ssname, ssips, label, etime) FROM services WHERE id = 77");
  nlohmann::json out = Run("service_flow.js", {{"serviceId", "77"},
                                               {"userId", "801"},
                                               {"times",
                                                {{"time", "2027-01-15 08:00:00"},
                                                 {"stime", "2027-01-15 08:00:00"},
                                                 {"etime", baselib::common::ConvertInt64ToTime_ymd_hms("1900000000")}}}});
  EXPECT_EQ(out["rows"], nlohmann::json::array({"tr77"}));
  EXPECT_EQ(out["injected"], 0);
  EXPECT_TRUE(out["dialogs"].empty()) << out.dump();
  const nlohmann::json& filled = out["filled"];
  EXPECT_EQ(filled["id"], "77");
  EXPECT_EQ(filled["userid"], "801");
  EXPECT_EQ(filled["pid"], "41");
  EXPECT_EQ(filled["ssid"], "5");
  EXPECT_EQ(filled["ssname"], kInstance);
  EXPECT_EQ(filled["ssip"], "10.0.0.4");
  EXPECT_EQ(filled["ssips"], kAddresses);
  EXPECT_EQ(filled["name"], "web");
  EXPECT_EQ(filled["price"], "12.00");
  EXPECT_EQ(filled["label"], kLabel);
  EXPECT_EQ(filled["status"], "0");
  EXPECT_EQ(out["savedOk"], true) << out.dump();
  // Saved back as it was (instance names and addresses lose their spaces).
  const std::string noSpaces = [](std::string s) {
    std::erase(s, ' ');
    return s;
  }(std::string(kInstance) + "|" + kAddresses);
  EXPECT_EQ(SingleValue("SELECT CONCAT_WS('|', ssname, ssips, label, etime) FROM services WHERE id = 77"),
            noSpaces + "|" + baselib::common::ConvertString(kLabel) + "|1900000000");
  EXPECT_NE(before, "");
}

// The stored record behind a row's edit button cannot be read (the list
// itself reads without the column that fails): the page says the
// database's error and fills no editor, never "服务不存在".
TEST_F(ConsoleServicesBrowserTest, ARecordThatCannotBeReadIsSaidNeverNotFound) {
  nlohmann::json out;
  {
    UnreadableColumn unreadable("services", "asid", "TRUE");
    out = Run("service_read_failure_flow.js", {{"serviceId", "77"}, {"userId", "801"}});
  }
  EXPECT_EQ(out["rows"], nlohmann::json::array({"tr77"})) << out.dump();
  ASSERT_EQ(out["dialogs"].size(), 1u) << out.dump();
  EXPECT_TRUE(out["dialogs"][0].get<std::string>().starts_with("Error 1644")) << out.dump();
  EXPECT_EQ(out["editorId"], "") << out.dump();
  EXPECT_EQ(out["message"].get<std::string>().find("服务不存在"), std::string::npos) << out.dump();
  EXPECT_TRUE(out["errors"].empty()) << out.dump();
}

}  // namespace
}  // namespace zdbilling
