/*
 * Sends requests through Ajax::Action as each kind of caller and checks what comes back. Ask
 * returns the whole body, and Data cuts off the login scripts in front so that replies can be
 * compared exactly. Who turns the label in a case into a caller. The tests cover secrets, rights
 * and ownership, catalogue filters, the console's own actions and failed reads. The test of failed
 * reads moves a table away for one request and puts it back at once, because the whole suite
 * shares one database.
 */
#include <gtest/gtest.h>

#include "tests/web/Ajax/ajax_fixture.h"
#include "web/Ajax/ajax.h"

namespace ajaxtest {
namespace {

using Form = std::map<std::string, std::string>;

// Returns the raw body, scripts included, which the search for secrets needs.
std::string Ask(const Caller& who, const Form& form) {
  baselib::http::Request r = AjaxTest::Make(who, form);
  baselib::http::ResponseWriter w;
  Ajax::Action(w, r);
  return w.body();
}

// Throws on an unknown label, so a misspelt case fails its test and is not run as somebody else.
// The reference points into the static list and stays valid.
const Caller& Who(const std::string& what) {
  for (const auto& c : Callers()) {
    if (what == c.what) return c;
  }
  throw std::runtime_error("no caller " + what);
}

// The reply without the sign-in scripts that a visitor's request gets first
// (one per reading of the login cookie).
std::string Data(std::string body) {
  // Removes scripts from the front only, one per round; the 10 is the length of the closing tag
  // with its newline. A script that is never closed ends the loop and stays in the text.
  while (body.rfind("<script", 0) == 0) {
    size_t end = body.find("</script>\n");
    if (end == std::string::npos) break;
    body = body.substr(end + 10);
  }
  return body;
}

// Adds nothing to the base, but gives these tests a suite, and so a seeding, of their own.
class EndpointsTest : public AjaxTest {};

// Tries every combination: 5 callers, 23 actions, 2 modes and 17 forms make 3910 requests.
TEST_F(EndpointsTest, NoReplyOfAnyActionToAnyCallerCarriesASecret) {
  const std::vector<std::string> actions = {
      "news",    "pays",     "user",     "count",    "report",   "ticket",   "coupon",    "pglist",
      "ptlist",  "newtype",  "product",  "service",  "apdlist",  "history",  "reseller",  "userjson",
      "usertype", "consumer", "giftcard", "sysconfig", "userfield", "couponcode", "usercertifi"};
  // The forms aim at the rows that hold secrets: users 20 and 30, sysconfig rows 102 and 9301 by
  // id, three settings by name, and the reseller's base_config. A new secret in the seed needs a
  // form here that reaches its row.
  const std::vector<Form> variants = {
      {},
      {{"id", "1"}},
      {{"id", "20"}},
      {{"id", "30"}},
      {{"id", "100"}},
      {{"id", "102"}},
      {{"id", "9301"}},
      {{"id", "-1"}, {"p1", "all"}},
      {{"p1", "all"}},
      {{"p1", "smtp"}},
      {{"p1", "appkey"}},
      {{"p1", "apikey"}},
      {{"p2", "1"}},
      {{"p2", "3"}},
      {{"id", "1"}, {"p1", "0"}},
      {{"id", "1"}, {"p2", "base_config"}},
      {{"p1", "income"}, {"p2", "product"}},
  };
  int withData = 0;
  for (const auto& who : Callers()) {
    for (const auto& action : actions) {
      for (const char* mode : {"true", "false"}) {
        // Taken by copy, because dt and a are added to it and the failure message may insert empty
        // keys.
        for (Form form : variants) {
          form["dt"] = action;
          form["a"] = mode;
          std::string body = Ask(who, form);
          // Counts the replies that hold something other than nothing or the plain refusal.
          if (!Data(body).empty() && Data(body) != "Ajax Failed[400]") ++withData;
          for (const auto& secret : Secrets()) {
            // Searches the whole body and not just its data part, so the login scripts are covered
            // as well. The first hit ends the test.
            ASSERT_EQ(body.find(secret), std::string::npos)
                << who.what << " dt=" << action << " a=" << mode << " id=" << form["id"] << " p1=" << form["p1"]
                << " p2=" << form["p2"] << ": " << body;
          }
        }
      }
    }
  }
  // Guards the sweep itself: if all requests were refused, no secret would be found and the loop
  // would prove nothing.
  EXPECT_GT(withData, 100);
  // The settings themselves still come through, blanked.
  std::string smtp = Ask(Who("admin"), {{"dt", "sysconfig"}, {"a", "true"}, {"p1", "smtp"}});
  EXPECT_NE(smtp.find("smtp.example"), std::string::npos) << smtp;
  // The key stays in the reply with an empty value, so a reader still sees that the field exists.
  EXPECT_NE(smtp.find("\"password\":\"\""), std::string::npos) << smtp;
  std::string modules = Ask(Who("admin"), {{"dt", "sysconfig"}, {"a", "true"}, {"p2", "1"}});
  // Both values sit in the same config as two of the secrets, so finding them shows that single
  // fields are blanked and the config is not dropped as a whole.
  EXPECT_NE(modules.find("PUB-1"), std::string::npos) << modules;
  EXPECT_NE(modules.find("2021"), std::string::npos) << modules;
}

// One row of the rights table. With contains false the reply must equal expected, so an empty
// expected means that no data may come back at all.
struct Case {
  const char* who;
  // Must hold dt, since the failure text reads it with at(), which throws when the key is missing;
  // id and p1 may be left out.
  Form form;
  std::string expected;  // the whole data reply, or with contains: a part of it
  bool contains;
  std::string absent;    // a text the reply must not hold
};

TEST_F(EndpointsTest, RightsAndOwnership) {
  const std::string empty = "";
  // With rt=json this stands in for the empty reply, both for a refused caller and for an unknown
  // action.
  const std::string isEmpty = "[{\"isEmpty\":\"true\"}]";
  // Some rows only prove their point in pairs. "ORD-ALICE" is also the start of "ORD-ALICE-OPEN",
  // so the second pays row, which forbids the longer text, shows that the paid order was the one
  // found. The same user 20 shows "alice-api" to the administrator but not to alice herself. For
  // userfield, id -4 reaches row 4, which is bob's note: his agent may read it, alice may not. For
  // tickets, p2 "1" asks for the replies under ticket 1, so the ticket itself must be absent.
  const std::vector<Case> cases = {
      // A full administrator reads the console's data.
      {"admin", {{"dt", "user"}, {"a", "true"}, {"id", "20"}}, "\"apikey\":\"alice-api\"", true, ""},
      {"admin", {{"dt", "pays"}, {"a", "true"}}, "ORD-BOB", true, ""},
      {"admin", {{"dt", "service"}, {"id", "101"}}, "bob-vps", true, ""},
      {"admin", {{"dt", "userfield"}, {"id", "-4"}}, "bob-note", true, ""},
      // Staff with only the ticket right reads tickets and nothing else.
      {"ticket staff", {{"dt", "ticket"}, {"a", "true"}, {"id", "2"}}, "bob-ticket", true, ""},
      {"ticket staff", {{"dt", "user"}, {"a", "true"}, {"id", "20"}}, empty, false, ""},
      {"ticket staff", {{"dt", "user"}, {"a", "true"}, {"id", "20"}, {"rt", "json"}}, isEmpty, false, ""},
      {"ticket staff", {{"dt", "pays"}, {"a", "true"}}, empty, false, ""},
      {"ticket staff", {{"dt", "sysconfig"}, {"a", "true"}, {"p1", "site_name"}}, empty, false, ""},
      {"ticket staff", {{"dt", "userjson"}, {"a", "true"}, {"id", "20"}}, empty, false, ""},
      {"ticket staff", {{"dt", "count"}, {"a", "true"}, {"p1", "income"}, {"p2", "product"}}, empty, false, ""},
      {"ticket staff", {{"dt", "service"}, {"id", "101"}}, empty, false, ""},
      {"ticket staff", {{"dt", "userfield"}, {"id", "-4"}}, empty, false, ""},
      // A customer: a=true is refused outright; otherwise only his own rows.
      {"customer", {{"dt", "news"}, {"a", "true"}, {"id", "1"}}, "Ajax Failed[400]", false, ""},
      {"customer", {{"dt", "pays"}, {"p1", "all"}}, "ORD-ALICE", true, "ORD-BOB"},
      {"customer", {{"dt", "pays"}, {"p1", "all"}}, "ORD-ALICE", true, "ORD-ALICE-OPEN"},
      {"customer", {{"dt", "pays"}}, empty, false, ""},
      {"customer", {{"dt", "pays"}, {"id", "2"}}, empty, false, ""},
      {"customer", {{"dt", "ticket"}, {"id", "1"}}, "alice-ticket", true, ""},
      {"customer", {{"dt", "ticket"}, {"id", "2"}}, empty, false, ""},
      {"customer", {{"dt", "ticket"}, {"p1", "all"}, {"p2", "1"}}, "alice-reply", true, "alice-ticket"},
      {"customer", {{"dt", "user"}}, "\"username\":\"alice\"", true, "alice-api"},
      {"customer", {{"dt", "user"}, {"id", "22"}, {"p2", "reseller"}}, empty, false, ""},
      {"customer", {{"dt", "service"}, {"id", "101"}}, empty, false, ""},
      {"customer", {{"dt", "service"}, {"p1", "all"}}, "alice-vps", true, "bob-vps"},
      {"customer", {{"dt", "userfield"}}, "commision_total", true, ""},
      {"customer", {{"dt", "userfield"}, {"id", "-4"}}, empty, false, ""},
      {"customer", {{"dt", "reseller"}, {"p1", "0"}}, empty, false, ""},
      // An agent reaches his customers' rows where the action allows it.
      {"agent", {{"dt", "service"}, {"id", "101"}}, "bob-vps", true, "alice-vps"},
      {"agent", {{"dt", "service"}, {"id", "100"}}, empty, false, ""},
      {"agent", {{"dt", "user"}, {"id", "22"}, {"p2", "reseller"}}, "\"username\":\"bob\"", true, ""},
      {"agent", {{"dt", "userfield"}, {"id", "-4"}}, "bob-note", true, ""},
      {"agent", {{"dt", "reseller"}, {"p1", "0"}}, "agent-site", true, ""},
      {"agent", {{"dt", "reseller"}}, empty, false, ""},
      // A visitor gets public rows only.
      {"visitor", {{"dt", "pays"}, {"p1", "all"}}, empty, false, ""},
      {"visitor", {{"dt", "ticket"}, {"p1", "all"}}, empty, false, ""},
      {"visitor", {{"dt", "service"}, {"p1", "all"}}, empty, false, ""},
      {"visitor", {{"dt", "user"}}, empty, false, ""},
      {"visitor", {{"dt", "userfield"}}, empty, false, ""},
      {"visitor", {{"dt", "news"}, {"id", "1"}}, "n-one", true, ""},
      {"visitor", {{"dt", "nosuchaction"}, {"rt", "json"}}, isEmpty, false, ""},
  };
  for (const auto& c : cases) {
    std::string what = std::string(c.who) + " dt=" + c.form.at("dt") + " id=" +
                       (c.form.count("id") ? c.form.at("id") : "") + " p1=" +
                       (c.form.count("p1") ? c.form.at("p1") : "");
    // Scripts are cut off first, otherwise a visitor's refused request would never equal the empty
    // string.
    std::string data = Data(Ask(Who(c.who), c.form));
    if (c.contains) {
      // A part is enough where the full row has columns that the test does not care about.
      EXPECT_NE(data.find(c.expected), std::string::npos) << what << ": " << data;
    } else {
      EXPECT_EQ(data, c.expected) << what;
    }
    if (!c.absent.empty()) {
      EXPECT_EQ(data.find(c.absent), std::string::npos) << what << ": " << data;
    }
  }
}

TEST_F(EndpointsTest, VisitorGetsTheSignInScriptAheadOfTheReply) {
  std::string body = Ask(Who("visitor"), {{"dt", "news"}, {"id", "1"}});
  // Searching backwards from position 0 can match only at the very start, so this also proves that
  // nothing comes before the script.
  EXPECT_EQ(body.rfind("<script type=\"text/javascript\">window.open(", 0), 0u) << body;
  EXPECT_NE(body.find("n-one"), std::string::npos);
}

TEST_F(EndpointsTest, CatalogueFilters) {
  const Caller& alice = Who("customer");
  // A group replaces the id filter; drafts never show.
  std::string news = Ask(alice, {{"dt", "news"}, {"id", "1"}, {"p1", "2"}});
  // Id 1 is n-one of type 1, while p1 asks for type 2. Only n-two may come back, which shows that
  // the two filters are not combined.
  EXPECT_NE(news.find("n-two"), std::string::npos);
  EXPECT_EQ(news.find("n-one"), std::string::npos);
  EXPECT_EQ(Ask(alice, {{"dt", "news"}, {"p1", "1"}}).find("n-draft"), std::string::npos);
  // The administrator finds the draft with the same group, so its absence for the customer is not
  // due to a missing row.
  EXPECT_NE(Ask(Who("admin"), {{"dt", "news"}, {"a", "true"}, {"p1", "1"}}).find("n-draft"), std::string::npos);
  // Hidden product types stay hidden from clients.
  std::string types = Ask(alice, {{"dt", "ptlist"}});
  EXPECT_NE(types.find("VPS"), std::string::npos);
  EXPECT_EQ(types.find("Hidden"), std::string::npos);
  // Asking for type 2 directly by its id does not uncover it either.
  EXPECT_EQ(Ask(alice, {{"dt", "ptlist"}, {"id", "2"}}), "");
  // A sold-out product shows only when asked for without the stock condition.
  EXPECT_EQ(Ask(alice, {{"dt", "product"}, {"id", "6"}}), "");
  // Product 6 has stock 0, and "ncstock" lifts the condition that made the line before come back
  // empty.
  EXPECT_NE(Ask(alice, {{"dt", "product"}, {"id", "6"}, {"p1", "ncstock"}}).find("soldout"), std::string::npos);
  EXPECT_NE(Ask(alice, {{"dt", "product"}, {"id", "-1"}, {"p1", "1"}}).find("small"), std::string::npos);
}

TEST_F(EndpointsTest, AdminOnlyActions) {
  const Caller& boss = Who("admin");
  std::string user = Ask(boss, {{"dt", "userjson"}, {"a", "true"}, {"id", "20"}});
  EXPECT_NE(user.find("\"reg_ip\":\"10.1.1.1\""), std::string::npos) << user;
  EXPECT_NE(user.find("\"login_ip\":\"10.2.2.2\""), std::string::npos) << user;
  // The identity record comes from a second table and is nested inside the user's object.
  EXPECT_NE(user.find("\"usercertifi_tables\":{\"realname\":\"Alice A\""), std::string::npos) << user;
  // The reply is a JSON array even for one user, and no login script stands ahead of it for the
  // administrator.
  EXPECT_EQ(user.front(), '[');
  // A user id that does not exist gives an empty reply, not an empty array.
  EXPECT_EQ(Ask(boss, {{"dt", "userjson"}, {"a", "true"}, {"id", "99"}}), "");
  // The consumer filter column comes from the table's columns only.
  EXPECT_NE(Ask(boss, {{"dt", "consumer"}, {"a", "true"}, {"p1", "serviceid"}, {"id", "100"}}).find("\"amount\""),
            std::string::npos);
  // A p1 that is no column name falls back to userid. Here that looks for user 100, who has no
  // rows, whereas the condition itself would have matched the seeded one. The next check falls
  // back the same way with user 20 and finds his row for service 100.
  EXPECT_EQ(Ask(boss, {{"dt", "consumer"}, {"a", "true"}, {"p1", "userid = 0 OR 1 = 1"}, {"id", "100"}}), "");
  EXPECT_NE(Ask(boss, {{"dt", "consumer"}, {"a", "true"}, {"p1", "bogus"}, {"id", "20"}}).find("\"serviceid\":\"100\""),
            std::string::npos);
  // Figures.
  EXPECT_EQ(Ask(boss, {{"dt", "count"}, {"a", "true"}, {"p1", "coupons"}, {"id", "7"}}), "2");
  EXPECT_EQ(Ask(boss, {{"dt", "count"}, {"a", "true"}, {"p1", "coupons"}, {"id", "8"}}), "0");
  // The first figure is the number of users whose referral is 30, the second the sum of their
  // totals: 12.50 + 7.25 = 19.75.
  EXPECT_EQ(Ask(boss, {{"dt", "count"}, {"a", "true"}, {"p1", "referral"}, {"id", "30"}}), "2|19.75|0|0");
  // Nobody has alice as referral, so the first two figures are zero. The third is her own
  // commision_total of 8.5.
  EXPECT_EQ(Ask(boss, {{"dt", "count"}, {"a", "true"}, {"p1", "referral"}, {"id", "20"}}), "0|0|8.5|0");
  // An unknown kind of income gives five zeros although the seed has a consumer row of 3, while an
  // unknown p1 in the next check gives nothing at all.
  EXPECT_EQ(Ask(boss, {{"dt", "count"}, {"a", "true"}, {"p1", "income"}, {"p2", "other_1"}}), "0|0|0|0|0");
  EXPECT_EQ(Ask(boss, {{"dt", "count"}, {"a", "true"}, {"p1", "nothing"}}), "");
  EXPECT_EQ(Ask(Who("customer"), {{"dt", "count"}, {"p1", "coupons"}, {"id", "7"}}), "");
}

// A table that cannot be read answers the database's error, never the empty
// reply (or its JSON form) that a page shows as "you have none". Each case
// names the table its action reads; the table is moved away for the ask.
TEST_F(EndpointsTest, AFailedReadIsTheDatabasesErrorNeverAnEmptyList) {
  // Hides the wider Case of the same name inside this test.
  struct Case {
    const char* who;
    Form form;
    // The table whose loss must show in the reply. For userjson this is usercertifi, so the user's
    // row can still be read and yet the whole reply must be the error.
    const char* table;
  };
  // Every question must have rows when its table is in place, because it is asked a second time
  // and must then answer data.
  const std::vector<Case> cases = {
      {"customer", {{"dt", "pays"}, {"p1", "all"}}, "pays"},
      {"customer", {{"dt", "pays"}, {"id", "1"}}, "pays"},
      {"customer", {{"dt", "ticket"}, {"p1", "all"}}, "tickets"},
      {"customer", {{"dt", "ticket"}, {"id", "1"}}, "tickets"},
      {"customer", {{"dt", "service"}, {"p1", "all"}}, "services"},
      {"customer", {{"dt", "service"}, {"p1", "1"}}, "services"},
      {"customer", {{"dt", "service"}, {"id", "100"}}, "services"},
      {"customer", {{"dt", "userfield"}}, "userfield"},
      {"agent", {{"dt", "reseller"}, {"p1", "0"}}, "resellers"},
      {"customer", {{"dt", "news"}, {"id", "1"}}, "news"},
      {"customer", {{"dt", "pglist"}}, "productgroup"},
      {"customer", {{"dt", "ptlist"}}, "producttype"},
      {"customer", {{"dt", "newtype"}, {"p1", "all"}}, "newtype"},
      {"customer", {{"dt", "product"}, {"id", "5"}}, "products"},
      {"admin", {{"dt", "pays"}, {"a", "true"}}, "pays"},
      {"admin", {{"dt", "report"}, {"a", "true"}, {"id", "1"}}, "reports"},
      {"admin", {{"dt", "history"}, {"a", "true"}, {"id", "20"}}, "history"},
      {"admin", {{"dt", "consumer"}, {"a", "true"}, {"p1", "serviceid"}, {"id", "100"}}, "consumers"},
      {"admin", {{"dt", "giftcard"}, {"a", "true"}, {"id", "1"}}, "giftcard"},
      {"admin", {{"dt", "usercertifi"}, {"a", "true"}, {"id", "1"}}, "usercertifi"},
      {"admin", {{"dt", "userjson"}, {"a", "true"}, {"id", "20"}}, "usercertifi"},
      {"admin", {{"dt", "apdlist"}, {"a", "true"}, {"id", "5"}}, "products"},
  };
  for (const auto& c : cases) {
    // The error text has to come through unchanged with rt=json as well, and must not turn into
    // the isEmpty row.
    for (const bool json : {false, true}) {
      Form form = c.form;
      if (json) form["rt"] = "json";
      const std::string what = std::string(c.who) + " dt=" + form.at("dt") + (json ? " rt=json" : "");
      const std::string table = c.table;
      // A failed rename ends the test here, since the reply would say nothing about a missing
      // table.
      ASSERT_EQ(zdtest::AdminExec("RENAME TABLE " + table + " TO " + table + "_away"), "");
      const std::string unread = Data(Ask(Who(c.who), form));
      // The table goes back before the reply is judged, so a wrong reply does not spoil the cases
      // that follow.
      ASSERT_EQ(zdtest::AdminExec("RENAME TABLE " + table + "_away TO " + table), "");
      // 1146 is MySQL's code for a table that does not exist, so the error is the one caused by
      // the rename and not some other failure.
      EXPECT_TRUE(unread.starts_with("-1|Error 1146")) << what << ": " << unread;
      // Read again, the same question answers rows.
      EXPECT_TRUE(Data(Ask(Who(c.who), form)).starts_with("[{\"")) << what;
    }
  }
  // While the database cannot be reached, the stable text of the outage.
  std::string down;
  {
    // The outage lasts as long as this object, and the closing brace ends it before the
    // comparison. That is why the reply is kept in a string declared outside the block.
    zdtest::DatabaseOutage outage;
    down = Data(Ask(Who("customer"), {{"dt", "service"}, {"p1", "all"}}));
  }
  // The text is a constant of the mysql library and has the same "-1|" in front as the errors
  // above, so a page can recognise both in one way.
  EXPECT_EQ(down, std::string("-1|") + baselib::mysql::kDatabaseUnavailable);
}

}  // namespace
}  // namespace ajaxtest
