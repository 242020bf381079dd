// The statistics reports against a seeded stretch of activity around the
// current and the previous month. Every expected figure is worked out here
// from the seed itself (plain loops over the rows, the month bounds from
// mktime), not read back through the code under test.
#include "web/rAdmin/report_figures.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"
#include "web/ZD/install.h"

namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::ExecuteSqlRs;
using baselib::mysql::SingleValue;
using Config = std::map<std::string, std::string>;

// mktime reads the fields in the process's local zone, and tm_isdst = -1 leaves it to the library
// to decide whether summer time applies. Callers pass the calendar numbers, so 2026 and 3 become
// 126 and 2.
int64_t Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The moment the reports are taken at: 31 March 2026, noon.
const int64_t kNow = Local(2026, 3, 31, 12);
// The first second of kNow's day. Rows seeded exactly here must count as today's.
const int64_t kToday = Local(2026, 3, 31);
// IncomeOf compares service periods with the real clock, not with kNow. This date and the next lie
// far from the present on either side, so a period built from them is ahead, running or past
// regardless of the day the tests run.
const int64_t kFuture = Local(2099, 1, 1);
const int64_t kLongAgo = Local(2020, 1, 1);

// A calendar month in local time. start() belongs to the month, end() no longer does: it is the
// first second of the next one.
struct Month {
  int y, m;
  int64_t start() const { return Local(y, m, 1); }
  // December ends on 1 January of the following year, so for 2025-12 this is Local(2026, 1, 1).
  int64_t end() const { return m == 12 ? Local(y + 1, 1, 1) : Local(y, m + 1, 1); }
  std::string key() const {
    // Six digits and the terminator take seven bytes. The result is what the tests match against
    // the time column of reports.
    char b[8];
    std::snprintf(b, sizeof b, "%04d%02d", y, m);
    return b;
  }
  // Turns 202603 into 2026-03.
  std::string label() const { return key().substr(0, 4) + "-" + key().substr(4); }
};
const Month kMarch{2026, 3}, kFebruary{2026, 2}, kJanuary{2026, 1}, kDecember{2025, 12};

// The end is outside, so neighbouring months share no second: 1 March 00:00:00 is in March and not
// in February.
bool In(int64_t t, int64_t start, int64_t end) { return start <= t && t < end; }

// Cents as a DECIMAL(16,2) sum prints.
std::string Cents(int64_t c) {
  // The sign is printed apart from the digits, because integer division loses it below one unit:
  // -30 / 100 is 0, yet the text must be -0.30. In the same way -300 gives -3.00 and 30 gives
  // 0.30.
  char b[32];
  std::snprintf(b, sizeof b, "%s%lld.%02lld", c < 0 ? "-" : "", static_cast<long long>(std::llabs(c) / 100),
                static_cast<long long>(std::llabs(c) % 100));
  return b;
}
// A figure rounded to cents, in its shortest decimal form.
std::string Short(double v) {
  // Two decimals are printed first and then trimmed, so 8.50 becomes 8.5. Trimming zeros stops at
  // the point at the latest, which is why 2000.00 ends as 2000 and not as 2.
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  std::string s = b;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  // A tiny negative remainder such as -0.001 prints as -0.00 and is trimmed to -0, which has to
  // read as plain 0.
  return s == "-0" ? "0" : s;
}

// Money is held in whole cents to keep the sums exact. The stored row gets id + 100, while
// reseller and referral go in as they stand.
struct User {
  int id;
  int64_t regtime, logintime;
  int vcount;
  int64_t totalCents;
  int reseller, referral;
};
// Within March the ids do not follow the dates: user 5 registered on the 31st, user 6 on the 15th.
// Both still lie between the month's lowest and highest stored id, 104 and 106.
const std::vector<User> kUsers = {
    {1, Local(2025, 12, 10), 0, 1, 10000, 0, 0},
    {2, Local(2026, 2, 1), 0, 0, 40, 5, 0},  // exactly at February's first second
    {3, Local(2026, 2, 20), 0, 2, 1230, 0, 1},
    {4, Local(2026, 3, 1), 0, 1, 0, 0, 3},  // exactly at March's first second
    {5, kToday, kNow - 10, 0, 777, 5, 3},   // exactly at today's midnight
    {6, Local(2026, 3, 15), Local(2026, 3, 30), 3, 5000, 0, 0},
    {7, Local(2026, 4, 1), kToday, 1, 200, 0, 0},  // April: in no month of the window
};

