// The console dispatcher's table: every word, opened by an administrator
// whose group holds every right, by one whose group holds none, and by a
// customer; the rights key of each word; the escaped way to the sign-in.
#include "web/rAdmin/action.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_test_support.h"
#include "web/ZD/admin_check.h"
#include "web/ZD/install.h"
#include "web/ZD/value_cache.h"

namespace rAdmin {
namespace {

using baselib::mysql::ExecuteSql;

// The reply a customer gets for a request to plain /rConsole. The request's own path follows
// adminurl=, so a test that changes the path needs its own expected text.
const char kToSignIn[] = "<script type=\"text/javascript\">window.open('rConsole?adminurl=/rConsole','_top')</script>";

// The 28 words with the rights key each needs.
const std::vector<std::pair<std::string, std::string>> kTable = {
    {"admin", "admin"},       {"service", "service"},     {"products", "products"},   {"user", "user"},
    {"usertype", "usertype"}, {"usercertifi", "usercertifi"}, {"history", "history"}, {"report", "report"},
    {"paylog", "paylog"},     {"referral", "referral"},   {"giftcard", "giftcard"},   {"coupon", "coupon"},
    {"market", "market"},     {"vupdate", "vupdate"},     {"backup", "backup"},       {"ticket", "ticket"},
    {"viewticket", "ticket"}, {"notice", "notice"},       {"ftheme", "ftheme"},       {"btheme", "btheme"},
    {"news", "news"},         {"sysconfig", "sysconfig"}, {"modules", "modules"},     {"ctc", "ctc"},
    {"clear", "clear"},       {"dellog", "dellog"},       {"log", "log"},             {"menu", "menu"},
};

// The tests call Action and its helpers directly with a request built by As, then check two
// separate outputs: the returned string and the body written to the ResponseWriter. Database and
// users are installed once for the suite. What changes between tests is the config of group 12, so
// a test that logs in as the clerk sets it first.
class DispatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::WriteAppConf("enKey = dispatch-test-key");
    // The backup folder comes with an installation; the backup page lists it.
    std::filesystem::create_directories("static/dbbackup");
    zdtest::InitDatabase();
    // The install has to come before the statements below, which change and fill its tables.
    ASSERT_EQ(ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
    // Group 0 gets "mall" as well as group 10, so the customer is turned away for not being an
    // administrator and not for lack of a right. An UPDATE that matches no row also succeeds, so
    // both groups must come from the install.
    ASSERT_EQ(ExecuteSql("UPDATE usertype SET config = '{\"mall\":\"1\"}' WHERE utype IN (0, 10)"), "");
    // Group 12 is of kind 10 through uttype. That is why the clerk's login carries type 10
    // although the users row says 12.
    ASSERT_EQ(ExecuteSql("INSERT INTO usertype (utype, name, uttype, config) VALUES (12, 'some', 10, '{}')"), "");
    // Ids and names must match those the tests pass to As.
    ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, utype) VALUES (1001, 'boss', 10), (1002, 'clerk', 12), "
                         "(1003, 'buyer', 0)"),
              "");
  }
  // Runs before each test only. SetClerkRights does not clear the cache, so tests that change the
  // rights halfway rely on the next check seeing the new config.
  void SetUp() override { ZD::ClearIsCacheValue(""); }

  // Replaces the whole config, so rights from an earlier call do not add up. The text is bound as
  // a parameter and stored as given, which also allows a config that is not JSON. The change
  // outlives the test.
  static void SetClerkRights(const std::string& config) {
    ASSERT_EQ(ExecuteSql("UPDATE usertype SET config = ? WHERE utype = 12", {config}), "");
  }

  // Builds a request for /rConsole with login cookies. The type is the group's kind, "10" for an
  // administrator and "0" for a customer, not the group's number.
  static baselib::http::Request As(const std::string& id, const std::string& name, const std::string& type,
                                   const std::map<std::string, std::string>& query = {}) {
    return zdtest::MakeRequest("/rConsole", query, zdtest::LoginCookies("127.0.0.1", "127.0.0.1", id, name, type));
  }
};

