// The renewal-notice pass of the status task: notices at the configured
// distances, expiry with its ticket, SMS and money note, overlapping passes
// that notify once, and an expiry that never overwrites a renewal.
#include <thread>
#include <vector>

#include "baselib/common/time_forms.h"
#include "tests/zdbilling/service_invariants.h"
#include "tests/zdbilling/service_order_support.h"
#include "tests/zdbilling/unreadable_column.h"
#include "web/ZD/claims.h"

namespace zdbilling::servicetest {
namespace {

constexpr int64_t kDay = 86400;

class ServiceNoticesTest : public ServiceOrderTest {
 protected:
  void SetUp() override {
    ServiceOrderTest::SetUp();
    baselib::common::SetClockOffset(0);
    now_ = baselib::common::Get_timestamp();
    WriteConf("");
    Sql("DELETE FROM sysconfig WHERE type=9 AND ename IN ('mail_renew', 'sms_renew', 'mail_renew_failed', "
        "'sms_renew_failed')");
    Sql("INSERT INTO sysconfig (name, ename, type, config) VALUES "
        "('Renew {$service_id}', 'mail_renew', 9, 'Notice {$notice_times} for {$service_hostname} on {$site_name}'), "
        "('', 'sms_renew', 9, 'SMS {$notice_times} {$service_id}'), "
        "('Expired {$service_id}', 'mail_renew_failed', 9, 'Gone {$pt_name}'), "
        "('', 'sms_renew_failed', 9, 'SMS gone {$service_id}')");
    Switches("1", "1", "1", "1");
    User(210, "0");
    Product(410, R"({"cycle":"1","price":"30"})");
  }
  void TearDown() override {
    baselib::common::SetClockOffset(0);
    ServiceOrderTest::TearDown();
  }

  static void Switches(const char* renewMail, const char* renewSms, const char* delMail, const char* delSms) {
    Sql("UPDATE sysconfig SET value=? WHERE type=0 AND ename='notification'",
        {std::string(R"({"email_service_renew":")") + renewMail + R"(","sms_service_renew":")" + renewSms +
         R"(","email_service_del":")" + delMail + R"(","sms_service_del":")" + delSms + "\"}"});
    ZD::ClearIsCacheValue("");
  }

  int Active(int user, int64_t endsIn, const std::string& more = "") {
    auto id = baselib::mysql::ExecuteSql_Affected(
        "INSERT INTO services (userid, pid, ptid, ssid, stime, etime, status, price, mothod, cycle) "
        "VALUES (?, 410, ?, 5, ?, ?, 0, 30, 1, 1)",
        {user, kType, now_ - 20 * kDay, now_ + endsIn});
    if (!more.empty()) Sql("UPDATE services SET " + more + " WHERE id=?", {id.insertId});
    Sql("UPDATE users SET vcount=vcount+1 WHERE id=?", {user});
    return static_cast<int>(id.insertId);
  }

  std::string Pass() { return TaskPass(rService::Notification_service); }

  std::string State(int id) { return One("SELECT CONCAT(status, '/', checktime) FROM services WHERE id=?", {id}); }

