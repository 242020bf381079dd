// The settings pages of the bundled modules through the real console, bridge,
// module endpoint and module programs: 配置 on each seeded module record (and
// on a DemoProduct record) answers the script its package ships, the stored
// settings are read back only for a record of the kind the page names and
// never with their keys, and saving keeps a stored key posted empty.
#include <filesystem>
#include <string>
#include <vector>

#include "baselib/network/http_client.h"
#include "tests/support/browser.h"
#include "tests/support/http_client.h"
#include "tests/zdbilling/console_test_support.h"
#include "tests/zdbilling/module_fixture.h"
#include "zdbilling/console_routes.h"

namespace zdbilling::moduletest {
namespace {

using baselib::mysql::SingleValue;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr int kDemoProduct = 9601;

struct Bundled {
  std::string kind;  // the package folder's kind and the page's mt
  std::string name;
  int recordId;
  std::string at;      // the panel action of the kind
  std::string script;  // the file the program answers with
};

const std::vector<Bundled>& BundledModules() {
  static const std::vector<Bundled> all = {
      {"payment", "AlipayDangMianFu", 101, "payment_config", "admin_payment_config"},
      {"payment", "Alipay", 102, "payment_config", "admin_payment_config"},
      {"payment", "XunHuPay", 103, "payment_config", "admin_payment_config"},
      {"payment", "Payssion", 104, "payment_config", "admin_payment_config"},
      {"sms", "AliyunSMS", 111, "sms_config", "admin_sms_config"},
      {"certification", "AlipayVerifi", 121, "certification_config", "admin_certification_config"},
      {"certification", "MysubmailVerifi", 122, "certification_config", "admin_certification_config"},
      {"certification", "ZerdakVerifi", 123, "certification_config", "admin_certification_config"},
      {"product", "DemoProduct", kDemoProduct, "module_config", "admin_module_config"},
  };
  return all;
}

class ConsoleModuleSettingsTest : public ModuleServerTest {
 protected:
  static void SetUpTestSuite() {
    ModuleServerTest::SetUpTestSuite();
    zdbilling::RegisterConsoleHandlers();
    zdtest::CopyThemes();
    fs::create_directories("bin");
    for (const auto& m : BundledModules()) {
      const fs::path program = fs::path("bin") / m.name;
      if (!fs::exists(fs::symlink_status(program))) fs::create_symlink(fs::path(BUNDLED_MODULES_DIR) / m.name, program);
    }
    Sql("INSERT IGNORE INTO users (id, username, name, utype) VALUES (701, 'boss', 'Boss', 10)");
    Record(kDemoProduct, 3, "/modules/product/DemoProduct/mapi.go", "0");
  }

