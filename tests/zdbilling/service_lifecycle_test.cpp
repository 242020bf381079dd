// The whole life of one service through the task URLs, with the clock
// moved: ordered, activated by the status task, three renewal notices,
// renewed automatically from the balance, expired, suspended and finally
// removed by the overdue task. The money invariants hold after every step.
#include "baselib/common/number_readers.h"
#include "baselib/common/time_forms.h"
#include "tests/support/http_client.h"
#include "tests/zdbilling/service_invariants.h"
#include "tests/zdbilling/service_order_support.h"

namespace zdbilling::servicetest {
namespace {

constexpr int64_t kDay = 86400;

class ServiceLifecycleTest : public ServiceOrderTest {
 protected:
  void SetUp() override {
    ServiceOrderTest::SetUp();
    Sql("DELETE FROM dellogs");
    Sql("DELETE FROM sysconfig WHERE type=10 AND ename='backup_setting'");
    Sql("UPDATE sysconfig SET value='{\"email_service_renew\":\"1\",\"email_service_del\":\"1\"}' "
        "WHERE type=0 AND ename='notification'");
    baselib::common::SetClockOffset(0);
    WriteConf("");
  }
  void TearDown() override {
    baselib::common::SetClockOffset(0);
    ServiceOrderTest::TearDown();
  }

  std::string Task(const std::string& word) {
    return zdtest::SendHttp(server_->port(), zdtest::Call("GET", "/process?c=" + word, {}, "", moduletest::kMainHost))
        .body;
  }

  // Moves the clock to the given offset from the service's end time.
  void At(const std::string& id, int64_t fromEnd) {
    baselib::common::SetClockOffset(0);
    const int64_t end = baselib::common::StringToInt64(One("SELECT etime FROM services WHERE id=?", {id}));
    baselib::common::SetClockOffset(end + fromEnd - baselib::common::Get_timestamp());
  }

  std::string State(const std::string& id) {
    return One("SELECT CONCAT(status, '/', checktime) FROM services WHERE id=?", {id});
  }
};

TEST_F(ServiceLifecycleTest, OrderToRemovalThroughTheTaskUrls) {
  User(300, "100");
  Product(500, R"({"cycle":"1","price":"30","time_cycle":"0","mothod":"1"})");
  std::string reply = Order({{"userid", "300"}, {"pid", "500"}, {"cycle", "1"}, {"operatorID", "300"}});
  ASSERT_TRUE(reply.starts_with("0|")) << reply;
  const std::string id = reply.substr(2);
  EXPECT_EQ(One("SELECT status FROM services WHERE id=?", {id}), "-1");
  ExpectMoneyInvariants();

  // Activation by the status task.
  EXPECT_TRUE(Task("checkservicestatus").ends_with("0"));
  EXPECT_EQ(State(id), "0/0");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=300"), "70.00");
  ExpectMoneyInvariants();
  // The customer switches automatic renewal on.
  Sql("UPDATE services SET autorenew=0 WHERE id=?", {id});

  // The notices at 7, 3 and 1 days (passes at 6 days, 2 days, 12 hours).
  const struct {
    int64_t fromEnd;
    std::string state;
  } notices[] = {{-8 * kDay, "0/0"}, {-6 * kDay, "3/2"}, {-2 * kDay, "3/3"}, {-12 * 3600, "3/4"}, {-3600, "3/4"}};
  for (const auto& n : notices) {
    At(id, n.fromEnd);
    Task("checkservicestatus");
    EXPECT_EQ(State(id), n.state) << n.fromEnd;
  }
  EXPECT_EQ(One("SELECT COUNT(*) FROM tickets WHERE serviceid=? AND type=2", {id}), "3");
  ExpectMoneyInvariants();

  // Past the end: renewed from the balance, one period more.
  const std::string firstEnd = One("SELECT etime FROM services WHERE id=?", {id});
  At(id, 3600);
  Task("checkservicestatus");
  EXPECT_EQ(One("SELECT status FROM services WHERE id=?", {id}), "0");
  EXPECT_GT(baselib::common::StringToInt64(One("SELECT etime FROM services WHERE id=?", {id})),
            baselib::common::StringToInt64(firstEnd));
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=300"), "40.00");
  EXPECT_EQ(One("SELECT COUNT(*) FROM consumers WHERE serviceid=?", {id}), "2");
  ExpectMoneyInvariants();

  // The customer switches automatic renewal off; after the end the service
  // gets its first notice, then expires.
  Sql("UPDATE services SET autorenew=1 WHERE id=?", {id});
  At(id, 3600);
  Task("checkservicestatus");
  EXPECT_EQ(State(id), "3/2");
  Task("checkservicestatus");
  EXPECT_EQ(One("SELECT status FROM services WHERE id=?", {id}), "4");
  EXPECT_EQ(One("SELECT remark FROM pays WHERE userid=300 ORDER BY id DESC LIMIT 1"),
            "Service[" + id + "] Expired without Renewal.");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=300"), "40.00");
  ExpectMoneyInvariants();

  // Suspended by the overdue task on the days after the end ...
  At(id, 2 * kDay);
  EXPECT_TRUE(Task("runservicetask").starts_with("Suspend expired Service[" + id + "]."));
  EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE id=?", {id}), "1");
  // ... and removed once the removal days have passed, without refund.
  At(id, 8 * kDay);
  EXPECT_TRUE(Task("runservicetask").starts_with("Remove expired service[" + id + "]"));
  EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE id=?", {id}), "0");
  EXPECT_EQ(One("SELECT status FROM dellogs WHERE serviceid=?", {id}), "0");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=300"), "40.00");
  EXPECT_EQ(One("SELECT vcount FROM users WHERE id=300"), "0");
  ExpectMoneyInvariants();
}

}  // namespace
}  // namespace zdbilling::servicetest
