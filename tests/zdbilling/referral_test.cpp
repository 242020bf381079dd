// The referral programme through the real server: the landing link and its
// cookies, registration under the referrer, the commission run and the
// withdrawals, with the figures checked after every step, amounts a client
// may type, concurrent withdrawals and runs of one referrer, redirects that
// try to leave the site, and requests that must not move money (GET,
// cross-site). After every money test each balance equals its journal.
#include <gtest/gtest.h>

#include <atomic>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <thread>

#include "baselib/common/time_forms.h"
#include "baselib/network/http_client.h"
#include "tests/zdbilling/client_area_support.h"
#include "tests/zdbilling/service_invariants.h"
#include "web/rUser/referral_account.h"

namespace zdbilling {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using zdtest::Count;
using zdtest::Form;
using zdtest::HeaderList;
using zdtest::HttpReply;
using zdtest::Visitor;

// Seconds in a day. Period times, the clock offset and the cookies' Max-Age are in seconds, so
// ages are written as a number of days times this.
constexpr long long kDay = 86400;
constexpr char kPassword[] = "Refer-pass-2026";

// Shared ground for the tests here. The client area is set up once for the suite; the server, the
// tables and the referral setting are renewed before each test, so a test may rely on an empty
// journal and on the rates given in SetUp unless it calls SetReferral itself.
class ReferralTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zdtest::SetUpClientArea("enKey = referral-test-key\ndomain = shop.test"); }

  // A failed ASSERT in here makes gtest skip the test body, so no test runs against half-cleared
  // tables; TearDown still runs.
  void SetUp() override {
    server = zdtest::StartProcessServer();
    // The offset outlives a test, and the journey test moves it 25 days on. It has to be 0 before
    // now is read at the end of this method, or the periods would be dated from a shifted clock.
    baselib::common::SetClockOffset(0);
    for (const char* table : {"pays", "referralpay", "userfield", "consumers", "products", "producttype", "services"}) {
      ASSERT_EQ(ExecuteSql(std::string("DELETE FROM ") + table), "") << table;
    }
    ASSERT_EQ(ExecuteSql("DELETE FROM users WHERE username <> 'admin'"), "");
    ASSERT_EQ(ExecuteSql("INSERT INTO producttype (id, name, ename) VALUES (1, '云服务器', 'vps'), (2, '虚拟主机', 'host')"),
              "");
    // 1: the type's rate ("0"); 2: its own 5 %; 3: no commission; 4: no setting at all.
    ASSERT_EQ(ExecuteSql("INSERT INTO products (id, ptid, name, sconfig) VALUES "
                         "(1, 1, 'p1', '{\"referralrate\":\"0\"}'), (2, 1, 'p2', '{\"referralrate\":\"5\"}'), "
                         "(3, 2, 'p3', '{\"referralrate\":\"-1\"}'), (4, 2, 'p4', '')"),
              "");
    // Baseline for tests that set nothing else: type 1 earns 10 % and type 2 earns 20 %, a period
    // counts once it is 30 days old, a payout to an outside account starts at 100 and a transfer
    // to the balance at 10.
    SetReferral(R"({"commission_1":"10","commission_2":"20","freeze":"30","min_pay":"100","min_trans":"10","url":"/"})");
    zdtest::SetMember("access_control", "vcode_reg_graph", "0");
    zdtest::SetMember("site_status", "status", "0");
    // Read after the offset is cleared and then left alone: a later SetClockOffset moves the
    // server's time but not this value.
    now = baselib::common::Get_timestamp();
  }

  // Runs after failed tests too, so a balance that departs from its journal is reported even where
  // the test's own checks stopped early.
  void TearDown() override {
    baselib::common::SetClockOffset(0);
    servicetest::ExpectMoneyInvariants();
  }

  // Replaces the whole setting, so a key left out of the text is gone rather than kept from SetUp.
  // A failed ASSERT leaves this helper but not the test that called it.
  static void SetReferral(const std::string& config) {
    ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config=? WHERE type=0 AND ename='referral'", {config}), "");
  }

  // Returns the new user's id as text, the form in which the queries and links below take it.
  // Extra columns and values are SQL fragments that begin with a comma, because they continue the
  // lists of the insert.
  std::string Customer(const std::string& name, const std::string& columns = "", const std::string& values = "") {
    return zdtest::AddCustomer(name, kPassword, name + "@shop.test", "", columns, values);
  }
  // Both arguments go unquoted into the SQL text and so must be numerals: referrer 12 and total
  // 800 give the values fragment ", 12, 800". The total is what decides whether a commission run
  // finds any spending.
  std::string Referred(const std::string& name, const std::string& referrer, const std::string& total) {
    return Customer(name, ", referral, total", ", " + referrer + ", " + total);
  }
  // Adds a paid period that ends 30 days after its start. The start is also written to time, so
  // one number sets the period's age. An empty config means not yet credited; a referral_revenue
  // entry in it marks the period as credited.
  void Period(const std::string& user, int pid, int ptid, const std::string& amount, long long stime,
              const std::string& config = "") {
    ASSERT_EQ(ExecuteSql("INSERT INTO consumers (serviceid, userid, pid, ptid, amount, stime, etime, time, config) "
                         "VALUES (0, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {user, pid, ptid, amount, stime, stime + 30 * kDay, stime, config}),
              "");
  }

  // Signs a customer in without the login form. The cookie is tied to the clock at the moment it
  // is made, so a test that moves the clock needs a new one.
  HeaderList Cookie(const std::string& id, const std::string& name) {
    return {zdtest::LoginCookieHeader(id, name)};
  }
  // Starts a commission run the way the page does, by GET. The answer "0|70" carries the stored
  // total after the run, not what this run added, which is why a second run gives the same text.
  std::string Run(const HeaderList& cookie) {
    return zdtest::Get(*server, "/rConsole?c=myreferral&at=update", cookie).body;
  }
  // m is the amount as typed and p the destination: the word "balance" moves money to the
  // customer's own account, other text names an outside account and leaves a request waiting.
  HttpReply Withdraw(const HeaderList& cookie, const std::string& m, const std::string& p) {
    return zdtest::PostForm(*server, "/process?c=withdraw", zdtest::FormBody({{"m", m}, {"p", p}}), cookie);
  }

  // Reads the lowest id should a name occur twice, so a duplicate row would go unnoticed here; the
  // concurrent run test counts the rows for that reason. Before the first run there is no row,
  // which ReadFigure turns into 0.
  static std::string Figure(const std::string& user, const char* name) {
    return SingleValue("SELECT value FROM userfield WHERE userid=? AND type=0 AND name=? ORDER BY id LIMIT 1",
                       {user, name});
  }
  // Passes the column's two-decimal text through a number, so 60.00 compares as "60" like the
  // other figures. std::stod throws on text without a number, so the user must exist.
  static std::string Balance(const std::string& user) {
    return rUser::referral::MoneyText(std::stod(SingleValue("SELECT balance FROM users WHERE id=?", {user})));
  }

  // Replaced in SetUp for every test. The concurrent tests send requests to it from many threads
  // at once.
  std::unique_ptr<zdbilling::LocalServer> server;
  long long now = 0;
};

