// The console's ticket pages in headless Chromium, through the real server:
// a customer's thread whose every text is hostile markup shows as text on
// the staff's list and thread pages, no dialog opens, and a staff reply
// typed into the page (hostile too) lands in the thread the same way.
// Screenshots and pages land in <build>/artifacts/console_tickets/.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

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
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

// Installs a fresh database, plants one ticket whose name, title, content and submitter carry
// markup, then lets a browser script open the pages and post a reply. The script returns what it
// read as JSON, and the checks compare those texts with the strings that were stored.
TEST(ConsoleTicketsBrowserTest, HostileTicketRendersInertAndStaffReplies) {
  if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
  zdtest::WriteAppConf("enKey = tickets-browser-key");
  zdtest::InitDatabase();
  ZD::InstallResult installed = ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql");
  ASSERT_EQ(installed.error, "");
  const std::string adminId = SingleValue("SELECT id FROM users WHERE username = ?", {installed.adminName});
  // Mixes several ways out of plain text: a script element, an image with an error handler, both
  // kinds of quote to close an attribute, and a harmless element that would show as live markup.
  const std::string hostile = "<script>window.zdPwned=1;alert('x')</script><img src=x onerror=\"alert(1)\">"
                              "'\"><b id=zd-evil>粗体</b>";
  ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, name) VALUES (501, 'alice', ?)", {hostile}), "");
  // The angle brackets are written as JSON escapes, so the stored column holds no raw "<". They
  // turn into a real tag once the JSON is parsed, which is the form expected in the authors list
  // below.
  const std::string submitter =
      R"({"name":")" + std::string("\\u003cimg src=x onerror=alert(5)\\u003e") + R"(","role":"1","userid":"501","username":"alice"})";
  // Subid 0 makes row 70 the head of a thread, and its userid 501 is alice's.
  ASSERT_EQ(ExecuteSql("INSERT INTO tickets (id, subid, userid, title, content, status, time, rtime, department, submitter) "
                       "VALUES (70, 0, 501, ?, ?, 0, 1700000000, 1700000000, 1, ?)",
                       {hostile, hostile + "\r\n第二行", submitter}),
            "");
  // The themes and the handlers are put in place before the server starts, so its first request
  // already finds them.
  zdtest::CopyThemes();
  RegisterConsoleHandlers();
  const std::string artifacts = zdtest::BinaryDir() + "/artifacts/console_tickets";
  fs::create_directories(artifacts);
  RouteHosts hosts;
  hosts.mainHost = "127.0.0.1";
  LocalServer server(hosts);
  ASSERT_EQ(server.error(), "");

  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::string reply = "<svg onload=alert(7)>回复</svg>\n下一行";
  nlohmann::json params{
      {"base", server.base()},
      {"dir", artifacts},
      {"thread", "70"},
      {"reply", reply},
      {"staffName", "<i onmouseover=alert(8)>客服</i>"},
      {"cookies", zdtest::PlaywrightCookies(zdtest::LoginCookies(host, "127.0.0.1", adminId, installed.adminName, "10"))}};
  std::string output;
  nlohmann::json out = zdtest::RunJourney("console_ticket_flow.js", {server.base(), "", artifacts}, params, &output);
  EXPECT_EQ(out["dialogs"], nlohmann::json::array()) << output;
  EXPECT_EQ(out["listRows"], 1);
  EXPECT_EQ(out["listTitle"], hostile);
  const nlohmann::json clean = {{"pwned", nullptr}, {"liveMarkup", 0}};
  EXPECT_EQ(out["listDamage"], clean);
  EXPECT_EQ(out["threadDamage"], clean);
  EXPECT_EQ(out["afterDamage"], clean);
  // The row was stored with CRLF, but the text read from the page has a single newline.
  EXPECT_EQ(out["bodies"], nlohmann::json::array({hostile + "\n第二行"}));
  EXPECT_EQ(out["authors"], nlohmann::json::array({"alice(501)\n<img src=x onerror=alert(5)>"}));
  // Asserted rather than expected, because the next lines read element 1, the staff reply after
  // the customer's text.
  ASSERT_EQ(out["bodiesAfter"].size(), 2u) << output;
  EXPECT_EQ(out["bodiesAfter"][1], reply);
  EXPECT_EQ(out["authorsAfter"][1], "<i onmouseover=alert(8)>客服</i>(" + adminId + ")");
  // The reply is staff's, in alice's thread.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM tickets WHERE subid = 70 AND userid = 501"), "1");
  EXPECT_TRUE(fs::exists(artifacts + "/ticket-thread.png"));
}

}  // namespace
}  // namespace zdbilling
