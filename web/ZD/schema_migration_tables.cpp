// Column and table steps of the schema migration. The definitions match
// sql/schema.sql, so a migrated database has the structure of a fresh one.
#include <string>

#include "baselib/common/patterns.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/schema_migration_steps.h"

namespace ZD::migration {
namespace {

using baselib::mysql::SingleValue;
using baselib::mysql::SingleValue2;
using baselib::mysql::Tx;

// Appended straight after a definition's closing bracket, so the leading space has to stay. The
// definitions below leave out engine and character set for this reason.
constexpr char kTableOptions[] = " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";

// RowsOwed, OweRows and PayRows store or compare this exact text, for example "rows owed by step
// 7". With another wording, a note left by a run that stopped halfway would no longer match and
// its rows would not be written.
std::string OwedNote(int step) { return "rows owed by step " + std::to_string(step); }

// Adds an administrator-only console entry (area 2, status 2, type 8) under
// the parent of the first console entry linking siblingUrl, unless it is
// there; nothing when there is no such parent. Pays what step owes.
std::string AddConsoleMenuBeside(int step, const std::string& siblingUrl, MenuRow row, const std::string& errorPrefix) {
  // Read before the transaction. An answer that is not a number means that no parent was found,
  // and the insert is skipped.
  row.subid = FirstMenuSubid(8, siblingUrl);
  std::string err = WriteTransaction([&](Tx& tx) -> std::string {
    if (baselib::common::IsNum(row.subid)) {
      if (std::string e = InsertMenuRowOnce(tx, row); !e.empty()) return e;
    }
    // Paid even when the entry was skipped, or the step would stay owed. Entry and payment share
    // the transaction, so a failure keeps the note.
    return PayRows(tx, step);
  });
  return err.empty() ? "" : errorPrefix + err;
}

MenuRow ConsoleEntry(const char* name, const char* ename, const char* url, int sort, const char* remark = "") {
  MenuRow row;
  row.name = name;
  row.ename = ename;
  row.area = "2";
  row.url = url;
  row.remark = remark;
  row.type = 8;
  row.status = 2;
  row.sort = sort;
  return row;
}

}  // namespace

// Only the absence of an error counts; the value read is dropped. A failure of any kind, a lost
// connection as much as an unknown column, therefore reads as "not there".
bool Probe(std::string_view sql) { return SingleValue2(sql).error.empty(); }

std::string AddColumnIfMissing(std::string_view probe, std::string_view alter) {
  if (Probe(probe)) return "";
  return Write(alter);
}

// Every answer but "0" counts as owed, an empty one included. A needless repeat is bearable
// because the steps look for a row before inserting it, or update only rows still at 0.
bool RowsOwed(int step) {
  return SingleValue("SELECT COUNT(*) FROM sysconfig WHERE type = 0 AND ename = 'sys_check_sql' AND config = ?",
                     {OwedNote(step)}) != "0";
}

// Overwrites config in the sys_check_sql row, which has room for one note. A step must therefore
// be paid before the next one owes, or the earlier debt is lost.
std::string OweRows(int step) {
  return Write("UPDATE sysconfig SET config = ? WHERE type = 0 AND ename = 'sys_check_sql'", {OwedNote(step)});
}

// Takes the caller's transaction so that the note goes exactly when the rows it stands for are
// committed. The match on the note's text leaves another step's note alone.
std::string PayRows(Tx& tx, int step) {
  return tx.Exec("UPDATE sysconfig SET config = '' WHERE type = 0 AND ename = 'sys_check_sql' AND config = ?",
                 {OwedNote(step)})
      .error;
}

// Stores the note before the change, because MySQL commits a change of structure by itself and it
// cannot share a transaction with the rows. If a run stops after the ALTER, the next one finds
// present and owed both true, and the caller still writes the rows. When present is true and there
// is no note, nothing is left to do. A step of 0 or below keeps no note and is never owed.
Owing ChangeOwingRows(int step, bool present, const std::function<std::string()>& change) {
  Owing out;
  out.owed = step > 0 && RowsOwed(step);
  if (present) return out;
  if (step > 0 && !out.owed) {
    if ((out.error = OweRows(step)).empty()) out.owed = true;
    if (!out.error.empty()) return out;
  }
  out.error = change();
  return out;
}

// ddl ends at its closing bracket, and prefix is put only before an error, so success still gives
// an empty one. The returned owed tells the caller whether menu entries or copied data are still
// to be written.
Owing CreateTableIfMissing(const std::string& table, std::string_view ddl, std::string_view prefix, int step) {
  // The table name comes from this file only.
  bool present = Probe("SELECT id FROM `" + table + "` WHERE id = 1");
  // A failed probe does not prove that the table is missing, so the catalogue decides. If that
  // query fails too, the step ends before a note or a CREATE is attempted.
  if (!present) {
    auto exists = SingleValue2(
        "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?", {table});
    if (!exists.error.empty()) return Owing{std::string(prefix) + exists.error, false};
    present = exists.value != "0";  // there, whatever the probe said: never re-created
  }
  Owing out = ChangeOwingRows(step, present, [&] { return Write(std::string(ddl) + kTableOptions); });
  if (!out.error.empty()) out.error = std::string(prefix) + out.error;
  return out;
}

std::string MenuValue(const std::string& area, const std::string& target, const std::string& url) {
  return baselib::json::Serialize(baselib::json::StringMap{{"area", area}, {"target", target}, {"url", url}}).bytes;
}

std::string InsertMenuRowOnce(Tx& tx, const MenuRow& row) {
  // The quotes around the URL make this a match of the whole JSON string: without them "?c=user"
  // would be found inside "?c=usertype". It relies on the serializer writing the URL unchanged.
  auto have = tx.Query("SELECT COUNT(*) AS n FROM sysconfig WHERE type = ? AND LOCATE(?, value) > 0",
                       {row.type, "\"" + row.url + "\""});
  if (!have.error.empty()) return have.error;
  if (!have.rows.empty() && have.rows[0]["n"] != "0") return "";
  return tx.Exec("INSERT INTO sysconfig (name, ename, value, remark, type, config, status, sort, subid, main) "
                 "VALUES (?, ?, ?, ?, ?, '', ?, ?, ?, ?)",
                 {row.name, row.ename, MenuValue(row.area, "_self", row.url), row.remark, row.type, row.status,
                  row.sort, row.subid.empty() ? "0" : row.subid, row.main})
      .error;
}

// Unlike the check in InsertMenuRowOnce, this is a plain substring search, so urlPart also matches
// longer URLs that contain it; the lowest id wins.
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
  // The number is part of the stored note and has to differ from that of the other owing steps, or
  // one step would take another's debt for its own.
  constexpr int kStep = 4;
  // One ALTER adds the three columns or none of them.
  Owing change = ChangeOwingRows(kStep, Probe("SELECT modulename FROM products LIMIT 1"), [] {
    return Write(
        "ALTER TABLE products ADD COLUMN modulename varchar(255) NOT NULL DEFAULT '' AFTER module,"
        " ADD COLUMN isagentpd int(11) NOT NULL DEFAULT '0' AFTER modulename,"
        " ADD COLUMN agentpd int(11) NOT NULL DEFAULT '0' AFTER isagentpd");
  });
  if (!change.error.empty() || !change.owed) return change.error;
  // The client-area entry of real-name verification and the version row that
  // installs of this generation carried (the one with subid 1).
  return WriteTransaction([](Tx& tx) -> std::string {
    MenuRow verified;
    verified.name = "实名认证";
    verified.ename = "none";
    verified.area = "0";
    verified.url = "?c=verified";
    verified.type = 7;
    verified.sort = 3;
    if (std::string err = InsertMenuRowOnce(tx, verified); !err.empty()) return err;
    // Looked up by subid 1, so other sys_check_sql rows do not count. The new row gets an empty
    // config and therefore carries no note.
    auto have = tx.Query("SELECT COUNT(*) AS n FROM sysconfig WHERE type = 0 AND ename = 'sys_check_sql' AND subid = 1");
    if (!have.error.empty()) return have.error;
    if (!have.rows.empty() && have.rows[0]["n"] == "0") {
      auto r = tx.Exec(
          "INSERT INTO sysconfig (name, ename, value, remark, type, config, status, sort, subid, main) "
          "VALUES ('', 'sys_check_sql', '1.0', '', 0, '', 1, 0, 1, 0)");
      if (!r.error.empty()) return r.error;
    }
    return PayRows(tx, kStep);
  });
}

