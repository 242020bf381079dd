#include "web/rAdmin/backup_form.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "baselib/common/file_beneath.h"
#include "baselib/common/html_escape.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/db_backup.h"
#include "web/ZD/files.h"
#include "web/ZD/read_tp.h"
#include "web/ZD/settings.h"

namespace rAdmin {
namespace {

namespace fs = std::filesystem;
using baselib::common::FormatLocalTime;
using baselib::common::TimeForm;

constexpr char kPostRequired[] = "-1|Backups are made, restored and deleted by posted forms only";
constexpr char kNoSuchBackup[] = "-1|no such backup file";

// One restore at a time: two clients feeding dumps into the same database
// at once would leave a mix of both.
std::mutex g_restoreMu;

std::string BackupSetting() {
  return baselib::mysql::SingleValue(
      "SELECT config FROM sysconfig WHERE type = 10 AND ename = 'backup_setting' ORDER BY id LIMIT 1");
}

std::string ToolDir(const std::string& tool) {
  return ZD::DatabaseToolDir(baselib::json::GetValue(BackupSetting(), "mysqlpath"), tool);
}

std::string Conf(const char* key) { return ZD::LoadAppConf("mysql", key); }

// True when name is a backup's name and a plain file of the folder as the
// page lists it (never a link, never a path).
bool IsListedBackup(const std::string& name) {
  if (!ZD::IsBackupFileName(name)) return false;
  struct stat st{};
  return lstat((std::string(kBackupFolder) + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Add(ResponseWriter& w) {
  // The working directory is where the program keeps its files.
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return Reply(w, "-1|错误" + ec.message());
  const std::string workDir = baselib::common::ReplaceAll(cwd.string(), "\\", "/");
  const std::string folder = workDir + "/" + kBackupFolder + "/";
  const std::string name = ZD::BackupFileName(baselib::common::Get_timestamp());
  ZD::BackupResult dump = ZD::BackupMySqlDB(ToolDir("mysqldump"), Conf("dbhost"), Conf("dbport"), Conf("dbuser"),
                                            Conf("dbpass"), Conf("dbname"), folder, folder + name);
  if (!dump.error.empty()) return Reply(w, "-1|错误" + dump.error);
  return Reply(w, "0");
}

std::string Revert(ResponseWriter& w, Request& r) {
  const std::string name = r.FormValue("filename");
  if (name.empty()) return Reply(w, "0");
  if (!IsListedBackup(name)) return Reply(w, kNoSuchBackup);
  baselib::common::BeneathFile file = baselib::common::OpenBeneath(kBackupFolder, name);
  if (file.result != baselib::common::BeneathResult::Opened) return Reply(w, kNoSuchBackup);
  // The client reads the dump as a plain blocking stream.
  fcntl(file.fd, F_SETFL, fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  std::string failure;
  {
    std::lock_guard lock(g_restoreMu);
    failure = ZD::RestoreMySqlDB(ToolDir("mysql"), Conf("dbhost"), Conf("dbport"), Conf("dbuser"), Conf("dbpass"),
                                 Conf("dbname"), file.fd);
  }
  close(file.fd);
  if (!failure.empty()) return ReplyError(w, failure);
  // The settings now are those of the dump.
  ZD::ReloadSettings();
  return Reply(w, "0");
}

std::string Delete(ResponseWriter& w, Request& r) {
  const std::string name = r.FormValue("filename");
  if (!IsListedBackup(name)) return Reply(w, "0");
  // unlink removes the entry itself, whatever it is by now.
  if (unlink((std::string(kBackupFolder) + "/" + name).c_str()) != 0 && errno != ENOENT) {
    return ReplyError(w, std::string("remove ") + name + ": " + std::strerror(errno));
  }
  return Reply(w, "0");
}

std::string RemoveBlanks(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char ch) { return ch == ' ' || ch == '\t'; }), text.end());
  return text;
}

std::string SaveSetting(ResponseWriter& w, Request& r) {
  const std::string address = RemoveBlanks(Text(r, "mail_address", 255));
  const std::string mysqlpath = baselib::common::ReplaceAll(Text(r, "mysqlpath", 255), "\\", "/");
  baselib::json::StringMap setting{
      {"autoclear", Number(r, "autoclear", "0")},
      {"backupmode", Number(r, "backupmode", "1")},
      {"enabled", r.FormValue("enabled") == "1" ? "1" : "0"},
      {"mail_address", address.find('@') == std::string::npos ? "" : address},
      {"mail_enabled", r.FormValue("mail_enabled") == "1" ? "1" : "0"},
      {"mysqlpath", mysqlpath},
  };
  if (!mysqlpath.empty() && !ZD::CheckFileIsExist(mysqlpath)) return Reply(w, "-1|Database path does not exist");
  const std::string err =
      baselib::mysql::ExecuteSql("UPDATE sysconfig SET config = ? WHERE type = 10 AND ename = 'backup_setting'",
                                 {baselib::json::Serialize(setting).bytes});
  if (!err.empty()) return ReplyError(w, err);
  ZD::ReloadSettings();
  return Reply(w, "0");
}

// The date a backup's name starts with; a short name without "_" whole.
std::string DateOfName(const std::string& name) {
  if (name.find('_') == std::string::npos && name.size() < 12) return name;
  return name.substr(0, 10);
}

std::string BackupPage() {
  std::string section = ZD::ReadTP("admin_system", "backup");
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(kBackupFolder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Written ahead of the frame, the failure would turn the page into plain
  // text: it stands in the frame instead.
  if (ec) return "-1|" + ec.message();
  std::sort(names.begin(), names.end());
  std::string rows;
  for (const auto& name : names) {
    struct stat st{};
    if (lstat((std::string(kBackupFolder) + "/" + name).c_str(), &st) != 0) continue;  // gone meanwhile
    rows += "<tr>" + Cell("name", baselib::common::HtmlEscape(name)) +
            Cell("date", baselib::common::HtmlEscape(DateOfName(name))) +
            Cell("time", FormatLocalTime(st.st_mtime, TimeForm::kFull)) +
            Cell("size", MebibytesText(static_cast<uint64_t>(st.st_size))) + Cell("mbtn", "") + "</tr>";
  }
  // The stored settings, for the page's form to show before an edit.
  std::string setting = BackupSetting();
  if (setting.empty()) setting = "{}";
  return Fill(std::move(section), {{"dblist", rows}, {"setting", baselib::common::JsonForPage(setting)}});
}

}  // namespace

std::string MebibytesText(uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(bytes) / 1024.0 / 1024.0);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

std::string BackupForm(const std::string&, const std::string&, ResponseWriter& w, Request& r) {
  const std::string at = r.FormValue("at");
  if (at == "add" || at == "revert" || at == "del" || at == "setting") {
    // Each of them changes the database or the backups: a posted form of
    // the console's own page, never a followed link.
    if (!IsPost(r)) return Reply(w, kPostRequired);
    if (at == "add") return Add(w);
    if (at == "revert") return Revert(w, r);
    if (at == "del") return Delete(w, r);
    return SaveSetting(w, r);
  }
  if (!at.empty()) return "";
  return BackupPage();
}

}  // namespace rAdmin