// A payment counts only with a status above 0. Types 5, 6 and 7 together form the prepaid total,
// and type 6 is also split by pmid.
struct Pay {
  int64_t cents;
  int status, type, pmid;
  int64_t time;
};
// February holds two rows that must stay out, 99.00 with status 0 and 20.00 with type -1. The rest
// gives 30.00 + 0.30 + 0.50 - 3.00 = 27.80. The row of January 2025 must not slip into January
// 2026.
const std::vector<Pay> kPays = {
    {3000, 1, 6, 103, Local(2026, 2, 1)},  {30, 1, 6, 0, Local(2026, 2, 10)},   {50, 1, 7, 0, Local(2026, 2, 11)},
    {-300, 1, 5, 0, Local(2026, 2, 12)},   {9900, 0, 6, 103, Local(2026, 2, 13)}, {2000, 1, -1, 0, Local(2026, 2, 14)},
    {1234, 1, 6, 101, Local(2026, 3, 1)},  {500, 1, 5, 0, kToday},             {1000, 1, 7, 0, kNow - 100},
    {100, 1, 6, 103, Local(2026, 4, 1)},   {800, 1, 6, 0, Local(2025, 1, 15)},
};

// time decides the month a row belongs to, stime and etime whether its income is ahead, running or
// past. Both revenues are taken off the net figure.
struct Consumer {
  int pid, ptid;
  int64_t cents;
  int64_t time, stime, etime;
  double resellerRevenue, referralRevenue;
};
// Two rows sit right at month borders: 28 February 23:59:59 is the last second of February, and 1
// April is the first one after March.
const std::vector<Consumer> kConsumers = {
    {70, 7, 1000, Local(2026, 3, 1), kLongAgo, kLongAgo + 1, 1.5, 0},
    {71, 8, 2000, Local(2026, 3, 10), kFuture, kFuture + 1, 0, 2},
    {70, 7, 555, Local(2026, 2, 28, 23, 59, 59), kLongAgo, kFuture, 0, 0},
    {70, 7, 300, Local(2026, 4, 1), kLongAgo, kLongAgo + 1, 0, 0},
    {72, 8, 100, kToday, kLongAgo, kFuture, 0, 0},
};

// userid is a User::id before the shift by 100. The product statistics treat status 4 as expired.
struct Service {
  int id, userid, pid, ptid, status;
  int64_t time;
};
// User 3 holds two services of product 70, so that product has three services but only two
// customers.
const std::vector<Service> kServices = {
    {1, 3, 70, 7, 0, kToday}, {2, 5, 70, 7, 4, Local(2026, 3, 1)}, {3, 3, 70, 7, 3, Local(2026, 1, 5)},
    {4, 6, 71, 8, 4, Local(2025, 6, 1)}, {5, 2, 72, 8, 0, Local(2026, 2, 1)},
};
// Products and the type of their group; 72 sits in a group of type 7 while
// its consumption rows say type 8.
struct Product {
  // Product counts and sales are grouped by groupType, whereas the amounts are grouped by
  // Consumer::ptid.
  int id, groupType;
};
// A service of product 72 is therefore a sale of type 7, while its 1.00 of consumption is an
// amount of type 8.
const std::vector<Product> kProducts = {{70, 7}, {71, 8}, {72, 7}};