std::string AddUsersCertifiStatus() {
  return AddColumnIfMissing("SELECT certifi_status FROM users LIMIT 1",
                            "ALTER TABLE users ADD COLUMN certifi_status int(11) NOT NULL DEFAULT '0' AFTER status");
}

std::string CreateUserCertifi() {
  constexpr int kStep = 7;
  Owing t = CreateTableIfMissing("usercertifi",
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
                                 "", kStep);
  if (!t.error.empty() || !t.owed) return t.error;
  std::string subid = FirstMenuSubid(8, "?c=usertype");
  MenuRow row = ConsoleEntry("实名会员", "amenu usercertifi", "?c=usercertifi", 3, "用户中心");
  // Unlike in AddConsoleMenuBeside, a missing parent does not drop the entry: it goes in with
  // subid "0".
  row.subid = baselib::common::IsNum(subid) ? subid : "0";
  return WriteTransaction([&](Tx& tx) -> std::string {
    if (std::string err = InsertMenuRowOnce(tx, row); !err.empty()) return err;
    return PayRows(tx, kStep);
  });
}

// With asid already after ssname, this column moves in between. AddServicesSsips and
// AddServicesSsos continue the chain, giving ssname, ssip, ssips, ssos, asid. Each ALTER fails
// when the column it names after AFTER is missing, so the order of these steps matters.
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
  constexpr int kStep = 15;
  Owing t = CreateTableIfMissing("newtype",
                                 "CREATE TABLE `newtype` ("
                                 "`id` int(11) NOT NULL AUTO_INCREMENT,"
                                 "`name` varchar(255) NOT NULL DEFAULT '',"
                                 "`sort` int(11) NOT NULL DEFAULT '0',"
                                 "`status` tinyint(3) NOT NULL DEFAULT '0',"
                                 "PRIMARY KEY (`id`))",
                                 "升级新闻组失败：", kStep);
  if (!t.error.empty() || !t.owed) return t.error;
  // The old news groups lived in the settings row news_type as nt_<id>
  // members; each becomes the newtype row of that id unless it is there.
  std::string config = SingleValue("SELECT config FROM sysconfig WHERE ename = 'news_type' ORDER BY id LIMIT 1");
  // Text that is empty or cannot be decoded leaves groups empty. The transaction then copies
  // nothing and only pays the note, so the step ends instead of failing.
  baselib::json::StringMap groups;
  if (!config.empty()) {
    auto decoded = baselib::json::Deserialize2(config);
    if (decoded.second.empty()) groups = std::move(decoded.first);
  }
  // All groups and the paid note together, so that a retry finds all or none.
  std::string err = WriteTransaction([&](Tx& tx) -> std::string {
    for (const auto& [key, name] : groups) {
      // rfind with position 0 tests only the start of the key. "nt_3" gives the id "3"; "nt_x" and
      // keys without the prefix are skipped.
      if (key.rfind("nt_", 0) != 0 || !baselib::common::IsNumber(key.substr(3))) continue;
      auto have = tx.Query("SELECT COUNT(*) AS n FROM newtype WHERE id = ?", {key.substr(3)});
      if (!have.error.empty()) return have.error;
      if (!have.rows.empty() && have.rows[0]["n"] != "0") continue;
      if (auto r = tx.Exec("INSERT INTO newtype (id, name) VALUES (?, ?)", {key.substr(3), name}); !r.error.empty()) {
        return r.error;
      }
    }
    return PayRows(tx, kStep);
  });
  return err.empty() ? "" : "复制新闻分组到新表错误：" + err;
}