// The loop walks kTable, so a new console word is covered only once it has a row there.
TEST_F(DispatchTest, TheTableHoldsTheWordsWithTheirRights) {
  for (const auto& [word, right] : kTable) {
    const ConsoleWord* row = FindConsoleWord(word);
    // Fatal on purpose: the next line dereferences row.
    ASSERT_NE(row, nullptr) << word;
    EXPECT_EQ(row->right, right) << word;
    EXPECT_TRUE(IsConsoleWord(word));
  }
  // Near misses show that a word must match in full: case, a trailing space, two words joined by a
  // comma and a shortened word all fail. Even the full administrator then gets an empty page and
  // an empty body, not a refusal.
  for (const char* other : {"", "Admin", "admin ", "index", "ajax", "user,usertype", "module"}) {
    EXPECT_FALSE(IsConsoleWord(other)) << other;
    baselib::http::Request r = As("1001", "boss", "10");
    baselib::http::ResponseWriter w;
    EXPECT_EQ(Action(other, w, r), "") << other;
    EXPECT_EQ(w.body(), "") << other;
  }
}

TEST_F(DispatchTest, EveryWordByFullRightsNoRightsAndACustomer) {
  // "editservice" is no key in kTable but contains "service", so the refusals below also show that
  // a key is compared whole.
  SetClerkRights("{\"editservice\":\"1\"}");
  for (const auto& [word, right] : kTable) {
    // Every right: the word's form runs (no refusal of either kind).
    {
      baselib::http::Request r = As("1001", "boss", "10", {{"c", word}, {"show", "text"}});
      baselib::http::ResponseWriter w;
      std::string page = Action(word, w, r);
      if (word == std::string("viewticket")) {
        EXPECT_EQ(page, "-1|Ticket not found!");  // no thread asked for: the page's own answer
      } else {
        // Refusals are returned with a leading "-1|". The body is checked as well, because a
        // refusal writes its script there.
        EXPECT_FALSE(page.starts_with("-1|")) << word << ": " << page;
      }
      EXPECT_EQ(w.body().find("No administrative privileges!"), std::string::npos) << word;
      EXPECT_EQ(w.body().find("adminurl="), std::string::npos) << word;
    }
    // No right: refused, unless every administrator may open the word.
    {
      baselib::http::Request r = As("1002", "clerk", "10", {{"c", word}, {"show", "text"}});
      baselib::http::ResponseWriter w;
      std::string page = Action(word, w, r);
      // The table's key is not the whole rule: the clerk holds neither "admin" nor "ctc", yet both
      // words open. The other 26 of the 28 are refused.
      if (right == "admin" || right == "ctc") {
        EXPECT_FALSE(page.starts_with("-1|")) << word;
      } else {
        EXPECT_EQ(page, kNoRights) << word;
        // Action returns the refusal text and writes only the script, even with show=text.
        // HasRightOrRefuse differs: it puts the text into the body too.
        EXPECT_EQ(w.body(), RefusalScript()) << word;
      }
    }
    // A customer, even of a group holding "mall": the way to the console's sign-in.
    {
      baselib::http::Request r = As("1003", "buyer", "0", {{"c", word}, {"show", "text"}});
      baselib::http::ResponseWriter w;
      EXPECT_EQ(Action(word, w, r), "-1|not isAdmin") << word;
      EXPECT_EQ(w.body(), kToSignIn) << word;
    }
  }
}

