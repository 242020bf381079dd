// Column and table steps of the schema migration. The definitions match
// sql/schema.sql, so a migrated database has the structure of a fresh one.
#include <string>

#include "baselib/common/patterns.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/schema_migration_steps.h"

namespace ZD::migration {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using baselib::mysql::SingleValue2;

constexpr char kTableOptions[] = " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";

// Adds an administrator-only console entry under the parent of the first
// console entry linking siblingUrl; nothing when there is no such parent.
std::string AddConsoleMenuBeside(const std::string& siblingUrl, const std::string& name, const std::string& ename,
                                 const std::string& url, int sort, const std::string& errorPrefix) {
  std::string subid = FirstMenuSubid(8, siblingUrl);
  if (!baselib::common::IsNum(subid)) return "";
  std::string err = InsertMenuRow(name, ename, MenuValue("2", "_self", url), "", 8, 2, sort, subid, 0);
  return err.empty() ? "" : errorPrefix + err;
}

}  // namespace

bool Probe(std::string_view sql) { return SingleValue2(sql).error.empty(); }

std::string AddColumnIfMissing(std::string_view probe, std::string_view alter) {
  if (Probe(probe)) return "";
  return ExecuteSql(alter);
}

TableOutcome CreateTableIfMissing(const std::string& table, std::string_view ddl, std::string_view prefix) {
  TableOutcome out;
  // The table name comes from this file only.
  if (Probe("SELECT id FROM `" + table + "` WHERE id = 1")) return out;
  auto exists = SingleValue2(
      "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?", {table});
  if (!exists.error.empty()) {
    out.error = std::string(prefix) + exists.error;
    return out;
  }
  if (exists.value != "0") return out;  // there, whatever the probe said: never re-created
  if (std::string err = ExecuteSql(std::string(ddl) + kTableOptions); !err.empty()) {
    out.error = std::string(prefix) + err;
    return out;
  }
  out.created = true;
  return out;
}

std::string MenuValue(const std::string& area, const std::string& target, const std::string& url) {
  return baselib::json::Serialize(baselib::json::StringMap{{"area", area}, {"target", target}, {"url", url}}).bytes;
}

std::string InsertMenuRow(const std::string& name, const std::string& ename, const std::string& value,
                          const std::string& remark, int type, int status, int sort, const std::string& subid,
                          int main) {
  return ExecuteSql(
      "INSERT INTO sysconfig (name, ename, value, remark, type, config, status, sort, subid, main) "
      "VALUES (?, ?, ?, ?, ?, '', ?, ?, ?, ?)",
      {name, ename, value, remark, type, status, sort, subid, main});
}

std::string FirstMenuSubid(int type, const std::string& urlPart) {
  return SingleValue("SELECT subid FROM sysconfig WHERE type = ? AND LOCATE(?, value) > 0 ORDER BY id LIMIT 1",
                     {type, urlPart});
}

std::string AddServicesSsname() {
  return AddColumnIfMissing("SELECT ssname FROM services LIMIT 1",
                            "ALTER TABLE services ADD COLUMN ssname varchar(255) NOT NULL DEFAULT '' AFTER ssid");
}

std::string AddServicesAsid() {
  return AddColumnIfMissing("SELECT asid FROM services LIMIT 1",
                            "ALTER TABLE services ADD COLUMN asid int(11) NOT NULL DEFAULT '0' AFTER ssname");
}

std::string AddProductModuleColumns() {
  if (Probe("SELECT modulename FROM products LIMIT 1")) return "";
  // One ALTER adds the three columns or none of them.
  if (std::string err = ExecuteSql(
          "ALTER TABLE products ADD COLUMN modulename varchar(255) NOT NULL DEFAULT '' AFTER module,"
          " ADD COLUMN isagentpd int(11) NOT NULL DEFAULT '0' AFTER modulename,"
          " ADD COLUMN agentpd int(11) NOT NULL DEFAULT '0' AFTER isagentpd");
      !err.empty()) {
    return err;
  }
  // The client-area entry of real-name verification and the version row that
  // installs of this generation carried.
  auto batch = baselib::mysql::ExecuteSql_Tx({
      {"INSERT INTO sysconfig (name, ename, value, remark, type, config, status, sort, subid, main) "
       "VALUES ('实名认证', 'none', ?, '', 7, '', 0, 3, 0, 0)",
       {MenuValue("0", "_self", "?c=verified")}},
      {"INSERT INTO sysconfig (name, ename, value, remark, type, config, status, sort, subid, main) "
       "VALUES ('', 'sys_check_sql', '1.0', '', 0, '', 1, 0, 1, 0)",
       {}},
  });
  return batch.error;
}

