// A support thread between a customer and staff in headless Chromium,
// through the real server. Every field either side could fill (title,
// content, the staff's user name and display name, the staff note, and the
// customer's reply typed into the form) holds script tags, event handlers,
// javascript: links, quote breakouts and page placeholders: the pages show
// them as text, no dialog opens and no script of theirs runs.
// Screenshots and pages land in <build>/artifacts/tickets/.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "baselib/common/sanitiser.h"
#include "tests/support/browser.h"
#include "tests/support/journey.h"
#include "tests/zdbilling/tickets_support.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

class TicketsBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::SetUpClientArea("enKey = tickets-browser-key");
    artifacts = zdtest::BinaryDir() + "/artifacts/tickets";
    fs::create_directories(artifacts);
  }
  void SetUp() override {
    if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
    server = zdtest::StartProcessServer();
  }
  static inline std::string artifacts;
  std::unique_ptr<LocalServer> server;
};

TEST_F(TicketsBrowserTest, HostileTextInEveryFieldStaysInert) {
  // Everything below is lower case: a text holding a script keyword is
  // stored lower-cased by the sanitiser, and the flow compares shown text.
  const std::string hostile = std::string(zdtest::kScriptTag) + zdtest::kImgHandler + zdtest::kQuoteBreakout +
                              zdtest::kJsLink + zdtest::kPlaceholder;
  std::string shown = hostile;
  for (char& c : shown) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  // Short fields (a display name, a staff note: 255 characters) get one
  // handler and the placeholders.
  const std::string brief = std::string(zdtest::kImgHandler) + zdtest::kPlaceholder;
  std::string briefShown = brief;
  for (char& c : briefShown) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  // A title holds 255 characters once sanitised: a script tag and a quote breakout.
  const std::string title = std::string(zdtest::kScriptTag) + zdtest::kQuoteBreakout;
  std::string titleShown = title;
  for (char& c : titleShown) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  // The customer's display name is stored as the profile stores it: sanitised.
  const std::string ann = zdtest::AddTicketUser("ann", baselib::common::ConvertString(brief), "0");
  const std::string staff = zdtest::AddTicketUser("helpdesk", "Help Desk", "10");
  zdtest::Visitor v = zdtest::SignedInVisitor(*server, ann, "ann");
  ASSERT_EQ(v.Post("/rConsole?c=myticket",
                   {{"at", "save"}, {"subid", "0"}, {"title", title}, {"content", hostile}, {"department", "1"}})
                .body,
            "0");
  const std::string head = SingleValue("SELECT MAX(id) FROM tickets");
  ASSERT_EQ(zdtest::StaffPost(staff, hostile, {{"userid", ann}, {"subid", head}, {"content", hostile},
                                               {"submittername", hostile}, {"status", "1"}}),
            "0");
  ASSERT_EQ(ExecuteSql("UPDATE tickets SET note = ? WHERE id = ?", {baselib::common::ConvertString(brief), head}), "");

  const std::string host = "127.0.0.1:" + std::to_string(server->port());
  nlohmann::json params{{"base", server->base()},
                        {"dir", artifacts},
                        {"cookies", zdtest::PlaywrightCookies(zdtest::LoginCookies(host, "127.0.0.1", ann, "ann", "0"))},
                        {"hostile", hostile}};
  std::string output;
  nlohmann::json out = zdtest::RunJourney("ticket_flow.js", {server->base(), "", artifacts}, params, &output);
  EXPECT_TRUE(out["dialogs"].empty()) << output;

  for (const char* stage : {"listDamage", "threadDamage", "replyDamage", "closeDamage"}) {
    EXPECT_EQ(out[stage]["pwned"], nullptr) << stage << ": " << output;
    EXPECT_EQ(out[stage]["liveMarkup"], 0) << stage << ": " << output;
  }
  EXPECT_EQ(out.value("listRows", 0), 1) << output;
  EXPECT_EQ(out.value("listTitle", ""), titleShown) << output;
  EXPECT_EQ(out.value("listStaff", ""), shown) << output;
  EXPECT_EQ(out.value("threadTitle", ""), titleShown) << output;
  EXPECT_EQ(out.value("note", ""), briefShown) << output;
  ASSERT_EQ(out["bodies"].size(), 2u) << output;
  EXPECT_EQ(out["bodies"][0], shown) << output;
  EXPECT_EQ(out["bodies"][1], shown) << output;
  ASSERT_EQ(out["authors"].size(), 2u) << output;
  EXPECT_EQ(out["authors"][0], "ann(" + ann + ")\n" + briefShown) << output;
  EXPECT_EQ(out["authors"][1], shown) << output;
  EXPECT_EQ(out.value("staffPosts", 0), 1) << output;
  ASSERT_EQ(out["bodiesAfterReply"].size(), 3u) << output;
  EXPECT_EQ(out["bodiesAfterReply"][2], shown + "\nsecond line") << output;
  EXPECT_EQ(out.value("statusAfterClose", ""), "已关闭") << output;

  // The reply typed in the browser was stored sanitised; the thread is closed.
  const std::string reply = SingleValue("SELECT MAX(id) FROM tickets WHERE subid = ?", {head});
  EXPECT_EQ(SingleValue("SELECT content FROM tickets WHERE id = ?", {reply}),
            baselib::common::ConvertString(hostile + "\r\nsecond line"));
  EXPECT_EQ(SingleValue("SELECT status FROM tickets WHERE id = ?", {head}), "4");
}

}  // namespace
}  // namespace zdbilling