// One line of the journey's figures.
struct Line {
  // Kept as text so that a comparison covers the exact form of a figure, not just its value. The
  // order of the fields is the order of the columns in the expected table of the journey test.
  std::string step, reply, credited, withdrawn, available, balance;
  // Compares the step label as well, so the wording of a step must be the same in the recorded and
  // the expected rows.
  bool operator==(const Line&) const = default;
  // gtest finds this through the argument's namespace when it prints a failed comparison. Step and
  // reply are enough there, since the failure message adds both full tables.
  friend void PrintTo(const Line& l, std::ostream* out) { *out << l.step << " | " << l.reply; }
};

// Lays the rows out in columns. The width set by std::setw holds for the next item alone and is
// therefore repeated, while std::left stays in force for the stream. Longer text is not cut, it
// pushes the row to the right.
std::string TableText(const std::vector<Line>& lines) {
  std::ostringstream out;
  out << std::left << std::setw(44) << "step" << std::setw(42) << "reply" << std::setw(10) << "credited"
      << std::setw(10) << "withdrawn" << std::setw(10) << "available" << "balance\n";
  for (const Line& l : lines) {
    out << std::setw(44) << l.step << std::setw(42) << l.reply << std::setw(10) << l.credited << std::setw(10)
        << l.withdrawn << std::setw(10) << l.available << l.balance << "\n";
  }
  return out.str();
}

