// The books' audit against books written by hand: a clean set (a customer
// who topped up, ordered with a coupon, renewed, upgraded with the coupon
// and had a service removed with a refund; a reseller whose take-back left it below 0; a referrer who
// moved commission to its balance and had a payout request paid by staff; a gift card) passes, and each kind of
// break planted into it is found, by the library and by zdmoneycheck.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "baselib/mysql/mysql.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "web/ZD/install.h"
#include "web/rAdmin/clear_rules.h"
#include "zdbilling/tools/money_check.h"

namespace zdbilling::moneycheck {
namespace {

// A fatal assertion returns from this helper only, so a caller that must stop on a failed
// statement wraps the call in ASSERT_NO_FATAL_FAILURE. The statement itself is printed with the
// server's error.
void Sql(const std::string& sql) { ASSERT_EQ(baselib::mysql::ExecuteSql(sql), "") << sql; }

// Writes the same rows with the same ids on each call, so a baseline taken after one call still
// fits the books after the next. The figures depend on each other across tables: changing one
// amount, time or count here means changing its counterparts too, or the clean books stop passing.
void CleanBooks() {
  // These tables are emptied first because the rows below use fixed ids, and because rows planted
  // by an earlier case must not leak into the next one.
  for (const char* table : {"users", "pays", "services", "consumers", "products", "dellogs", "coupons", "userfield",
                            "giftcard", "referralpay", "logs"}) {
    Sql(std::string("DELETE FROM ") + table);
  }
  // Each balance is what the journal below adds up to: the buyer has 100-30-30-20+15-5 = 30 and
  // the reseller 3-4 = -1. The buyer's vcount of 1 stands for service 1, since service 2 is
  // removed.
  Sql("INSERT INTO users (id, username, balance, vcount, reseller, referral) VALUES "
      "(100, 'buyer', 30, 1, 200, 300), (200, 'reseller', -1, 0, 0, 0), (300, 'referrer', 10, 0, 0, 0), "
      "(400, 'carduser', 25, 0, 0, 0)");
  Sql("INSERT INTO products (id, pgid, name, stock, sales, sconfig) VALUES (10, 1, 'VPS', 5, 1, '{}')");
  // The limit of 4 is what remains beside the two uses already in the journal, C1 and U1. The
  // baseline captures this state, and later changes of limit and uses are compared with it.
  Sql("INSERT INTO coupons (id, code, climit, discount, remark) VALUES (7, 'SAVE', 4, 0.5, 'promo')");
  // The span 1000 to 3000 must be covered by the paid periods in consumers: 1000 to 2000 from the
  // order, then 2000 to 3000 from the renewal.
  Sql("INSERT INTO services (id, userid, pid, stime, etime) VALUES (1, 100, 10, 1000, 3000)");
  // The last column is the user's balance after the row, so the buyer's rows run 100, 70, 40, 20,
  // 35, 30. Some rows must not count towards a balance: T2 is unpaid (status 0), and the
  // referrer's take-back K2 and payout P1 leave its balance at the 10 from M1. The reseller's
  // take-back K1 does count, and may go below 0.
  Sql("INSERT INTO pays (id, orderid, userid, amount, remark, status, type, balance) VALUES "
      "(1, 'T1', 100, 100, 'top-up', 1, 6, 100), "
      "(2, 'C1', 100, -30, 'Create VPS Service[#1]: [Coupon Code:SAVE]promo', 1, -1, 70), "
      "(3, 'R1', 200, 3, 'Reseller service[#1] revenue', 1, 2, 3), "
      "(4, 'C2', 100, -30, 'Service[#1] Renewal.', 1, -1, 40), "
      "(5, 'C3', 100, -20, 'Create VPS Service[#2]: ', 1, -1, 20), "
      "(6, 'K1', 200, -4, 'Remove service[#2],VPS[#0], remove revenue', 1, -2, -1), "
      "(7, 'K2', 300, -2, 'Remove service[#2],VPS[#0], remove revenue', 1, -2, 0), "
      "(8, 'B1', 100, 15, 'Remove service[#2],VPS[#0], refund the balance[15] .|vps', 1, 1, 35), "
      "(9, 'T2', 100, 50, '', 0, 6, 0), "
      "(10, 'M1', 300, 10, 'Turn money to account', 1, 3, 10), "
      "(11, 'G1', 400, 25, '使用充值卡充值，卡号：[GC-1]', 1, 7, 25), "
      "(12, 'U1', 100, -5, 'Service[#1] Upgrade.[CouponCode:SAVE]promo', 1, -1, 30), "
      "(13, 'P1', 300, 5, 'alipay payout', 1, -3, 0)");
  // Service 2 cost 20 and gave 15 back, so its settlement row keeps 5 with an empty period, 1500
  // to 1500. The upgrade row lies inside the renewed period, 2500 to 3000, and must not be taken
  // for an overlap. Remarks match those of the charges in pays.
  Sql("INSERT INTO consumers (id, serviceid, userid, pid, amount, stime, etime, remark) VALUES "
      "(1, 1, 100, 10, 30, 1000, 2000, 'Create VPS Service[#1]: [Coupon Code:SAVE]promo'), "
      "(2, 1, 100, 10, 30, 2000, 3000, 'Service[#1] Renewal.'), "
      "(3, 2, 100, 10, 5, 1500, 1500, 'Clearing settlement'), "
      "(4, 1, 100, 10, 5, 2500, 3000, 'Service[#1] Upgrade.[CouponCode:SAVE]promo')");
  // The removal at 1500 falls inside the period 1000 to 2000, which is why part of the price was
  // refunded.
  Sql("INSERT INTO dellogs (userid, serviceid, pid, stime, etime, dtime) VALUES (100, 2, 10, 1000, 2000, 1500)");
  // The buyer's count of 2 for coupon 7 matches C1 and U1. The withdrawn 15 is the sum of the two
  // referralpay rows below, 10 to the balance and 5 paid out, and stays under the total of 20.
  Sql("INSERT INTO userfield (userid, type, sid, name, value) VALUES (100, 2, 7, 'SAVE', '2'), "
      "(300, 0, 0, 'commision_total', '20'), (300, 0, 0, 'commision_withdrew', '15')");
  Sql("INSERT INTO referralpay (userid, amount, payto, status) VALUES (300, 10, 'balance', 1), "
      "(300, 5, 'alipay', 1)");
  // GC-1 is used and has its credit G1, tied by the card number in the remark. GC-2 is unused, so
  // it must have no credit.
  Sql("INSERT INTO giftcard (id, userid, cardcode, amount, status) VALUES (1, 400, 'GC-1', 25, 1), "
      "(2, 0, 'GC-2', 40, 0)");
}

// Puts a space after each rule name, the last one included, so a search for a name plus a space
// cannot stop at a longer name that merely begins with it.
std::string Rules(const Report& report) {
  std::string rules;
  for (const auto& b : report.breaks) rules += b.rule + " ";
  return rules;
}

class MoneyCheckTest : public ::testing::Test {
 protected:
  // The schema is installed once for the suite; the tests then replace only rows.
  static void SetUpTestSuite() {
    zdtest::InitDatabase();
    ASSERT_EQ(ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CleanBooks());
    std::string error;
    // The baseline must be taken after CleanBooks and before a test plants anything, or the
    // planted change would become part of the reference.
    baseline_ = TakeBaseline(error);
    ASSERT_EQ(error, "");
  }
  Baseline baseline_;
};

TEST_F(MoneyCheckTest, CleanBooksPass) {
  Report report = Check(&baseline_);
  EXPECT_EQ(report.error, "");
  EXPECT_TRUE(report.breaks.empty()) << ReportText(report);
  EXPECT_EQ(report.users, 4u);
  // The audit must also pass without a baseline, when it has only the books themselves to go by.
  report = Check(nullptr);
  EXPECT_TRUE(report.breaks.empty()) << ReportText(report);
}

// One case: the statements that damage the clean books, and the rule that must report it. Other
// rules may report the same damage as well.
struct Plant {
  const char* name;
  std::vector<std::string> sql;
  const char* rule;
};

TEST_F(MoneyCheckTest, EachPlantedBreakIsFound) {
  // Several cases keep the other figures in step so that the intended rule has to notice. The
  // second T1 raises the balance from 30 to 130 in both the journal and users, so sum and chain
  // still agree and only the repeated order number is wrong. The coupon case drops the limit by 4
  // but adds 5 uses, with the user's count also at 5: the baseline's 4 left plus 2 used makes 6,
  // while the books now show 0 plus 7.
  const std::vector<Plant> plants = {
      {"balance moved without a journal row", {"UPDATE users SET balance=balance+5 WHERE id=100"}, "balance-sum"},
      {"account deleted with money left", {"DELETE FROM users WHERE id=400"}, "balance-sum"},
      {"a referrer's take-back moved its balance", {"UPDATE users SET balance=balance-2 WHERE id=300"}, "balance-sum"},
      {"journal row with a wrong balance", {"UPDATE pays SET balance=41 WHERE id=4"}, "balance-chain"},
      {"newest row's balance is not the user's", {"UPDATE pays SET balance=31 WHERE id=12"}, "balance-chain"},
      {"charge without its consumption row", {"DELETE FROM consumers WHERE id=2"}, "charge-consumption"},
      {"consumption row without its charge",
       {"INSERT INTO consumers (serviceid, userid, pid, amount, stime, etime, remark) "
        "VALUES (2, 100, 10, 9, 1000, 1400, 'Service[#2] Renewal.')"},
       "charge-consumption"},
      {"a charge took a balance below 0",
       {"UPDATE users SET balance=-5 WHERE id=400",
        "INSERT INTO pays (orderid, userid, amount, remark, status, type, balance) "
        "VALUES ('C9', 400, -30, 'Service[#9] Renewal.', 1, -1, -5)"},
       "negative-balance"},
      {"service count off", {"UPDATE users SET vcount=2 WHERE id=100"}, "service-count"},
      {"sales off", {"UPDATE products SET sales=2 WHERE id=10"}, "product-sales"},
      {"stock taken without a service", {"UPDATE products SET stock=stock-1 WHERE id=10"}, "product-stock"},
      {"coupon use counted twice", {"UPDATE userfield SET value='3' WHERE type=2"}, "coupon-uses"},
      {"second count row of one coupon",
       {"INSERT INTO userfield (userid, type, sid, name, value) VALUES (100, 2, 7, 'SAVE', '1')"}, "coupon-uses"},
      {"coupon limit lowered without a use", {"UPDATE coupons SET climit=climit-1 WHERE id=7"}, "coupon-limit"},
      {"coupon used past its limit",
       {"UPDATE coupons SET climit=0 WHERE id=7",
        "INSERT INTO pays (orderid, userid, amount, remark, status, type, balance) VALUES "
        "('D1', 400, 0, 'Service[#9] Renewal.[Coupon Code:SAVE]', 1, -1, 25), "
        "('D2', 400, 0, 'Service[#9] Renewal.[Coupon Code:SAVE]', 1, -1, 25), "
        "('D3', 400, 0, 'Service[#9] Renewal.[Coupon Code:SAVE]', 1, -1, 25), "
        "('D4', 400, 0, 'Service[#9] Renewal.[Coupon Code:SAVE]', 1, -1, 25), "
        "('D5', 400, 0, 'Service[#9] Renewal.[Coupon Code:SAVE]', 1, -1, 25)",
        "INSERT INTO userfield (userid, type, sid, name, value) VALUES (400, 2, 7, 'SAVE', '5')"},
       "coupon-limit"},
      {"top-up booked twice",
       {"INSERT INTO pays (orderid, userid, amount, remark, status, type, balance) "
        "VALUES ('T1', 100, 100, 'top-up', 1, 6, 130)",
        "UPDATE users SET balance=balance+100 WHERE id=100"},
       "credited-once"},
      {"gift card credited twice",
       {"INSERT INTO pays (orderid, userid, amount, remark, status, type, balance) "
        "VALUES ('G2', 400, 25, '使用充值卡充值，卡号：[GC-1]', 1, 7, 50)",
        "UPDATE users SET balance=balance+25 WHERE id=400"},
       "credited-once"},
      {"gift card used without a credit", {"UPDATE giftcard SET userid=400, status=1 WHERE id=2"}, "credited-once"},
      {"gap between paid periods", {"UPDATE consumers SET stime=2010 WHERE id=2"}, "renewal-chain"},
      {"overlapping paid periods", {"UPDATE consumers SET stime=1990 WHERE id=2"}, "renewal-chain"},
      {"end moved without a paid period", {"UPDATE services SET etime=etime+86400 WHERE id=1"}, "renewal-chain"},
      {"first period not from the start", {"UPDATE services SET stime=900 WHERE id=1"}, "renewal-chain"},
      {"removed service still there",
       {"INSERT INTO dellogs (userid, serviceid, pid, dtime) VALUES (100, 1, 10, 2500)"}, "removal"},
      {"paid period left running after a removal",
       {"INSERT INTO consumers (serviceid, userid, pid, amount, stime, etime, remark) "
        "VALUES (2, 100, 10, 0, 1500, 9000, 'Create VPS Service[#2]: ')"},
       "removal"},
      {"withdrawn sum without its payout", {"UPDATE userfield SET value='25' WHERE name='commision_withdrew'"},
       "commission"},
      {"commission moved without its journal row",
       {"DELETE FROM pays WHERE id=10", "UPDATE users SET balance=0 WHERE id=300"}, "commission"},
  };
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.name);
    // Books are rebuilt for each case, so breaks never add up and a rule cannot be satisfied by an
    // earlier plant.
    ASSERT_NO_FATAL_FAILURE(CleanBooks());
    for (const auto& sql : p.sql) ASSERT_NO_FATAL_FAILURE(Sql(sql));
    // The baseline from SetUp is used, since cases such as the lowered stock or coupon limit show
    // as a change from an earlier state.
    Report report = Check(&baseline_);
    ASSERT_EQ(report.error, "");
    // Looks for the expected rule among the breaks rather than demanding it be the only one: the
    // charge that takes user 400 from 25 to -5, for instance, also has no consumption row.
    EXPECT_NE(Rules(report).find(std::string(p.rule) + " "), std::string::npos) << ReportText(report);
  }
}