std::string AddUsersCertifiStatus() {
  return AddColumnIfMissing("SELECT certifi_status FROM users LIMIT 1",
                            "ALTER TABLE users ADD COLUMN certifi_status int(11) NOT NULL DEFAULT '0' AFTER status");
}

std::string CreateUserCertifi() {
  TableOutcome t = CreateTableIfMissing("usercertifi",
                                        "CREATE TABLE `usercertifi` ("
                                        "`id` int(11) NOT NULL AUTO_INCREMENT,"
                                        "`userid` int(11) NOT NULL DEFAULT '0',"
                                        "`realname` varchar(255) NOT NULL DEFAULT '',"
                                        "`company_name` varchar(255) NOT NULL DEFAULT '',"
                                        "`company_organ_code` varchar(255) NOT NULL DEFAULT '',"
                                        "`idcard` varchar(255) NOT NULL DEFAULT '',"
                                        "`phone` varchar(255) NOT NULL DEFAULT '',"
                                        "`bank` varchar(255) NOT NULL DEFAULT '',"
                                        "`certifi_name` varchar(255) NOT NULL DEFAULT '',"
                                        "`certifi_type` int(11) NOT NULL DEFAULT '0',"
                                        "`certify_id` varchar(255) NOT NULL DEFAULT '',"
                                        "`status` int(11) NOT NULL DEFAULT '0',"
                                        "`status_info` varchar(255) NOT NULL DEFAULT '',"
                                        "`custom_field1` varchar(255) NOT NULL DEFAULT '',"
                                        "`custom_field2` varchar(255) NOT NULL DEFAULT '',"
                                        "`module` int(11) NOT NULL DEFAULT '0',"
                                        "`time` bigint(20) NOT NULL DEFAULT '0',"
                                        "`remark` varchar(255) NOT NULL DEFAULT '',"
                                        "PRIMARY KEY (`id`),"
                                        "UNIQUE KEY `userid` (`userid`))",
                                        "");
  if (!t.error.empty() || !t.created) return t.error;
  std::string subid = FirstMenuSubid(8, "?c=usertype");
  if (!baselib::common::IsNum(subid)) subid = "0";
  // A failed menu insert is only logged: the table is what the step is for.
  InsertMenuRow("实名会员", "amenu usercertifi", MenuValue("2", "_self", "?c=usercertifi"), "用户中心", 8, 2, 3, subid,
                0);
  return "";
}

std::string AddServicesSsip() {
  return AddColumnIfMissing("SELECT ssip FROM services LIMIT 1",
                            "ALTER TABLE services ADD COLUMN ssip varchar(255) NOT NULL DEFAULT '' AFTER ssname");
}

std::string AddServicesSsips() {
  return AddColumnIfMissing("SELECT ssips FROM services LIMIT 1",
                            "ALTER TABLE services ADD COLUMN ssips varchar(8000) NOT NULL DEFAULT '' AFTER ssip");
}

std::string AddServicesSsos() {
  return AddColumnIfMissing("SELECT ssos FROM services LIMIT 1",
                            "ALTER TABLE services ADD COLUMN ssos varchar(255) NOT NULL DEFAULT '' AFTER ssips");
}

std::string CreateNewType() {
  TableOutcome t = CreateTableIfMissing("newtype",
                                        "CREATE TABLE `newtype` ("
                                        "`id` int(11) NOT NULL AUTO_INCREMENT,"
                                        "`name` varchar(255) NOT NULL DEFAULT '',"
                                        "`sort` int(11) NOT NULL DEFAULT '0',"
                                        "`status` tinyint(3) NOT NULL DEFAULT '0',"
                                        "PRIMARY KEY (`id`))",
                                        "升级新闻组失败：");
  if (!t.error.empty() || !t.created) return t.error;
  // The old news groups lived in the settings row news_type as nt_<id> members.
  std::string config = SingleValue("SELECT config FROM sysconfig WHERE ename = 'news_type' ORDER BY id LIMIT 1");
  if (config.empty() || SingleValue("SELECT COUNT(*) FROM newtype") != "0") return "";
  auto [groups, err] = baselib::json::Deserialize2(config);
  if (!err.empty()) return "";
  std::vector<baselib::mysql::Statement> inserts;
  for (const auto& [key, name] : groups) {
    if (key.rfind("nt_", 0) != 0 || !baselib::common::IsNumber(key.substr(3))) continue;
    inserts.push_back({"INSERT INTO newtype (id, name) VALUES (?, ?)", {key.substr(3), name}});
  }
  if (inserts.empty()) return "";
  // All groups or none, so that a retry never finds half of them.
  auto batch = baselib::mysql::ExecuteSql_Tx(inserts);
  return batch.error.empty() ? "" : "复制新闻分组到新表错误：" + batch.error;
}