// The seed is written once for the suite, so the tests share one database. Tests that check stored
// records empty the reports table first, and a test that changes seeded rows has to put them back.
class ReportFiguresTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::WriteAppConf();
    zdtest::InitDatabase();
    ASSERT_EQ(ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
    // The seeded users are all the users there are.
    ASSERT_EQ(ExecuteSql("DELETE FROM users"), "");
    // The shift by 100 must agree with the one in ExpectedUserMonth and with the userid written
    // for the services below.
    for (const User& u : kUsers) {
      ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, regtime, logintime, vcount, total, reseller, referral) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                           {u.id + 100, "u" + std::to_string(u.id), u.regtime, u.logintime, u.vcount,
                            Cents(u.totalCents), u.reseller, u.referral}),
                "");
    }
    for (const Pay& p : kPays) {
      ASSERT_EQ(ExecuteSql("INSERT INTO pays (orderid, userid, amount, status, type, pmid, time) "
                           "VALUES ('O', 101, ?, ?, ?, ?, ?)",
                           {Cents(p.cents), p.status, p.type, p.pmid, p.time}),
                "");
    }
    for (const Consumer& c : kConsumers) {
      Config cfg;
      // A revenue of 0 leaves its key out, so the reports meet rows with one of the keys and rows
      // with neither.
      if (c.resellerRevenue != 0) cfg["reseller_revenue"] = Short(c.resellerRevenue);
      if (c.referralRevenue != 0) cfg["referral_revenue"] = Short(c.referralRevenue);
      ASSERT_EQ(ExecuteSql("INSERT INTO consumers (pid, ptid, amount, time, stime, etime, config) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?)",
                           {c.pid, c.ptid, Cents(c.cents), c.time, c.stime, c.etime,
                            baselib::json::Serialize(cfg).bytes}),
                "");
    }
    for (const Service& s : kServices) {
      ASSERT_EQ(ExecuteSql("INSERT INTO services (id, userid, pid, ptid, status, time) VALUES (?, ?, ?, ?, ?, ?)",
                           {s.id, s.userid + 100, s.pid, s.ptid, s.status, s.time}),
                "");
    }
    // Type 8 sorts before type 7, so income_1 is type 8's.
    ASSERT_EQ(ExecuteSql("INSERT INTO producttype (id, name, ename, sort) VALUES (7, 'VPS', 'vps', 2), "
                         "(8, 'Host', 'host', 1);"
                         "INSERT INTO productgroup (id, name, ptid) VALUES (1, 'g7', 7), (2, 'g8', 8);"
                         "INSERT INTO products (id, ptid, pgid, name) VALUES (70, 7, 1, 'p70'), (71, 8, 2, 'p71'),"
                         "(72, 8, 1, 'p72')"),
              "");
  }

  // Returns the decoded config of the one record that matches. None or several is a test failure,
  // and the empty map returned then keeps rows[0] from being read when there is no row.
  static Config Record(const std::string& where, const baselib::mysql::Params& params) {
    auto rows = ExecuteSqlRs("SELECT config FROM reports WHERE " + where, params);
    EXPECT_EQ(rows.rows.size(), 1u) << where;
    if (rows.rows.size() != 1) return {};
    return baselib::json::Deserialize2(rows.rows[0]["config"]).first;
  }
};

// --- Expected figures, from the seed ---------------------------------------

