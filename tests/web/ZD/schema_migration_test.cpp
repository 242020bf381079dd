#include "web/ZD/schema_migration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"
#include "web/ZD/install.h"
#include "web/ZD/settings.h"
#include "web/ZD/task_indexes.h"
#include "web/ZD/value_cache.h"

namespace ZD {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::ExecuteSqlRs;
using baselib::mysql::SingleValue;

constexpr char kRefusal[] = "数据库结构升级错误，可能非Zerdak财务的对应数据库！";

// Table name -> its definition and every row, in id order.
using Dump = std::map<std::string, std::string>;

std::vector<std::string> Tables() {
  std::vector<std::string> names;
  for (auto& row : ExecuteSqlRs("SELECT TABLE_NAME AS t FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                                "ORDER BY TABLE_NAME")
                       .rows) {
    names.push_back(row["t"]);
  }
  return names;
}

std::string Definition(const std::string& table) {
  auto rs = ExecuteSqlRs("SHOW CREATE TABLE `" + table + "`");
  if (rs.rows.empty()) return "";
  // The next id differs with the rows a table has had, not with its structure.
  std::string text = rs.rows[0]["Create Table"];
  if (size_t at = text.find(" AUTO_INCREMENT="); at != std::string::npos) {
    text.erase(at, text.find_first_not_of("0123456789", at + 16) - at);
  }
  return text;
}

Dump Structure() {
  Dump out;
  for (const auto& t : Tables()) out[t] = Definition(t);
  return out;
}

Dump DumpAll() {
  Dump out;
  for (const auto& t : Tables()) {
    std::string text = Definition(t) + "\n";
    auto table = baselib::mysql::ExecuteSqlTable("SELECT * FROM `" + t + "` ORDER BY id");
    for (const auto& row : table.rows) {
      for (const auto& cell : row) text += (cell ? *cell : "<NULL>") + "|";
      text += "\n";
    }
    out[t] = text;
  }
  return out;
}

// The tables and rows of the scratch database copied into a second
// database, so that many runs can start from the same state without
// installing anew each time. Ids to come start after the highest one, in
// the copy as in every restore.
class Snapshot {
 public:
  Snapshot() : name_(zdtest::DatabaseName() + "_snap"), tables_(Tables()) {
    std::string sql = "DROP DATABASE IF EXISTS `" + name_ + "`; CREATE DATABASE `" + name_ + "`;";
    for (const auto& t : tables_) {
      sql += "CREATE TABLE `" + name_ + "`.`" + t + "` LIKE `" + t + "`; INSERT INTO `" + name_ + "`.`" + t +
             "` SELECT * FROM `" + t + "`;";
    }
    EXPECT_EQ(zdtest::AdminExec(sql), "");
  }
  ~Snapshot() { zdtest::AdminExec("DROP DATABASE IF EXISTS `" + name_ + "`"); }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  void Restore() const {
    std::string sql;
    for (const auto& t : Tables()) sql += "DROP TABLE `" + t + "`;";
    for (const auto& t : tables_) {
      sql += "CREATE TABLE `" + t + "` LIKE `" + name_ + "`.`" + t + "`; INSERT INTO `" + t + "` SELECT * FROM `" +
             name_ + "`.`" + t + "`;";
    }
    ASSERT_EQ(zdtest::AdminExec(sql), "");
    ClearIsCacheValue("");
  }

 private:
  std::string name_;
  std::vector<std::string> tables_;
};

// An empty scratch database, then a fresh install from sql/ with fixed
// administrator secrets and times so that two installs compare equal.
void FreshInstall() {
  std::string drop;
  for (const auto& t : Tables()) drop += "DROP TABLE `" + t + "`;";
  if (!drop.empty()) {
    ASSERT_EQ(zdtest::AdminExec(drop), "");
  }
  ClearIsCacheValue("");
  auto result = InstallFreshDatabase(zdtest::SourceDir() + "/sql");
  ASSERT_EQ(result.error, "");
  ASSERT_TRUE(result.created);
  ASSERT_EQ(ExecuteSql("UPDATE users SET password = 'p', adminps = 'a', regtime = 0"), "");
}

// What an install of version 1.0 looked like: without the columns and tables
// later versions added, without the menu rows the migration inserts, with the
// old single finance entry, the old theme paths, access control without its
// later limits, news groups in the settings and a few rows of old data.
constexpr char kOlderInstall[] = R"sql(
ALTER TABLE services DROP COLUMN ssname, DROP COLUMN ssip, DROP COLUMN ssips, DROP COLUMN ssos, DROP COLUMN asid;
ALTER TABLE products DROP COLUMN ptid, DROP COLUMN modulename, DROP COLUMN isagentpd, DROP COLUMN agentpd;
ALTER TABLE users DROP COLUMN certifi_status;
ALTER TABLE tickets MODIFY COLUMN note varchar(255) NOT NULL DEFAULT '';
DROP TABLE usercertifi, newtype, dellogs, giftcard, checklogin;
UPDATE sysconfig SET value = '1.0' WHERE type = 0 AND ename = 'sys_check_sql';
DELETE FROM sysconfig WHERE id IN (304, 305, 306, 309, 433, 434, 445, 482);
INSERT INTO sysconfig (id, name, ename, value, type, status, sort) VALUES
  (304, '账户充值', 'none', '{"area":"1","target":"_self","url":"?c=finance"}', 7, 0, 4);
INSERT INTO sysconfig (id, name, ename, value, type, status, sort, subid) VALUES
  (435, '实名认证', 'amenu realname', '{"area":"2","target":"_self","url":"?c=modules&mt=realname"}', 8, 2, 5, 430);
UPDATE sysconfig SET value = '{"backend":"templates/backend/mytheme/","backend_cache":"1","backend_theme_id":"701","frontend":"templates/frontend/default/","frontend_cache":"1","frontend_theme_id":"702"}'
  WHERE ename = 'tp_path';
UPDATE sysconfig SET value = '{"path":"templates/backend/mytheme/"}' WHERE id = 701;
UPDATE sysconfig SET value = '{"vcode_login_graph":"1","vcode_reg_graph":"1"}' WHERE ename = 'access_control';
UPDATE sysconfig SET config = '{"nt_3":"公告","nt_7":"活动","other":"x"}' WHERE ename = 'news_type';
INSERT INTO sysconfig (id, name, ename, value, type, config, status) VALUES
  (131, '默认产品', '1', '{"module":"/modules/product/Default/mapi.go"}', 3, '{"cpu":"2","note":"&quot;big&quot;","quota":"10G"}', 1),
  (132, '其它产品', '1', '{"module":"/modules/product/Other/mapi.go"}', 3, '{"note":"&quot;kept&quot;"}', 1);
INSERT INTO productgroup (id, name, ptid) VALUES (1, 'VPS', 5);
INSERT INTO products (id, pgid, name, module) VALUES (1, 1, 'VPS-1', 131), (2, 1, 'VPS-2', 132);
INSERT INTO services (id, userid, pid, config) VALUES
  (1, 1, 1, '{"additionals_ip":"10.0.0.2,10.0.0.3","ip":"10.0.0.1"}'), (2, 1, 2, '{"ip":""}');
UPDATE users SET vcount = 9;
)sql";

class SchemaMigrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zdtest::InitDatabase(); }
  void TearDown() override { SetMigrationStepHook(nullptr); }

  // Builds the older install; fresh receives the structure of the fresh one.
  static void OlderInstall(Dump* fresh = nullptr) {
    FreshInstall();
    if (fresh) *fresh = Structure();
    ASSERT_EQ(zdtest::AdminExec(kOlderInstall), "");
  }
  static std::vector<std::string> Versions() {
    std::vector<std::string> v;
    for (auto& row :
         ExecuteSqlRs("SELECT value FROM sysconfig WHERE type = 0 AND ename = 'sys_check_sql' ORDER BY id").rows) {
      v.push_back(row["value"]);
    }
    return v;
  }
  // Every version row (step 4 adds a second one) still holds "1.0".
  static bool StillAtOldVersion() {
    auto v = Versions();
    return !v.empty() && std::all_of(v.begin(), v.end(), [](const std::string& s) { return s == "1.0"; });
  }
  static std::string Count(const std::string& sql, const baselib::mysql::Params& params = {}) {
    return SingleValue(sql, params);
  }
};

