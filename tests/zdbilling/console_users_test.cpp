// The console's user accounts through the real server: balance changes with
// their journal rows (odd amounts, twenty at once), signing in as a user and
// back, saving, adding and deleting accounts, and the refusals (no right,
// GET, another site, another administrator). After every test the books'
// audit finds nothing and each balance equals its journal.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "baselib/encryption/encryption.h"
#include "tests/zdbilling/client_area_support.h"
#include "tests/zdbilling/console_test_support.h"
#include "tests/zdbilling/service_invariants.h"
#include "web/ZD/value_cache.h"
#include "zdbilling/tools/money_check.h"

namespace zdbilling {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using zdtest::Count;
using zdtest::Form;
using zdtest::HeaderList;
using zdtest::HttpReply;

// This value goes into the server's configuration and is used again by the tests to build the key
// that opens zdlus, so both places must use this one constant.
constexpr char kEnKey[] = "users-test-key";

// The value of cookie name among a reply's Set-Cookie headers ("" when not set).
std::string SetCookie(const HttpReply& reply, const std::string& name) {
  // The "=" is part of the match, so a cookie whose name merely begins with the wanted name is
  // passed over. The first matching line wins.
  for (const std::string& line : reply.Headers("Set-Cookie")) {
    // For "zduss=abc; Path=/" the value starts at 6 and the semicolon is at 9, so the length is 9
    // - 5 - 1 = 3. Without a semicolon the length stays huge and substr takes the rest of the
    // line.
    if (line.starts_with(name + "=")) return line.substr(name.size() + 1, line.find(';') - name.size() - 1);
  }
  // A cookie set to an empty value gives the same result as a missing one, so a test that expects
  // "" accepts both.
  return "";
}

// Gives each test the same four accounts, all with balance 0, an empty journal and a fresh server.
// Tests act through the HTTP helpers and then read the database directly. The money audit in
// TearDown runs after each of them, so a test that changes a balance by SQL alone would fail
// there.
class ConsoleUsersTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The two groups inserted here are not among the tables SetUp
  // empties, so a test that changes usertype has to put it back itself.
  static void SetUpTestSuite() {
    zdtest::SetUpClientArea(std::string("enKey = ") + kEnKey);
    // 12: staff who may manage users and groups but not balances; 13: a
    // cashier who may also change balances.
    ASSERT_EQ(ExecuteSql("INSERT INTO usertype (utype, name, uttype, config) VALUES "
                         "(12, '客服', 10, '{\"user\":\"1\",\"usertype\":\"1\"}'),"
                         "(13, '财务', 10, '{\"user\":\"1\",\"balance\":\"1\"}')"),
              "");
  }

  // The order matters: old rows go first, then cached marks, then the accounts are made and their
  // new ids kept, and the baseline is taken last so that it covers those accounts.
  void SetUp() override {
    server = zdtest::StartProcessServer();
    for (const char* table : {"pays", "logs", "tickets", "services", "usercertifi", "userfield", "history"}) {
      ASSERT_EQ(ExecuteSql(std::string("DELETE FROM ") + table), "") << table;
    }
    ASSERT_EQ(ExecuteSql("DELETE FROM users WHERE username <> 'admin'"), "");
    // The admin row survives the delete above, so its money is set back to 0 to agree with the
    // pays table that was just emptied.
    ASSERT_EQ(ExecuteSql("UPDATE users SET balance = 0, total = 0, status = 0 WHERE username = 'admin'"), "");
    // The ban and delete tests leave is_banned_user_id_ marks in this cache, which the tests and
    // the server share. Clearing it keeps one test's marks from deciding the sign-ins of the next.
    ZD::ClearIsCacheValue("");
    adminId = SingleValue("SELECT id FROM users WHERE username = 'admin'");
    staffId = AddUser("staff", 12);
    cashierId = AddUser("cashier", 13);
    aliceId = AddUser("alice", 0);
    std::string error;
    // TearDown compares against this snapshot. Money moved before this point would count as the
    // starting state instead of being checked.
    baseline = moneycheck::TakeBaseline(error);
    ASSERT_EQ(error, "");
  }

  // gtest runs this even when an ASSERT has ended the test body early, so a half-finished test is
  // audited too. EXPECT is used so that one finding does not hide the others.
  void TearDown() override {
    const moneycheck::Report report = moneycheck::Check(&baseline);
    EXPECT_EQ(report.error, "");
    EXPECT_TRUE(report.breaks.empty()) << moneycheck::ReportText(report);
    servicetest::ExpectMoneyInvariants();
  }

  static std::string AddUser(const std::string& name, int utype, const std::string& phone = "0") {
    EXPECT_EQ(ExecuteSql("INSERT INTO users (username, name, email, phone, utype, config) VALUES (?, ?, ?, ?, ?, '{}')",
                         {name, name, name + "@shop.test", phone, utype}),
              "");
    return SingleValue("SELECT id FROM users WHERE username = ?", {name});
  }

  // Joins the pairs as a browser would: zdlus=b and zduss=a become "zdlus=b; zduss=a". Being a
  // map, the jar holds one value per cookie name, so assigning to a name replaces the older
  // cookie.
  static std::string CookieHeader(const std::map<std::string, std::string>& cookies) {
    std::string header;
    for (const auto& [k, v] : cookies) header += (header.empty() ? "" : "; ") + k + "=" + v;
    return header;
  }
  // The last argument is 10 for all three administrators. That equals the uttype column of groups
  // 12 and 13, not their utype, and it comes back as the last field of zdlus.
  static HeaderList AdminCookie(const std::string& id, const std::string& name) {
    return {{"Cookie", CookieHeader(zdtest::LoginCookies("127.0.0.1", "127.0.0.1", id, name, "10"))}};
  }
  // These three read ids filled in by SetUp and build the cookies anew on each call. Admin has
  // every right, Staff has user and usertype, Cashier has user and balance.
  HeaderList Admin() const { return AdminCookie(adminId, "admin"); }
  HeaderList Staff() const { return AdminCookie(staffId, "staff"); }
  HeaderList Cashier() const { return AdminCookie(cashierId, "cashier"); }

