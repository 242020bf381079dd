// The data clean-up against seeded old and new rows of each table it
// prunes: what goes, what stays, whole ticket threads, the log row it
// writes, and refusals that leave everything in place.
#include "web/rAdmin/clear_rules.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"
#include "web/ZD/install.h"

namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::ExecuteSqlRs;
using baselib::mysql::SingleValue;

// The time is passed into each call, so the results do not depend on the clock. With 30 days the
// cut-off is 1800000000 - 2592000 = 1797408000, which lies between kOld (1796544000) and kFresh
// (1798272000).
constexpr int64_t kNow = 1800000000;
constexpr int64_t kDay = 86400;
constexpr int64_t kOld = kNow - 40 * kDay;    // older than a 30-day cut-off
constexpr int64_t kFresh = kNow - 20 * kDay;  // newer than it

// The schema is installed once; the four tables are emptied and seeded again before each test, so
// the ids below can be fixed numbers.
class ClearRulesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::WriteAppConf();
    zdtest::InitDatabase();
    ASSERT_EQ(ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
  }

  // Ids 1 (old) and 2 (fresh) in logs, pays and history; ticket threads:
  // 10 old head + old reply 11 (goes), 20 old head + fresh reply 21 (stays
  // whole), 30 fresh head + old reply 31 (stays whole), 40 old reply of a
  // head long gone (goes), 50 fresh lone head.
  void SetUp() override {
    // The deletes must come first, or the inserts would collide with the same ids from the run
    // before.
    ASSERT_EQ(ExecuteSql("DELETE FROM logs; DELETE FROM pays; DELETE FROM history; DELETE FROM tickets"), "");
    const std::string old = std::to_string(kOld), fresh = std::to_string(kFresh);
    // The bound times are counted across all four statements: two each for logs, pays and history,
    // then eight for the tickets in the order of their rows. A new row needs its time at the
    // matching place in the list.
    ASSERT_EQ(ExecuteSql("INSERT INTO logs (id, remark, type, status, time) VALUES (1, 'old', -1, 1, ?), "
                         "(2, 'fresh', -1, 1, ?);"
                         "INSERT INTO pays (id, orderid, userid, amount, status, type, time) VALUES "
                         "(1, 'O1', 7, 5, 1, 6, ?), (2, 'O2', 7, 6, 1, 6, ?);"
                         "INSERT INTO history (id, userid, ip, time) VALUES (1, 7, '10.0.0.1', ?), "
                         "(2, 7, '10.0.0.2', ?);"
                         "INSERT INTO tickets (id, subid, userid, title, time) VALUES "
                         "(10, 0, 7, 'a', ?), (11, 10, 7, 'Re:10', ?), (20, 0, 7, 'b', ?), (21, 20, 7, 'Re:20', ?),"
                         "(30, 0, 7, 'c', ?), (31, 30, 7, 'Re:30', ?), (40, 99, 7, 'Re:99', ?), (50, 0, 7, 'e', ?)",
                         {kOld, kFresh, kOld, kFresh, kOld, kFresh, kOld, kOld, kOld, kFresh, kFresh, kOld, kOld,
                          kFresh}),
              "");
  }

  // The table name is put into the SQL as it is, so pass fixed names only. Ids come back as text,
  // as in the expected sets.
  static std::set<std::string> Ids(const std::string& table) {
    std::set<std::string> ids;
    for (auto& row : ExecuteSqlRs("SELECT id FROM " + table).rows) ids.insert(row["id"]);
    return ids;
  }
  // A clean-up adds a log row of its own, which would spoil the comparison with the seeded ids. It
  // is told apart by the start of its remark.
  static std::set<std::string> SeededLogIds() {
    std::set<std::string> ids;
    for (auto& row : ExecuteSqlRs("SELECT id FROM logs WHERE remark NOT LIKE '清理系统数据%'").rows) {
      ids.insert(row["id"]);
    }
    return ids;
  }
  static std::vector<std::string> CleanupRemarks() {
    std::vector<std::string> remarks;
    for (auto& row : ExecuteSqlRs("SELECT remark FROM logs WHERE remark LIKE '清理系统数据%' ORDER BY id").rows) {
      remarks.push_back(row["remark"]);
    }
    return remarks;
  }
};

const std::set<std::string> kBoth = {"1", "2"};
const std::set<std::string> kFreshOnly = {"2"};
const std::set<std::string> kAllTickets = {"10", "11", "20", "21", "30", "31", "40", "50"};
// Threads 10 and 40 are missing: all their rows are old. In 20 and 30 one fresh row keeps the old
// one alive.
const std::set<std::string> kLiveThreads = {"20", "21", "30", "31", "50"};