std::string IncomeOf(const std::function<bool(const Consumer&)>& scope, int64_t start, int64_t end) {
  // The state of a service is judged at the real present, even though the month window comes from
  // the caller.
  const int64_t now = std::time(nullptr);
  double gross = 0, net = 0, ahead = 0, running = 0, past = 0;
  for (const Consumer& c : kConsumers) {
    if (!scope(c) || !In(c.time, start, end)) continue;
    // For the first seeded row this is 10.00 - 1.50 = 8.50, for the second 20.00 - 2.00 = 18.00.
    double n = c.cents / 100.0 - c.resellerRevenue - c.referralRevenue;
    gross += c.cents / 100.0;
    net += n;
    // The three states split the net amount, not the gross. The comparisons are strict, so a
    // period that starts or ends exactly now is not running.
    if (c.stime > now) ahead += n;
    if (c.stime < now && now < c.etime) running += n;
    if (c.etime < now) past += n;
  }
  // The order is gross, net, ahead, running, past. March over all products gives 31|27.5|18|1|8.5.
  // An empty window gives five zeros.
  return Short(gross) + "|" + Short(net) + "|" + Short(ahead) + "|" + Short(running) + "|" + Short(past);
}
auto AllProducts() {
  return [](const Consumer&) { return true; };
}
// Goes by the type in the consumption row, so the row of product 72 falls under type 8.
auto OfType(int t) {
  return [t](const Consumer& c) { return c.ptid == t; };
}
auto OfProduct(int p) {
  return [p](const Consumer& c) { return c.pid == p; };
}

// Works in two passes: the first finds the lowest and highest id registered in the month, the
// second counts by that id range. For March the range is 104 to 106, with 6 users up to its end, 3
// of them new, and a month amount of 57.77.
Config ExpectedUserMonth(const Month& m) {
  int lo = -1, hi = -1;
  for (const User& u : kUsers) {
    if (!In(u.regtime, m.start(), m.end())) continue;
    int id = u.id + 100;
    if (lo < 0 || id < lo) lo = id;
    if (id > hi) hi = id;
  }
  // Without a registration there is no id range, and the empty map stands for a month that has no
  // record.
  if (lo < 0) return {};
  int count = 0, active = 0, mc = 0, mac = 0, rc = 0, rac = 0, fc = 0, fac = 0;
  int64_t ma = 0, ra = 0, fa = 0;
  // These tell a sum over no rows, written as "0", from a sum of rows that happens to be zero,
  // written as "0.00".
  bool anyR = false, anyF = false, anyM = false;
  for (const User& u : kUsers) {
    int id = u.id + 100;
    // count and active_count run over everyone up to the month's highest id, including users of
    // earlier months. The month figures below start only at lo.
    if (id > hi) continue;
    ++count;
    active += u.vcount > 0;
    if (id < lo) continue;
    ++mc, mac += u.vcount > 0, ma += u.totalCents, anyM = true;
    // Resellers and referred users are subsets of the month's users and may overlap: user 5 is in
    // both.
    if (u.reseller > 0) ++rc, rac += u.vcount > 0, ra += u.totalCents, anyR = true;
    if (u.referral > 0) ++fc, fac += u.vcount > 0, fa += u.totalCents, anyF = true;
  }
  auto s = [](int v) { return std::to_string(v); };
  return {{"count", s(count)},
          {"active_count", s(active)},
          {"month_count", s(mc)},
          {"month_active_count", s(mac)},
          {"month_amount", anyM ? Cents(ma) : "0"},
          {"reseller_count", s(rc)},
          {"reseller_active_count", s(rac)},
          {"reseller_amount", anyR ? Cents(ra) : "0"},
          {"referral_count", s(fc)},
          {"referral_active_count", s(fac)},
          {"referral_amount", anyF ? Cents(fa) : "0"},
          {"month", m.label()}};
}

// Sums the paid rows that the filter accepts within the window. No matching row gives "0", while
// matching rows keep two decimals even if they cancel out.
std::string PaySum(const std::function<bool(const Pay&)>& which, int64_t start, int64_t end) {
  int64_t sum = 0;
  bool any = false;
  for (const Pay& p : kPays) {
    if (p.status > 0 && which(p) && In(p.time, start, end)) sum += p.cents, any = true;
  }
  return any ? Cents(sum) : "0";
}

