/*
 * Shows the console's start page and handles the two update actions reached through "at".
 * DashboardPage fills the template in two passes, first with the account and the open-work counts,
 * then, after the daily update check, with the update and version values. The action branches
 * write their replies through the writer and return an empty string, so no page is built for them.
 */
#include "web/rAdmin/dashboard.h"

#include "baselib/common/html_escape.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/ntp_sync.h"
#include "web/ZD/read_tp.h"
#include "web/ZD/settings.h"
#include "web/rAdmin/self_update.h"

namespace rAdmin {
namespace {

// Compared as text with the sys_check_sql setting: on any difference, also when the setting is
// empty, the page gets "1" for update_sql_struct.
constexpr char kSchemaVersion[] = "1.3.3";

std::string Count(const char* sql) { return baselib::mysql::SingleValue(sql); }

std::string DashboardPage(const std::string& uid, ResponseWriter& w, Request& r) {
  std::string username;
  std::string group = "0";
  auto rows = baselib::mysql::ExecuteSqlRs("SELECT username, name, utype FROM users WHERE id = ?", {uid});
  // On a query error or an unknown id the page is still built, with an empty user name and group
  // "0".
  if (rows.error.empty() && rows.rows.size() == 1) {
    username = rows.rows.front()["username"];
    group = rows.rows.front()["utype"];
  }
  const std::string groupName = baselib::mysql::SingleValue("SELECT name FROM usertype WHERE utype = ?", {group});
  std::string page = Fill(ZD::ReadTP("admin", "admin"),
                          {
                              {"utname", Shown(groupName)},
                              {"username", Shown(username)},
                              {"sitename", Shown(ZD::ReadConfig("site_name"))},
                              {"nts", Count("SELECT count(id) FROM tickets WHERE subid = 0 AND status < 3")},
                              {"nrp", Count("SELECT count(id) FROM referralpay WHERE status = 0")},
                              {"ordercount", Count("SELECT count(id) FROM services WHERE status = -2")},
                              {"ntpIsMatch", ZD::NtpIsMatch() ? "1" : "0"},
                          });
  // The check runs before UpdateRecord is read below, so the page shows the record as it stands
  // afterwards.
  DailyUpdateCheck(w, r);
  // Both settings are needed; one alone still gives "0" for setclientinfo.
  const bool account = !ZD::ReadConfig("appid").empty() && !ZD::ReadConfig("appkey").empty();
  return Fill(std::move(page),
              {
                  {"update_data", baselib::common::JsonForPage(UpdateRecord())},
                  {"setclientinfo", account ? "1" : "0"},
                  {"iversion", kVersion},
                  {"version", std::string("Zerdak.Web V") + kVersion + "(zdBilling)build(" + kBuildMark + ") <br />"},
                  {"update_sql_struct", ZD::ReadConfig("sys_check_sql") == kSchemaVersion ? "0" : "1"},
              });
}

}  // namespace

std::string adminForm(const std::string&, const std::string& uid, ResponseWriter& w, Request& r) {
  const std::string at = r.FormValue("at");
  if (at == "download_upgrade") {
    // It replaces the program: only a deliberate POST of the console's own page.
    if (!IsPost(r)) return ReplyError(w, "POST required");
    DownloadUpgrade(w, r);
    return "";
  }
  if (at == "clear_update_tips") {
    ClearUpdateTips(w);
    return "";
  }
  // A POST with no known action gets an empty result instead of the page.
  if (IsPost(r)) return "";
  return DashboardPage(uid, w, r);
}

}  // namespace rAdmin