std::string CreateDelLogs() {
  // Without pid: the next step adds it, as it does for older tables.
  TableOutcome t = CreateTableIfMissing("dellogs",
                                        "CREATE TABLE `dellogs` ("
                                        "`id` int(11) NOT NULL AUTO_INCREMENT,"
                                        "`userid` int(11) NOT NULL DEFAULT '0',"
                                        "`serviceid` int(11) NOT NULL DEFAULT '0',"
                                        "`useips` varchar(2000) NOT NULL DEFAULT '',"
                                        "`stime` bigint(20) NOT NULL DEFAULT '0',"
                                        "`etime` bigint(20) NOT NULL DEFAULT '0',"
                                        "`dtime` bigint(20) NOT NULL DEFAULT '0',"
                                        "`status` varchar(255) NOT NULL DEFAULT '',"
                                        "PRIMARY KEY (`id`))",
                                        "升级删除日志结构失败：");
  if (!t.error.empty() || !t.created) return t.error;
  return AddConsoleMenuBeside("?c=clear", "删除日志", "amenu dellog", "?c=dellog", 3, "新增删除日志到系统设置中失败：");
}

std::string AddDelLogsPid() {
  return AddColumnIfMissing("SELECT pid FROM dellogs LIMIT 1",
                            "ALTER TABLE dellogs ADD COLUMN pid int(11) NOT NULL DEFAULT '0' AFTER serviceid");
}

std::string CreateGiftCard() {
  TableOutcome t = CreateTableIfMissing("giftcard",
                                        "CREATE TABLE `giftcard` ("
                                        "`id` int(11) NOT NULL AUTO_INCREMENT,"
                                        "`userid` int(11) NOT NULL DEFAULT '0',"
                                        "`cardcode` varchar(255) NOT NULL DEFAULT '',"
                                        "`amount` decimal(16,2) NOT NULL DEFAULT '0.00',"
                                        "`stime` bigint(20) NOT NULL DEFAULT '0',"
                                        "`etime` bigint(20) NOT NULL DEFAULT '0',"
                                        "`status` tinyint(3) NOT NULL DEFAULT '0',"
                                        "`config` varchar(255) NOT NULL DEFAULT '',"
                                        "PRIMARY KEY (`id`),"
                                        "UNIQUE KEY `cardcode` (`cardcode`))",
                                        "升级充值卡结构失败：");
  if (!t.error.empty() || !t.created) return t.error;
  return AddConsoleMenuBeside("?c=referral", "充值(礼品卡)", "amenu giftcard", "?c=giftcard", 5, "新增充值卡表失败：");
}

std::string CreateCheckLogin() {
  return CreateTableIfMissing("checklogin",
                              "CREATE TABLE `checklogin` ("
                              "`id` bigint(11) NOT NULL AUTO_INCREMENT,"
                              "`name` varchar(255) NOT NULL DEFAULT '',"
                              "`type` varchar(255) NOT NULL DEFAULT '',"
                              "`runtime` bigint(20) NOT NULL DEFAULT '0',"
                              "`datetime` int(11) NOT NULL DEFAULT '0',"
                              "PRIMARY KEY (`id`),"
                              "KEY `name_day` (`name`(64), `datetime`, `type`(16)))",
                              "新增checklogin表结构失败：")
      .error;
}

std::string AddProductsPtid() {
  if (Probe("SELECT ptid FROM products WHERE id = 1")) return "";
  if (std::string err = ExecuteSql("ALTER TABLE products ADD COLUMN ptid int(11) NOT NULL DEFAULT '0' AFTER id,"
                                   " ADD KEY `ptid` (`ptid`)");
      !err.empty()) {
    return err;
  }
  // Products take the type of their group; a failure here is only logged.
  ExecuteSql(
      "UPDATE products JOIN productgroup ON productgroup.id = products.pgid "
      "SET products.ptid = productgroup.ptid WHERE products.pgid > 0 AND products.ptid = 0");
  return "";
}

}  // namespace ZD::migration