// Builds the whole record, so that comparing the maps also catches a missing or surplus key.
// paymentIds decides which prepaid_<id> keys are expected.
Config ExpectedFinanceMonth(const Month& m, const std::vector<std::string>& paymentIds) {
  auto prepaid = [](const Pay& p) { return p.type == 5 || p.type == 6 || p.type == 7; };
  Config c{{"prepaid", PaySum(prepaid, m.start(), m.end())},
           {"prepaid_manual", PaySum([](const Pay& p) { return p.type == 5; }, m.start(), m.end())},
           {"prepaid_card", PaySum([](const Pay& p) { return p.type == 7; }, m.start(), m.end())},
           {"income", IncomeOf(AllProducts(), m.start(), m.end())},
           {"income_1", IncomeOf(OfType(8), m.start(), m.end())},
           {"income_2", IncomeOf(OfType(7), m.start(), m.end())},
           {"month", m.label()}};
  for (const std::string& pmid : paymentIds) {
    int id = std::stoi(pmid);
    // Only type 6 is split by id. In February prepaid_0 is the single payment of 0.30 with pmid 0.
    c["prepaid_" + pmid] = PaySum([id](const Pay& p) { return p.type == 6 && p.pmid == id; }, m.start(), m.end());
  }
  return c;
}

// --- Tests -------------------------------------------------------------------

TEST_F(ReportFiguresTest, UserRecordsCountByTheMonthsRegistrations) {
  ASSERT_EQ(ExecuteSql("DELETE FROM reports"), "");
  // A refresh without a summary record stores none, and still answers "0".
  EXPECT_EQ(rAdmin::RefreshUserReports(false, kNow), "0");
  // Checked before the next call, because that one passes true and does create the summary.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM reports WHERE type = 1 AND time = 0"), "0");
  EXPECT_EQ(rAdmin::RefreshUserReports(true, kNow), "0");

  int64_t total = 0;
  int active = 0, resellers = 0, referred = 0, todayReg = 0, todayLogin = 0;
  for (const User& u : kUsers) {
    total += u.totalCents;
    active += u.vcount > 0, resellers += u.reseller > 0, referred += u.referral > 0;
    // These have no upper limit, so user 7, registered on 1 April, counts as well. Both come to 2,
    // from users 5 and 7.
    todayReg += u.regtime >= kToday, todayLogin += u.logintime >= kToday;
  }
  Config summary = Record("type = 1 AND time = 0", {});
  EXPECT_EQ(summary["count"], std::to_string(kUsers.size()));
  EXPECT_EQ(summary["amount"], Cents(total));
  EXPECT_EQ(summary["active_count"], std::to_string(active));
  EXPECT_EQ(summary["reseller_count"], std::to_string(resellers));
  EXPECT_EQ(summary["referral_count"], std::to_string(referred));
  EXPECT_EQ(summary["today_reg"], std::to_string(todayReg));
  EXPECT_EQ(summary["today_login"], std::to_string(todayLogin));
  // The time comes from the kNow passed in, not from the real clock.
  EXPECT_EQ(summary["update"], "2026-03-31 12:00:00");

  for (const Month& m : {kMarch, kFebruary, kDecember}) {
    EXPECT_EQ(Record("type = 1 AND time = ?", {m.key()}), ExpectedUserMonth(m)) << m.key();
  }
  // January had no registration: a gap; nothing older than the window.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM reports WHERE type = 1 AND time = ?", {kJanuary.key()}), "0");
  // Three months besides the summary: March, February and December. User 7's April gets no record.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM reports WHERE type = 1 AND time <> 0"), "3");
}

TEST_F(ReportFiguresTest, OlderUserMonthsAreKeptUntilARebuild) {
  ASSERT_EQ(ExecuteSql("DELETE FROM reports"), "");
  ASSERT_EQ(rAdmin::RefreshUserReports(true, kNow), "0");
  // Kept from before the change, to show below which refresh touches December's record.
  const std::string december = Record("type = 1 AND time = ?", {kDecember.key()})["month_amount"];
  // User 101 registered in December and user 103 in February, so one unit more on each changes the
  // amounts of both months.
  ASSERT_EQ(ExecuteSql("UPDATE users SET total = total + 1 WHERE id IN (101, 103)"), "");
  ASSERT_EQ(rAdmin::RefreshUserReports(false, kNow), "0");
  EXPECT_EQ(Record("type = 1 AND time = ?", {kDecember.key()})["month_amount"], december);
  // February is the previous month: recomputed.
  EXPECT_NE(Record("type = 1 AND time = ?", {kFebruary.key()})["month_amount"],
            ExpectedUserMonth(kFebruary)["month_amount"]);
  ASSERT_EQ(rAdmin::RefreshUserReports(true, kNow), "0");
  EXPECT_NE(Record("type = 1 AND time = ?", {kDecember.key()})["month_amount"], december);
  // The other tests compare with the seed, so the totals must return to their old values.
  ASSERT_EQ(ExecuteSql("UPDATE users SET total = total - 1 WHERE id IN (101, 103)"), "");
}