  // An empty header list means "as admin", so a request without any cookies can't be sent through
  // this helper; such tests call zdtest::PostForm themselves. Get below follows the same rule.
  HttpReply Post(const Form& form, HeaderList headers = {}) {
    if (headers.empty()) headers = Admin();
    return zdtest::PostForm(*server, "/rConsole?c=user", zdtest::FormBody(form), headers);
  }
  HttpReply Get(const std::string& query, HeaderList headers = {}) {
    if (headers.empty()) headers = Admin();
    return zdtest::Get(*server, "/rConsole?" + query, headers);
  }
  // The form carries both figures each time, so a call that gives just a balance also posts a
  // total of 0. Pass the total explicitly where it matters.
  HttpReply ChangeBalance(const std::string& userid, const std::string& balance, const std::string& total = "0",
                          const std::string& remark = "refund", HeaderList headers = {}) {
    return Post({{"at", "cb"}, {"userid", userid}, {"balance", balance}, {"total", total}, {"remark", remark}},
                headers);
  }
  // The column comes back as text with two decimals, so expectations must be written as "10.00",
  // not "10".
  std::string Balance(const std::string& id) { return SingleValue("SELECT balance FROM users WHERE id = ?", {id}); }

  // A complete account save of alice with some fields changed.
  Form AliceForm(const Form& changes = {}) {
    // These eight fields make a save that is accepted as it stands, so a refusal in a test can be
    // traced to the fields that test changed.
    Form form = {{"at", "save"},     {"id", aliceId}, {"username", "alice"}, {"name", "Alice"},
                 {"email", "alice@shop.test"}, {"phone", "0"}, {"utype", "0"}, {"status", "0"}};
    // A change to a field already in the form overwrites it in place, so the name is not posted
    // twice. A name the form lacks, such as vcount or password, is appended.
    for (const auto& [k, v] : changes) {
      bool replaced = false;
      for (auto& field : form) {
        if (field.first == k) {
          field.second = v;
          replaced = true;
        }
      }
      if (!replaced) form.emplace_back(k, v);
    }
    return form;
  }

  // Replaced in each SetUp and destroyed with the fixture, which happens after TearDown, so the
  // audit runs while the server object still exists.
  std::unique_ptr<LocalServer> server;
  std::string adminId, staffId, cashierId, aliceId;
  moneycheck::Baseline baseline;
};

// ------------------------------------------------------------ balance changes

TEST_F(ConsoleUsersTest, BalanceChangeBooksItsDifferenceAsOneJournalRow) {
  // The opening row lifts the balance from 0 to 100, so the next change has a difference to book:
  // 150.5 - 100 = 50.50. The second row is the one examined.
  ASSERT_EQ(ChangeBalance(aliceId, "100", "0", "opening").body, "0");
  ASSERT_EQ(ChangeBalance(aliceId, "150.5", "0", "goodwill").body, "0");
  auto rows = baselib::mysql::ExecuteSqlRs(
      "SELECT amount, status, type, balance, remark, config FROM pays WHERE userid = ? ORDER BY id", {aliceId});
  ASSERT_EQ(rows.rows.size(), 2u);
  auto& row = rows.rows[1];
  EXPECT_EQ(row["amount"], "50.50");
  EXPECT_EQ(row["status"] + "/" + row["type"], "1/5");
  EXPECT_EQ(row["balance"], "150.50");
  EXPECT_EQ(row["config"], "");
  // The old figures are the stored ones with two decimals, while the new ones appear as they were
  // posted, hence 100.00 beside 150.5 and 0.
  EXPECT_EQ(row["remark"], "goodwill|Old{balance:100.00,total:0.00} New{balance:150.5,total:0}|Operator ID #" + adminId);
  EXPECT_EQ(Balance(aliceId), "150.50");

  // The same balance with a new total: no journal row, the total changes.
  ASSERT_EQ(ChangeBalance(aliceId, "150.50", "88", "spending").body, "0");
  // Still the two rows from before, since 150.50 against a stored 150.50 leaves a difference of 0.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM pays WHERE userid = ?", {aliceId}), 2);
  EXPECT_EQ(SingleValue("SELECT total FROM users WHERE id = ?", {aliceId}), "88.00");

  // Cents, never binary residues: 150.5 -> 150.6 books 0.10.
  ASSERT_EQ(ChangeBalance(aliceId, "150.6").body, "0");
  EXPECT_EQ(SingleValue("SELECT amount FROM pays WHERE userid = ? ORDER BY id DESC LIMIT 1", {aliceId}), "0.10");
  // Down to 0: the whole balance leaves as one row.
  ASSERT_EQ(ChangeBalance(aliceId, "0").body, "0");
  EXPECT_EQ(SingleValue("SELECT amount FROM pays WHERE userid = ? ORDER BY id DESC LIMIT 1", {aliceId}), "-150.60");

  // A reason longer than the column keeps its first 250 characters.
  ASSERT_EQ(ChangeBalance(aliceId, "1", "0", std::string(300, 'r')).body, "0");
  // The reason stands at the front of the remark, so 300 characters push the whole Old/New trail
  // past the limit and the first 250 are all that is stored.
  EXPECT_EQ(SingleValue("SELECT remark FROM pays WHERE userid = ? ORDER BY id DESC LIMIT 1", {aliceId}),
            std::string(250, 'r'));
}