TEST_F(ClearRulesTest, EachItemPrunesOnlyTheOldRowsOfItsTable) {
  // Each case names the rows that must remain in all four tables, so a clean-up that touches a
  // table it was not asked for fails as well.
  struct Case {
    std::vector<std::string> dt;
    std::set<std::string> logs, pays, history, tickets;
    std::string remark;
  };
  // An item may be an entry of its own or part of a comma list; both give the same result and the
  // same remark. In the last case "logs" is not the item "log", so the logs table stays untouched
  // while "pay" is still carried out.
  const std::vector<Case> cases = {
      {{"log"}, kFreshOnly, kBoth, kBoth, kAllTickets, "清理系统数据：log"},
      {{"pay"}, kBoth, kFreshOnly, kBoth, kAllTickets, "清理系统数据：pay"},
      {{"history"}, kBoth, kBoth, kFreshOnly, kAllTickets, "清理系统数据：history"},
      {{"ticket"}, kBoth, kBoth, kBoth, kLiveThreads, "清理系统数据：ticket"},
      {{"log", "pay"}, kFreshOnly, kFreshOnly, kBoth, kAllTickets, "清理系统数据：log,pay"},
      {{"log,history"}, kFreshOnly, kBoth, kFreshOnly, kAllTickets, "清理系统数据：log,history"},
      {{"log", "history"}, kFreshOnly, kBoth, kFreshOnly, kAllTickets, "清理系统数据：log,history"},
      {{"ticket,pay,log,history"}, kFreshOnly, kFreshOnly, kFreshOnly, kLiveThreads,
       "清理系统数据：ticket,pay,log,history"},
      // Unknown items stay in the remark; the known ones still count.
      {{"logs,pay"}, kBoth, kFreshOnly, kBoth, kAllTickets, "清理系统数据：logs,pay"},
  };
  for (const Case& c : cases) {
    // Called by hand because the framework seeds only once per test, and each case needs the full
    // set of rows.
    SetUp();
    std::string label = c.remark;
    EXPECT_EQ(rAdmin::ClearOldData("30", "30", c.dt, kNow), "0") << label;
    EXPECT_EQ(SeededLogIds(), c.logs) << label;
    EXPECT_EQ(Ids("pays"), c.pays) << label;
    EXPECT_EQ(Ids("history"), c.history) << label;
    EXPECT_EQ(Ids("tickets"), c.tickets) << label;
    // The price column carries the cut-off when pays was pruned, here "1797408000.00", and "0.00"
    // otherwise.
    auto log = ExecuteSqlRs("SELECT userid, serviceid, type, price, remark, status, time FROM logs "
                            "WHERE remark LIKE '清理系统数据%'")
                   .rows;
    // Fatal, since the checks below read the first row.
    ASSERT_EQ(log.size(), 1u) << label;
    // The first argument of the call is the user the row is booked to; the second is the number of
    // days.
    EXPECT_EQ(log[0]["userid"], "30");
    EXPECT_EQ(log[0]["serviceid"], "0");
    EXPECT_EQ(log[0]["type"], "-1");
    // A clean-up of the money journal records its cut-off for the audit.
    EXPECT_EQ(log[0]["price"], c.pays == kFreshOnly ? std::to_string(kNow - 30 * 86400) + ".00" : "0.00");
    EXPECT_EQ(log[0]["remark"], c.remark);
    EXPECT_EQ(log[0]["status"], "1");
    EXPECT_EQ(log[0]["time"], std::to_string(kNow));
  }
}

TEST_F(ClearRulesTest, TicketThreadsGoWholeOrStayWhole) {
  ASSERT_EQ(rAdmin::ClearOldData("30", "30", {"ticket"}, kNow), "0");
  // Every reply left has its head.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM tickets r WHERE r.subid <> 0 AND NOT EXISTS "
                        "(SELECT 1 FROM tickets h WHERE h.id = r.subid)"),
            "0");
  // Ticket 31 is older than the cut-off but stays, because its head 30 is fresh; ticket 20 stays
  // because of its reply 21.
  EXPECT_EQ(Ids("tickets"), kLiveThreads);
  // A day later than the fresh reply everything is old: all threads go.
  ASSERT_EQ(rAdmin::ClearOldData("30", "1", {"ticket"}, kNow + 40 * kDay), "0");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM tickets"), "0");
}

