// The client's account pages in headless Chromium, through the real server,
// with a seeded history: the dashboard, the journal and a top-up record, the
// profile saved with a wrong and then the right password, and the API key
// switched on; the key then opens the reseller API and another key does not.
// No page the browser received holds a secret or the other customer's rows.
// Screenshots and pages land in <build>/artifacts/account/.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/browser.h"
#include "tests/support/journey.h"
#include "tests/zdbilling/account_history.h"
#include "tests/zdbilling/console_test_support.h"
#include "web/rAgent/api_action.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

class AccountPagesBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::SetUpClientArea("enKey = account-browser-key");
    artifacts = zdtest::BinaryDir() + "/artifacts/account";
    fs::create_directories(artifacts);
  }
  void SetUp() override {
    if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
    server = zdtest::StartProcessServer();
    rAgent::ApiCredentialThrottle().Reset();
  }
  static inline std::string artifacts;
  std::unique_ptr<LocalServer> server;
};

TEST_F(AccountPagesBrowserTest, CustomerWalksAccountPagesAndSwitchesTheApiKeyOn) {
  zdtest::AccountHistory h = zdtest::SeedAccountHistory();
  ASSERT_EQ(ExecuteSql("UPDATE users SET utype = 1, apikey = '', config = '{\"mail_verified\":\"1\"}' WHERE id = ?",
                       {h.ann}),
            "");
  const std::string host = "127.0.0.1:" + std::to_string(server->port());
  nlohmann::json cookies = zdtest::PlaywrightCookies(zdtest::LoginCookies(host, "127.0.0.1", h.ann, "ann2026", "1"));
  nlohmann::json params{{"base", server->base()},
                        {"dir", artifacts},
                        {"cookies", cookies},
                        {"topUp", zdtest::kAnnTopUp},
                        {"password", zdtest::kAnnPassword}};
  std::string output;
  nlohmann::json out = zdtest::RunJourney("account_flow.js", {server->base(), "", artifacts}, params, &output);

  EXPECT_EQ(out.value("dashboardBalance", ""), "88.50") << output;
  EXPECT_EQ(out.value("dashboardName", ""), "未设置") << output;
  nlohmann::json types = out["typeRows"];
  ASSERT_EQ(types.size(), 3u) << output;  // the head and the two product types
  EXPECT_EQ(types[1], nlohmann::json({"云服务器", "2", "0", "0", "0", "1"})) << output;
  EXPECT_EQ(types[2], nlohmann::json({"虚拟主机", "0", "0", "0", "1", "0"})) << output;
  EXPECT_EQ(out.value("journalCount", ""), "14") << output;
  EXPECT_EQ(out.value("journalRows", 0), 10) << output;
  EXPECT_EQ(out.value("recordType", ""), "在线充值") << output;
  EXPECT_EQ(out.value("recordMethod", ""), "手工入款") << output;
  EXPECT_EQ(out.value("profileUser", ""), "ann2026") << output;
  EXPECT_EQ(out.value("wrongPasswordMessage", ""), "当前密码错误") << output;
  EXPECT_EQ(out.value("saveMessage", ""), "资料已保存") << output;
  EXPECT_EQ(out.value("nameAfterReload", ""), "安娜") << output;
  EXPECT_EQ(out.value("apiMessage", ""), "接口密钥已发送到您的邮箱") << output;
  EXPECT_EQ(out.value("apiState", ""), "已开启") << output;
  EXPECT_EQ(out.value("apiStateAfterReload", ""), "已开启") << output;

  // The key reached the mailbox only; with it the reseller API answers, with another key it does not.
  std::string mail = SingleValue("SELECT content FROM mails WHERE userid = ? AND type = 3", {h.ann});
  size_t at = mail.find("<b>");
  ASSERT_NE(at, std::string::npos) << mail;
  const std::string key = mail.substr(at + 3, 32);
  auto api = [&](const std::string& k) {
    return zdtest::PostForm(*server, "/apis/testapi",
                            "agent_domain=panel.example&agent_userid=" + h.ann + "&agent_apikey=" + k)
        .body;
  };
  EXPECT_EQ(api(key), "0");
  EXPECT_EQ(api(zdtest::kAnnOldApiKey), "-1|Invalid agent_apikey");

  std::vector<std::string> secrets = zdtest::StoredSecrets();
  secrets.push_back(key);
  for (const char* name : {"dashboard", "transactions", "record", "profile", "profile-reloaded"}) {
    std::string html = zdtest::ReadWholeFile(artifacts + "/" + name + ".html");
    ASSERT_FALSE(html.empty()) << name;
    for (const std::string& secret : secrets) EXPECT_EQ(html.find(secret), std::string::npos) << name << ": " << secret;
    for (const char* other : {zdtest::kBobRemark, zdtest::kBobOrder, "Bob Private"}) {
      EXPECT_EQ(html.find(other), std::string::npos) << name << ": " << other;
    }
  }
}

}  // namespace
}  // namespace zdbilling