// One referrer's figures from start to end: 60 + 10 credited at first, 60 moved to the balance,
// 100 more credited once the young period has aged, then 100 paid out and the last 10 moved. Each
// step builds on the one before, so steps cannot be reordered without new expected rows.
TEST_F(ReferralTest, FromLandingLinkToCommissionToWithdrawal) {
  const std::string referrer = Customer("refer001");
  // The newcomer follows the link, registers, and the cookie names the referrer.
  Visitor newcomer(*server);
  HttpReply landing = newcomer.Get("/client?c=referral&u=" + referrer + "&url=%2Fclient%3Fc%3Dreg");
  EXPECT_EQ(landing.status, 301);
  EXPECT_EQ(landing.Header("Location"), "/client?c=reg");
  EXPECT_EQ(newcomer.Cookie("referral"), referrer);
  // The link names no reseller, and the cookie is then set to "0" rather than left out.
  EXPECT_EQ(newcomer.Cookie("reseller"), "0");
  // This loop would pass with no cookies at all; the two value checks above are what prove that
  // they were set.
  for (const std::string& line : landing.Headers("Set-Cookie")) {
    EXPECT_NE(line.find("Max-Age=86400"), std::string::npos) << line;
    EXPECT_NE(line.find("Path=/"), std::string::npos) << line;
  }
  HttpReply form = newcomer.Get("/client?c=reg");
  // The form itself carries the referrer on, filled in from the cookie that the visitor sent back.
  // The post below therefore sends the same value as a form field.
  EXPECT_NE(form.body.find("name=\"referral\" value=\"" + referrer + "\""), std::string::npos);
  HttpReply reg = newcomer.Post("/process?c=reg", {{"username", "newbie01"},
                                                  {"password", kPassword},
                                                  {"password1", kPassword},
                                                  {"email", "newbie01@shop.test"},
                                                  {"referral", newcomer.Cookie("referral")}});
  // Stops the test here on failure, because the lookups and updates that follow need the new
  // user's id.
  ASSERT_TRUE(reg.body.starts_with("0|newbie01|")) << reg.body;
  const std::string newbie = SingleValue("SELECT id FROM users WHERE username='newbie01'");
  EXPECT_EQ(SingleValue("SELECT referral FROM users WHERE id=?", {newbie}), referrer);

  // What the newcomer paid for: two periods past the 30 days' freeze, one of
  // a product without commission, one still young.
  ASSERT_EQ(ExecuteSql("UPDATE users SET total=1600 WHERE id=?", {newbie}), "");
  Period(newbie, 1, 1, "600", now - 40 * kDay);   // type rate 10 %: 60
  Period(newbie, 2, 1, "200", now - 35 * kDay);   // own rate 5 %: 10
  Period(newbie, 3, 2, "300", now - 40 * kDay);   // no commission
  Period(newbie, 4, 2, "500", now - 10 * kDay);   // type rate 20 %: 100, once 30 days old

  HeaderList me = Cookie(referrer, "refer001");
  std::vector<Line> got;
  // The request is an argument of the call, so it has finished before the body reads the figures:
  // a row shows the state after its step. What is available is not stored; it is worked out here
  // as credited minus withdrawn.
  auto line = [&](const std::string& step, const std::string& reply) {
    const double credited = rUser::referral::ReadFigure(Figure(referrer, "commision_total"));
    const double withdrawn = rUser::referral::ReadFigure(Figure(referrer, "commision_withdrew"));
    got.push_back({step, reply, rUser::referral::MoneyText(credited), rUser::referral::MoneyText(withdrawn),
                   rUser::referral::MoneyText(credited - withdrawn), Balance(referrer)});
    servicetest::ExpectMoneyInvariants();
  };
  line("registered", "");
  line("commission run", Run(me));
  line("commission run again", Run(me));
  line("5 to the balance (minimum 10)", Withdraw(me, "5", "balance").body);
  line("60 to the balance", Withdraw(me, "60", "balance").body);
  line("20 to the balance", Withdraw(me, "20", "balance").body);
  // The period that began 10 days before now is 35 days old after this move, past the freeze of
  // 30, and its 20 % of 500 adds 100 to the 70 credited so far.
  baselib::common::SetClockOffset(25 * kDay);
  me = Cookie(referrer, "refer001");  // a login cookie holds for its day
  line("25 days later: commission run", Run(me));
  line("100 to alipay", Withdraw(me, "100", "ann@alipay.test").body);
  // The 10 asked for is still available and a request is already waiting, yet the answer names the
  // minimum: that check comes first.
  line("another 10 to alipay (minimum 100)", Withdraw(me, "10", "ann@alipay.test").body);
  // Only 10 is available, but the answer speaks of the waiting request, so that check comes before
  // the one on the available amount.
  line("100 to alipay while one is pending", Withdraw(me, "100", "ann@alipay.test").body);
  // A waiting payout holds back further outside payouts, not transfers to the balance. This takes
  // the last 10, so withdrawn reaches the credited 170.
  line("10 to the balance while one is pending", Withdraw(me, "10", "balance").body);

  // Columns after the reply: credited, withdrawn, available, balance. A payout to an outside
  // account raises withdrawn from 60 to 160 at once, although the request still waits, and leaves
  // the balance at 60; a transfer raises both.
  const std::vector<Line> want = {
      {"registered", "", "0", "0", "0", "0"},
      {"commission run", "0|70", "70", "0", "70", "0"},
      {"commission run again", "0|70", "70", "0", "70", "0"},
      {"5 to the balance (minimum 10)", "-1|Not less than the minimum amount", "70", "0", "70", "0"},
      {"60 to the balance", "0", "70", "60", "10", "60"},
      {"20 to the balance", "-1|Not more than the available amount", "70", "60", "10", "60"},
      {"25 days later: commission run", "0|170", "170", "60", "110", "60"},
      {"100 to alipay", "0", "170", "160", "10", "60"},
      {"another 10 to alipay (minimum 100)", "-1|Not less than the minimum amount", "170", "160", "10", "60"},
      {"100 to alipay while one is pending", "-1|A request is being processed", "170", "160", "10", "60"},
      {"10 to the balance while one is pending", "0", "170", "170", "0", "70"},
  };
  // Printed on success too, so the test log shows the figures of the journey.
  std::cout << TableText(got);
  EXPECT_EQ(got, want) << "got:\n" << TableText(got) << "want:\n" << TableText(want);

  // The rows behind the figures.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM pays WHERE userid=? AND type=3 AND status=1 AND "
                  "remark='Turn money to account'",
                  {referrer}),
            2);
  EXPECT_EQ(SingleValue("SELECT balance FROM pays WHERE userid=? AND type=3 ORDER BY id LIMIT 1", {referrer}),
            "60.00");
  // An outside payout stays at status 0 and its amount is already counted as withdrawn. The remark
  // repeats amount and account.
  EXPECT_EQ(SingleValue("SELECT CONCAT(amount, '|', payto, '|', status, '|', remark) FROM referralpay WHERE "
                        "userid=? AND status=0",
                        {referrer}),
            "100.00|ann@alipay.test|0|Withdraw [100] to Alipay [ann@alipay.test]");
  // Transfers to the balance leave a payout row as well, finished at once with status 1: the 60
  // and the 10.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM referralpay WHERE userid=? AND payto='balance' AND status=1", {referrer}), 2);
  // The credited amount, 10 % of 600, is written into the period itself. This mark is what makes
  // later runs pass the period over.
  EXPECT_EQ(SingleValue("SELECT config FROM consumers WHERE pid=1"), R"({"referral_revenue":"60"})");
  // A product with rate -1 leaves the period unmarked instead of marking it with 0.
  EXPECT_EQ(SingleValue("SELECT config FROM consumers WHERE pid=3"), "");

  // The page shows the same figures and the referred user.
  std::string page = zdtest::Get(*server, "/rConsole?c=myreferral", me).body;
  EXPECT_NE(page.find("id=\"zd-rf-credited\">170<"), std::string::npos);
  EXPECT_NE(page.find("id=\"zd-rf-withdrawn\">170<"), std::string::npos);
  EXPECT_NE(page.find("id=\"zd-rf-spent\">1600<"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"ct\" name=\"id\">" + newbie + "</td><td class=\"ct\" name=\"total\">1600.00</td>"),
            std::string::npos);
}

