// The overdue-service task: one expired service a call, suspended through
// its module during the removal days, removed after them, visited once a
// day; and the automatic backup it runs at the end of every call.
#include <filesystem>
#include <fstream>

#include "baselib/common/time_forms.h"
#include "tests/support/http_client.h"
#include "tests/zdbilling/service_invariants.h"
#include "tests/zdbilling/service_order_support.h"

namespace zdbilling::servicetest {
namespace {

constexpr int64_t kDay = 86400;

class ServiceOverdueTest : public ServiceOrderTest {
 protected:
  void SetUp() override {
    ServiceOrderTest::SetUp();
    Sql("DELETE FROM dellogs");
    Sql("DELETE FROM sysconfig WHERE type=10 AND ename='backup_setting'");
    baselib::common::SetClockOffset(0);
    now_ = baselib::common::Get_timestamp();
    WriteConf("");
    User(200, "0");
    Product(400, R"({"cycle":"1","price":"30"})");
  }
  void TearDown() override {
    baselib::common::SetClockOffset(0);
    ServiceOrderTest::TearDown();
  }

  int Expired(int64_t endedDaysAgo, int product = 400) {
    auto id = baselib::mysql::ExecuteSql_Affected(
        "INSERT INTO services (userid, pid, ptid, ssid, stime, etime, status, config) VALUES (200, ?, ?, 9, ?, ?, 4, '{}')",
        {product, kType, now_ - 40 * kDay, now_ - endedDaysAgo * kDay});
    Sql("UPDATE users SET vcount=vcount+1 WHERE id=200");
    return static_cast<int>(id.insertId);
  }

  std::string Task() {
    return zdtest::SendHttp(server_->port(), zdtest::Call("GET", "/process?c=runservicetask", {}, "", moduletest::kMainHost))
        .body;
  }