TEST_F(ConsoleUsersTest, AmountsThatAreNoFigureAreRefusedAndOddOnesRounded) {
  // Gives the bad figures something to wipe: with a starting balance of 0, a string misread as 0
  // would go unnoticed. It also makes the one journal row counted below.
  ASSERT_EQ(ChangeBalance(aliceId, "10").body, "0");
  // Nothing here may turn into 0 and wipe the balance.
  for (const char* bad : {"-1", "1e9", "1e+06", "abc", "", "+", ".", "-0.5", " 5", "5 ", "0x10", "１", "5,5",
                          "99999999999999999", "1..2"}) {
    EXPECT_EQ(ChangeBalance(aliceId, bad).body, "-1|Invalid amount") << bad;
    // The balance posted here equals the stored 10, so the refusal can come from the total alone.
    EXPECT_EQ(ChangeBalance(aliceId, "10", bad).body, "-1|Invalid amount") << "total " << bad;
  }
  EXPECT_EQ(Balance(aliceId), "10.00");
  // One row, the opening 10, shows that none of the refused calls reached the journal.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM pays WHERE userid = ?", {aliceId}), 1);
  struct Case {
    const char* posted;
    const char* balance;
  };
  // Figures are rounded to cents: 0.001 drops to 0.00 and 0.005 goes up to 0.01. A billion written
  // out in digits is accepted though 1e9 is refused above, so it is the notation that is turned
  // down there, not the size.
  for (const Case& c : {Case{"0.001", "0.00"}, Case{"+.5", "0.50"}, Case{"0.005", "0.01"}, Case{"1000000000", "1000000000.00"},
                        Case{"7.", "7.00"}}) {
    EXPECT_EQ(ChangeBalance(aliceId, c.posted).body, "0") << c.posted;
    EXPECT_EQ(Balance(aliceId), c.balance) << c.posted;
  }
}

TEST_F(ConsoleUsersTest, BalanceChangeNeedsAReasonTheRightAndAUser) {
  // The reason is checked before the right.
  EXPECT_EQ(ChangeBalance(aliceId, "10", "0", "   ", Staff()).body, "-1|Description is empty");
  // The cashier holds the balance right, so the empty reason alone refuses here. The three spaces
  // in the call before show that blanks count as empty.
  EXPECT_EQ(ChangeBalance(aliceId, "10", "0", "", Cashier()).body, "-1|Description is empty");
  // Without the balance key: the reply alone, no script.
  EXPECT_EQ(ChangeBalance(aliceId, "10", "0", "gift", Staff()).body, "-1|No administrative privileges");
  // An id that no account has and one that is not a number get the same answer.
  EXPECT_EQ(ChangeBalance("999999", "10", "0", "gift", Cashier()).body, "-1|Invalid user ID");
  EXPECT_EQ(ChangeBalance("abc", "10", "0", "gift", Cashier()).body, "-1|Invalid user ID");
  // Five refusals so far and no journal row. The accepted call that follows differs from the staff
  // member's in the signed-in administrator alone, which ties that refusal to the right.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM pays"), 0);
  EXPECT_EQ(ChangeBalance(aliceId, "10", "0", "gift", Cashier()).body, "0");
  EXPECT_EQ(Balance(aliceId), "10.00");
}

// Rights that cannot be read refuse with the database's error, never with
// "no permission" (which tells the administrator their rights were taken).
TEST_F(ConsoleUsersTest, RightsThatCannotBeReadAreAnErrorNeverNoPermission) {
  // Each call runs three times: with the rights table renamed away, with the database down, and
  // with both in order. normally is the reply of the last run, a refusal for the staff member and
  // a success for the cashier.
  const struct {
    const char* what;
    std::function<HttpReply()> call;
    std::string normally;
  } cases[] = {
      {"balance change", [&] { return ChangeBalance(aliceId, "10", "0", "gift", Staff()); },
       "-1|No administrative privileges"},
      {"account save", [&] { return Post(AliceForm({{"name", "Alicia"}}), Cashier()); }, "0"},
  };
  for (const auto& c : cases) {
    // Renaming the table makes just the read of the rights fail, with MySQL's error 1146 for a
    // missing table, while the rest of the database still answers.
    ASSERT_EQ(zdtest::AdminExec("RENAME TABLE usertype TO usertype_away"), "");
    const HttpReply unread = c.call();
    // The name is restored before the reply is examined, so the following steps and tests find the
    // table again whatever the checks say.
    ASSERT_EQ(zdtest::AdminExec("RENAME TABLE usertype_away TO usertype"), "");
    EXPECT_NE(unread.body.find("Error 1146"), std::string::npos) << c.what << ": " << unread.body;
    EXPECT_EQ(unread.body.find("No administrative privileges"), std::string::npos) << c.what;
    HttpReply down;
    {
      // The outage lasts as long as this object. The inner block ends it before the healthy call
      // below, which needs the database back.
      zdtest::DatabaseOutage outage;
      down = c.call();
    }
    EXPECT_NE(down.body.find(baselib::mysql::kDatabaseUnavailable), std::string::npos) << c.what << ": " << down.body;
    EXPECT_EQ(down.body.find("No administrative privileges"), std::string::npos) << c.what;
    // With the database in order the usual answer returns, so a failed read of the rights must not
    // be remembered for later requests.
    EXPECT_EQ(c.call().body, c.normally) << c.what;
  }
  EXPECT_EQ(Balance(aliceId), "0.00");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM pays"), 0);
}

TEST_F(ConsoleUsersTest, TwentyBalanceChangesAtOnceKeepTheBooks) {
  // Twenty copies of one change: one row moves the money, the rest find
  // nothing to move.
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and nothing is
  // reallocated under them. That is why no lock is needed.
  std::vector<std::string> replies(20);
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value; by reference, a thread could see a number the loop has
    // already moved on from. The request names the target 50, not an increase of 50, so repeating
    // it moves no more money.
    threads.emplace_back([&, i] { replies[i] = ChangeBalance(aliceId, "50").body; });
  }
  for (auto& t : threads) t.join();
  for (const auto& reply : replies) EXPECT_EQ(reply, "0");
  EXPECT_EQ(Balance(aliceId), "50.00");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM pays WHERE userid = ?", {aliceId}), 1);

  // Twenty different figures: whichever lands last is the balance, and
  // every step is in the journal.
  threads.clear();
  // The figures run from 10.25 to 29.25 and none equals the 50.00 left by the first round, so each
  // request has a difference to book whatever the order.
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] { replies[i] = ChangeBalance(aliceId, std::to_string(10 + i) + ".25").body; });
  }
  for (auto& t : threads) t.join();
  for (const auto& reply : replies) EXPECT_EQ(reply, "0");
  // The newest journal row must hold the same balance as the account. If rows and balances could
  // be written in different orders, the two would part here.
  EXPECT_EQ(SingleValue("SELECT balance FROM pays WHERE userid = ? ORDER BY id DESC LIMIT 1", {aliceId}),
            Balance(aliceId));
}