// A clean-up of the money journal removes old rows: the audit carries each
// balance forward from before its cut-off, so the cleaned books pass, and a
// break planted afterwards is still found.
TEST_F(MoneyCheckTest, CleanedUpJournalAuditsCleanAndLaterBreaksAreFound) {
  // Rows of the books at times either side of the cut-off (30 days ago).
  const long long now = 2000000000, old = now - 40 * 86400, fresh = now - 10 * 86400;
  // Rebuilds the books and cleans the journal the same way for each case. Being a lambda, a failed
  // assertion leaves only this lambda, so its callers check for fatal failures.
  auto cleanUp = [&] {
    ASSERT_NO_FATAL_FAILURE(CleanBooks());
    // Each user's rows in the order they were booked: the old ones go.
    Sql("UPDATE pays SET time=" + std::to_string(old) + " WHERE id IN (1, 2, 3, 7, 11)");
    // The split follows each user's booking order, so what is removed is the oldest part of a
    // chain. The buyer's first kept row, C2, has balance 40 after -30, which gives 70 carried
    // forward, and 70-30-20+15-5 is again 30. User 400 keeps no row at all.
    Sql("UPDATE pays SET time=" + std::to_string(fresh) + " WHERE id IN (4, 5, 6, 8, 9, 10, 12, 13)");
    // Consumption 1 gets the age of its charge C1, which the clean-up removes, so it must not be
    // reported as lacking a charge. The others stay on the kept side.
    Sql("UPDATE consumers SET time=" + std::to_string(old) + " WHERE id=1");
    Sql("UPDATE consumers SET time=" + std::to_string(fresh) + " WHERE id IN (2, 3, 4)");
    ASSERT_EQ(rAdmin::ClearOldData("1", "30", {"pay"}, now), "0");
    // Five of the 13 rows are old, so 8 remain; this proves the clean-up really ran before the
    // audit is judged.
    ASSERT_EQ(baselib::mysql::SingleValue("SELECT COUNT(*) FROM pays"), "8");
  };
  ASSERT_NO_FATAL_FAILURE(cleanUp());
  Report report = Check(nullptr);
  EXPECT_EQ(report.error, "");
  EXPECT_TRUE(report.breaks.empty()) << ReportText(report);
  // A later clean-up of the log alone keeps the journal's cut-off on record.
  ASSERT_EQ(rAdmin::ClearOldData("1", "1", {"log"}, now + 5 * 86400), "0");
  // The log's own cut-off lies four days after now, later than every journal row. Taking it for
  // the journal's would hide the kept rows from the audit.
  report = Check(nullptr);
  EXPECT_TRUE(report.breaks.empty()) << ReportText(report);

  // These breaks must show without a baseline. The stray consumption row has time 1999000000,
  // after the cut-off at 1997408000, so a removed charge cannot explain it. The coupon count of 0
  // is below the one use still in the journal, U1, whereas the clean count of 2 may exceed it
  // because C1 was removed.
  const std::vector<Plant> plants = {
      {"balance moved without a journal row", {"UPDATE users SET balance=balance+5 WHERE id=100"}, "balance-sum"},
      {"kept journal row with a wrong balance", {"UPDATE pays SET balance=41 WHERE id=4"}, "balance-chain"},
      {"newest row's balance is not the user's", {"UPDATE pays SET balance=31 WHERE id=12"}, "balance-chain"},
      {"charge without its consumption row", {"DELETE FROM consumers WHERE id=4"}, "charge-consumption"},
      {"consumption row without its charge, after the cut-off",
       {"INSERT INTO consumers (serviceid, userid, pid, amount, stime, etime, remark, time) "
        "VALUES (2, 100, 10, 9, 1000, 1400, 'Service[#2] Renewal.', 1999000000)"},
       "charge-consumption"},
      {"coupon use charged but not counted", {"UPDATE userfield SET value='0' WHERE type=2"}, "coupon-uses"},
  };
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.name);
    ASSERT_NO_FATAL_FAILURE(cleanUp());
    for (const auto& sql : p.sql) ASSERT_NO_FATAL_FAILURE(Sql(sql));
    report = Check(nullptr);
    ASSERT_EQ(report.error, "");
    EXPECT_NE(Rules(report).find(std::string(p.rule) + " "), std::string::npos) << ReportText(report);
  }
}

