/*
 * Routes each request of the settings form by its method and action, and builds the settings page
 * when no action claims it. Saves go to the system and sender savers or the record editor, which
 * write their own replies. The page is a template filled with the server time, the clock check and
 * the type-0 rows. Credentials are blanked before those rows become JSON, and the savers read an
 * empty credential as unchanged, so posting the page back keeps the stored one.
 */
#include "web/rAdmin/sysconfig_form.h"

#include "baselib/common/html_escape.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/ntp_sync.h"
#include "web/ZD/read_tp.h"
#include "web/rAdmin/settings_records.h"
#include "web/rAdmin/system_settings_save.h"

namespace rAdmin {
namespace {

// The stored SMTP settings with the password left out. A value that is no
// object of texts is not shown at all: it could hold the password anywhere.
std::string WithoutPassword(const std::string& smtp) {
  auto [members, error] = baselib::json::Deserialize2(smtp);
  if (!error.empty()) return "";
  // Sets the member even when the stored object lacks it, so the result always carries an empty
  // password.
  members["password"] = "";
  return baselib::json::Serialize(members).bytes;
}

std::string SettingsPage(Request& r) {
  std::string mt = Text(r, "mt");
  if (mt.empty()) mt = "base";
  return Fill(ZD::ReadTP("admin_system", "sysconfig_" + mt),
              {{"serverTime", baselib::common::ConvertToLoaclTimeString()},
               {"ntpIsMatch", ZD::NtpIsMatch() ? "1" : "0"},
               {"configList", SettingsForPage()}});
}

}  // namespace

std::string SettingsForPage() {
  baselib::mysql::Table table = baselib::mysql::ExecuteSqlTable("SELECT * FROM sysconfig WHERE type = 0");
  // The column count stands for "not found", as real indexes are smaller; a result without columns
  // also ends in the empty return below.
  size_t ename = table.columns.size();
  size_t value = table.columns.size();
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i] == "ename") ename = i;
    if (table.columns[i] == "value") value = i;
  }
  if (ename == table.columns.size() || value == table.columns.size()) return "";
  for (auto& row : table.rows) {
    const std::string name = row[ename].value_or("");
    if (name == "appkey" || name == "apikey") row[value] = "";
    if (name == "smtp") row[value] = WithoutPassword(row[value].value_or(""));
  }
  // Stored texts may hold "<", ">" and "&": the page's script must not end early.
  return baselib::common::JsonForPage(baselib::json::TableToJson(table));
}

std::string SysConfigForm(const std::string&, const std::string&, ResponseWriter& w, Request& r) {
  const std::string at = r.FormValue("at");
  if (IsPost(r)) {
    if (at == "system") return SaveSystemSettings(w, r);
    if (at == "sender") return SaveSenderSettings(w, r);
    if (at == "sort") return SaveSettingsSorts(w, r);
    // Must follow the named actions: a posted del or savestatus also lands here, not in the
    // branches below.
    if (!at.empty()) return SaveSettingsRecord(w, r);
    return "";
  }
  if (at == "savestatus") return SaveSettingsStatus(w, r);
  if (at == "del") return DeleteSettingsRecord(w, r);
  if (at == "clear_cache") return ClearSettingsCache(w, r);
  return SettingsPage(r);
}

}  // namespace rAdmin