TEST_F(ConsoleUsersTest, ChangesByGetOrFromAnotherSiteAreRefused) {
  // Complete and valid apart from the method, so nothing but the GET can be the reason it does
  // nothing. Unlike the deletion and the sign-in below, it is answered with an empty body.
  const std::string change = "c=user&at=cb&userid=" + aliceId + "&balance=99&total=0&remark=x";
  EXPECT_EQ(Get(change).body, "");
  EXPECT_EQ(Get("c=user&at=del&id=" + aliceId).body, "-1|Deletions must be posted");
  HttpReply signIn = Get("c=user&at=login2&userid=" + aliceId);
  EXPECT_EQ(signIn.body, "-1|Signing in as a user must be posted");
  // The joined string is empty only when neither cookie was given a value.
  EXPECT_EQ(SetCookie(signIn, "zduss") + SetCookie(signIn, "zdlus"), "");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users WHERE id = ?", {aliceId}), 1);

  // Each header is sent alone beside good administrator cookies, so each has to be enough for a
  // 403 by itself.
  for (const auto& header : std::vector<std::pair<std::string, std::string>>{
           {"Origin", "https://evil.test"}, {"Sec-Fetch-Site", "cross-site"}, {"Referer", "https://evil.test/x"}}) {
    HeaderList foreign = Admin();
    foreign.push_back(header);
    HttpReply reply = ChangeBalance(aliceId, "99", "0", "x", foreign);
    EXPECT_EQ(reply.status, 403) << header.first;
    EXPECT_EQ(reply.body, "-1|Cross-site request refused") << header.first;
    reply = Post({{"at", "login2"}, {"userid", aliceId}}, foreign);
    EXPECT_EQ(reply.status, 403) << header.first;
    EXPECT_EQ(SetCookie(reply, "zduss") + SetCookie(reply, "zdlus"), "");
  }
  // Forwarded for another client, the administrator's cookies are no
  // administrator's.
  HeaderList forwarded = Admin();
  forwarded.emplace_back("X-Forwarded-For", "10.9.8.7");
  EXPECT_NE(ChangeBalance(aliceId, "99", "0", "x", forwarded).body.find("?adminurl="), std::string::npos);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM pays"), 0);
  // The body's action wins over the query's.
  EXPECT_EQ(zdtest::PostForm(*server, "/rConsole?c=user&at=del&id=" + aliceId,
                             zdtest::FormBody({{"at", "cb"}, {"userid", aliceId}, {"balance", "5"}, {"total", "0"},
                                               {"remark", "x"}}),
                             Admin())
                .body,
            "0");
  // The new balance shows that cb ran; had the query's del been followed, alice's row would have
  // been the target of a deletion.
  EXPECT_EQ(Balance(aliceId), "5.00");
}

// --------------------------------------------------------- signing in as a user

TEST_F(ConsoleUsersTest, SignsInAsAUserAndBack) {
  // The staff member needs no balance right for this, and alice is a customer, which is why he may
  // do it without having every right.
  HttpReply reply = Post({{"at", "login2"}, {"userid", aliceId}}, Staff());
  ASSERT_EQ(reply.body, "0");
  const std::string zduss = SetCookie(reply, "zduss");
  const std::string zdlus = SetCookie(reply, "zdlus");
  ASSERT_FALSE(zduss.empty());
  ASSERT_FALSE(zdlus.empty());
  // zdlus is encrypted under the user's id, the client address and enKey joined together. With
  // alice as 7 and staff as 5 the key is "7127.0.0.1users-test-key" and the content
  // "7.5.staff.10": whose account is open, then the administrator to return to.
  EXPECT_EQ(baselib::encryption::Decode(zdlus, aliceId + "127.0.0.1" + kEnKey), aliceId + "." + staffId + ".staff.10");
  EXPECT_EQ(SetCookie(reply, "zdugs"), "");  // the administrator's second cookie stays as it was
  for (const std::string& line : reply.Headers("Set-Cookie")) {
    if (line.starts_with("zdlus=")) {
      EXPECT_NE(line.find("SameSite=Strict"), std::string::npos) << line;
    }
  }

  // The browser is now alice's, with the staff member's zdugs left behind.
  std::map<std::string, std::string> jar = zdtest::LoginCookies("127.0.0.1", "127.0.0.1", staffId, "staff", "10");
  jar["zduss"] = zduss;
  jar["zdlus"] = zdlus;
  HttpReply page = zdtest::Get(*server, "/rConsole", {{"Cookie", CookieHeader(jar)}});
  // The page marks a borrowed session with data-lus, which is how the test sees that zdlus was
  // accepted together with alice's zduss.
  EXPECT_NE(page.body.find("data-lus=\"true\""), std::string::npos);
  // The console refuses this session until the way back.
  EXPECT_NE(zdtest::Get(*server, "/rConsole?c=user", {{"Cookie", CookieHeader(jar)}}).body.find("-1|not isAdmin"),
            std::string::npos);

  HttpReply back = zdtest::PostForm(*server, "/rConsole?c=adminlogin", zdtest::FormBody({{"at", "lus"}}),
                                    {{"Cookie", CookieHeader(jar)}});
  // The way back answers with a script that opens the user list in the top window, not with a
  // plain "0".
  EXPECT_NE(back.body.find("rConsole?c=user','_top')"), std::string::npos) << back.body;
  // The jar is a plain map, so the browser's part is played by hand: the new zduss replaces
  // alice's and zdlus is dropped. The user list, refused a moment ago, must then open again and
  // show her row.
  jar["zduss"] = SetCookie(back, "zduss");
  jar.erase("zdlus");
  EXPECT_NE(zdtest::Get(*server, "/rConsole?c=user", {{"Cookie", CookieHeader(jar)}}).body.find("id=\"tr" + aliceId),
            std::string::npos);
}