// The steps share one referrer and his stored total, so each expected reply includes what the
// earlier steps credited.
TEST_F(ReferralTest, CommissionRunRules) {
  const std::string referrer = Customer("refer002");
  const HeaderList me = Cookie(referrer, "refer002");
  // Nobody referred yet.
  EXPECT_EQ(Run(me), "0|0");
  const std::string a = Referred("reffed01", referrer, "0");
  // Referred users who spent nothing: no answer, no figures.
  EXPECT_EQ(Run(me), "");
  // The empty answer goes with no stored figures: the rows are created once there is spending
  // above 0.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM userfield WHERE userid=?", {referrer}), 0);

  // Any spending above 0 lets the run go ahead; the commission itself is worked out from the
  // periods, not from this total.
  ASSERT_EQ(ExecuteSql("UPDATE users SET total=99.99 WHERE id=?", {a}), "");
  // Payout rows from before the figures existed count as withdrawn.
  ASSERT_EQ(ExecuteSql("INSERT INTO referralpay (userid, amount, payto, status) VALUES (?, 3.5, 'x', 1)", {referrer}),
            "");
  // Already has a config entry of its own, which must survive when the credit mark is added.
  Period(a, 1, 1, "99.99", now - 31 * kDay, R"({"note":"kept"})");  // 10 %
  // The old mark of 4 keeps the period out of this run. It does not enter the total either,
  // because a plain run adds new credits to the stored total and does not sum the marks.
  Period(a, 1, 1, "10", now - 31 * kDay, R"({"referral_revenue":"4"})");  // credited before
  Period(a, 1, 1, "0.01", now - 31 * kDay);  // 10 %: 0.001, no rounding to cents
  // Amounts are doubles as the run works them out, written in their shortest form.
  const double first = 99.99 * 10 / 100, second = 0.01 * 10 / 100;
  using rUser::referral::MoneyText;
  // Repeats the additions in the run's own order, starting from 0. Sums of doubles depend on the
  // order in their last digits, and the shortest form would show such a difference.
  EXPECT_EQ(Run(me), "0|" + MoneyText(0 + first + second));
  // The first run sets the withdrawn figure from the payout row of 3.5 that was there before.
  EXPECT_EQ(Figure(referrer, "commision_withdrew"), "3.5");
  EXPECT_EQ(SingleValue("SELECT config FROM consumers WHERE amount=99.99"),
            R"({"note":"kept","referral_revenue":")" + MoneyText(first) + R"("})");
  // Finds the period by its amount, so it must come before the next period of 0.01 is added.
  EXPECT_EQ(SingleValue("SELECT config FROM consumers WHERE amount=0.01"), R"({"referral_revenue":"0.001"})");

  // A credit mark in exponent form (a tiny commission) still marks the period.
  Period(a, 1, 1, "0.01", now - 31 * kDay, R"({"referral_revenue":"5e-05"})");
  // Unchanged, though the new period is old enough and has a rate: 5e-05 was recognised as a mark.
  EXPECT_EQ(Run(me), "0|" + MoneyText(0 + first + second));

  // A figure in exponent form reads back as its value, not as 0.
  ASSERT_EQ(ExecuteSql("UPDATE userfield SET value='1.5e+06' WHERE userid=? AND name='commision_total'", {referrer}),
            "");
  Period(a, 2, 1, "100", now - 31 * kDay);  // 5 %
  // 1500000 plus 5 % of 100. Had the stored text been misread as 0, the answer would be 5.
  EXPECT_EQ(Run(me), "0|1.500005e+06");

  // A period whose config is no object of texts stops the run; what was
  // credited before it stays credited.
  Period(a, 1, 1, "30", now - 31 * kDay);               // type 1, 10 %: 3, credited
  Period(a, 1, 1, "20", now - 31 * kDay, R"([1,2])");   // type 1: stops the run
  Period(a, 4, 2, "10", now - 31 * kDay);               // type 2, 20 %: not reached
  // Of the three new periods, the one of 30 is credited with 3 before the run meets the list in
  // the next config and gives up, so the total ends at 1500008.
  const std::string stopped = Run(me);
  EXPECT_TRUE(stopped.starts_with("-1|")) << stopped;
  EXPECT_EQ(Figure(referrer, "commision_total"), "1.500008e+06");
  EXPECT_EQ(SingleValue("SELECT config FROM consumers WHERE amount=30"), R"({"referral_revenue":"3"})");
  ASSERT_EQ(ExecuteSql("UPDATE consumers SET config='' WHERE config='[1,2]'"), "");
  // After the bad config is emptied, the run takes up what was left: 10 % of 20 and 20 % of 10 add
  // 2 + 2 to 1500008. The period of 30 keeps its mark and is not counted again.
  EXPECT_EQ(Run(me), "0|1.500012e+06");
}

