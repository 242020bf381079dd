// The console's settings and module pages in headless Chromium, through the
// real server: stored values shown in the fields (keys never), saves made
// by the page's own forms, and a module record added for a package on disk.
// Screenshots and pages land in <build>/artifacts/settings/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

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
using baselib::json::GetValue;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

// Seeds a freshly installed database with recognisable values, lets a browser script work through
// the settings and module pages, then compares what the pages showed and what sysconfig holds
// afterwards. Configuration, database, seeds, themes and the package on disk come first, then the
// handlers and the server, because the script needs all of them in place. This helper reads a type
// 0 row straight from the table, so the closing checks do not depend on the console's own display.
// Its column name becomes part of the SQL text, as a placeholder can only stand for a value.
std::string Setting(const std::string& column, const std::string& ename) {
  return SingleValue("SELECT " + column + " FROM sysconfig WHERE type = 0 AND ename = ?", {ename});
}

TEST(SettingsBrowserTest, AdministratorEditsSettingsAndAddsAModule) {
  // The skip leaves the test body at once, so a machine without a browser never touches the
  // database.
  if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
  // Nothing listens on port 1: the market is down, and the save goes on.
  zdtest::WriteAppConf("enKey = settings-browser-key\nMarketURL = http://127.0.0.1:1/");
  zdtest::InitDatabase();
  ZD::InstallResult installed = ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql");
  ASSERT_EQ(installed.error, "");
  // The installer reports the administrator's name only; the login cookies below need the id as
  // well.
  const std::string adminId = SingleValue("SELECT id FROM users WHERE username = ?", {installed.adminName});
  // The angle brackets in the shop name show whether the page escapes it. The three secrets share
  // the marker KEY-, so one search finds any of them. vcode_reg_graph is left out, so its later
  // value can only come from the save.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value = 'Old <Shop>' WHERE ename = 'site_name';"
                       "UPDATE sysconfig SET value = 'market-KEY-1' WHERE ename = 'appkey';"
                       "UPDATE sysconfig SET value = 'api-KEY-2' WHERE ename = 'apikey';"
                       "UPDATE sysconfig SET value = '{\"host\":\"old.example\",\"password\":\"smtp-KEY-3\","
                       "\"port\":\"25\"}' WHERE ename = 'smtp' AND type = 0;"
                       "UPDATE sysconfig SET config = '{\"ip_blacklist\":\"1.1.1.1|2.2.2.2\"}', "
                       "value = '{\"vcode_login_graph\":\"1\",\"vcode_session_timeout\":\"120\"}' "
                       "WHERE ename = 'access_control' AND type = 0"),
            "");
  zdtest::CopyThemes();
  // The folder name matters: DemoPay reappears in the listed path and as the ename of the new
  // record. The package calls itself 演示, while the record is looked up below as 演示支付.
  zdtest::WriteFile("static/modules/payment/DemoPay/details.go", R"({"name":"演示","tag":"demo","version":"1.2"})");
  RegisterConsoleHandlers();
  const std::string artifacts = zdtest::BinaryDir() + "/artifacts/settings";
  fs::create_directories(artifacts);
  RouteHosts hosts;
  hosts.mainHost = "127.0.0.1";
  LocalServer server(hosts);
  ASSERT_EQ(server.error(), "");

  // The port belongs in the host, since the cookies are made for the Host header the browser will
  // send.
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  nlohmann::json params{
      {"base", server.base()},
      {"dir", artifacts},
      {"cookies", zdtest::PlaywrightCookies(zdtest::LoginCookies(host, "127.0.0.1", adminId, installed.adminName, "10"))}};
  std::string output;
  nlohmann::json out = zdtest::RunJourney("settings_flow.js", {server.base(), "", artifacts}, params, &output);
  EXPECT_EQ(out["siteName"], "Old <Shop>");
  EXPECT_EQ(out["appkey"], "");
  EXPECT_EQ(out["apikey"], "");
  // Addresses are stored in one string joined by | and shown one per line.
  EXPECT_EQ(out["ipList"], "1.1.1.1\n2.2.2.2");
  EXPECT_EQ(out["loginGraph"], true);
  EXPECT_EQ(out["timeout"], "120");
  EXPECT_EQ(out["systemSaved"], "已保存");
  EXPECT_EQ(out["smtpHost"], "old.example");
  EXPECT_EQ(out["smtpPassword"], "");
  // The bundled payment modules' packages stand beside the one this test adds.
  EXPECT_EQ(out["packages"], nlohmann::json::array({"/modules/payment/Alipay/mapi.go",
                                                    "/modules/payment/AlipayDangMianFu/mapi.go",
                                                    "/modules/payment/DemoPay/mapi.go",
                                                    "/modules/payment/Payssion/mapi.go",
                                                    "/modules/payment/XunHuPay/mapi.go"}));
  // The journey switches the new module off, which is why its stored status ends as 0.
  EXPECT_EQ(out["rowStatus"], "启用");
  EXPECT_EQ(out["rowStatusAfter"], "停用");
  for (const auto& shown : fs::directory_iterator(artifacts)) {
    if (shown.path().extension() != ".html") continue;
    std::ifstream in(shown.path());
    const std::string html((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(html.find("KEY-"), std::string::npos) << shown.path();
  }

  // What the page saved: the keys it never showed are kept.
  EXPECT_EQ(Setting("value", "site_name"), "新的店");
  EXPECT_EQ(Setting("value", "appkey"), "market-KEY-1");
  EXPECT_EQ(Setting("value", "apikey"), "api-KEY-2");
  // The save adds this member, while the two seeded ones beside it keep their values.
  EXPECT_EQ(GetValue(Setting("value", "access_control"), "vcode_reg_graph"), "1");
  EXPECT_EQ(GetValue(Setting("value", "access_control"), "vcode_login_graph"), "1");
  EXPECT_EQ(GetValue(Setting("value", "access_control"), "vcode_session_timeout"), "120");
  // The whole column is compared, so the lines typed in the page must come back joined by |, with
  // no other member added.
  EXPECT_EQ(Setting("config", "access_control"), R"({"ip_blacklist":"10.0.0.1|10.0.0.2"})");
  EXPECT_EQ(GetValue(Setting("value", "smtp"), "host"), "smtp.shop.example");
  EXPECT_EQ(GetValue(Setting("value", "smtp"), "password"), "smtp-KEY-3");
  // Three columns are read as one string: ename, the JSON with the module path, and the status.
  EXPECT_EQ(SingleValue("SELECT CONCAT(ename, ' ', value, ' ', status) FROM sysconfig WHERE type = 1 AND name = ?",
                        {"演示支付"}),
            R"(DemoPay {"module":"/modules/payment/DemoPay/mapi.go"} 0)");
}

}  // namespace
}  // namespace zdbilling
