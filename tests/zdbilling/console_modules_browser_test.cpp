// Module settings and the add-on market in headless Chromium through the real
// server, the real module programs and a fake market on 127.0.0.1, through
// the pages only, signed in with both passwords: XunHuPay switched on and configured, AliyunSMS configured,
// DemoProduct added and configured, each form opened again to show what is
// stored (a stored key only as a placeholder) and saved again leaving the key
// empty, which keeps it; an add-on installed from the market and the market's notice of a
// newer version dismissed. Screenshots at desktop and phone width are kept
// under <build>/artifacts/console-modules/settings/ (settings-<mt>-saved-*.png,
// settings-<mt>-reopened-*.png) and .../market/ (market-list-*.png,
// market-installed-*.png, market-acknowledged-*.png, market-modules-after-*.png).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/browser.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tests/support/journey.h"
#include "tests/zdbilling/console_journey_support.h"
#include "tests/zdbilling/process_support.h"
#include "web/ZD/value_cache.h"
#include "zdbilling/module_endpoints.h"
#include "web/rAdmin/market_form.h"
#include "web/rAdmin/self_update.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

class ConsoleModulesBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::SetUpConsoleJourneys(kListen);
    zdbilling::RegisterModuleEndpoints();
    fs::create_directories("bin");
    for (const char* name : {"XunHuPay", "AliyunSMS", "DemoProduct"}) {
      const fs::path program = fs::path("bin") / name;
      if (!fs::exists(fs::symlink_status(program))) fs::create_symlink(fs::path(BUNDLED_MODULES_DIR) / name, program);
    }
  }

  void SetUp() override {
    if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
    zdtest::ResetJourneyAdmin();
    zdtest::SetMember("access_control", "vcode_login_graph", "0");
    server = zdtest::StartProcessServer();
    // The module bridge reaches the module endpoints at this server's own address.
    WriteListen("");
  }

  void WriteListen(const std::string& more) {
    zdtest::WriteAppConf(std::string(kListen) + "\nSelfURL = " + server->base() + more);
    ZD::ClearIsCacheValue("");
  }

  nlohmann::json Run(const char* flow, const std::string& name, nlohmann::json params) {
    nlohmann::json all = zdtest::ConsoleSignIn();
    all.update(params);
    return zdtest::RunJourney(flow, {server->base(), "", zdtest::BinaryDir() + "/artifacts/console-modules/" + name}, all);
  }

  static constexpr char kListen[] = "enKey = modules-browser-key";
  std::unique_ptr<LocalServer> server;
};

TEST_F(ConsoleModulesBrowserTest, SettingsOfThreeModulesAreSavedAndShownAgain) {
  ASSERT_EQ(SingleValue("SELECT status FROM sysconfig WHERE id = 103"), "0");
  const nlohmann::json xunhupay = {{"appid", "201906"}, {"appsecret", "s3cret-虎皮椒"}, {"paytype", "2"}};
  const nlohmann::json sms = {{"AccessID", "LTAI-demo"}, {"AccessKey", "key-秘密/+="}};
  const nlohmann::json demo = {{"agent_domain", ""}, {"agent_userid", "42"}, {"agent_apikey", "k-1"}};
  // Saved again with one plain field changed and the stored key left empty.
  const nlohmann::json xunhupayResave = {{"paytype", "3"}};
  const nlohmann::json smsResave = {{"AccessID", "LTAI-next"}};
  const nlohmann::json demoResave = {{"agent_userid", "43"}};
  nlohmann::json modules = nlohmann::json::array();
  modules.push_back({{"mt", "payment"}, {"name", "虎皮椒支付"}, {"enable", true}, {"values", xunhupay}, {"resave", xunhupayResave}});
  modules.push_back({{"mt", "sms"}, {"name", "阿里云短信"}, {"values", sms}, {"resave", smsResave}});
  modules.push_back({{"mt", "product"},
                     {"name", "演示产品模块"},
                     {"add", {{"package", "DemoProduct"}, {"ename", "1"}}},
                     {"values", demo},
                     {"resave", demoResave}});
  nlohmann::json out = Run("module_settings_journey.js", "settings", {{"modules", modules}});

  EXPECT_EQ(out["modules"]["虎皮椒支付"]["status"], "启用") << out.dump();
  EXPECT_EQ(SingleValue("SELECT status FROM sysconfig WHERE id = 103"), "1");
  struct Case {
    const char* name;
    const nlohmann::json* values;
    const nlohmann::json* resave;
    std::string secret;  // the one field holding a key
    std::string where;
  } cases[] = {{"虎皮椒支付", &xunhupay, &xunhupayResave, "appsecret", "id = 103"},
               {"阿里云短信", &sms, &smsResave, "AccessKey", "id = 111"},
               {"演示产品模块", &demo, &demoResave, "agent_apikey", "type = 3 AND name = '演示产品模块'"}};
  for (const auto& c : cases) {
    nlohmann::json seen = out["modules"][c.name];
    EXPECT_EQ(seen["saved"], "设置已保存") << c.name << " " << out.dump();
    // Reopened: the plain values as saved, the key empty and said to be stored.
    nlohmann::json shown = *c.values;
    shown[c.secret] = "";
    EXPECT_EQ(seen["shown"], shown) << c.name << " " << out.dump();
    for (const auto& [field, value] : c.values->items()) {
      EXPECT_EQ(seen["placeholders"][field], field == c.secret ? "已保存，留空则保持不变" : "") << c.name << " " << field;
    }
    EXPECT_EQ(out.dump().find(c.values->at(c.secret).get<std::string>()), std::string::npos) << c.name;
    // Saved again with the key left empty: the stored key is kept, the
    // changed field replaced; stored as the modules read it, one JSON object of texts.
    EXPECT_EQ(seen["resaved"], "设置已保存") << c.name << " " << out.dump();
    nlohmann::json expected = *c.values;
    expected.update(*c.resave);
    const std::string stored = SingleValue("SELECT config FROM sysconfig WHERE " + c.where);
    EXPECT_EQ(nlohmann::json::parse(stored, nullptr, false), expected) << c.name << " " << stored;
  }
  EXPECT_EQ(out["modules"]["演示产品模块"]["refused"], "请填写适用的产品类型编号") << out.dump();
  EXPECT_EQ(out["modules"]["演示产品模块"]["added"], "已添加") << out.dump();
  EXPECT_TRUE(out["dialogs"].empty()) << out.dump();
}

