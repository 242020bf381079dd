/*
 * Tracks which versions the market offers and installs a new version of the program. One JSON
 * record in sysconfig holds the newest version for each kind and, under "local_" plus the kind,
 * the version last acknowledged. DailyUpdateCheck refreshes that record from the market, while
 * ClearUpdateTips and DownloadUpgrade bring the two values together. DownloadUpgrade fetches the
 * package, has it checked and its script prepared, acknowledges the version and then starts the
 * script.
 */
#include "web/rAdmin/self_update.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "baselib/common/log.h"
#include "baselib/common/patterns.h"
#include "baselib/common/reply.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/download.h"
#include "web/ZD/files.h"
#include "web/ZD/market.h"
#include "web/ZD/settings.h"
#include "web/ZD/upgrade_run.h"
#include "web/ZD/upgrade_script.h"
#include "web/rAdmin/console.h"

namespace rAdmin {
namespace {

constexpr char kNoDownloadAddress[] = "-1|升级获取服务端下载地址错误返回为空！";
constexpr std::array<const char*, 8> kKinds{"zdbilling",  "ftheme",         "btheme",         "js_plugin",
                                            "module_payment", "module_product", "module_sms",
                                            "module_certification"};

// One upgrade at a time: a second one would delete or replace the package
// that the first is checking or unpacking.
std::mutex g_upgradeMu;
constexpr char kUpgradeRunning[] = "-1|an upgrade of the program is already running";

std::mutex g_folderMu;
// Read and written under g_folderMu; while it is not empty, ProgramFolder returns it in place of
// the working directory.
std::string g_folderForTests;

// This is a plain UPDATE, so the sys_check_update row must already exist: with no such row nothing
// is stored and no error is raised. A database error is only logged, and callers don't learn of
// it.
void StoreUpdateRecord(const std::string& record) {
  std::string err = baselib::mysql::ExecuteSql(
      "UPDATE sysconfig SET config = ? WHERE type = 0 AND ename = 'sys_check_update'", {record});
  if (!err.empty()) baselib::common::Log("update record not written: ", err);
}

// The program's version that the market names counts as acknowledged.
void AcknowledgeProgramVersion() { AcknowledgeUpdate("zdbilling"); }

}  // namespace

std::string UpdateRecord() {
  return baselib::mysql::SingleValue("SELECT config FROM sysconfig WHERE type = 0 AND ename = 'sys_check_update'");
}

// Returns the changed record without storing it, or "" when the stored text is not a readable JSON
// object, which AcknowledgeUpdate takes as nothing to write. For kind ftheme, a record with ftheme
// "5" and local_ftheme "3" comes back with local_ftheme "5".
std::string UpdateRecordAcknowledging(const std::string& kind) {
  const std::string record = UpdateRecord();
  if (!record.starts_with("{")) return "";
  auto [map, err] = baselib::json::Deserialize2(record);
  if (!err.empty()) return "";
  auto newest = map.find(kind);
  map["local_" + kind] = newest == map.end() ? "" : newest->second;
  return baselib::json::Serialize(map).bytes;
}

void AcknowledgeUpdate(const std::string& kind) {
  if (const std::string record = UpdateRecordAcknowledging(kind); !record.empty()) StoreUpdateRecord(record);
}

// Callers append a file name directly, so the working directory gets a closing "/" if it lacks
// one. A folder set for tests is returned as given and has to bring its own. On failure the result
// is "" and error holds the reason.
std::string ProgramFolder(std::string& error) {
  {
    std::lock_guard lock(g_folderMu);
    if (!g_folderForTests.empty()) return g_folderForTests;
  }
  ZD::TextResult dir = ZD::GetCurrentDirectory();
  if (!dir.error.empty()) {
    error = dir.error;
    return "";
  }
  return dir.text.ends_with("/") ? dir.text : dir.text + "/";
}

void SetProgramFolderForTests(const std::string& folder) {
  std::lock_guard lock(g_folderMu);
  g_folderForTests = folder;
}

// Leaves without a word when the market's reply can't be used. The cookie is set only at the end,
// so after such a failure the next request tries again.
void DailyUpdateCheck(ResponseWriter& w, Request& r) {
  const std::string today = baselib::common::Get_yyyyMMdd();
  if (r.Cookie("updateChecked") == today) return;
  const std::string reply = ZD::MarketPost("market", {{"type", "0"}, {"action", "get_update"}}, r);
  if (!reply.starts_with("{")) return;
  auto [market, err] = baselib::json::Deserialize2(reply);
  if (!err.empty()) return;
  baselib::json::StringMap record = market;
  for (const char* kind : kKinds) {
    auto it = market.find(kind);
    // With no stored record yet, these values stand: each kind counts as acknowledged at the
    // market's version, and the first check announces nothing.
    record[std::string("local_") + kind] = it == market.end() ? "" : it->second;
  }
  const std::string stored = UpdateRecord();
  if (!stored.empty()) {
    const std::string newest = market.count("zdbilling") ? market.at("zdbilling") : "";
    // The program's notice stays until this build is the market's newest.
    record["local_zdbilling"] = newest == kBuildMark ? newest : baselib::json::GetValue(stored, "local_zdbilling");
    for (const char* kind : kKinds) {
      if (std::string(kind) == "zdbilling") continue;
      std::string local = baselib::json::GetValue(stored, std::string("local_") + kind);
      // Keeps the older acknowledged version so that a difference remains visible: stored
      // local_ftheme "3" with a market version of "5" stays "3". A kind with no stored value keeps
      // the market's version from the loop above.
      if (!local.empty()) record[std::string("local_") + kind] = local;
    }
  }
  StoreUpdateRecord(baselib::json::Serialize(record).bytes);
  baselib::http::CookieSpec cookie;
  cookie.name = "updateChecked";
  cookie.value = today;
  cookie.path = "/";
  // The cookie lapses after an hour, so the market can be asked again on the same day; the date in
  // its value forces a new check after midnight.
  cookie.maxAge = 3600;
  cookie.sameSite = "Lax";
  w.SetCookie(cookie);
}

void DownloadUpgrade(ResponseWriter& w, Request& r) {
  // A second request is answered at once instead of waiting for the first. The lock lasts only as
  // long as this call, so ProgramUpgradeRunning is asked as well about an upgrade started earlier.
  std::unique_lock lock(g_upgradeMu, std::try_to_lock);
  if (!lock.owns_lock() || ZD::ProgramUpgradeRunning()) {
    Reply(w, kUpgradeRunning);
    return;
  }
  const std::string reply = ZD::MarketPost("market", {{"action", "get_upgrade"}, {"tag", "zdbilling"}}, r);
  if (reply.starts_with("-1|")) {
    Reply(w, reply);
    return;
  }
  const std::string url = baselib::json::GetValue(reply, "download_url");
  const std::string updatetime = baselib::json::GetValue(reply, "updatetime");
  if (url.empty() || updatetime.empty() || !baselib::common::IsNum(updatetime)) {
    Reply(w, kNoDownloadAddress);
    return;
  }
  const std::string record = UpdateRecord();
  // Equal values mean the newest version is already acknowledged, so the answer is success without
  // a download. ClearUpdateTips makes them equal too, and after it this branch is taken until the
  // record names another version.
  if (baselib::json::GetValue(record, "local_zdbilling") == baselib::json::GetValue(record, "zdbilling")) {
    Reply(w, "0");
    return;
  }
  const std::string package = ZD::PackageNameOfUrl(url);
  if (package.empty()) {
    Reply(w, kNoDownloadAddress);
    return;
  }
  std::string error;
  const std::string folder = ProgramFolder(error);
  if (folder.empty()) {
    ReplyError(w, error);
    return;
  }
  const std::string path = folder + package;
  // A file left under the same name by an earlier attempt has to go before the download; if it
  // can't be removed, the upgrade stops here.
  if (ZD::CheckFileIsExist(path) && unlink(path.c_str()) != 0) {
    ReplyError(w, "remove " + path + ": " + std::strerror(errno));
    return;
  }
  if (std::string err = baselib::network::Download(url, package); !err.empty()) {
    ReplyError(w, err);
    return;
  }
  ZD::ReloadSettings();
  ZD::UpgradeOptions options;
  // The market may name the package's digest; the archive is checked
  // against it and for its members before the script is written.
  options.rules.sha256 = baselib::json::GetValue(reply, "sha256");
  if (std::string err = ZD::UpgradeStart("linux", folder, package, options); !err.empty()) {
    ReplyError(w, err);
    return;
  }
  // Acknowledged only for a package that passed its checks (a refused one
  // keeps the notice), and before the script starts: a finished script ends
  // this process.
  AcknowledgeProgramVersion();
  ZD::ReloadSettings();
  if (std::string err = ZD::StartProgramUpgrade(folder); !err.empty()) {
    // Puts back the record as read before the acknowledgement, so a script that failed to start
    // leaves the version open for another attempt.
    StoreUpdateRecord(record);
    ReplyError(w, err);
    return;
  }
  Reply(w, "0");
}

// Dismisses the program's notice without installing anything. The reply is "0" even when the
// record could not be read or written.
void ClearUpdateTips(ResponseWriter& w) {
  AcknowledgeProgramVersion();
  ZD::ReloadSettings();
  Reply(w, "0");
}

}  // namespace rAdmin
