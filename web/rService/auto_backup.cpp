// The automatic database backup that the overdue task runs at the end of
// every call: one dump per hour or day as the operator chose, old dumps
// pruned, and each new dump mailed when asked.
#include <ctime>
#include <filesystem>
#include <system_error>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/rsendmail.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/claims.h"
#include "web/ZD/db_backup.h"
#include "web/ZD/settings.h"
#include "web/rService/rservice.h"

namespace rService {
namespace {

namespace fs = std::filesystem;
using baselib::common::FormatLocalTime;
using baselib::common::TimeForm;
using baselib::json::GetValue;

// Stores a log row with status -1 and returns the database's error text, which the callers here
// drop: a log row that cannot be written does not change the backup's reply.
std::string LogFailure(const std::string& remark) {
  return baselib::mysql::ExecuteSql(
      "INSERT INTO logs (type, price, remark, status, time) VALUES (1, 0, ?, -1, ?)",
      {remark, baselib::common::ConverSqlTime()});
}

// Midnight of a "YYYY-MM-DD" date plus days calendar days, in local time;
// false when the text is no date.
bool DayPlus(const std::string& date, int64_t days, int64_t& out) {
  // The conversion and the length test come first because std::stoi throws on text that holds no
  // number; file names reach this point unchecked.
  const auto start = baselib::common::ConvertStandardTimeToInt64(date + " 00:00:00");
  if (!start.error.empty() || date.size() != 10) return false;
  std::tm tm{};
  tm.tm_year = std::stoi(date.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(date.substr(5, 2)) - 1;
  // The day may run past the end of the month, since mktime carries it over: 2024-01-30 plus 7
  // gives January 37, which becomes February 6.
  tm.tm_mday = std::stoi(date.substr(8, 2)) + static_cast<int>(days);
  // -1 lets mktime work out whether daylight saving applies on the target day, so the result stays
  // at local midnight when the clocks change in between.
  tm.tm_isdst = -1;
  out = static_cast<int64_t>(std::mktime(&tm));
  return true;
}

// The days a dump stays: 7 when unset or not a number; a fraction counts 0.
int64_t KeepDays(const std::string& text) {
  if (text.empty() || !baselib::common::IsNum(text)) return 7;
  return baselib::common::IsNumber(text) ? baselib::common::StringToInt64(text) : 0;
}

}  // namespace

std::string AutoBackupSQL() {
  const std::string setting = baselib::mysql::SingleValue(
      "SELECT config FROM sysconfig WHERE type=10 AND ename='backup_setting' ORDER BY id LIMIT 1");
  // Anything but "1" stops here, before the folder is read, so old dumps are not pruned either
  // while the backup is disabled.
  if (GetValue(setting, "enabled") != "1") return "Auto backup disabled";
  const std::string mode = GetValue(setting, "backupmode");
  const int64_t keep = KeepDays(GetValue(setting, "autoclear"));

  if (std::string err = ZD::EnsureBackupFolder(); !err.empty()) return "Auto backup List error:" + err;
  const fs::path dir = fs::current_path() / ZD::kBackupFolder;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return "Auto backup List error:" + ec.message();

  // The time is taken once, so the prefixes, the claim key and the file name agree even when the
  // hour turns during the run.
  const int64_t now = baselib::common::Get_timestamp();
  const std::string stamp = FormatLocalTime(now, TimeForm::kFull);  // YYYY-MM-DD hh:mm:ss
  // For 2024-05-06 07:08:09 the hour prefix is "2024-05-06-07" and the day prefix "2024-05-06".
  const std::string hourPrefix = stamp.substr(0, 10) + "-" + stamp.substr(11, 2);
  const std::string dayPrefix = stamp.substr(0, 10);
  bool current = false;
  // Pruning shares this scan with the search for a current dump, so it also happens on calls that
  // make no new one. increment(ec) reports a failure through ec instead of throwing.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const size_t cut = name.find('_');
    if (cut != std::string::npos && cut >= 11) {
      int64_t until = 0;
      // A file whose name is no dump of ours is left alone.
      if (DayPlus(name.substr(0, 10), keep, until) && until < now) {
        // Removal has its own error code, so a file that cannot be deleted does not end the scan;
        // a later call tries it again.
        std::error_code removed;
        fs::remove(it->path(), removed);
      }
    }
    // Mode "1" looks for a dump of this hour, mode "24" for one of this day. Under another mode
    // current stays false, and only the claim below holds back a dump.
    if (mode == "1" && name.starts_with(hourPrefix)) current = true;
    if (mode == "24" && name.starts_with(dayPrefix)) current = true;
  }
  // A scan that broke off may have missed the current dump, so no new one is started on its
  // result.
  if (ec) return "Auto backup List error:" + ec.message();
  if (current) return "";

  // Two overlapping runs can both find no current dump in the folder; the claim lets only one of
  // them go on. It is held in a named variable because a temporary would be destroyed at the end
  // of the statement.
  ZD::CacheFlag mark = ZD::ClaimCacheFlag("is_mysqlbak_" + FormatLocalTime(now, TimeForm::kCompact).substr(0, 10));
  if (!mark) return "";

  const std::string tool = ZD::DatabaseToolDir(GetValue(setting, "mysqlpath"), "mysqldump");
  const std::string name = ZD::BackupFileName(now);
  const std::string target = dir.string() + "/";
  ZD::BackupResult dump =
      ZD::BackupMySqlDB(tool, ZD::LoadAppConf("mysql", "dbhost"), ZD::LoadAppConf("mysql", "dbport"),
                        ZD::LoadAppConf("mysql", "dbuser"), ZD::LoadAppConf("mysql", "dbpass"),
                        ZD::LoadAppConf("mysql", "dbname"), target, target + name);
  // A failed dump shows only in the logs table: the reply is the same empty text as when no dump
  // was due.
  if (!dump.error.empty()) {
    LogFailure(baselib::common::ReplaceAll(dump.error, "`", ""));
    return "";
  }

  const std::string address = GetValue(setting, "mail_address");
  // "0|0" means the dump was written but not mailed, because mailing is off or the address is not
  // valid.
  if (GetValue(setting, "mail_enabled") != "1" || !baselib::common::Check_Email(address)) return "0|0";
  const std::string smtp = ZD::ReadConfig("smtp");
  std::string sender = ZD::ReadConfig("site_name");
  if (sender.empty()) sender = "财务系统SQL备份";
  // Read again after the dump, so the mail shows when the dump was finished, not when the run
  // began.
  const std::string when = FormatLocalTime(baselib::common::Get_timestamp(), TimeForm::kFull);
  std::string shown = baselib::common::ReplaceAll(when, "-", "/");
  const std::string sent = baselib::network::RSendMail({
      {"host", GetValue(smtp, "host")},
      {"username", GetValue(smtp, "username")},
      {"password", GetValue(smtp, "password")},
      {"port", GetValue(smtp, "port")},
      {"sendername", sender},
      {"to", address},
      {"title", "Auto zdBilling Backup - - " + shown},
      {"content", "财务备份上传成功！Update Billing Backup Time - " + shown},
      {"filename", name},
      {"filepath", "static/dbbackup/" + name},
      // The attachment is the whole database: never in clear text.
      {"requiretls", "1"},
  });
  // Non-empty text from RSendMail is taken as a failure. The dump stays in the folder, so later
  // calls in the same period find it and do not retry the mail.
  if (!sent.empty()) {
    LogFailure("发送财务备份数据库至邮箱[#" + address + "]失败：" + sent);
    return "-1|send mail backup mail:" + sent;
  }
  return "Auto Backup Success!";
}

}  // namespace rService