TEST_F(ClearRulesTest, TheCleanupRowSurvivesItsOwnLogCleanup) {
  // With one day the cut-off is kNow - 86400, so both seeded rows go, while the row written at
  // kNow is newer and stays.
  ASSERT_EQ(rAdmin::ClearOldData("30", "1", {"log"}, kNow), "0");
  EXPECT_EQ(CleanupRemarks(), std::vector<std::string>{"清理系统数据：log"});
  // A second clean-up a day later removes the first one's row, not its own.
  ASSERT_EQ(rAdmin::ClearOldData("30", "1", {"log"}, kNow + 2 * kDay), "0");
  EXPECT_EQ(CleanupRemarks(), std::vector<std::string>{"清理系统数据：log"});
  // Both clean-ups write the same remark, so only the time shows which row is left. The second
  // cut-off is kNow plus one day, past the first row and before the new one.
  EXPECT_EQ(SingleValue("SELECT time FROM logs WHERE remark LIKE '清理系统数据%'"), std::to_string(kNow + 2 * kDay));
}

TEST_F(ClearRulesTest, RefusedDaysAndUnknownItemsChangeNothing) {
  // Days must be a whole number of at least one. A fraction, an exponent, a blank or trailing text
  // is refused, not read as far as it goes: "5 days" does not count as 5.
  for (const std::string days : {"0", "-3", "0.5", "00", "abc", "", "1e9", "+.5", "1;2", " 5", "5 days"}) {
    EXPECT_EQ(rAdmin::ClearOldData("30", days, {"log,ticket,pay,history"}, kNow), rAdmin::kClearDaysRefused)
        << days;
  }
  // None of these holds a known item: names are case-sensitive and are not trimmed. The answer is
  // still "0", but no log row is written, unlike a list with at least one known item.
  for (const std::vector<std::string>& dt : std::vector<std::vector<std::string>>{
           {}, {""}, {"logs"}, {"Log"}, {"LOG,Pay"}, {" log"}, {"log'; DELETE FROM users; --"}, {",,"}}) {
    EXPECT_EQ(rAdmin::ClearOldData("30", "30", dt, kNow), "0");
  }
  EXPECT_EQ(SeededLogIds(), kBoth);
  EXPECT_TRUE(CleanupRemarks().empty());
  EXPECT_EQ(Ids("pays"), kBoth);
  EXPECT_EQ(Ids("history"), kBoth);
  EXPECT_EQ(Ids("tickets"), kAllTickets);
}

TEST_F(ClearRulesTest, HugeDayCountsKeepEverythingAndPlusSignsRead) {
  // This many days times 86400 is more than int64_t can hold. A product that wrapped round could
  // put the cut-off in the future and delete everything, so the test wants every row kept.
  EXPECT_EQ(rAdmin::ClearOldData("30", "99999999999999999", {"pay"}, kNow), "0");
  EXPECT_EQ(Ids("pays"), kBoth);
  EXPECT_EQ(rAdmin::ClearOldData("30", "+30", {"pay"}, kNow), "0");
  EXPECT_EQ(Ids("pays"), kFreshOnly);
}

TEST_F(ClearRulesTest, RemarkKeepsPostedItemsOnlyInSanitisedForm) {
  // The known item "pay" is needed here, because without one no log row would be written to look
  // at.
  ASSERT_EQ(rAdmin::ClearOldData("30", "30", {"pay,<b>x</b>"}, kNow), "0");
  std::vector<std::string> remarks = CleanupRemarks();
  ASSERT_EQ(remarks.size(), 1u);
  EXPECT_EQ(remarks[0].find("<b>"), std::string::npos) << remarks[0];
}

// A failing statement undoes the whole clean-up: no table is pruned half.
TEST_F(ClearRulesTest, AFailureLeavesEveryTableAsItWas) {
  // With the table away the history step must fail, while the three items posted before it can
  // still find their tables.
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE `" + zdtest::DatabaseName() + "`.history TO `" +
                              zdtest::DatabaseName() + "`.history_away"),
            "");
  std::string reply = rAdmin::ClearOldData("30", "30", {"log,ticket,pay,history"}, kNow);
  // The table is put back before the reply is checked, so a failed expectation cannot leave the
  // database without it for later tests.
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE `" + zdtest::DatabaseName() + "`.history_away TO `" +
                              zdtest::DatabaseName() + "`.history"),
            "");
  EXPECT_EQ(reply.rfind("-1|", 0), 0u) << reply;
  EXPECT_EQ(SeededLogIds(), kBoth);
  EXPECT_TRUE(CleanupRemarks().empty());
  EXPECT_EQ(Ids("pays"), kBoth);
  EXPECT_EQ(Ids("tickets"), kAllTickets);
}

}  // namespace