// The console's run goes through the same function and guard: with
// recompute it credits every eligible period anew at today's rates and
// rebuilds the total from them.
TEST_F(ReferralTest, RecomputingRunRebuildsTheTotal) {
  // Starts from an ordinary run at 10 % and 5 %, 60 + 10, so that the recomputed sum can be told
  // from the stored one.
  const std::string referrer = Customer("refer005");
  const std::string a = Referred("reffed05", referrer, "800");
  Period(a, 1, 1, "600", now - 40 * kDay);
  Period(a, 2, 1, "200", now - 40 * kDay);
  const HeaderList me = Cookie(referrer, "refer005");
  ASSERT_EQ(Run(me), "0|70");
  // Handed straight to the function and not saved, so the stored setting still says 10 % for type
  // 1. The freeze is repeated because the cutoff is worked out from this text.
  const std::string raised = R"({"commission_1":"20","freeze":"30"})";
  rUser::referral::CommissionOutcome again =
      rUser::referral::RunCommission(referrer, raised, {rUser::referral::FreezeCutoff(raised, now), true});
  EXPECT_EQ(again.error, "");
  EXPECT_EQ(again.credited, 2);
  EXPECT_EQ(again.total, 130);  // 20 % of 600 and the product's own 5 % of 200
  // The new sum replaces the old one: 120 + 10, not 70 + 130.
  EXPECT_EQ(Figure(referrer, "commision_total"), "130");
  // Without recompute nothing is credited twice.
  rUser::referral::CommissionOutcome plain =
      rUser::referral::RunCommission(referrer, raised, {rUser::referral::FreezeCutoff(raised, now), false});
  // Both periods now carry marks, so the same call without recompute finds nothing to credit and
  // returns the stored total.
  EXPECT_EQ(plain.credited, 0);
  EXPECT_EQ(plain.total, 130);
  // A recompute that reaches no period leaves the stored total.
  rUser::referral::CommissionOutcome none = rUser::referral::RunCommission(referrer, raised, {0, true});
  // A cutoff of 0 lies before the start of both periods, so none is old enough. The sum rebuilt
  // from nothing would be 0, and writing it would wipe out the 130.
  EXPECT_EQ(none.credited, 0);
  EXPECT_EQ(none.total, 130);
  EXPECT_EQ(Figure(referrer, "commision_total"), "130");
  EXPECT_EQ(rUser::referral::RunCommission("999999", raised, {now, false}).error, "referrer not found");
}

TEST_F(ReferralTest, AmountsAClientMayType) {
  // Minimums below zero let a negative amount through the minimum check, so what refuses it here
  // has to be the check of the amount itself.
  SetReferral(R"({"min_pay":"-50","min_trans":"-50"})");
  const std::string referrer = Customer("refer003");
  // Sets 100 as credited directly, without periods or a run.
  ASSERT_EQ(ExecuteSql("INSERT INTO userfield (userid, type, name, value) VALUES (?, 0, 'commision_total', '100'), "
                       "(?, 0, 'commision_withdrew', '0')",
                       {referrer, referrer}),
            "");
  const HeaderList me = Cookie(referrer, "refer003");
  // withdrawn is the stored figure after the request. The cases run in order on one account, so a
  // case starts from what the accepted ones before it took.
  struct Case {
    const char* m;
    const char* p;
    const char* reply;
    const char* withdrawn;
  };
  // 0.001 comes to nothing in cents and is refused; 1e9 is refused for its form, while 99999
  // passes as a number and fails on the available amount. 1.005 goes out as 1.01, so 0.5 becomes
  // 1.51, although the nearest double lies just below 1.005. Then 98.49 takes exactly the rest,
  // and 0.01 more is too much.
  const Case cases[] = {
      {"-1", "balance", "-1|Invalid amount", "0"},
      {"-1", "acct", "-1|Invalid amount", "0"},
      {"-0.5", "balance", "-1|Invalid amount", "0"},
      {"1e9", "balance", "-1|Invalid amount", "0"},
      {"0.001", "balance", "-1|Invalid amount", "0"},
      {"abc", "balance", "-1|Invalid amount", "0"},
      {"", "balance", "-1|Invalid amount", "0"},
      {"0", "balance", "-1|Invalid amount", "0"},
      {"0x10", "balance", "-1|Invalid amount", "0"},
      {"NaN", "balance", "-1|Invalid amount", "0"},
      {"+.5", "balance", "0", "0.5"},
      {"1.005", "balance", "0", "1.51"},
      {"99999", "balance", "-1|Not more than the available amount", "1.51"},
      {"98.49", "balance", "0", "100"},
      {"0.01", "balance", "-1|Not more than the available amount", "100"},
  };
  // Carries the withdrawn figure from case to case. It must not fall, since a lower figure would
  // make commission available a second time.
  double last = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(Withdraw(me, c.m, c.p).body, c.reply) << c.m << " to " << c.p;
    EXPECT_EQ(Figure(referrer, "commision_withdrew"), c.withdrawn) << c.m;
    const double withdrawn = rUser::referral::ReadFigure(Figure(referrer, "commision_withdrew"));
    EXPECT_GE(withdrawn, last) << "the withdrawn sum fell after " << c.m;
    last = withdrawn;
  }
  // The three accepted amounts, 0.5 + 1.01 + 98.49, and nothing from the refused ones.
  EXPECT_EQ(Balance(referrer), "100");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM referralpay WHERE amount<=0"), 0);
}