TEST_F(ReportFiguresTest, FinanceRecordsGrowForwardFromThePreviousMonth) {
  ASSERT_EQ(ExecuteSql("DELETE FROM reports"), "");
  // "0" covers payments that have a pmid of 0. The other ids are read from sysconfig, since the
  // record has one key for each of them.
  std::vector<std::string> paymentIds{"0"};
  for (auto& row : ExecuteSqlRs("SELECT id FROM sysconfig WHERE type = 1").rows) paymentIds.push_back(row["id"]);

  ASSERT_EQ(rAdmin::RefreshFinanceReports(true, kNow), "0");
  // On an empty table even a full run makes only the current and the previous month, here March
  // and February.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM reports WHERE type = 2"), "2");
  for (const Month& m : {kMarch, kFebruary}) {
    EXPECT_EQ(Record("type = 2 AND time = ?", {m.key()}), ExpectedFinanceMonth(m, paymentIds)) << m.key();
  }
  // February's small and negative sums stay as they are.
  Config feb = Record("type = 2 AND time = ?", {kFebruary.key()});
  EXPECT_EQ(feb["prepaid_card"], "0.50");
  EXPECT_EQ(feb["prepaid_manual"], "-3.00");
  EXPECT_EQ(feb["prepaid_0"], "0.30");

  // A month earlier in time, a refresh makes January and February; run in
  // March again it updates those and adds March, never an older month.
  ASSERT_EQ(rAdmin::RefreshFinanceReports(true, Local(2026, 2, 15)), "0");
  ASSERT_EQ(rAdmin::RefreshFinanceReports(false, kNow), "0");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM reports WHERE type = 2"), "3");
  // The 8.00 paid in January 2025 must not appear: all sums of January 2026 are "0", and its
  // incomes are 0|0|0|0|0.
  EXPECT_EQ(Record("type = 2 AND time = ?", {kJanuary.key()}), ExpectedFinanceMonth(kJanuary, paymentIds));
  // Running again in the same month must update the records in place and not add a fourth.
  ASSERT_EQ(rAdmin::RefreshFinanceReports(false, kNow), "0");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM reports WHERE type = 2"), "3");
}

TEST_F(ReportFiguresTest, FinanceSummaryCountsFromEachDaysFirstSecond) {
  auto prepaid = [](const Pay& p) { return p.type == 5 || p.type == 6 || p.type == 7; };
  // The prepaid sums are open towards the future, so the 1.00 of 1 April counts in all three:
  // today is 5.00 + 10.00 + 1.00 = 16.00. The income figures do end with their day or month and
  // leave April out.
  const int64_t far = kFuture;
  Config expected{{"prepaid_today", PaySum(prepaid, kToday, far)},
                  {"prepaid_month", PaySum(prepaid, kMarch.start(), far)},
                  {"prepaid_year", PaySum(prepaid, Local(2026, 1, 1), far)},
                  {"income_today", IncomeOf(AllProducts(), kToday, kToday + 86400)},
                  {"income_month", IncomeOf(AllProducts(), kMarch.start(), kMarch.end())}};
  EXPECT_EQ(baselib::json::Deserialize2(rAdmin::FinanceSummaryJson(kNow)).first, expected);
  EXPECT_EQ(expected["income_today"].substr(0, 4), "1|1|");  // the row at midnight counts
}