  int64_t now_ = 0;
};

TEST_F(ServiceOverdueTest, NothingExpiredGivesOnlyTheBackupText) {
  EXPECT_EQ(Task(), " Auto backup disabled");
}

TEST_F(ServiceOverdueTest, SuspendedOncePerDayThenRemovedAfterTheRemovalDays) {
  int id = Expired(2);
  const std::string suspended = "Suspend expired Service[" + std::to_string(id) + "].";
  EXPECT_EQ(Task(), suspended + "|Auto backup disabled Auto backup disabled");
  EXPECT_EQ(One("SELECT checktime FROM services WHERE id=?", {id}), baselib::common::Get_yyyyMMdd());
  EXPECT_EQ(Task(), " Auto backup disabled");  // visited today already
  EXPECT_EQ(One("SELECT COUNT(*) FROM logs WHERE serviceid=? AND remark=?", {id, suspended}), "1");

  baselib::common::SetClockOffset(kDay);
  EXPECT_EQ(Task(), suspended + "|Auto backup disabled Auto backup disabled");
  baselib::common::SetClockOffset(6 * kDay);  // 8 days after the end
  EXPECT_EQ(Task(), "Remove expired service[" + std::to_string(id) + "],ssid[9]|Auto backup disabled Auto backup disabled");
  EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE id=?", {id}), "0");
  EXPECT_EQ(One("SELECT status FROM dellogs WHERE serviceid=?", {id}), "0");  // automatic
  EXPECT_EQ(One("SELECT remark FROM logs WHERE serviceid=? ORDER BY id DESC LIMIT 1", {id}),
            "Remove expired Service[" + std::to_string(id) + "]");
  ExpectMoneyInvariants();
}

TEST_F(ServiceOverdueTest, ProductTypeDaysAndModuleErrors) {
  Sql("UPDATE producttype SET config='{\"enddays\":\"3\",\"deldays\":\"7\"}' WHERE id=?", {kType});
  int waiting = Expired(1);
  EXPECT_EQ(Task(), " Auto backup disabled");
  EXPECT_EQ(One("SELECT CONCAT(status, '/', checktime) FROM services WHERE id=?", {waiting}),
            "4/" + baselib::common::Get_yyyyMMdd());
  EXPECT_EQ(One("SELECT COUNT(*) FROM logs"), "0");

  // A product without a module: the suspension's error is logged, the
  // service kept and visited again tomorrow.
  Sql("INSERT INTO products (id, pgid, name, module) VALUES (401, ?, 'No module', 0)", {kGroup});
  int orphan = Expired(5, 401);
  std::string reply = Task();
  EXPECT_TRUE(reply.starts_with("Suspend expired Service[" + std::to_string(orphan) + "].Error:")) << reply;
  EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE id=?", {orphan}), "1");
}

// The removal days of a product type that cannot be read are no default:
// the pass answers the failure and removes nothing; read again, they keep
// the service.
TEST_F(ServiceOverdueTest, UnreadableRemovalDaysRemoveNothing) {
  Sql("UPDATE producttype SET config='{\"enddays\":\"0\",\"deldays\":\"30\"}' WHERE id=?", {kType});
  const int id = Expired(10);
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE producttype TO producttype_away"), "");
  const std::string reply = Task();
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE producttype_away TO producttype"), "");
  EXPECT_TRUE(reply.starts_with("-1|")) << reply;
  EXPECT_EQ(One("SELECT status FROM services WHERE id=?", {id}), "4");
  EXPECT_EQ(One("SELECT COUNT(*) FROM dellogs"), "0");
  EXPECT_EQ(Task(), "Suspend expired Service[" + std::to_string(id) + "].|Auto backup disabled Auto backup disabled");
  EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE id=?", {id}), "1");
}

// The backup: one dump per clock hour, the dump tool's failure logged and
// not reported as a dump, unreadable names skipped, old dumps pruned, a
// missing folder made.
TEST_F(ServiceOverdueTest, AutomaticBackup) {
  namespace fs = std::filesystem;
  fs::path work(zdtest::WorkDir());
  fs::path dumps = work / "static/dbbackup";
  fs::remove_all(dumps);
  fs::create_directories(dumps);
  fs::path tools = work / "fake-tools";
  fs::create_directories(tools);
  auto tool = [&](const std::string& body) {
    std::ofstream(tools / "mysqldump") << "#!/bin/sh\n" << body << "\n";
    fs::permissions(tools / "mysqldump", fs::perms::owner_all);
  };
  auto setting = [&](const std::string& config) {
    Sql("DELETE FROM sysconfig WHERE type=10 AND ename='backup_setting'");
    Sql("INSERT INTO sysconfig (name, ename, type, config) VALUES ('backup', 'backup_setting', 10, ?)", {config});
  };
  auto count = [&] {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dumps)) n += e.path().extension() == ".sql";
    return n;
  };
  tool("echo 'CREATE TABLE t (id int);'");
  setting(R"({"enabled":"1","backupmode":"1","autoclear":"3","mysqlpath":")" + tools.string() + "\"}");
  std::ofstream(dumps / "not-a-date-at-all_x.sql") << "x";  // skipped, not fatal
  std::ofstream(dumps / "2001-01-01-000000_old.sql") << "x";
  EXPECT_EQ(Task(), " 0|0");
  EXPECT_FALSE(fs::exists(dumps / "2001-01-01-000000_old.sql"));
  EXPECT_TRUE(fs::exists(dumps / "not-a-date-at-all_x.sql"));
  EXPECT_EQ(count(), 2u);
  EXPECT_EQ(Task(), "");  // this hour's dump exists
  EXPECT_EQ(count(), 2u);

  // A dump tool that fails makes no dump and logs the failure.
  setting(R"({"enabled":"1","backupmode":"","mysqlpath":")" + tools.string() + "\"}");
  tool("echo partial; exit 2");
  Sql("DELETE FROM logs");
  EXPECT_EQ(Task(), "");
  EXPECT_EQ(count(), 2u);
  EXPECT_EQ(One("SELECT COUNT(*) FROM logs WHERE status=-1 AND type=1"), "1");

  // The dump folder missing: the task makes it, for the program's user
  // alone, and dumps into it.
  fs::remove_all(dumps);
  tool("echo 'CREATE TABLE t (id int);'");
  EXPECT_EQ(Task(), " 0|0");
  ASSERT_TRUE(fs::is_directory(dumps));
  EXPECT_EQ(fs::status(dumps).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(count(), 1u);
}

}  // namespace
}  // namespace zdbilling::servicetest
