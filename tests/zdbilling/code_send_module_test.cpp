// Codes that a product module chooses (sendvcode va=module), through the
// real server with the test module as the product module's program: the
// server's send limits come before the module program is started, so a
// client who drops the resend cookie cannot start one program per request.
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/zdbilling/console_test_support.h"
#include "tests/zdbilling/module_fixture.h"
#include "web/rUser/action.h"
#include "web/rUser/send_limits.h"
#include "zdbilling/console_routes.h"
#include "zdbilling/process.h"

namespace zdbilling::moduletest {
namespace {

constexpr int kModule = 9601;

class CodeSendModuleTest : public ModuleServerTest {
 protected:
  static void SetUpTestSuite() {
    ModuleServerTest::SetUpTestSuite();
    RegisterConsoleHandlers();
    RegisterProcessHandlers();
    rUser::RegisterEntryPoints();
    Sql("INSERT INTO users (id, username, email, config) VALUES "
        "(901, 'erin', 'erin@shop.test', '{\"mail_verified\":\"1\"}')");
  }
  void SetUp() override {
    ModuleServerTest::SetUp();
    InstallModule("product", "CodeEcho", "reply:0|424242");
    Record(kModule, 3, "/modules/product/CodeEcho/mapi.go", "1");
    std::ofstream(Starts(), std::ios::trunc).flush();
    rUser::ResetCodeSendLimits();
  }

  static std::string Starts() { return zdtest::WorkDir() + "/bin/CodeEcho.starts"; }
  static int StartsCounted() {
    std::ifstream in(Starts());
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  // A send as the signed-in customer whose browser kept no resend cookie.
  zdtest::HttpReply Send() {
    std::string cookie;
    for (const auto& [k, v] : zdtest::LoginCookies(kMainHost, "127.0.0.1", "901", "erin", "0")) {
      cookie += (cookie.empty() ? "" : "; ") + k + "=" + v;
    }
    return zdtest::SendHttp(
        server_->port(),
        zdtest::Call("POST", "/process?c=sendvcode",
                     {{"Cookie", cookie},
                      {"Origin", std::string("http://") + kMainHost},
                      {"Content-Type", "application/x-www-form-urlencoded"}},
                     "vt=email&va=module&moduleid=" + std::to_string(kModule), kMainHost));
  }
};

TEST_F(CodeSendModuleTest, SendLimitsComeBeforeTheModuleProgram) {
  ASSERT_EQ(Send().body, "0");
  EXPECT_EQ(StartsCounted(), 1);
  EXPECT_NE(baselib::mysql::SingleValue("SELECT content FROM mails WHERE sendto = 'erin@shop.test' ORDER BY id DESC "
                                        "LIMIT 1")
                .find("424242"),
            std::string::npos);
  // Again and again without the resend cookie, twenty at once: refused by
  // the server's limits, and no program started.
  EXPECT_EQ(Send().body, "-1|Time limited");
  std::vector<std::future<std::string>> copies;
  for (int i = 0; i < 20; ++i) copies.push_back(std::async(std::launch::async, [this] { return Send().body; }));
  for (auto& c : copies) EXPECT_EQ(c.get(), "-1|Time limited");
  EXPECT_EQ(StartsCounted(), 1);
}

}  // namespace
}  // namespace zdbilling::moduletest