// Copies of one request race for the same 100. Checking the available amount and recording the
// withdrawal must act as one step, or two copies could both see 100 and both be paid.
TEST_F(ReferralTest, ConcurrentWithdrawalsOfTheWholeCommissionPayOnce) {
  SetReferral(R"({"commission_1":"10","freeze":"0","min_pay":"0","min_trans":"0"})");
  // Each count gets its own referrer, refer102 and refer120, so the figures of the first pass do
  // not leak into the second.
  for (int copies : {2, 20}) {
    const std::string name = "refer" + std::to_string(100 + copies);
    const std::string referrer = Customer(name);
    const std::string a = Referred(name + "a", referrer, "1000");
    Period(a, 1, 1, "1000", now - kDay);
    const HeaderList me = Cookie(referrer, name);
    ASSERT_EQ(Run(me), "0|100");
    for (const char* to : {"balance", "acct@alipay.test"}) {
      if (std::string(to) != "balance") {
        // The second round: fresh commission for the payout requests.
        Period(a, 1, 1, "1000", now - kDay);
        // The total rises to 200 while the first round has withdrawn 100, so again exactly 100 is
        // available to the copies.
        ASSERT_EQ(Run(me), "0|200");
      }
      // Atomic because the threads count at the same time; read after the joins.
      std::atomic<int> paid{0}, refused{0};
      std::vector<std::thread> threads;
      for (int i = 0; i < copies; ++i) {
        threads.emplace_back([&] {
          const std::string reply = Withdraw(me, "100", to).body;
          // One copy wins. The losers' answer depends on destination and timing: a waiting request
          // is reported before a lack of commission, and transfers leave no waiting request, so
          // both refusals are accepted. Other replies fail the test.
          if (reply == "0") {
            ++paid;
          } else if (reply == "-1|Not more than the available amount" || reply == "-1|A request is being processed") {
            ++refused;
          } else {
            ADD_FAILURE() << reply;
          }
        });
      }
      for (auto& t : threads) t.join();
      EXPECT_EQ(paid.load(), 1) << copies << " copies to " << to;
      EXPECT_EQ(refused.load(), copies - 1) << copies << " copies to " << to;
    }
    // Both rounds together, 100 to the balance and 100 to the outside account. The balance and the
    // journal below show the first alone, while the payout table has a row for both.
    EXPECT_EQ(Figure(referrer, "commision_withdrew"), "200") << copies;
    EXPECT_EQ(Balance(referrer), "100") << copies;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM pays WHERE userid=?", {referrer}), 1) << copies;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM referralpay WHERE userid=?", {referrer}), 2) << copies;
    servicetest::ExpectMoneyInvariants();
  }
}

// Ten runs and ten withdrawals of one referrer at the same time. Both change his figures, so a
// lost update or a period credited twice would show in the final total.
TEST_F(ReferralTest, ConcurrentCommissionRunsCreditEachPeriodOnce) {
  SetReferral(R"({"commission_1":"10","freeze":"0","min_pay":"0","min_trans":"0"})");
  const std::string referrer = Customer("refer200");
  // A user brings 10 % and 5 % of 100, that is 15, and the five of them 75.
  for (int i = 0; i < 5; ++i) {
    const std::string a = Referred("reffed2" + std::to_string(i), referrer, "100");
    Period(a, 1, 1, "100", now - kDay);
    Period(a, 2, 1, "100", now - kDay);
  }
  const HeaderList me = Cookie(referrer, "refer200");
  std::vector<std::thread> threads;
  // Sized before the threads start, so every thread writes to its own element and the vector does
  // not move under them.
  std::vector<std::string> replies(20);
  // Odd numbers run the commission, even ones withdraw 1. The index is captured by value, since
  // the loop changes it while the threads are running.
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] { replies[i] = i % 2 ? Run(me) : Withdraw(me, "1", "balance").body; });
  }
  for (auto& t : threads) t.join();
  // A withdrawal that gets in before the first credit finds nothing available, so that refusal is
  // as valid as success.
  for (int i = 0; i < 20; i += 2) EXPECT_TRUE(replies[i] == "0" || replies[i].find("available") != std::string::npos);
  // One more run after the joins gives the settled total, whatever the order of the threads was.
  EXPECT_EQ(Run(me), "0|75");
  // One row for each of the two figures: first runs that start together must not both insert them.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM userfield WHERE userid=?", {referrer}), 2);
  const double withdrawn = rUser::referral::ReadFigure(Figure(referrer, "commision_withdrew"));
  EXPECT_LE(withdrawn, 75);
  // How many withdrawals succeeded is left open, but the balance must have grown by exactly what
  // was recorded as withdrawn.
  EXPECT_EQ(Balance(referrer), rUser::referral::MoneyText(withdrawn));
}