TEST_F(SchemaMigrationTest, FreshDatabaseIsCurrentAndUntouched) {
  FreshInstall();
  Dump before = DumpAll();
  EXPECT_EQ(UpgradeSqlStruct(), "");
  EXPECT_EQ(DumpAll(), before);
}

// A database made before the overdue task's index gets it at start-up; a
// second start (or a fresh install, which has it) leaves it as it is.
TEST_F(SchemaMigrationTest, TaskIndexIsAddedOnceToADatabaseWithoutIt) {
  FreshInstall();
  const std::string count =
      "SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() "
      "AND table_name = 'services' AND index_name = 'status_checktime'";
  EXPECT_EQ(Count(count), "2");  // one row per column
  ASSERT_EQ(ExecuteSql("DROP INDEX `status_checktime` ON `services`"), "");
  EXPECT_EQ(Count(count), "0");
  EXPECT_EQ(AddTaskIndexes(), "");
  EXPECT_EQ(Count(count), "2");
  EXPECT_EQ(AddTaskIndexes(), "");
  EXPECT_EQ(Count(count), "2");
}

// A database that holds the current version but was made with notes of 255
// characters gets the long column at start-up, its notes kept; a second run
// (or a fresh install, which has it) leaves it as it is.
TEST_F(SchemaMigrationTest, ShortTicketNotesAreWidenedKeepingTheirText) {
  FreshInstall();
  const std::string length =
      "SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
      "AND TABLE_NAME = 'tickets' AND COLUMN_NAME = 'note'";
  EXPECT_EQ(Count(length), "1000");
  ASSERT_EQ(ExecuteSql("ALTER TABLE tickets MODIFY COLUMN note varchar(255) NOT NULL DEFAULT ''"), "");
  ASSERT_EQ(ExecuteSql("INSERT INTO tickets (id, title, note) VALUES (1, 't', ?)", {std::string(255, 'n')}), "");
  EXPECT_EQ(UpgradeSqlStruct(), "");  // the version is current: the steps do not run
  EXPECT_EQ(Count(length), "255");
  EXPECT_EQ(WidenTicketNotes(), "");
  EXPECT_EQ(Count(length), "1000");
  EXPECT_EQ(Count("SELECT note FROM tickets WHERE id = 1"), std::string(255, 'n'));
  ASSERT_EQ(ExecuteSql("UPDATE tickets SET note = ? WHERE id = 1", {std::string(1000, 'm')}), "");
  Dump before = DumpAll();
  EXPECT_EQ(WidenTicketNotes(), "");
  EXPECT_EQ(DumpAll(), before);
}