TEST_F(ConsoleUsersTest, TheWayBackRechecksTheAdministrator) {
  HttpReply reply = Post({{"at", "login2"}, {"userid", aliceId}}, Staff());
  ASSERT_EQ(reply.body, "0");
  // Just these two cookies are kept, without zdugs, and the same jar serves all three attempts.
  // Whatever changes between the answers therefore comes from the database.
  std::map<std::string, std::string> jar = {{"zduss", SetCookie(reply, "zduss")}, {"zdlus", SetCookie(reply, "zdlus")}};
  // Taken out of the administrators meanwhile: no way back.
  ASSERT_EQ(ExecuteSql("UPDATE users SET utype = 0 WHERE id = ?", {staffId}), "");
  HttpReply back = zdtest::PostForm(*server, "/rConsole?c=adminlogin", zdtest::FormBody({{"at", "lus"}}),
                                    {{"Cookie", CookieHeader(jar)}});
  EXPECT_EQ(back.body, "-1|Unauthorized access, please re-login!");
  EXPECT_EQ(SetCookie(back, "zduss"), "");
  // Banned meanwhile: the same.
  ASSERT_EQ(ExecuteSql("UPDATE users SET utype = 12, status = 2 WHERE id = ?", {staffId}), "");
  back = zdtest::PostForm(*server, "/rConsole?c=adminlogin", zdtest::FormBody({{"at", "lus"}}),
                          {{"Cookie", CookieHeader(jar)}});
  EXPECT_EQ(back.body, "-1|Unauthorized access, please re-login!");
  // Back in order: the way back opens.
  ASSERT_EQ(ExecuteSql("UPDATE users SET status = 0 WHERE id = ?", {staffId}), "");
  // The status was changed by SQL, past the console, so anything the cache may hold about the ban
  // has to be dropped by hand before the last attempt.
  ZD::ClearIsCacheValue("");
  back = zdtest::PostForm(*server, "/rConsole?c=adminlogin", zdtest::FormBody({{"at", "lus"}}),
                          {{"Cookie", CookieHeader(jar)}});
  EXPECT_NE(back.body.find("window.open("), std::string::npos) << back.body;
}

TEST_F(ConsoleUsersTest, OnlyAnAdministratorWithEveryRightSignsInAsAnotherAdministrator) {
  // The same staff member may sign in as a customer. It is the cashier's being an administrator
  // that turns this into a refusal, and no cookie may come with it.
  HttpReply reply = Post({{"at", "login2"}, {"userid", cashierId}}, Staff());
  EXPECT_EQ(reply.body, "-1|No administrative privileges");
  EXPECT_EQ(SetCookie(reply, "zduss") + SetCookie(reply, "zdlus"), "");
  reply = Post({{"at", "login2"}, {"userid", adminId}}, Staff());
  EXPECT_EQ(reply.body, "-1|No administrative privileges");
  reply = Post({{"at", "login2"}, {"userid", cashierId}});
  EXPECT_EQ(reply.body, "0");
  // The content names admin as the one to return to, so this sign-in as the cashier leads back to
  // the account it began from.
  EXPECT_EQ(baselib::encryption::Decode(SetCookie(reply, "zdlus"), cashierId + "127.0.0.1" + kEnKey),
            cashierId + "." + adminId + ".admin.10");
  reply = Post({{"at", "login2"}, {"userid", "424242"}});
  EXPECT_EQ(reply.body, "-1|Invalid user ID");
  EXPECT_EQ(SetCookie(reply, "zduss") + SetCookie(reply, "zdlus"), "");
}

// ------------------------------------------------------------------- accounts