  zdtest::HttpReply Send(const std::string& method, const std::string& query, const std::string& body = "",
                         Pairs headers = {}) {
    std::string cookie;
    for (const auto& [name, value] : zdtest::LoginCookies(kMainHost, "127.0.0.1", "701", "boss", "10")) {
      cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
    }
    headers.emplace_back("Cookie", cookie);
    if (!body.empty()) headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return zdtest::SendHttp(server_->port(), zdtest::Call(method, "/rConsole?" + query, headers, body, kMainHost));
  }
};

TEST_F(ConsoleModuleSettingsTest, EveryBundledModuleAnswersItsShippedSettingsPage) {
  for (const auto& m : BundledModules()) {
    const std::string file = "static/modules/" + m.kind + "/" + m.name + "/js/" + m.script + ".js";
    const std::string shipped = zdtest::ReadWholeFile(zdtest::SourceDir() + "/" + file);
    ASSERT_NE(shipped, "") << file << " is not shipped";
    EXPECT_NE(zdtest::ReadWholeFile(zdtest::SourceDir() + "/static/modules/" + m.kind + "/" + m.name + "/details.go"), "")
        << m.name;
    // Switched off or not, the administration reaches its settings.
    auto reply = Send("GET", "c=modules&mt=" + m.kind + "&at=" + m.at + "&id=" + std::to_string(m.recordId) +
                                 "&subaction=load_param");
    EXPECT_EQ(reply.status, 200) << m.name;
    EXPECT_EQ(reply.body, shipped) << m.name;
  }
}

TEST_F(ConsoleModuleSettingsTest, StoredSettingsAreReadBackForARecordOfThePagesKind) {
  const std::string secret = R"({"appid":"2019","appsecret":"s3cret </script>"})";
  Sql("UPDATE sysconfig SET config = ? WHERE id = 103", {secret});
  Sql("UPDATE sysconfig SET config = '' WHERE id = 111");
  const std::string menu = SingleValue("SELECT MIN(id) FROM sysconfig WHERE type = 6");
  struct Case {
    std::string query;
    std::string reply;
  } cases[] = {
      {"mt=payment&id=103", R"(0|{"config":{"appid":"2019","appsecret":""},"stored":["appsecret"]})"},
      {"mt=sms&id=111", R"(0|{"config":{},"stored":[]})"},
      // Another kind's right does not open a payment record, nor does none.
      {"mt=sms&id=103", "-1|无效的模块ID"},
      {"mt=product&id=103", "-1|无效的模块ID"},
      {"id=103", "-1|无效的模块ID"},
      {"mt=jsplugin&id=103", "-1|无效的模块ID"},
      {"mt=payment&id=" + menu, "-1|无效的模块ID"},
      {"mt=payment&id=0", "-1|无效的模块ID"},
      {"mt=payment&id=abc", "-1|无效的模块ID"},
      {"mt=payment&id=103%20OR%201=1", "-1|无效的模块ID"},
      {"mt=payment&id=-103", "-1|无效的模块ID"},
      {"mt=payment&id=99999", "-1|无效的模块ID"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Send("GET", "c=modules&at=read_module_config&" + c.query).body, c.reply) << c.query;
  }
  // The same key in query and body: the body's value counts, and it too
  // must name a record of the page's kind.
  EXPECT_EQ(Send("POST", "c=modules&at=read_module_config&mt=payment&id=103", "mt=sms&id=103").body, "-1|无效的模块ID");
  // Another site's page never reads it with the administrator's cookie.
  for (const auto& header : Pairs{{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}) {
    auto reply = Send("GET", "c=modules&at=read_module_config&mt=payment&id=103", "", {header});
    EXPECT_EQ(reply.body.find("s3cret"), std::string::npos) << header.first << ": " << reply.body;
  }
  // Without the module right of the kind: nothing but the refusal.
  Sql("INSERT IGNORE INTO usertype (utype, name, uttype, config) VALUES (13, '客服', 10, '{\"module_sms\":\"1\"}')");
  Sql("INSERT IGNORE INTO users (id, username, name, utype) VALUES (702, 'staff', 'Staff', 13)");
  std::string cookie;
  for (const auto& [name, value] : zdtest::LoginCookies(kMainHost, "127.0.0.1", "702", "staff", "10")) {
    cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
  }
  auto staff = zdtest::SendHttp(server_->port(), zdtest::Call("GET", "/rConsole?c=modules&at=read_module_config&mt=payment&id=103",
                                                              {{"Cookie", cookie}}, "", kMainHost));
  EXPECT_EQ(staff.body.find("s3cret"), std::string::npos) << staff.body;
}

// The settings each bundled module's page shows: the keys, which never go
// back to a browser, and the plain fields, which do.
struct ShownFields {
  int recordId;
  std::string kind;
  std::vector<std::string> secrets;
  std::vector<std::string> plain;
};

const std::vector<ShownFields>& BundledFields() {
  static const std::vector<ShownFields> all = {
      {101, "payment", {"private_key"}, {"appid", "public_key"}},
      {102, "payment", {"private_key"}, {"appid", "public_key"}},
      {103, "payment", {"appsecret"}, {"appid", "paytype"}},
      {104, "payment", {"api_key", "secret_key"}, {"pm_id", "currency", "paytype"}},
      {111, "sms", {"AccessKey"}, {"AccessID"}},
      {121, "certification", {"private_key"}, {"appid", "public_key"}},
      {122, "certification", {"appKEY"}, {"apiURL", "appID"}},
      {123, "certification", {"api_key"}, {"api_userid"}},
      {kDemoProduct, "product", {"agent_apikey"}, {"agent_domain", "agent_userid"}},
  };
  return all;
}

TEST_F(ConsoleModuleSettingsTest, KeysAreNeverReadBackAndAKeyLeftEmptyIsKept) {
  auto value = [](const std::string& field, const std::string& round) { return round + "-" + field + "-秘 </script>"; };
  for (const auto& m : BundledFields()) {
    const std::string id = std::to_string(m.recordId);
    nlohmann::json config = nlohmann::json::object();
    for (const auto& f : m.secrets) config[f] = value(f, "old");
    for (const auto& f : m.plain) config[f] = value(f, "old");
    Sql("UPDATE sysconfig SET config = ? WHERE id = ?", {config.dump(), id});

    auto read = Send("GET", "c=modules&at=read_module_config&mt=" + m.kind + "&id=" + id);
    ASSERT_TRUE(read.body.starts_with("0|")) << id << ": " << read.body;
    nlohmann::json shown = nlohmann::json::parse(read.body.substr(2), nullptr, false);
    for (const auto& f : m.secrets) {
      EXPECT_EQ(shown["config"][f], "") << id << " " << f;
      EXPECT_EQ(read.body.find("old-" + f), std::string::npos) << id << ": " << read.body;
    }
    for (const auto& f : m.plain) EXPECT_EQ(shown["config"][f], value(f, "old")) << id << " " << f;
    EXPECT_EQ(shown["stored"], nlohmann::json(m.secrets)) << id;

    // Saved as the form posts it back: the keys empty, the plain fields changed.
    auto save = [&](const nlohmann::json& posted) {
      return Send("POST", "c=modules&at=upload_module_config&mt=" + m.kind,
                  "moduleID=" + id + "&moduleConfig=" + baselib::network::QueryEscape(posted.dump())).body;
    };
    nlohmann::json posted = shown["config"];
    for (const auto& f : m.plain) posted[f] = value(f, "new");
    ASSERT_EQ(save(posted), "0") << id;
    nlohmann::json expected = posted;
    for (const auto& f : m.secrets) expected[f] = value(f, "old");
    EXPECT_EQ(nlohmann::json::parse(SingleValue("SELECT config FROM sysconfig WHERE id = ?", {id})), expected) << id;

    // A key typed anew replaces the stored one.
    for (const auto& f : m.secrets) posted[f] = value(f, "new");
    ASSERT_EQ(save(posted), "0") << id;
    EXPECT_EQ(nlohmann::json::parse(SingleValue("SELECT config FROM sysconfig WHERE id = ?", {id})), posted) << id;
  }
}

TEST_F(ConsoleModuleSettingsTest, KeptKeysFollowTheirOwnMemberOnly) {
  const std::string stored = R"({"appsecret":"kept","nested":{"token":"t1","host":"h"},"public_key":"PUB","private_key":""})";
  struct Case {
    std::string posted;
    std::string saved;
  } cases[] = {
      // Nested keys are kept the same way; a public key is no secret, so
      // posting it empty clears it; an empty stored key stays empty.
      {R"({"appsecret":"","nested":{"token":"","host":"h2"},"public_key":"","private_key":""})",
       R"({"appsecret":"kept","nested":{"host":"h2","token":"t1"},"private_key":"","public_key":""})"},
      // A member left out is not brought back, and a non-text value posted for
      // a key replaces it as any value does.
      {R"({"nested":{"host":"h"}})", R"({"nested":{"host":"h"}})"},
      {R"({"appsecret":0})", R"({"appsecret":0})"},
      // Not an object: stored as posted, as before.
      {"not json", "not json"},
      {R"(["appsecret",""])", R"(["appsecret",""])"},
  };
  for (const auto& c : cases) {
    Sql("UPDATE sysconfig SET config = ? WHERE id = 103", {stored});
    EXPECT_EQ(Send("POST", "c=modules&at=upload_module_config&mt=payment",
                   "moduleID=103&moduleConfig=" + baselib::network::QueryEscape(c.posted)).body,
              "0")
        << c.posted;
    EXPECT_EQ(SingleValue("SELECT config FROM sysconfig WHERE id = 103"), c.saved) << c.posted;
  }
  // A stored text that is no object is never read back, keys or not.
  Sql("UPDATE sysconfig SET config = 'appsecret=abc' WHERE id = 103");
  EXPECT_EQ(Send("GET", "c=modules&at=read_module_config&mt=payment&id=103").body, R"(0|{"config":{},"stored":[]})");
}

}  // namespace
}  // namespace zdbilling::moduletest