// The program reads the database that conf/app.conf names.
TEST_F(MoneyCheckTest, ProgramReportsAndExits) {
  // Saves the baseline while the books are still clean; the later run reads the same file, so this
  // run has to come first.
  zdtest::ProgramRun clean = zdtest::RunProgram({ZDMONEYCHECK, "--save-baseline", "baseline.txt"});
  EXPECT_EQ(clean.exitCode, 0) << clean.output;
  EXPECT_NE(clean.output.find("money check: 0 break(s) over 4 users"), std::string::npos) << clean.output;

  // The stock change needs the saved baseline to be seen, while the balance change contradicts the
  // journal by itself: 35 against 30.
  Sql("UPDATE products SET stock=stock-1 WHERE id=10");
  Sql("UPDATE users SET balance=balance+5 WHERE id=100");
  zdtest::ProgramRun broken = zdtest::RunProgram({ZDMONEYCHECK, "--baseline", "baseline.txt"});
  // Exit code 1 means breaks were found, and 0 means none.
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_NE(broken.output.find("BREAK balance-sum: user 100: balance 35, journal sum 30"), std::string::npos)
      << broken.output;
  EXPECT_NE(broken.output.find("BREAK product-stock: product 10"), std::string::npos) << broken.output;

  // An option without its value and a baseline file that cannot be read both give 2, so a script
  // can tell a failed run from broken books.
  zdtest::ProgramRun usage = zdtest::RunProgram({ZDMONEYCHECK, "--baseline"});
  EXPECT_EQ(usage.exitCode, 2);
  zdtest::ProgramRun unreadable = zdtest::RunProgram({ZDMONEYCHECK, "--baseline", "no-such-file"});
  EXPECT_EQ(unreadable.exitCode, 2);
}

}  // namespace
}  // namespace zdbilling::moneycheck