TEST_F(ConsoleUsersTest, SavesAnAccount) {
  struct Case {
    Form changes;
    std::string reply;
  };
  const std::string sixty(60, 'a');
  // The cases run in order on the same account. The refused ones leave it as it was, and the last
  // one really renames alice. The string with an inner zero byte is built with its length, since
  // otherwise it would end after "ab" and be tested as a different name.
  const std::vector<Case> cases = {
      {{{"username", "ab_c"}}, "-1|Invalid username"},
      {{{"username", "a.b"}}, "-1|Invalid username"},
      {{{"username", std::string("ab\0c", 4)}}, "-1|Invalid username"},
      {{{"username", "../x"}}, "-1|Invalid username"},
      {{{"email", "no-mail"}}, "-1|Invalid email"},
      {{{"id", "0"}}, "-1|Invalid user ID"},
      {{{"id", "777777"}}, "-1|Invalid user ID"},
      {{{"username", "staff"}}, "-1|Username exists"},
      {{{"email", "staff@shop.test"}}, "-1|Email exists"},
      {{{"username", sixty}}, "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Post(AliceForm(c.changes)).body, c.reply) << c.changes[0].first << "=" << c.changes[0].second;
  }
  // The 60 letters are accepted and cut to 50, not refused. The next save gives alice her name
  // back.
  EXPECT_EQ(SingleValue("SELECT username FROM users WHERE id = ?", {aliceId}), std::string(50, 'a'));
  // The service count follows her services, whatever the editor held.
  ASSERT_EQ(Post(AliceForm({{"username", "alice"}, {"vcount", "5"}})).body, "0");
  // The form said 5, but she has no services, so 0 is stored.
  EXPECT_EQ(SingleValue("SELECT vcount FROM users WHERE id = ?", {aliceId}), "0");

  // Unposted extended fields are emptied; verification flags land in config
  // beside what it held.
  ASSERT_EQ(ExecuteSql("UPDATE users SET extfield3 = 'kept?', config = '{\"theme\":\"dark\"}' WHERE id = ?", {aliceId}),
            "");
  ASSERT_EQ(Post(AliceForm({{"extfield1", "one"}, {"mail_verified", "1"}})).body, "0");
  // "one|" means extfield3 is now an empty string. Had it become NULL, CONCAT would have given
  // NULL for the whole.
  EXPECT_EQ(SingleValue("SELECT CONCAT(extfield1, '|', extfield3) FROM users WHERE id = ?", {aliceId}), "one|");
  // mobile_verified was not posted and is written as "0", while theme, which the form knows
  // nothing of, is carried over.
  EXPECT_EQ(SingleValue("SELECT config FROM users WHERE id = ?", {aliceId}),
            "{\"mail_verified\":\"1\",\"mobile_verified\":\"0\",\"theme\":\"dark\"}");
  // A stored config that is no object stops the save.
  ASSERT_EQ(ExecuteSql("UPDATE users SET config = '[1' WHERE id = ?", {aliceId}), "");
  // Just the "-1|" is checked, so the wording of the message is left open. The config is repaired
  // afterwards because the next saves would stop on it as well.
  EXPECT_TRUE(Post(AliceForm()).body.starts_with("-1|"));
  ASSERT_EQ(ExecuteSql("UPDATE users SET config = '{}' WHERE id = ?", {aliceId}), "");

  // Phones: "0" is nobody's, an empty one is compared like any other.
  ASSERT_EQ(ExecuteSql("UPDATE users SET phone = '' WHERE id = ?", {cashierId}), "");
  EXPECT_EQ(Post(AliceForm({{"phone", "0"}})).body, "0");
  EXPECT_EQ(Post(AliceForm({{"phone", ""}})).body, "-1|Phone exists");
}

TEST_F(ConsoleUsersTest, StaffSetPasswordsAreArgon2idDigests) {
  // A recognizable old value in both columns shows whether a save touches them. The blank password
  // that follows must leave both alone; a real one must replace the first and empty otherfield.
  ASSERT_EQ(ExecuteSql("UPDATE users SET password = 'old', otherfield = '1' WHERE id = ?", {aliceId}), "");
  ASSERT_EQ(Post(AliceForm({{"password", ""}})).body, "0");
  EXPECT_EQ(SingleValue("SELECT CONCAT(password, '|', otherfield) FROM users WHERE id = ?", {aliceId}), "old|1");
  ASSERT_EQ(Post(AliceForm({{"password", "New-pass-1"}, {"adminps", "Second-2"}})).body, "0");
  auto row = baselib::mysql::ExecuteSqlRs("SELECT password, adminps, otherfield FROM users WHERE id = ?", {aliceId});
  ASSERT_EQ(row.rows.size(), 1u);
  EXPECT_TRUE(row.rows[0]["password"].starts_with("$argon2id$")) << row.rows[0]["password"];
  EXPECT_TRUE(row.rows[0]["adminps"].starts_with("$argon2id$"));
  EXPECT_EQ(row.rows[0]["otherfield"], "");
  // The prefix shows the format alone. This check proves that the digest belongs to the posted
  // password.
  EXPECT_TRUE(baselib::encryption::VerifyPassword("New-pass-1", row.rows[0]["password"]).ok);
  // The client area's sign-in takes it.
  HttpReply signIn = zdtest::PostForm(*server, "/process?c=login",
                                      zdtest::FormBody({{"username", "alice"}, {"password", "New-pass-1"}}));
  EXPECT_EQ(signIn.body, "0|rConsole?c=");

  ASSERT_EQ(Post({{"at", "add_user"}, {"username", "bob"}, {"password", "Bob-pass-1"}, {"email", "bob@shop.test"},
                  {"phone", "12345"}, {"qq", "10001"}, {"remark", std::string(300, 'n')}})
                .body,
            "0");
  auto bob = baselib::mysql::ExecuteSqlRs(
      "SELECT password, phone, qq, config, reg_ip, login_ip, CHAR_LENGTH(remark) AS n FROM users WHERE username = 'bob'");
  ASSERT_EQ(bob.rows.size(), 1u);
  EXPECT_TRUE(bob.rows[0]["password"].starts_with("$argon2id$"));
  // The posted 12345 is not kept: the account is created all the same, with "0" for its phone.
  EXPECT_EQ(bob.rows[0]["phone"], "0");
  EXPECT_EQ(bob.rows[0]["qq"], "10001");
  EXPECT_EQ(bob.rows[0]["config"], "{\"mail_verified\":\"0\",\"mobile_verified\":\"0\"}");
  EXPECT_EQ(bob.rows[0]["reg_ip"] + bob.rows[0]["login_ip"], "127.0.0.1127.0.0.1");
  EXPECT_EQ(bob.rows[0]["n"], "250");
}

TEST_F(ConsoleUsersTest, AddUserRefusals) {
  struct Case {
    Form form;
    std::string reply;
  };
  // Each form has one thing wrong with it, so the reply shows which check caught it. The username
  // stays first in each form because the failure message prints that field.
  const std::vector<Case> cases = {
      {{{"username", ""}, {"password", "x"}, {"email", "a@b.cn"}}, "-1|用户或密码不能为空！"},
      {{{"username", "carl"}, {"password", ""}, {"email", "a@b.cn"}}, "-1|用户或密码不能为空！"},
      {{{"username", "carl"}, {"password", "x"}, {"email", "nope"}}, "-1|邮箱格式不正确"},
      {{{"username", "alice"}, {"password", "x"}, {"email", "a@b.cn"}}, "-1|用户名已存在,请更换一个！"},
      // The name is a login cookie's field: "." would split it.
      {{{"username", "car.l"}, {"password", "x"}, {"email", "a@b.cn"}}, "-1|Invalid username"},
      {{{"username", ".."}, {"password", "x"}, {"email", "a@b.cn"}}, "-1|Invalid username"},
      {{{"username", std::string("car\0l", 5)}, {"password", "x"}, {"email", "a@b.cn"}}, "-1|Invalid username"},
  };
  // Counted beforehand instead of written as a number, so the check holds however many accounts
  // the fixture creates.
  const long long before = Count("SELECT COUNT(*) FROM users");
  for (const Case& c : cases) {
    Form form = c.form;
    form.emplace_back("at", "add_user");
    EXPECT_EQ(Post(form).body, c.reply) << c.form[0].second;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users"), before);
}

TEST_F(ConsoleUsersTest, StaffWithoutEveryRightCannotMakeOrTouchAdministrators) {
  // Another administrator's account is out of reach.
  EXPECT_EQ(Post({{"at", "save"}, {"id", cashierId}, {"username", "cashier"}, {"email", "cashier@shop.test"},
                  {"utype", "13"}, {"password", "Taken-over-1"}},
                 Staff())
                .body,
            "-1|Can not modify other administrator's profile");
  // AddUser sets no password, so an empty column means the refused save wrote nothing there.
  EXPECT_EQ(SingleValue("SELECT password FROM users WHERE id = ?", {cashierId}), "");
  // A customer cannot be moved into an administrator group: the group stays.
  EXPECT_EQ(Post(AliceForm({{"utype", "10"}}), Staff()).body, "0");
  // The save answers "0" although the group was ignored, so the reply can't tell the two outcomes
  // apart and the stored row has to be read.
  EXPECT_EQ(SingleValue("SELECT utype FROM users WHERE id = ?", {aliceId}), "0");
  // His own account saves, but his group stays.
  EXPECT_EQ(Post({{"at", "save"}, {"id", staffId}, {"username", "staff"}, {"email", "staff@shop.test"}, {"phone", "0"},
                  {"utype", "10"}},
                 Staff())
                .body,
            "0");
  EXPECT_EQ(SingleValue("SELECT utype FROM users WHERE id = ?", {staffId}), "12");
  // An administrator with every right may.
  EXPECT_EQ(Post(AliceForm({{"utype", "13"}})).body, "0");
  EXPECT_EQ(SingleValue("SELECT utype FROM users WHERE id = ?", {aliceId}), "13");
}

TEST_F(ConsoleUsersTest, TheBanTakesEffectOnlyWhenSavedAndFromTheDatabaseToo) {
  // One cookie made at the start is used throughout, so each change in the answers below comes
  // from the server's side and not from a new sign-in.
  const HeaderList alice = {zdtest::LoginCookieHeader(aliceId, "alice")};
  // A visitor who is not signed in gets a page whose script opens /client?r=, so the absence of
  // that text is taken as being signed in.
  auto signedIn = [&] {
    return zdtest::Get(*server, "/rConsole?c=index", alice).body.find("window.open('/client?r=") == std::string::npos;
  };
  ASSERT_TRUE(signedIn());
  // A save refused after the status was read leaves her signed in.
  EXPECT_EQ(Post(AliceForm({{"status", "2"}, {"email", "bad"}})).body, "-1|Invalid email");
  // A mark set before the email was checked would have signed her out through a save that failed.
  EXPECT_EQ(ZD::Cache0("is_banned_user_id_" + aliceId), "");
  EXPECT_TRUE(signedIn());
  // Saved with status 2: signed out at once; saved with 0: back.
  EXPECT_EQ(Post(AliceForm({{"status", "2"}})).body, "0");
  EXPECT_EQ(ZD::Cache0("is_banned_user_id_" + aliceId), "yes");
  EXPECT_FALSE(signedIn());
  EXPECT_EQ(Post(AliceForm({{"status", "0"}})).body, "0");
  EXPECT_TRUE(signedIn());
  // Her id written with leading zeros names her all the same, mark included.
  EXPECT_EQ(Post(AliceForm({{"id", "00" + aliceId}, {"status", "2"}})).body, "0");
  EXPECT_EQ(ZD::Cache0("is_banned_user_id_" + aliceId), "yes");
  EXPECT_FALSE(signedIn());
  EXPECT_EQ(Post(AliceForm({{"status", "0"}})).body, "0");
  EXPECT_TRUE(signedIn());
  // With the mark cleared away, the stored status still decides.
  ASSERT_EQ(ExecuteSql("UPDATE users SET status = 2 WHERE id = ?", {aliceId}), "");
  ZD::ClearIsCacheValue("");
  // Here the stored status is the sole reason left, as the cache was emptied just before.
  EXPECT_FALSE(signedIn());
}

TEST_F(ConsoleUsersTest, DeletesOnlyAnAccountWithoutServicesOrMoneyAndKeepsItsBooks) {
  const std::string bobId = AddUser("bob", 0, "13800000001");
  // The service row and the counter are set together, and later cleared together, so that bob's
  // account agrees with itself at each step.
  ASSERT_EQ(ExecuteSql("INSERT INTO services (userid, pid, ptid, status) VALUES (?, 1, 1, 1)", {bobId}), "");
  ASSERT_EQ(ExecuteSql("UPDATE users SET vcount = 1 WHERE id = ?", {bobId}), "");
  EXPECT_EQ(Post({{"at", "del"}, {"id", bobId}}).body, "-1|Services exist");
  EXPECT_EQ(Post({{"at", "del"}, {"id", cashierId}}).body, "-1|Can not delete administrator");
  ASSERT_EQ(ChangeBalance(aliceId, "30").body, "0");
  EXPECT_EQ(Post({{"at", "del"}, {"id", aliceId}}).body, "-1|Balance is not 0");
  // Ids that name no account are answered as a success with nothing deleted. The count of three
  // that follows confirms it, and covers the three refused deletions as well.
  for (const char* id : {"", "abc", "0"}) EXPECT_EQ(Post({{"at", "del"}, {"id", id}}).body, "0") << id;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users WHERE id IN (?, ?, ?)", {bobId, cashierId, aliceId}), 3);
  ASSERT_EQ(ExecuteSql("DELETE FROM services; UPDATE users SET vcount = 0 WHERE id = " + bobId), "");

  // Taking the 30 back out makes the balance 0, which the deletion requires, and adds the second
  // of the two journal rows expected to outlive the account.
  ASSERT_EQ(ChangeBalance(aliceId, "0").body, "0");
  ASSERT_EQ(ExecuteSql("INSERT INTO tickets (userid, title) VALUES (?, 'help')", {aliceId}), "");
  ASSERT_EQ(ExecuteSql("INSERT INTO logs (userid, remark) VALUES (?, 'did something')", {aliceId}), "");
  // The leading zero must still name alice. Her account and tickets go, while the pays rows and
  // her earlier log entry stay.
  ASSERT_EQ(Post({{"at", "del"}, {"id", "0" + aliceId}}).body, "0");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM users WHERE id = ?", {aliceId}), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets WHERE userid = ?", {aliceId}), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM pays WHERE userid = ?", {aliceId}), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM logs WHERE userid = ? AND remark = 'did something'", {aliceId}), 1);
  // The deletion is logged under the deleted user's own id and names the operator. The pattern
  // holds no wildcards, so the whole text has to match.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM logs WHERE userid = ? AND remark LIKE ?",
                  {aliceId, "删除用户 #" + aliceId + " alice，操作员 #" + adminId}),
            1);
  // The mark is stored under the id without the zero. It stays after the row has gone and covers
  // login cookies that may still be in use.
  EXPECT_EQ(ZD::Cache0("is_banned_user_id_" + aliceId), "yes");
}