TEST_F(ReportFiguresTest, ServiceCountsAndProductSales) {
  ASSERT_EQ(ExecuteSql("DELETE FROM reports"), "");
  ASSERT_EQ(rAdmin::RefreshServiceCounts(kNow), "0");
  // Type 0 stands for all services together: 5 of them, two with status 0, one with 3 and two with
  // 4.
  for (int type : {0, 7, 8}) {
    int count = 0, s0 = 0, s3 = 0, s4 = 0;
    for (const Service& s : kServices) {
      if (type != 0 && s.ptid != type) continue;
      ++count, s0 += s.status == 0, s3 += s.status == 3, s4 += s.status == 4;
    }
    Config expected{{"count", std::to_string(count)},
                    {"count_0", std::to_string(s0)},
                    {"count_3", std::to_string(s3)},
                    {"count_4", std::to_string(s4)}};
    // Only the record over all types carries the time of the refresh.
    if (type == 0) expected["update"] = "2026-03-31 12:00:00";
    EXPECT_EQ(Record("type = 3 AND subtype = ?", {type}), expected) << type;
  }
  // A second refresh keeps one record per type.
  ASSERT_EQ(rAdmin::RefreshServiceCounts(kNow), "0");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM reports WHERE type = 3"), "3");

  ASSERT_EQ(rAdmin::RefreshProductSales(kNow), "0");
  struct Counters {
    int today = 0, month = 0, year = 0, all = 0;
  };
  std::map<int, Counters> counters;
  for (const Service& s : kServices) {
    Counters& c = counters[s.pid];
    // The windows are nested, so a sale of today also counts for the month and the year. Product
    // 70 comes to 1 today, 2 this month, 3 this year and 3 in all.
    c.today += s.time >= kToday, c.month += s.time >= kMarch.start(), c.year += s.time >= Local(2026, 1, 1);
    ++c.all;
  }
  for (const Product& p : kProducts) {
    // The refresh writes the counters into the products rows themselves, besides the records
    // checked further down.
    auto row = ExecuteSqlRs("SELECT todaysales, monthsales, yearsales, sales FROM products WHERE id = ?", {p.id});
    ASSERT_EQ(row.rows.size(), 1u);
    const Counters& c = counters[p.id];
    EXPECT_EQ(row.rows[0]["todaysales"], std::to_string(c.today)) << p.id;
    EXPECT_EQ(row.rows[0]["monthsales"], std::to_string(c.month)) << p.id;
    EXPECT_EQ(row.rows[0]["yearsales"], std::to_string(c.year)) << p.id;
    EXPECT_EQ(row.rows[0]["sales"], std::to_string(c.all)) << p.id;
  }
  for (int type : {0, 7, 8}) {
    int products = 0;
    Counters sum;
    for (const Product& p : kProducts) {
      // Counted by the type of the group: type 7 gets products 70 and 72 with 4 sales, type 8 only
      // product 71 with 1.
      if (type != 0 && p.groupType != type) continue;
      ++products;
      const Counters& c = counters[p.id];
      sum.today += c.today, sum.month += c.month, sum.year += c.year, sum.all += c.all;
    }
    // Goes by the type in the consumption row and has no upper limit. For type 8 the month is
    // 20.00 + 1.00 = 21.00, although product 72 is not among its products.
    auto amount = [&](int64_t since) {
      int64_t cents = 0;
      bool any = false;
      for (const Consumer& c : kConsumers) {
        if ((type == 0 || c.ptid == type) && c.time >= since) cents += c.cents, any = true;
      }
      return any ? Cents(cents) : "0";
    };
    Config expected{{"count", std::to_string(products)},       {"sales", std::to_string(sum.all)},
                    {"today_sales", std::to_string(sum.today)}, {"month_sales", std::to_string(sum.month)},
                    {"year_sales", std::to_string(sum.year)},   {"today_amount", amount(kToday)},
                    {"month_amount", amount(kMarch.start())},   {"year_amount", amount(Local(2026, 1, 1))}};
    if (type == 0) expected["update"] = "2026-03-31 12:00:00";
    EXPECT_EQ(Record("type = 4 AND subtype = ?", {type}), expected) << type;
  }
}