// For the word modules the right depends on mt. The kinds payment, realname, jsplugin, sms and
// product each need their own module_ key. An unknown kind, a missing one or one in other letter
// case falls back to "modules".
TEST_F(DispatchTest, ModuleRightsFollowTheRequestsOwnKind) {
  struct Case {
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> body;
    // The single right the clerk holds in this case. Holding "modules" does not open mt=payment,
    // which needs module_payment.
    std::string granted;
    bool open;
  } cases[] = {
      {{{"mt", "payment"}}, {}, "module_payment", true},
      {{{"mt", "payment"}}, {}, "modules", false},
      {{{"mt", "other"}}, {}, "modules", true},
      {{}, {}, "modules", true},
      {{{"mt", "PAYMENT"}}, {}, "modules", true},
      {{{"mt", "realname"}}, {}, "module_realname", true},
      {{{"mt", "jsplugin"}}, {}, "module_jsplugin", true},
      {{{"mt", "sms"}}, {}, "module_sms", true},
      {{{"mt", "product"}}, {}, "module_product", true},
      // The body's kind is the one the form acts on, and so the one checked.
      {{{"mt", "payment"}}, {{"mt", "product"}}, "module_payment", false},
      {{{"mt", "payment"}}, {{"mt", "product"}}, "module_product", true},
  };
  for (const auto& c : cases) {
    SetClerkRights("{\"" + c.granted + "\":\"1\"}");
    baselib::http::Request r = As("1002", "clerk", "10", c.query);
    // With payment in the query and product in the body, the key becomes module_product, so a
    // clerk holding only module_payment is refused.
    for (const auto& [k, v] : c.body) r.postForm[k] = {v};
    baselib::http::ResponseWriter w;
    std::string page = Action("modules", w, r);
    // Whatever is not the refusal text counts as open, including an error answer of the page
    // itself.
    EXPECT_EQ(page != kNoRights, c.open) << c.granted << " " << r.FormValue("mt");
    // The key lookup is checked apart from Action, so a failure here points at the choice of key
    // and not at the dispatch.
    EXPECT_EQ(ZD::RightForPage("modules", r) == c.granted, c.open) << c.granted;
  }
  // viewticket needs ticket, and nothing else does.
  SetClerkRights("{\"ticket\":\"1\"}");
  // One request serves three calls because the word is an argument of Action. The writer collects
  // all their output, so only the returned strings are compared.
  baselib::http::Request r = As("1002", "clerk", "10");
  baselib::http::ResponseWriter w;
  EXPECT_NE(Action("viewticket", w, r), kNoRights);
  EXPECT_NE(Action("ticket", w, r), kNoRights);
  EXPECT_EQ(Action("notice", w, r), kNoRights);
}

// Calls HasRightOrRefuse without going through Action, as a form does when one of its actions
// needs a further right.
TEST_F(DispatchTest, AFormsOwnRightCheck) {
  SetClerkRights("{\"service\":\"1\"}");
  struct Case {
    std::map<std::string, std::string> query;
    std::string key;
    bool granted;
    // The script is written on each refusal. The refusal text follows it only when the request has
    // at= or show=text; a granted right writes nothing.
    std::string body;
  } cases[] = {
      {{{"at", "edit"}}, "editservice", false, RefusalScript() + kNoRights},
      {{{"show", "text"}}, "editservice", false, RefusalScript() + kNoRights},
      {{}, "editservice", false, RefusalScript()},  // the shell frames the returned refusal
      {{{"at", "edit"}}, "service", true, ""},
  };
  for (const auto& c : cases) {
    baselib::http::Request r = As("1002", "clerk", "10", c.query);
    baselib::http::ResponseWriter w;
    EXPECT_EQ(HasRightOrRefuse(w, r, c.key, "1002"), c.granted) << c.key;
    EXPECT_EQ(w.body(), c.body) << c.key;
  }
  // The value x names no particular action: the presence of at is enough. For show the value
  // counts, and "Text" is not "text".
  EXPECT_TRUE(ShellAddsNothing(zdtest::MakeRequest("/rConsole", {{"at", "x"}})));
  EXPECT_FALSE(ShellAddsNothing(zdtest::MakeRequest("/rConsole", {{"show", "Text"}})));
}

TEST_F(DispatchTest, TheWayToSignInEscapesThePath) {
  baselib::http::Request r = As("1003", "buyer", "0");
  // The path holds a quote, a backslash, angle brackets and, as the bytes E2 80 A8, the line
  // separator U+2028, which older JavaScript takes as a line end inside a string.
  r.path = "/rConsole/x');alert(1);//\\<script>\xE2\x80\xA8";
  baselib::http::ResponseWriter w;
  EXPECT_EQ(Action("user", w, r), "-1|not isAdmin");
  EXPECT_EQ(w.body(),
            "<script type=\"text/javascript\">window.open('rConsole?adminurl=/rConsole/x\\u0027);alert(1);//"
            "\\u005c\\u003cscript\\u003e\\u2028','_top')</script>");
}

TEST_F(DispatchTest, AGroupThatCannotBeReadGrantsOnlyTheStartPageAndTheCacheClear) {
  // A config that does not parse counts as holding no rights.
  SetClerkRights("not json");
  for (const auto& [word, right] : kTable) {
    baselib::http::Request r = As("1002", "clerk", "10", {{"show", "text"}});
    baselib::http::ResponseWriter w;
    std::string page = Action(word, w, r);
    // Compares two truth values, so it fails both when a word that needs a right opens and when
    // admin or ctc is refused.
    EXPECT_EQ(page == kNoRights, right != "admin" && right != "ctc") << word;
  }
}

}  // namespace
}  // namespace rAdmin