TEST_F(ReferralTest, LandingStaysOnThisSite) {
  struct Case {
    const char* url;  // as sent in the query (already escaped)
    const char* location;
  };
  // The first group stays: relative addresses, and full ones whose host is this site's, compared
  // without regard to case and sent back as typed. The others fall back to "/". Browsers read a
  // backslash as a slash, drop tabs and trim leading spaces, so those spellings of // would also
  // name another host. Text before an @ is user data, not the host, and a line break would end the
  // header. %252F is decoded once and remains a path.
  const Case cases[] = {
      {"%2Fshop%3Fa%3D1", "/shop?a=1"},
      {"%3Fc%3Dreg", "?c=reg"},
      {"news.html", "news.html"},
      {"http%3A%2F%2Fshop.test%2Fpromo", "http://shop.test/promo"},
      {"HTTPS%3A%2F%2FShop.Test%2F", "HTTPS://Shop.Test/"},
      {"http%3A%2F%2Flocalhost%2Fx", "http://localhost/x"},  // the site_url setting's host
      {"%2F%2Fevil.test", "/"},
      {"%2F%5Cevil.test", "/"},
      {"%5C%5Cevil.test", "/"},
      {"http%3A%2F%2Fevil.test%2F", "/"},
      {"https%3A%2Fevil.test", "/"},
      {"http%3Aevil.test", "/"},
      {"%2F%09%2Fevil.test", "/"},
      {"%20%2F%2Fevil.test", "/"},
      {"http%3A%2F%2Fshop.test%40evil.test%2F", "/"},
      {"http%3A%2F%2Fshop.test.evil.test%2F", "/"},
      {"javascript%3Aalert(1)", "/"},
      {"data%3Atext%2Fhtml%2C1", "/"},
      {"%252F%252Fevil.test", "%2F%2Fevil.test"},  // a path on this site once the browser resolves it
      {"%2Fa%0D%0ASet-Cookie%3Ax%3D1", "/"},
      {"", "/"},
  };
  // u=7 is a number, as the landing needs before it takes a target into account.
  for (const Case& c : cases) {
    HttpReply reply = zdtest::Get(*server, std::string("/client?c=referral&u=7&url=") + c.url);
    EXPECT_EQ(reply.status, 301) << c.url;
    EXPECT_EQ(reply.Header("Location"), c.location) << c.url;
  }
  // Without a numeric u: no cookie, the setting is not read.
  SetReferral(R"({"url":"/promo\\x"})");
  HttpReply plain = zdtest::Get(*server, "/client?c=referral&u=7a");
  // The setting's /promo target is not used for "7a", so the visitor goes to the front page.
  EXPECT_EQ(plain.Header("Location"), "/");
  EXPECT_TRUE(plain.Headers("Set-Cookie").empty());
  // With one: the setting's target (backslashes removed), and reseller "0"
  // for a reseller id that is no number.
  HttpReply marked = zdtest::Get(*server, "/client?c=referral&u=7&r=x1");
  EXPECT_EQ(marked.Header("Location"), "/promox");
  std::vector<std::string> cookies = marked.Headers("Set-Cookie");
  // Fatal on failure because the next lines index the list. They also rely on the order: referral
  // first, reseller second.
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_TRUE(cookies[0].starts_with("referral=7;")) << cookies[0];
  EXPECT_TRUE(cookies[1].starts_with("reseller=0;")) << cookies[1];
  EXPECT_TRUE(zdtest::Get(*server, "/client?c=referral&u=7&r=12").Headers("Set-Cookie")[1].starts_with("reseller=12;"));
  // The setting may not send visitors off the site either.
  SetReferral(R"({"url":"//evil.test"})");
  EXPECT_EQ(zdtest::Get(*server, "/client?c=referral&u=7").Header("Location"), "/");
}

TEST_F(ReferralTest, NoMoneyMovesWithoutASameSiteFormPost) {
  // With no freeze and no minimums, neither rule can be what refuses the requests below.
  SetReferral(R"({"commission_1":"10","freeze":"0","min_pay":"0","min_trans":"0"})");
  const std::string referrer = Customer("refer300");
  const std::string a = Referred("reffed30", referrer, "100");
  Period(a, 1, 1, "100", now - kDay);
  const HeaderList me = Cookie(referrer, "refer300");
  // GET where a form post is expected, on both doors.
  EXPECT_EQ(zdtest::Get(*server, "/process?c=withdraw&m=5&p=balance", me).body, "-1|Parameter error");
  // The same withdrawal through the console address, with the parameters in the query.
  EXPECT_EQ(zdtest::Get(*server, "/rConsole?c=withdraw&at=x&m=5&p=balance", me).body, "-1|Parameter error");
  // Another site's page with the client's valid cookie.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://evil.test"}, {"Referer", "http://evil.test/x"}}) {
    // A fresh copy for each header, so that a refusal is shown for that header alone and not for a
    // mix of them.
    HeaderList cross = me;
    cross.emplace_back(name, value);
    HttpReply post = zdtest::PostForm(*server, "/process?c=withdraw", "m=5&p=balance", cross);
    EXPECT_EQ(post.status, 403) << name;
    EXPECT_EQ(post.body, "-1|Cross-site request refused") << name;
    // The run is an ordinary GET, yet it credits money, so it is refused across sites like the
    // withdrawal.
    HttpReply run = zdtest::Get(*server, "/rConsole?c=myreferral&at=update", cross);
    EXPECT_EQ(run.status, 403) << name;
  }
  // The refused runs stopped before touching the figures: a run that went ahead would have created
  // both rows, as the referred user has spent 100.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM userfield WHERE userid=?", {referrer}), 0);
  // Without a sign-in nothing runs.
  EXPECT_NE(zdtest::PostForm(*server, "/process?c=withdraw", "m=5&p=balance").body, "0");
  // The same request from this site works; the body's amount wins over the query's.
  ASSERT_EQ(Run(me), "0|10");
  // 5 is taken from the body and not 1 from the query, as the balance below confirms. Of the 10
  // credited, 5 stay for the next withdrawal.
  EXPECT_EQ(zdtest::PostForm(*server, "/process?c=withdraw&m=1", "m=5&p=balance", me).body, "0");
  EXPECT_EQ(Balance(referrer), "5");
  // An outside account is kept as a value, cut to its column.
  const std::string account = "../x\x01<a href=//evil.test>" + std::string(300, 'a');
  EXPECT_EQ(Withdraw(me, "2", account).body, "0");
  // The account text is longer than 300 characters and is cut to 255 instead of failing the
  // insert. The remark contains the account, so it is cut as well.
  EXPECT_EQ(Count("SELECT CHAR_LENGTH(payto) FROM referralpay WHERE status=0 AND userid=?", {referrer}), 255);
  EXPECT_EQ(Count("SELECT CHAR_LENGTH(remark) FROM referralpay WHERE status=0 AND userid=?", {referrer}), 255);
}