TEST_F(ConsoleModulesBrowserTest, AnAddOnIsInstalledFromTheMarketAndItsNoticeDismissed) {
  zdtest::FakeHttpServer market;
  WriteListen("\nMarketURL = " + market.Url("/"));
  rAdmin::SetProgramFolderForTests(zdtest::WorkDir() + "/");
  // The package: a payment module's folder and program.
  const std::string src = zdtest::WorkDir() + "/pkgsrc";
  fs::create_directories(src + "/static/modules/payment/FakePay/js");
  zdtest::WriteFile(src + "/static/modules/payment/FakePay/details.go", R"({"name":"假支付","tag":"FakePay","version":"2.1"})");
  zdtest::WriteFile(src + "/static/modules/payment/FakePay/js/admin_payment_config.js", "void 0;\n");
  zdtest::WriteFile(src + "/bin/FakePay", "#!/bin/sh\n");
  auto tar = zdtest::RunProgram({"tar", "-czf", src + "/FakePay_2.1.tar.gz", "-C", src, "bin/FakePay",
                                 "static/modules/payment/FakePay"});
  ASSERT_EQ(tar.exitCode, 0) << tar.output;
  zdtest::CannedReply archive;
  archive.body = zdtest::ReadWholeFile(src + "/FakePay_2.1.tar.gz");
  market.Route("/pkg/FakePay_2.1.tar.gz", archive);
  const std::string download = baselib::json::Serialize(baselib::json::StringMap{
      {"download_url", market.Url("/pkg/FakePay_2.1.tar.gz")}, {"name", "假支付"}, {"tag", "FakePay"}, {"version", "2.1"}}).bytes;
  market.Answer("/market", [download](const zdtest::ReceivedRequest& req) {
    zdtest::CannedReply reply;
    if (req.body.find("action=cat") != std::string::npos) reply.body = R"([{"id":"9","name":"官方精选"}])";
    if (req.body.find("action=list") != std::string::npos) {
      reply.body = R"([{"id":"5301","name":"假支付","version":"2.1","description":"测试用的支付模块 <b>x</b>"}])";
    }
    if (req.body.find("action=download") != std::string::npos) reply.body = download;
    return reply;
  });
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = ? WHERE type = 0 AND ename = 'sys_check_update'",
                       {R"({"module_payment":"2.1","local_module_payment":"1.0"})"}),
            "");

  nlohmann::json out = Run("market_journey.js", "market",
                           {{"kind", "支付模块"}, {"addon", "假支付"}, {"category", "官方精选"}, {"mt", "payment"}});
  WriteListen("");
  EXPECT_EQ(out["contentType"], "text/html") << out.dump();
  EXPECT_EQ(out["updateShown"], true) << out.dump();
  EXPECT_NE(out.value("updateText", "").find("2.1"), std::string::npos) << out.dump();
  EXPECT_NE(out.value("installed", "").find("已安装"), std::string::npos) << out.dump();
  EXPECT_EQ(out["acknowledged"], "已确认新版本通知") << out.dump();
  EXPECT_EQ(out["updateShownAfter"], false) << out.dump();
  EXPECT_EQ(out["modulesUpdateShown"], false) << out.dump();
  EXPECT_EQ(baselib::json::GetValue(rAdmin::UpdateRecord(), "local_module_payment"), "2.1");
  EXPECT_EQ(SingleValue("SELECT CONCAT_WS('|', name, status) FROM sysconfig WHERE type = 1 AND main = 5301"), "假支付|0");
  bool listed = false;
  for (const auto& row : out.value("moduleRows", nlohmann::json::array())) {
    listed |= row.is_string() && row.get<std::string>().find("假支付") != std::string::npos;
  }
  EXPECT_TRUE(listed) << out.dump();
  // The market was asked for the chosen category's list.
  bool filtered = false;
  for (const auto& req : market.Received()) filtered |= req.body.find("develid=9") != std::string::npos;
  EXPECT_TRUE(filtered);
  for (int i = 0; i < 200 && rAdmin::AddonInstallRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists("static/modules/payment/FakePay/details.go"));
}

}  // namespace
}  // namespace zdbilling