std::string CreateDelLogs() {
  constexpr int kStep = 16;
  // Without pid: the next step adds it, as it does for older tables.
  Owing t = CreateTableIfMissing("dellogs",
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
                                 "升级删除日志结构失败：", kStep);
  if (!t.error.empty() || !t.owed) return t.error;
  return AddConsoleMenuBeside(kStep, "?c=clear", ConsoleEntry("删除日志", "amenu dellog", "?c=dellog", 3),
                              "新增删除日志到系统设置中失败：");
}

std::string AddDelLogsPid() {
  return AddColumnIfMissing("SELECT pid FROM dellogs LIMIT 1",
                            "ALTER TABLE dellogs ADD COLUMN pid int(11) NOT NULL DEFAULT '0' AFTER serviceid");
}

// The unique key makes the database refuse a second card with the same cardcode. amount is a
// decimal with two places, so sums are stored exactly, with up to 14 digits before the point.
std::string CreateGiftCard() {
  constexpr int kStep = 21;
  Owing t = CreateTableIfMissing("giftcard",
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
                                 "升级充值卡结构失败：", kStep);
  if (!t.error.empty() || !t.owed) return t.error;
  return AddConsoleMenuBeside(kStep, "?c=referral", ConsoleEntry("充值(礼品卡)", "amenu giftcard", "?c=giftcard", 5),
                              "新增充值卡表失败：");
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
  constexpr int kStep = 25;
  Owing change = ChangeOwingRows(kStep, Probe("SELECT ptid FROM products WHERE id = 1"), [] {
    return Write("ALTER TABLE products ADD COLUMN ptid int(11) NOT NULL DEFAULT '0' AFTER id, ADD KEY `ptid` (`ptid`)");
  });
  if (!change.error.empty() || !change.owed) return change.error;
  // Products take the type of their group.
  return WriteTransaction([](Tx& tx) -> std::string {
    // Only products still at 0 are touched, so a type that is already set is kept. A product with
    // pgid 5 whose group has ptid 2 gets 2; one whose group does not exist drops out of the join
    // and stays at 0.
    auto r = tx.Exec(
        "UPDATE products JOIN productgroup ON productgroup.id = products.pgid "
        "SET products.ptid = productgroup.ptid WHERE products.pgid > 0 AND products.ptid = 0");
    if (!r.error.empty()) return r.error;
    return PayRows(tx, kStep);
  });
}

// Staff notes of a ticket hold up to 1000 characters; databases made before
// kept 255 and cut longer notes. The column is widened in place (its rows keep
// their text); a column of 1000 or more is left as it is.
std::string WidenTicketNotes() {
  auto length = SingleValue2(
      "SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
      "AND TABLE_NAME = 'tickets' AND COLUMN_NAME = 'note'");
  if (!length.error.empty()) return length.error;
  // The number check has to come before stoll, which throws on text without digits. A length of
  // 255 leads to the ALTER; 1000, or the 65535 of a text column, does not.
  if (!baselib::common::IsNumber(length.value) || std::stoll(length.value) >= 1000) return "";
  // MODIFY replaces the whole column definition, so NOT NULL and the default have to be repeated
  // or they would be lost.
  return Write("ALTER TABLE tickets MODIFY COLUMN note varchar(1000) NOT NULL DEFAULT ''");
}

}  // namespace ZD::migration