TEST_F(SchemaMigrationTest, OlderInstallIsBroughtToTheCurrentStructure) {
  Dump fresh;
  OlderInstall(&fresh);
  // The version stays old while the steps run.
  std::vector<std::string> seen;
  SetMigrationStepHook([&](int, int write) {
    if (write > 0) return std::string();
    seen.push_back(SingleValue("SELECT GROUP_CONCAT(value) FROM sysconfig WHERE type = 0 AND ename = 'sys_check_sql'"));
    return std::string();
  });
  ASSERT_EQ(UpgradeSqlStruct(), "");
  ASSERT_EQ(seen.size(), 26u);  // steps 1-17 and 19-27
  for (const auto& v : seen) {
    EXPECT_TRUE(v == "1.0" || v == "1.0,1.0") << v;
  }
  // Step 4 adds the second version row of that generation; both are current.
  EXPECT_EQ(Versions(), (std::vector<std::string>{"1.3.3", "1.3.3"}));
  EXPECT_EQ(ReadConfig("sys_check_sql"), "1.3.3");

  // Same tables, columns, positions and keys as a fresh install.
  EXPECT_EQ(Structure(), fresh);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND IS_NULLABLE = 'YES'"),
            "0");

  // Old data moved into the new columns; counters recounted.
  EXPECT_EQ(Count("SELECT CONCAT(ssip, '|', ssips) FROM services WHERE id = 1"), "10.0.0.1|10.0.0.2,10.0.0.3");
  EXPECT_EQ(Count("SELECT CONCAT(ssip, '|', ssips) FROM services WHERE id = 2"), "|");
  EXPECT_EQ(Count("SELECT CONCAT(modulename, '|', ptid) FROM products WHERE id = 1"), "Default|5");
  EXPECT_EQ(Count("SELECT CONCAT(modulename, '|', ptid) FROM products WHERE id = 2"), "Other|5");
  EXPECT_EQ(Count("SELECT vcount FROM users WHERE id = 1"), "2");
  EXPECT_EQ(Count("SELECT GROUP_CONCAT(id, ':', name ORDER BY id) FROM newtype"), "3:公告,7:活动");

  // Only the default product module's configuration is rebuilt, without the
  // twice-escaped member ("quota" is not one).
  EXPECT_EQ(Count("SELECT config FROM sysconfig WHERE id = 131"), R"({"cpu":"2","quota":"10G"})");
  EXPECT_EQ(Count("SELECT config FROM sysconfig WHERE id = 132"), R"({"note":"&quot;kept&quot;"})");

  // Menu entries: each added once, under the right parents.
  struct Entry {
    const char* url;
    const char* expected;  // name|ename|type|status|sort|subid|main|remark
  };
  const Entry entries[] = {
      {"?c=verified", "实名认证|none|7|0|3|0|0|"},
      {"?c=usercertifi", "实名会员|amenu usercertifi|8|2|3|430|0|用户中心"},
      {"?c=history", "登录历史|amenu history|8|2|4|430|0|"},
      {"?c=dellog", "删除日志|amenu dellog|8|2|3|480|0|"},
      {"?c=giftcard", "充值(礼品卡)|amenu giftcard|8|2|5|440|0|"},
  };
  for (const auto& e : entries) {
    auto rs = ExecuteSqlRs(
        "SELECT CONCAT_WS('|', name, ename, type, status, sort, subid, main, remark) AS r, value FROM sysconfig "
        "WHERE LOCATE(?, value) > 0",
        {std::string(e.url) + "\""});
    ASSERT_EQ(rs.rows.size(), 1u) << e.url;
    EXPECT_EQ(rs.rows[0]["r"], e.expected);
    EXPECT_EQ(baselib::json::GetValue(rs.rows[0]["value"], "url"), e.url);
    EXPECT_EQ(baselib::json::GetValue(rs.rows[0]["value"], "target"), "_self");
  }
  EXPECT_EQ(baselib::json::GetValue(Count("SELECT value FROM sysconfig WHERE id = 435"), "url"),
            "?c=modules&mt=certification");

  // The old finance entry became a group in its place with two children.
  auto parent = ExecuteSqlRs("SELECT id, status, sort, subid, main, value FROM sysconfig WHERE type = 7 AND ename = 'financeLink'");
  ASSERT_EQ(parent.rows.size(), 1u);
  EXPECT_EQ(parent.rows[0]["status"], "0");
  EXPECT_EQ(parent.rows[0]["sort"], "4");
  EXPECT_EQ(parent.rows[0]["main"], "1");
  EXPECT_EQ(baselib::json::GetValue(parent.rows[0]["value"], "url"), "javascript:;");
  EXPECT_EQ(Count("SELECT GROUP_CONCAT(name, ':', sort, ':', remark, ':', status ORDER BY sort) FROM sysconfig WHERE subid = ?",
                  {parent.rows[0]["id"]}),
            "账户充值:1::0,交易流水:2::0");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sysconfig WHERE id = 304"), "0");

  // Themes: the old back-end theme now serves the client area.
  std::string tp = ReadConfig("tp_path");
  EXPECT_EQ(baselib::json::GetValue(tp, "backend"), "templates/backend/default/");
  EXPECT_EQ(baselib::json::GetValue(tp, "backend_c"), "templates/backend_c/mytheme/");
  EXPECT_EQ(baselib::json::GetValue(tp, "backend_c_theme_id"), "701");
  EXPECT_EQ(Count("SELECT value FROM sysconfig WHERE id = 701"), R"({"path":"templates/backend_c/mytheme/"})");

  // Access control gains its three limits and keeps its switches.
  EXPECT_EQ(ReadConfig("access_control"),
            R"({"vcode_disable_login_minute":"1","vcode_login_graph":"1","vcode_loginerr_count":"10","vcode_reg_graph":"1","vcode_session_timeout":"300"})");

  // A second run finds the current version and changes nothing.
  Dump after = DumpAll();
  EXPECT_EQ(UpgradeSqlStruct(), "");
  EXPECT_EQ(DumpAll(), after);
}