TEST_F(ReferralTest, PageRefusalsAndList) {
  const std::string referrer = Customer("refer400");
  const HeaderList me = Cookie(referrer, "refer400");
  // An empty setting switches the page off, although withdrawals go on working, as shown below.
  SetReferral("");
  std::string closed = zdtest::Get(*server, "/rConsole?c=myreferral", me).body;
  EXPECT_NE(closed.find("<script type=\"text/javascript\">alert('This feature is temporarily disabled!');"
                        "history.go(-1);</script>"),
            std::string::npos);
  EXPECT_NE(closed.find("-1|This feature is temporarily disabled!"), std::string::npos);
  // Withdrawals still work with minimums of 0 (and refuse for want of commission).
  EXPECT_EQ(Withdraw(me, "1", "balance").body, "-1|Not more than the available amount");

  SetReferral(R"({"freeze":"0"})");
  // Ties the customer to user type 1, whose config the next statement changes.
  ASSERT_EQ(ExecuteSql("UPDATE users SET utype=1 WHERE id=?", {referrer}), "");
  ASSERT_EQ(ExecuteSql("UPDATE usertype SET config='{\"allow_referral\":\"0\"}' WHERE utype=1"), "");
  std::string refused = zdtest::Get(*server, "/rConsole?c=myreferral&at=update", me).body;
  // The whole body is the script, so a refused group gets no figures, even when asking for a run.
  EXPECT_EQ(refused, "<script type=\"text/javascript\">alert('Your current user group are not allowed to access this "
                     "feature!');history.go(-1);</script>");
  // Allows the type again. SetUp does not clear usertype, so the refusal would otherwise stay in
  // force after this test.
  ASSERT_EQ(ExecuteSql("UPDATE usertype SET config='{\"allow_referral\":\"1\"}' WHERE utype=1"), "");

  // Nobody referred: zeros, one page, no list.
  std::string empty = zdtest::Get(*server, "/rConsole?c=myreferral", me).body;
  EXPECT_NE(empty.find("id=\"zd-rf-count\">0<"), std::string::npos);
  EXPECT_NE(empty.find("id=\"zd-rf-credited\">0<"), std::string::npos);
  // Twelve referred users: two pages, newest first, the page clamped.
  std::vector<std::string> ids;
  // Ids rise in the order of creation, so ids[0] is the oldest and ids[11] the newest.
  for (int i = 0; i < 12; ++i) ids.push_back(Referred("reffed4" + std::to_string(10 + i), referrer, "1"));
  // Page 9 does not exist and becomes the last one, page 2. Ten users fill the first page, newest
  // first, which leaves the two oldest, ids[1] and ids[0], here; ids[2] is the last on page 1.
  std::string second = zdtest::Get(*server, "/rConsole?c=myreferral&page=9", me).body;
  EXPECT_NE(second.find("name=\"id\">" + ids[1] + "<"), std::string::npos);
  EXPECT_NE(second.find("name=\"id\">" + ids[0] + "<"), std::string::npos);
  EXPECT_EQ(second.find("name=\"id\">" + ids[2] + "<"), std::string::npos);
  std::string first = zdtest::Get(*server, "/rConsole?c=myreferral", me).body;
  EXPECT_NE(first.find("name=\"id\">" + ids[11] + "<"), std::string::npos);
  // Count and spending cover the twelve users together, 12 times 1, not just the ten shown on the
  // page.
  EXPECT_NE(first.find("id=\"zd-rf-count\">12<"), std::string::npos);
  EXPECT_NE(first.find("id=\"zd-rf-spent\">12<"), std::string::npos);
  // Spending above 0 creates the figures on the page view.
  EXPECT_EQ(Figure(referrer, "commision_total"), "0");
  EXPECT_EQ(Figure(referrer, "commision_withdrew"), "0");
}

}  // namespace
}  // namespace zdbilling
