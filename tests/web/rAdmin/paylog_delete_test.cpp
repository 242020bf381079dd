// Deleting an order's journal rows: all its rows go, pending ones too, the
// operation log keeps one trace, and replays or concurrent copies of the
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

class PaylogDeleteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::WriteAppConf();
    zdtest::InitDatabase();
    ASSERT_EQ(ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
  }
  void SetUp() override {
    ASSERT_EQ(ExecuteSql("DELETE FROM pays; DELETE FROM logs;"
                         "INSERT INTO pays (id, orderid, userid, amount, status, type, time) VALUES "
                         "(1, '2603311774000000123', 7, 10.50, 1, 6, 100), (2, '2603311774000000123', 7, 2.25, 0, 6, 101),"
                         "(3, '2603311774000000999', 8, 4.00, 1, 5, 102)"),
              "");
  }
  static std::vector<std::string> DeletionRemarks() {
    std::vector<std::string> remarks;
    for (auto& row : ExecuteSqlRs("SELECT remark FROM logs ORDER BY id").rows) remarks.push_back(row["remark"]);
    return remarks;
  }
};

TEST_F(PaylogDeleteTest, AllRowsOfTheOrderGoAndTheLogSaysSo) {
  EXPECT_EQ(rAdmin::DeletePayOrder("30", "2603311774000000123", 5000), "0");
  EXPECT_EQ(SingleValue("SELECT GROUP_CONCAT(id) FROM pays"), "3");
  auto log = ExecuteSqlRs("SELECT userid, serviceid, type, price, remark, status, time FROM logs").rows;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["userid"], "30");
  EXPECT_EQ(log[0]["serviceid"], "0");
  EXPECT_EQ(log[0]["type"], "-1");
  EXPECT_EQ(log[0]["price"], "12.75");
  EXPECT_EQ(log[0]["remark"], "删除支付记录：订单号 2603311774000000123，用户 7，2 条");
  EXPECT_EQ(log[0]["status"], "1");
  EXPECT_EQ(log[0]["time"], "5000");
}

TEST_F(PaylogDeleteTest, NothingToDeleteWritesNothing) {
  for (const char* order : {"0", "123", "2603311774000000124"}) {
    EXPECT_EQ(rAdmin::DeletePayOrder("30", order, 5000), "0") << order;
  }
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM pays"), "3");
  EXPECT_TRUE(DeletionRemarks().empty());
}

TEST_F(PaylogDeleteTest, ReplaysAndConcurrentCopiesLeaveOneTrace) {
  std::vector<std::thread> threads;
  std::vector<std::string> replies(20);
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] { replies[i] = rAdmin::DeletePayOrder("30", "2603311774000000123", 5000); });
  }
  for (auto& t : threads) t.join();
  for (const std::string& reply : replies) EXPECT_EQ(reply, "0");
  EXPECT_EQ(rAdmin::DeletePayOrder("30", "2603311774000000123", 5001), "0");
  EXPECT_EQ(DeletionRemarks().size(), 1u);
  EXPECT_EQ(SingleValue("SELECT GROUP_CONCAT(id) FROM pays"), "3");
}

}  // namespace
