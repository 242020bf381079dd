// Pages that a hostile customer or a careless setting could turn against
// their reader, in headless Chromium through the real server: a service
// detail page whose row holds what a product module answered, a site name
// with markup saved on the console's system page, and the sign-in page
// that offers a captcha when a stranger's wrong passwords have reached the
// account's limit. Screenshots land in <build>/artifacts/hostile/.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "baselib/common/time_forms.h"
#include "baselib/network/remote_ip.h"
#include "tests/support/browser.h"
#include "tests/zdbilling/client_area_support.h"
#include "tests/zdbilling/console_test_support.h"
#include "zdbilling/front_pages.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

constexpr char kBreakout[] = "</script><svg onload=alert(71)>";

class HostilePagesBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::SetUpClientArea("enKey = hostile-pages-key");
    RegisterFrontHandlers();
    artifacts = zdtest::BinaryDir() + "/artifacts/hostile";
    fs::create_directories(artifacts);
  }
  void SetUp() override {
    if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
    server = zdtest::StartProcessServer();
    zdtest::SetMember("access_control", "vcode_login_graph", "0");
  }

  nlohmann::json Cookies(const std::string& id, const std::string& name, const std::string& type) {
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    return zdtest::PlaywrightCookies(zdtest::LoginCookies(host, "127.0.0.1", id, name, type));
  }
  nlohmann::json Run(nlohmann::json params, const std::string& name) {
    params["base"] = server->base();
    params["dir"] = artifacts + "/" + name;
    nlohmann::json out = zdtest::RunFlowAnsweringCaptchas("hostile_pages_flow.js", params, &output);
    EXPECT_TRUE(out.is_object()) << output;
    return out.is_object() ? out : nlohmann::json::object();
  }

  static inline std::string artifacts;
  std::unique_ptr<LocalServer> server;
  std::string output;
};

TEST_F(HostilePagesBrowserTest, AServiceRowFromAModuleStaysTextOnItsDetailPage) {
  const std::string id = zdtest::AddCustomer("mona2026", "Mona-pass1", "mona@shop.test", "");
  ASSERT_EQ(ExecuteSql("INSERT INTO producttype (id, name, ename) VALUES (61, 'Cloud', 'cloud')"), "");
  ASSERT_EQ(ExecuteSql("INSERT INTO productgroup (id, name, ptid) VALUES (62, 'Tokyo', 61)"), "");
  ASSERT_EQ(ExecuteSql("INSERT INTO products (id, ptid, pgid, name, price) VALUES (63, 61, 62, 'TYO-1', "
                       "'{\"cycle\":\"1\",\"time_cycle\":\"0\"}')"),
            "");
  // What the module answered at checkout, echoing the customer's own form
  // fields: script breakouts, a backslash and a lone line feed.
  const std::string name = std::string(kBreakout) + " C:\\new\nline";
  ASSERT_EQ(ExecuteSql("INSERT INTO services (id, userid, pid, name, ssip, ssips, config, status, etime, cycle) "
                       "VALUES (64, ?, 63, ?, ?, ?, ?, 0, ?, 1)",
                       {id, name, "'><img src=x onerror=alert(71)>", "</script><script>alert(71)</script>",
                        R"({"panel":"</script><svg onload=alert(71)>","path":"C:\\new"})",
                        std::to_string(baselib::common::Get_timestamp() + 30 * 86400)}),
            "");
  nlohmann::json out = Run({{"mode", "serviceDetail"}, {"cookies", Cookies(id, "mona2026", "0")}}, "service");
  EXPECT_TRUE(out["errors"].empty()) << output;
  EXPECT_TRUE(out["dialogs"].empty()) << output;
  EXPECT_EQ(out.value("injected", -1), 0) << output;
  // The page shows the row as the module wrote it.
  ASSERT_TRUE(out["serviceJson"].is_array()) << output;
  EXPECT_EQ(out["serviceJson"][0].value("name", ""), name) << output;
  bool shown = false;
  for (const auto& item : out["detail"]) shown |= item[1] == name;
  EXPECT_TRUE(shown) << output;
}

TEST_F(HostilePagesBrowserTest, ASiteNameWithMarkupIsTextOnTheFrontPage) {
  const std::string adminId = SingleValue("SELECT id FROM users WHERE username = 'admin'");
  const std::string typed = "<img src=x onerror=alert(71)>Shop & Co";
  nlohmann::json out = Run({{"mode", "siteName"}, {"siteName", typed}, {"cookies", Cookies(adminId, "admin", "10")}},
                           "site-name");
  EXPECT_TRUE(out["errors"].empty()) << output;
  EXPECT_TRUE(out["dialogs"].empty()) << output;
  EXPECT_EQ(out.value("saved", ""), "已保存") << output;
  // The text as the input sanitiser stored it (a keyword rule lower-cases
  // it), shown as text: no element was made of it.
  const std::string shown = "<img src=x onerror=alert(71)>shop & co";
  EXPECT_EQ(out.value("title", ""), shown) << output;
  EXPECT_EQ(out.value("brand", ""), shown) << output;
  EXPECT_EQ(out.value("injected", -1), 0) << output;
  // Whatever path wrote it, the settings table's text is never markup on the page.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value = ? WHERE type = 0 AND ename = 'site_name'", {typed}), "");
  ZD::ClearIsCacheValue("");
  zdtest::HttpReply front = zdtest::SendHttp(server->port(), zdtest::Call("GET", "/"));
  EXPECT_EQ(front.body.find("<img src=x"), std::string::npos) << front.body.substr(0, 400);
  EXPECT_NE(front.body.find("&lt;img src=x onerror=alert(71)&gt;Shop &amp; Co"), std::string::npos);
}

TEST_F(HostilePagesBrowserTest, TheOwnerSignsInWithACaptchaAfterAStrangersGuesses) {
  // The stranger guesses through a proxy on loopback from his own addresses;
  // the owner's browser comes directly.
  ASSERT_EQ(baselib::network::SetTrustedProxies("127.0.0.1"), "");
  zdtest::AddCustomer("nora2026", "Nora-pass1", "nora@shop.test", "");
  for (int i = 0; i < 10; ++i) {
    zdtest::Visitor stranger(*server, "10.30.0." + std::to_string(i + 1));
    ASSERT_EQ(stranger.Post("/process?c=login", {{"username", "nora2026"}, {"password", "guess-" + std::to_string(i)}})
                  .body,
              "-1|Invalid password");
  }
  nlohmann::json out = Run({{"mode", "lockout"}, {"username", "nora2026"}, {"password", "Nora-pass1"}}, "lockout");
  baselib::network::SetTrustedProxies("");
  EXPECT_TRUE(out["errors"].empty()) << output;
  EXPECT_FALSE(out.value("captchaAtFirst", true)) << output;
  EXPECT_EQ(out.value("ownerFirst", ""), "-1|Operation is too fast") << output;
  EXPECT_EQ(out.value("messageFirst", ""), "尝试次数过多，请稍后再试") << output;
  EXPECT_TRUE(out.value("captchaOffered", false)) << output;
  EXPECT_NE(out.value("afterSignIn", "").find("/rConsole"), std::string::npos) << output;
}

}  // namespace
}  // namespace zdbilling