  int64_t now_ = 0;
};

TEST_F(ServiceNoticesTest, ThreeNoticesAtTheDefaultDistances) {
  int id = Active(210, 6 * kDay);
  const std::string sid = std::to_string(id);
  EXPECT_EQ(Pass(), "");
  EXPECT_EQ(State(id), "3/2");
  EXPECT_EQ(One("SELECT CONCAT(type, '/', status, '/', email, '/', title, '/', content) FROM tickets"),
            "2/5/0/Renew " + sid + "/Notice 1 for vps5 on " + One("SELECT value FROM sysconfig WHERE ename='site_name'"));
  EXPECT_EQ(One("SELECT CONCAT(type, '/', sendto, '/', content) FROM mails"), "103/13800138000/SMS 1 " + sid);
  EXPECT_EQ(Pass(), "");  // nothing new until the next distance
  EXPECT_EQ(One("SELECT COUNT(*) FROM tickets"), "1");

  baselib::common::SetClockOffset(4 * kDay);  // 2 days left
  Pass();
  EXPECT_EQ(State(id), "3/3");
  baselib::common::SetClockOffset(6 * kDay - 12 * 3600);  // 12 hours left
  Pass();
  EXPECT_EQ(State(id), "3/4");
  Pass();
  EXPECT_EQ(One("SELECT COUNT(*) FROM tickets"), "3");
  EXPECT_EQ(One("SELECT COUNT(*) FROM mails"), "3");
  ExpectMoneyInvariants();
}

TEST_F(ServiceNoticesTest, ASwitchedOffDistanceStopsTheLaterNotices) {
  Sql("UPDATE producttype SET config='{\"noticedays2\":\"0\"}' WHERE id=?", {kType});
  int id = Active(210, 6 * kDay);
  Pass();
  baselib::common::SetClockOffset(5 * kDay + 18 * 3600);
  Pass();
  EXPECT_EQ(State(id), "3/2");
}

TEST_F(ServiceNoticesTest, ExpiryOutcomes) {
  User(211, "100");
  User(212, "0", 0, "phone='12345'");
  struct Case {
    int user;
    std::string more;
    std::string reason;  // after "Service[<id>]"
    std::string autorenew;
  } cases[] = {
      {210, "autorenew=1", " Expired without Renewal.", "1"},
      {211, "autorenew=0, mothod=2", " Expired without Renewal.", "0"},
      {210, "autorenew=0", " auto Renewal fails. lack of balance!", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.more);
    Sql("DELETE FROM tickets");
    Sql("DELETE FROM mails");
    int id = Active(c.user, -3600, c.more);
    Pass();  // the first notice, then expiry on the next pass
    EXPECT_EQ(State(id), "3/2");
    Pass();
    EXPECT_EQ(One("SELECT CONCAT(status, '/', autorenew) FROM services WHERE id=?", {id}), "4/" + c.autorenew);
    EXPECT_EQ(One("SELECT CONCAT(amount, '/', type, '/', remark) FROM pays WHERE userid=? AND type=-1 ORDER BY id DESC "
                  "LIMIT 1",
                  {c.user}),
              "0.00/-1/Service[" + std::to_string(id) + "]" + c.reason);
    EXPECT_EQ(One("SELECT CONCAT(type, '/', title, '/', content) FROM tickets WHERE type=1"),
              "1/Expired " + std::to_string(id) + "/Gone VPS");
    EXPECT_EQ(One("SELECT content FROM mails WHERE type=102"), "SMS gone " + std::to_string(id));
  }
  // No SMS to a phone that is not a mobile number.
  Sql("DELETE FROM mails");
  int id = Active(212, -3600);
  Pass();
  Pass();
  EXPECT_EQ(State(id), "4/2");
  EXPECT_EQ(One("SELECT COUNT(*) FROM mails"), "0");
  ExpectMoneyInvariants();
}

// An owner who cannot be read stops the pass with the database's error: no
// notice marked as sent, no service expired for a balance nobody read.
TEST_F(ServiceNoticesTest, AnOwnerThatCannotBeReadStopsThePass) {
  User(211, "100");
  const int noticed = Active(210, 6 * kDay);
  const int lapsed = Active(211, -3600, "autorenew=0");
  Sql("UPDATE services SET status=3, checktime=2 WHERE id=?", {lapsed});
  const std::string before = State(noticed) + " " + State(lapsed);
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE users TO users_away"), "");
  const std::string unread = Pass();
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE users_away TO users"), "");
  EXPECT_TRUE(unread.starts_with("-1|Error 1146")) << unread;
  EXPECT_EQ(State(noticed) + " " + State(lapsed), before);
  EXPECT_EQ(One("SELECT COUNT(*) FROM tickets"), "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM mails"), "0");
  ExpectMoneyInvariants();
}

TEST_F(ServiceNoticesTest, ResellersCustomersSeeTheResellersSite) {
  User(215, "0", 0, "");
  User(216, "0", 0, "reseller=215");
  Sql("INSERT INTO resellers (userid, type, name, value) VALUES (215, 0, 'base_config', "
      "'{\"name\":\"Shop215\",\"homepage\":\"https://s.example\",\"email\":\"s@s.example\",\"domain\":\"s.example\"}')");
  Active(216, 2 * kDay);
  Pass();
  EXPECT_EQ(One("SELECT content FROM tickets"), "Notice 1 for vps5 on Shop215");
}

// The product types, or a reseller's site, that cannot be read stop the pass
// with the database's error: no service taken for "nothing due", no
// reseller's customer told in the site's name; the next pass notifies.
TEST_F(ServiceNoticesTest, TypesOrAResellersSiteThatCannotBeReadStopThePass) {
  User(215, "0", 0, "");
  User(216, "0", 0, "reseller=215");
  Sql("INSERT INTO resellers (userid, type, name, value) VALUES (215, 0, 'base_config', '{\"name\":\"Shop215\"}')");
  const int id = Active(216, 2 * kDay);
  const std::string before = State(id);
  const Unreadable cases[] = {{"producttype", "config", "TRUE"}, {"resellers", "value", "userid = 215"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string unread = WhileUnreadable(c, [this] { return Pass(); });
    EXPECT_TRUE(unread.starts_with("-1|Error 1644")) << unread;
    EXPECT_EQ(State(id), before);
    EXPECT_EQ(One("SELECT COUNT(*) FROM tickets"), "0");
    EXPECT_EQ(One("SELECT COUNT(*) FROM mails"), "0");
  }
  EXPECT_EQ(Pass(), "");
  EXPECT_EQ(State(id), "3/2");
  EXPECT_EQ(One("SELECT content FROM tickets"), "Notice 1 for vps5 on Shop215");
  ExpectMoneyInvariants();
}

// Twenty passes at once send one notice; a service renewed while the pass
// works on it is never expired.
TEST_F(ServiceNoticesTest, OverlappingPassesAndARenewalMeanwhile) {
  int id = Active(210, 5 * kDay);
  std::vector<std::thread> passes;
  for (int i = 0; i < 20; ++i) passes.emplace_back([this] { Pass(); });
  for (auto& t : passes) t.join();
  EXPECT_EQ(State(id), "3/2");
  EXPECT_EQ(One("SELECT COUNT(*) FROM tickets"), "1");
  EXPECT_EQ(One("SELECT COUNT(*) FROM mails"), "1");

  // An automatic renewal already running elsewhere: this pass leaves the
  // service alone.
  User(217, "100");
  int renewing = Active(217, -60, "status=3, checktime=4, autorenew=0");
  {
    ZD::CacheFlag held = ZD::ClaimCacheFlag("is_renew_service_" + std::to_string(renewing));
    EXPECT_EQ(Pass(), "Service " + std::to_string(renewing) + " are already being renewing!<br />");
  }
  EXPECT_EQ(State(renewing), "3/4");
  ExpectMoneyInvariants();
}

}  // namespace
}  // namespace zdbilling::servicetest