TEST_F(SchemaMigrationTest, ForeignDatabaseIsRefusedAndLeftAlone) {
  // No tables at all.
  FreshInstall();
  std::string drop;
  for (const auto& t : Tables()) drop += "DROP TABLE `" + t + "`;";
  ASSERT_EQ(zdtest::AdminExec(drop), "");
  EXPECT_EQ(UpgradeSqlStruct(), kRefusal);
  EXPECT_TRUE(Tables().empty());

  // A settings table without the site name, at an old version.
  OlderInstall();
  ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE ename = 'site_name'"), "");
  Dump before = DumpAll();
  EXPECT_EQ(UpgradeSqlStruct(), kRefusal);
  EXPECT_EQ(DumpAll(), before);
}

TEST_F(SchemaMigrationTest, MissingOrEmptyVersionRunsTheSteps) {
  for (const char* fixup : {"DELETE FROM sysconfig WHERE ename = 'sys_check_sql'",
                            "UPDATE sysconfig SET value = '' WHERE ename = 'sys_check_sql'"}) {
    SCOPED_TRACE(fixup);
    OlderInstall();
    ASSERT_EQ(ExecuteSql(fixup), "");
    ASSERT_EQ(UpgradeSqlStruct(), "");
    EXPECT_EQ(Versions(), (std::vector<std::string>{"1.3.3", "1.3.3"}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM newtype"), "2");
    EXPECT_EQ(Count("SELECT ssip FROM services WHERE id = 1"), "10.0.0.1");
  }
}

TEST_F(SchemaMigrationTest, InterruptedMigrationKeepsTheOldVersionAndCompletesLater) {
  OlderInstall();
  ASSERT_EQ(UpgradeSqlStruct(), "");
  const Dump uninterrupted = DumpAll();

  for (int failAt : {2, 7, 14, 16, 19, 26}) {
    SCOPED_TRACE("step " + std::to_string(failAt));
    OlderInstall();
    SetMigrationStepHook(
        [failAt](int step, int write) { return step == failAt && write == 0 ? std::string("stopped") : std::string(); });
    EXPECT_EQ(UpgradeSqlStruct(), "stopped");
    EXPECT_TRUE(StillAtOldVersion());
    SetMigrationStepHook(nullptr);
    ClearIsCacheValue("");  // as after a restart
    ASSERT_EQ(UpgradeSqlStruct(), "");
    EXPECT_EQ(DumpAll(), uninterrupted);
  }
}

// Every write of every step that makes more than one (a statement or a
// transaction) fails once in turn; the next run ends exactly as an
// uninterrupted one, with no row lost or doubled: menu rows, news groups,
// version rows, product types. (A failure at the only write of a step leaves
// what a failure before it leaves, which the test above covers.)
TEST_F(SchemaMigrationTest, AFailureAtAnyWriteInsideAStepIsCompletedByTheNextRun) {
  OlderInstall();
  const Snapshot older;
  older.Restore();
  std::vector<std::pair<int, int>> writes;
  SetMigrationStepHook([&](int step, int write) {
    if (write > 0) writes.emplace_back(step, write);
    return std::string();
  });
  ASSERT_EQ(UpgradeSqlStruct(), "");
  SetMigrationStepHook(nullptr);
  const Dump uninterrupted = DumpAll();
  // The steps that change the structure and then add rows have writes
  // between the two.
  for (int step : {4, 7, 15, 16, 21, 25}) {
    EXPECT_GE(std::count_if(writes.begin(), writes.end(), [step](const auto& w) { return w.first == step; }), 3)
        << "step " << step;
  }

  std::map<int, int> writesOfStep;
  for (const auto& [step, write] : writes) writesOfStep[step] = std::max(writesOfStep[step], write);
  for (const auto& [failStep, failWrite] : writes) {
    if (writesOfStep[failStep] < 2) continue;
    SCOPED_TRACE("step " + std::to_string(failStep) + " write " + std::to_string(failWrite));
    older.Restore();
    SetMigrationStepHook([failStep, failWrite](int step, int write) {
      return step == failStep && write == failWrite ? std::string("stopped") : std::string();
    });
    std::string err = UpgradeSqlStruct();
    EXPECT_TRUE(err.ends_with("stopped")) << err;  // some steps put their own text in front
    EXPECT_TRUE(StillAtOldVersion());
    SetMigrationStepHook(nullptr);
    ClearIsCacheValue("");  // as after a restart
    ASSERT_EQ(UpgradeSqlStruct(), "");
    EXPECT_EQ(DumpAll(), uninterrupted);
  }
}

// The database itself refuses a row a step adds after creating its table;
// once the cause is gone, the next run adds it.
TEST_F(SchemaMigrationTest, ARowTheDatabaseRefusedIsAddedByTheNextRun) {
  OlderInstall();
  const Snapshot older;
  older.Restore();
  ASSERT_EQ(UpgradeSqlStruct(), "");
  const Dump uninterrupted = DumpAll();
  for (const char* refused : {"amenu usercertifi", "amenu dellog", "amenu giftcard", "none"}) {
    SCOPED_TRACE(refused);
    older.Restore();
    ASSERT_EQ(zdtest::AdminExec(std::string("CREATE TRIGGER refuse_row BEFORE INSERT ON sysconfig FOR EACH ROW "
                                            "IF NEW.ename = '") +
                                refused + "' AND NEW.type IN (7, 8) THEN "
                                          "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'; END IF"),
              "");
    EXPECT_NE(UpgradeSqlStruct(), "");
    EXPECT_TRUE(StillAtOldVersion()) << "a refused row must not be skipped";
    ASSERT_EQ(zdtest::AdminExec("DROP TRIGGER refuse_row"), "");
    ClearIsCacheValue("");
    ASSERT_EQ(UpgradeSqlStruct(), "");
    EXPECT_EQ(DumpAll(), uninterrupted);
  }
}

TEST_F(SchemaMigrationTest, MissingAccessControlFailsAndKeepsTheOldVersion) {
  OlderInstall();
  ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE ename = 'access_control'"), "");
  std::string err = UpgradeSqlStruct();
  EXPECT_EQ(err.rfind("insert vcode_loginerr_count errr:", 0), 0u) << err;
  EXPECT_GT(err.size(), std::string("insert vcode_loginerr_count errr:").size());
  EXPECT_TRUE(StillAtOldVersion());
  // The steps before it are done and are not repeated at the next attempt.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM newtype"), "2");
  ASSERT_NE(UpgradeSqlStruct(), "");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM newtype"), "2");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sysconfig WHERE LOCATE('?c=history', value) > 0"), "1");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sysconfig WHERE type = 7 AND ename = 'financeLink'"), "1");
}

TEST_F(SchemaMigrationTest, ExistingCertificationTableKeepsItsRowsAndGetsNoMenuRow) {
  OlderInstall();
  ASSERT_EQ(zdtest::AdminExec("CREATE TABLE usercertifi (id int(11) NOT NULL AUTO_INCREMENT PRIMARY KEY,"
                              " userid int(11) NOT NULL DEFAULT 0, realname varchar(255) NOT NULL DEFAULT '');"
                              "INSERT INTO usercertifi (userid, realname) VALUES (1, '张三'), (2, '李四')"),
            "");
  ASSERT_EQ(UpgradeSqlStruct(), "");
  EXPECT_EQ(Count("SELECT GROUP_CONCAT(realname ORDER BY id) FROM usercertifi"), "张三,李四");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sysconfig WHERE ename = 'amenu usercertifi'"), "0");
}

TEST_F(SchemaMigrationTest, UnreadableThemePathsStopTheMigration) {
  OlderInstall();
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value = '{\"backend\":5}' WHERE ename = 'tp_path'"), "");
  EXPECT_NE(UpgradeSqlStruct(), "");
  EXPECT_TRUE(StillAtOldVersion());
}

}  // namespace
}  // namespace ZD