TEST_F(ReportFiguresTest, ProductStatisticsAndSeries) {
  // No service or consumption row uses 99, so it shows the answer for an unknown product.
  for (int pid : {70, 71, 72, 99}) {
    int services = 0, expired = 0;
    // Used as a set: a user with several services of the product is one customer.
    std::map<int, bool> owners;
    for (const Service& s : kServices) {
      if (s.pid != pid) continue;
      ++services, expired += s.status == 4;
      owners[s.userid] = true;
    }
    // The answer for a product without services: every figure is "0", and no rate is divided by
    // zero.
    Config expected{{"keeprate", "0"},    {"user_count", "0"},   {"user_reseller", "0"}, {"user_referral", "0"},
                    {"amount_today", "0"}, {"amount_month", "0"}, {"amount_year", "0"},   {"amount", "0"}};
    if (services > 0) {
      // The share of services not expired, in percent. Product 71 has its only service expired and
      // gives 0, product 72 gives 100.
      expected["keeprate"] = Short(100.0 * (services - expired) / services);
      int resellers = 0, referred = 0;
      for (const User& u : kUsers) {
        // Both sides use the seed's small ids, so no shift by 100 is needed here.
        if (!owners.count(u.id)) continue;
        resellers += u.reseller > 0, referred += u.referral > 0;
      }
      expected["user_count"] = std::to_string(owners.size());
      expected["user_reseller"] = std::to_string(resellers);
      expected["user_referral"] = std::to_string(referred);
      auto amount = [&](int64_t since) {
        int64_t cents = 0;
        bool any = false;
        for (const Consumer& c : kConsumers) {
          if (c.pid == pid && c.time >= since) cents += c.cents, any = true;
        }
        return any ? Cents(cents) : "0";
      };
      expected["amount_today"] = amount(kToday);
      expected["amount_month"] = amount(kMarch.start());
      expected["amount_year"] = amount(Local(2026, 1, 1));
      // All seeded times lie after 1970, so a limit of 0 takes in every row of the product.
      expected["amount"] = amount(0);
    }
    EXPECT_EQ(baselib::json::Deserialize2(rAdmin::ProductStatisticsJson(std::to_string(pid), kNow)).first, expected)
        << pid;

    std::string series;
    // Twelve months, newest first, from March 2026 back to April 2025.
    for (int j = 0; j < 12; ++j) {
      Month m{2026, 3 - j};
      // Months before January move into 2025: j = 3 gives 0 and so December, j = 11 gives -8 and
      // so April.
      if (m.m < 1) m = {2025, m.m + 12};
      int count = 0;
      for (const Service& s : kServices) count += s.pid == pid && In(s.time, m.start(), m.end());
      // The day is the 31st; a shorter month shows its last day.
      static const int lastDay[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      char label[16];
      // The only February in the window is that of 2026, so 28 days is right without a leap year
      // rule.
      std::snprintf(label, sizeof label, "%s%02d", m.key().c_str(), std::min(31, lastDay[m.m - 1]));
      // Each point starts with a semicolon, the first one too. Product 70 begins with
      // ;20260331|2|10|8.5|0|0|8.5.
      series += ";" + std::string(label) + "|" + std::to_string(count) + "|" +
                IncomeOf(OfProduct(pid), m.start(), m.end());
    }
    EXPECT_EQ(rAdmin::ProductSeries(std::to_string(pid), kNow), series) << pid;
  }
  // Three services, one expired.
  EXPECT_NE(rAdmin::ProductStatisticsJson("70", kNow).find("\"keeprate\":\"66.67\""), std::string::npos);
}

}  // namespace