TEST_F(ConsoleUsersTest, ListsFiltersAndContactLists) {
  AddUser("dan", 0, "13800000000");
  AddUser("erin", 0, "13800000000");
  AddUser("fay", 0, "12345");
  // The markup in the remark tests the escaping in the row's title, and the address gives the
  // filter exactly one match.
  ASSERT_EQ(ExecuteSql("UPDATE users SET remark = '<b>vip</b>', login_ip = '10.0.0.5' WHERE username = 'dan'"), "");
  HttpReply list = Get("c=user&ip=10.0.0.5");
  const std::string danId = SingleValue("SELECT id FROM users WHERE username = 'dan'");
  EXPECT_NE(list.body.find("<tr id=\"tr" + danId + "\" title=\"&lt;b&gt;vip&lt;/b&gt;\">"), std::string::npos);
  EXPECT_NE(list.body.find("<a href=\"?c=service&userid=" + danId + "\" target=\"_blank\">0</a>"), std::string::npos);
  // The closing quote belongs to the search, so that for alice's id 7 a row such as tr70 is not
  // mistaken for hers.
  EXPECT_EQ(list.body.find("tr" + aliceId + "\""), std::string::npos);
  // The beginning of an address finds nothing: the ip filter does not match on a prefix.
  EXPECT_EQ(Get("c=user&ip=10.0.0").body.find("tr" + danId), std::string::npos);
  // orderby outside the allowed columns sorts by id; "ASC" is not "asc".
  HttpReply sorted = Get("c=user&orderby=name&order=ASC");
  // Dan was added after alice and has the higher id, so his row coming first means descending
  // order, the result of an order value that is not recognized.
  EXPECT_LT(sorted.body.find("id=\"tr" + danId), sorted.body.find("id=\"tr" + aliceId));

  // 25 customers of group 0 with a remark: three pages, the filters in the pager.
  for (int i = 0; i < 21; ++i) AddUser("p" + std::to_string(i), 0);
  ASSERT_EQ(ExecuteSql("UPDATE users SET remark = 'bulk' WHERE utype = 0"), "");
  // Page 9 does not exist, so the last page is shown: 25 rows at ten a page leave five on the
  // third.
  HttpReply third = Get("c=user&utype=0&remark=bulk&page=9");
  EXPECT_NE(third.body.find("id=\"zd-user-count\">25</span>"), std::string::npos);
  size_t rows = 0;
  for (size_t at = third.body.find("<tr id=\"tr"); at != std::string::npos; at = third.body.find("<tr id=\"tr", at + 1)) {
    ++rows;
  }
  EXPECT_EQ(rows, 5u);
  // The pager repeats all filters, unused ones included, with -1 for the two statuses that were
  // not chosen. The separators are escaped because the address stands inside HTML.
  EXPECT_NE(third.body.find("?c=user&amp;id=&amp;username=&amp;name=&amp;email=&amp;utype=0&amp;phone=&amp;qq=&amp;"
                            "referral=&amp;reseller=&amp;status=-1&amp;certifi_status=-1&amp;ip=&amp;remark=bulk&amp;"
                            "order=desc&amp;orderby=id&amp;page=2"),
            std::string::npos)
      << third.body;

  HttpReply phones = Get("c=user&at=getphone");
  // Dan and erin share a number and it is listed twice, so duplicates are kept. The accounts with
  // "0" and fay's 12345 are left out, and no line break follows the last entry.
  EXPECT_EQ(phones.body, "13800000000\n13800000000");
  EXPECT_EQ(phones.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_NE(Get("c=user&at=getemail").body.find("dan@shop.test\n"), std::string::npos);

  // The extended-field settings: stored as posted, read back by the list.
  ASSERT_EQ(Post({{"at", "userfield"}, {"name_1", "公司</script>"}, {"required_1", "1"}}).body, "0");
  EXPECT_EQ(SingleValue("SELECT value FROM sysconfig WHERE type = 0 AND ename = 'user_extfield_setting'"),
            "{\"at\":\"userfield\",\"name_1\":\"公司\\u003c/script\\u003e\",\"required_1\":\"1\"}");
  ASSERT_EQ(ExecuteSql("INSERT INTO userfield (id, userid, type, value) VALUES (77, 1, 1, 'x')"), "");
  EXPECT_EQ(Get("c=user&at=del_userfield&id=77").body, "-1|Deletions must be posted");
  EXPECT_EQ(Post({{"at", "del_userfield"}, {"id", "77"}}).body, "0");
  // SetUp emptied this table, so 0 means that the row with id 77, which the GET left in place, is
  // gone after the post.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM userfield"), 0);
}

}  // namespace
}  // namespace zdbilling
