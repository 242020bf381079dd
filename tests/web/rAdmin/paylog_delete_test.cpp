// Deleting an order's journal rows: all its rows go, pending ones too, the
// deletion log keeps one row of it, and replays or concurrent copies of the
// same deletion leave exactly one.
#include "web/rAdmin/paylog_delete.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"
#include "web/ZD/install.h"

namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::ExecuteSqlRs;
using baselib::mysql::SingleValue;

// Each test starts from the same three journal rows: ids 1 and 2 belong to one order of user 7,
// with status 1 and 0, and id 3 belongs to another order and must survive the deletions.
class PaylogDeleteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::WriteAppConf();
    zdtest::InitDatabase();
    ASSERT_EQ(ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
  }
  void SetUp() override {
    ASSERT_EQ(ExecuteSql("DELETE FROM pays; DELETE FROM dellogs;"
                         "INSERT INTO pays (id, orderid, userid, amount, status, type, time) VALUES "
                         "(1, '2603311774000000123', 7, 10.50, 1, 6, 100), (2, '2603311774000000123', 7, 2.25, 0, 6, 101),"
                         "(3, '2603311774000000999', 8, 4.00, 1, 5, 102)"),
              "");
  }
  static std::vector<std::string> DeletionRows() {
    std::vector<std::string> rows;
    for (auto& row : ExecuteSqlRs("SELECT useips FROM dellogs ORDER BY id").rows) rows.push_back(row["useips"]);
    return rows;
  }
};

TEST_F(PaylogDeleteTest, AllRowsOfTheOrderGoAndTheDeletionLogSaysSo) {
  EXPECT_EQ(rAdmin::DeletePayOrder("30", "2603311774000000123", 5000), "0");
  EXPECT_EQ(SingleValue("SELECT GROUP_CONCAT(id) FROM pays"), "3");
  auto log = ExecuteSqlRs("SELECT userid, serviceid, pid, useips, stime, etime, dtime, status FROM dellogs").rows;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["userid"], "7");
  EXPECT_EQ(log[0]["serviceid"], "0");
  EXPECT_EQ(log[0]["pid"], "0");
  // The sum takes in the row with status 0 as well: 10.50 + 2.25 = 12.75. The stime and etime
  // checked below are the earliest and latest times of the two rows, while dtime is the time
  // passed in.
  EXPECT_EQ(log[0]["useips"], "支付记录 订单号 2603311774000000123：2 条，合计 12.75，管理员 30");
  EXPECT_EQ(log[0]["stime"], "100");
  EXPECT_EQ(log[0]["etime"], "101");
  EXPECT_EQ(log[0]["dtime"], "5000");
  EXPECT_EQ(log[0]["status"], "1");
}

TEST_F(PaylogDeleteTest, NothingToDeleteWritesNothing) {
  // "123" is only the tail of a stored number, and the last one differs from a stored number in
  // its final digit. As floating point those 19 digits would round to the same value, so the match
  // has to be exact.
  for (const char* order : {"0", "123", "2603311774000000124"}) {
    EXPECT_EQ(rAdmin::DeletePayOrder("30", order, 5000), "0") << order;
  }
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM pays"), "3");
  EXPECT_TRUE(DeletionRows().empty());
}

TEST_F(PaylogDeleteTest, ReplaysAndConcurrentCopiesLeaveOneTrace) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and nothing is
  // reallocated. The lambda takes i by value because the loop goes on changing it.
  std::vector<std::string> replies(20);
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] { replies[i] = rAdmin::DeletePayOrder("30", "2603311774000000123", 5000); });
  }
  for (auto& t : threads) t.join();
  for (const std::string& reply : replies) EXPECT_EQ(reply, "0");
  EXPECT_EQ(rAdmin::DeletePayOrder("30", "2603311774000000123", 5001), "0");
  EXPECT_EQ(DeletionRows().size(), 1u);
  EXPECT_EQ(SingleValue("SELECT GROUP_CONCAT(id) FROM pays"), "3");
}

}  // namespace
