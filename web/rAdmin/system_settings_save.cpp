#include "web/rAdmin/system_settings_save.h"

#include <map>
#include <utility>
#include <vector>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/text_case.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/ntp/ntp_query.h"
#include "web/ZD/market.h"
#include "web/ZD/settings.h"
#include "web/rAdmin/self_update.h"

namespace rAdmin {
namespace {

using baselib::common::ReplaceAll;
using baselib::json::StringMap;
using baselib::mysql::Statement;

std::string Json(const StringMap& members) { return baselib::json::Serialize(members).bytes; }

// "1" only for a posted "1"; "on", "true", "01" are all off.
std::string Flag(const Request& r, std::string_view name) { return Text(r, name) == "1" ? "1" : "0"; }

// The sanitised value when it passes the number check, else fallback.
std::string SanitisedNumber(const Request& r, std::string_view name, const std::string& fallback) {
  const std::string text = Text(r, name);
  return baselib::common::IsNum(text) ? text : fallback;
}

// The value as posted when it passes the number check (which admits only
// signs, digits and a point), else fallback.
std::string PostedNumber(const Request& r, std::string_view name, const std::string& fallback) {
  const std::string text = r.FormValue(name);
  return baselib::common::IsNum(text) ? text : fallback;
}

// Seconds a sent code stays valid: at least 30.
std::string CodeTimeout(const Request& r) {
  const std::string text = SanitisedNumber(r, "vcode_session_timeout", "300");
  return baselib::common::StringToInt64(text) < 30 ? "30" : text;
}

// One address a line becomes a|b|c.
std::string IpList(const Request& r) {
  std::string list = ReplaceAll(ReplaceAll(Text(r, "ip_blacklist"), "\r", "|"), "\n", "|");
  return ReplaceAll(list, "||", "|");
}

// One name a line becomes a,b,c in lower case.
std::string NameList(const Request& r) {
  std::string list = baselib::common::ToLowerSimple(Text(r, "username_blacklist"));
  list = ReplaceAll(ReplaceAll(list, "\r", ","), "\n", "");
  return ReplaceAll(list, ",,", ",");
}

StringMap AccessControl(const Request& r) {
  StringMap members;
  for (const char* flag : {"vcode_reg_graph", "vcode_login_graph", "vcode_sms_graph", "vcode_email_graph",
                           "vcode_reg_email", "vcode_reg_sms", "vcode_resetps_email", "vcode_resetps_sms",
                           "verification_manual", "verification_login", "verification_order"}) {
    members[flag] = Flag(r, flag);
  }
  members["vcode_session_timeout"] = CodeTimeout(r);
  members["vcode_loginerr_count"] = PostedNumber(r, "vcode_loginerr_count", "10");
  members["vcode_disable_login_minute"] = PostedNumber(r, "vcode_disable_login_minute", "1");
  members["vcode_limit_time"] = SanitisedNumber(r, "vcode_limit_time", "60");
  return members;
}

// The clock step: the time to record, or a refusal that ends the save
// before anything is written.
struct ClockStep {
  std::string time;
  std::string refusal;
};
ClockStep CheckClock(const std::string& enabled, const std::string& server) {
  if (enabled != "1") return {baselib::common::ConvertToLoaclTimeString(), ""};
  if (server.empty()) return {"", "Invalid NTP server"};
  baselib::common::TimeText answer = baselib::ntp::GetNTP(server);
  if (!answer.error.empty()) return {"", "NTP server error:" + answer.error};
  if (answer.value.find("1900-01-01") != std::string::npos) return {"", "NTP server error:no time in the answer"};
  return {answer.value, ""};
}

// The update record with the program's newest version acknowledged, when
// the market confirms that this build is that version; "" to leave the
// record alone (any failure of the market included).
std::string AcknowledgedUpdateRecord(const Request& r) {
  const std::string reply = ZD::MarketPost("market", {{"action", "get_upgrade"}, {"tag", "zdbilling"}}, r);
  if (!reply.starts_with("{") && !reply.starts_with("[")) return "";
  const std::string updated = baselib::json::GetValue(reply, "updatetime");
  if (!baselib::common::IsNum(updated) || updated.size() != 8 || updated != kBuildMark) return "";
  return UpdateRecordAcknowledging("zdbilling");
}

// Runs the statements in order, all or none; the reply is "0" or "-1|" +
// the first failure. A written save reloads the settings cache.
std::string WriteSettings(ResponseWriter& w, const std::vector<Statement>& statements) {
  std::string error = baselib::mysql::WithTransaction([&](baselib::mysql::Tx& tx) -> std::string {
    for (const auto& s : statements) {
      if (auto done = tx.Exec(s.sql, s.params); !done.error.empty()) return done.error;
    }
    return "";
  });
  if (!error.empty()) return ReplyError(w, error);
  // The cache holds every setting, absent and empty ones included: load them again.
  ZD::ReloadSettings();
  return Reply(w, "0");
}

Statement ByName(const std::string& ename, const std::string& value) {
  return {"UPDATE sysconfig SET value = ? WHERE ename = ?", {value, ename}};
}

}  // namespace

std::string SaveSystemSettings(ResponseWriter& w, Request& r) {
  const std::string server = Text(r, "ntp_setting_server");
  const std::string enabled = SanitisedNumber(r, "ntp_setting_enabled", "0");
  const ClockStep clock = CheckClock(enabled, server);
  if (!clock.refusal.empty()) return ReplyError(w, clock.refusal);

  std::vector<Statement> statements;
  statements.push_back(ByName("appid", Text(r, "appid")));
  // A credential is never shown, so an empty one means "unchanged".
  if (const std::string appkey = Text(r, "appkey"); !appkey.empty()) statements.push_back(ByName("appkey", appkey));
  const std::string siteName = Text(r, "site_name");
  statements.push_back(ByName("site_name", siteName.empty() ? "Zerdak" : siteName));
  const std::string siteUrl = Text(r, "site_url");
  statements.push_back(ByName("site_url", siteUrl.empty() ? kDefaultSiteUrl : siteUrl));
  statements.push_back(ByName("site_mail", Text(r, "site_mail")));
  statements.push_back(ByName("site_mobile", Text(r, "site_mobile")));
  if (const std::string apikey = Text(r, "apikey"); !apikey.empty()) statements.push_back(ByName("apikey", apikey));
  statements.push_back(ByName(
      "site_status",
      Json({{"status", SanitisedNumber(r, "site_status_status", "0")}, {"msg", Text(r, "site_status_msg")}})));
  statements.push_back(ByName("ntp_setting", Json({{"server", server}, {"enabled", enabled}, {"time", clock.time}})));
  statements.push_back({"UPDATE sysconfig SET value = ?, config = ? WHERE ename = 'access_control' AND type = 0",
                        {Json(AccessControl(r)), Json({{"ip_blacklist", IpList(r)}})}});
  statements.push_back(
      {"UPDATE sysconfig SET config = ? WHERE ename = 'username_blacklist' AND type = 0", {NameList(r)}});

  // Asked before the writes, with the market account as it stood.
  if (const std::string record = AcknowledgedUpdateRecord(r); !record.empty()) {
    statements.insert(statements.begin(),
                      {"UPDATE sysconfig SET config = ? WHERE type = 0 AND ename = 'sys_check_update'", {record}});
  }
  return WriteSettings(w, statements);
}

std::string SaveSenderSettings(ResponseWriter& w, Request& r) {
  std::string password = Text(r, "smtp_password");
  if (password.empty()) {
    // Kept as stored: read whole, since the text-scan lookup would hand
    // back the stored escapes and store them escaped once more.
    auto stored = baselib::json::Deserialize2(
        baselib::mysql::SingleValue("SELECT value FROM sysconfig WHERE ename = 'smtp' AND type = 0"));
    password = stored.first["password"];
  }
  const StringMap smtp = {
      {"host", Text(r, "smtp_host")},
      {"username", Text(r, "smtp_username")},
      {"password", password},
      {"port", SanitisedNumber(r, "smtp_port", "25")},
      {"enablessl", Flag(r, "smtp_enablessl")},
      {"numberofsend", SanitisedNumber(r, "smtp_numberofsend", "5")},
      {"timeout", SanitisedNumber(r, "smtp_timeout", "60")},
  };
  StringMap notification;
  for (const char* flag :
       {"email_service_renew", "sms_service_renew", "email_service_del", "sms_service_del", "email_admin_login",
        "sms_admin_login", "email_reg_notice", "sms_reg_notice", "email_login_notice", "sms_login_notice",
        "email_order_notice", "sms_order_notice", "email_apikey_notice", "sms_apikey_notice", "mail_renew_complete",
        "sms_renew_complete", "mail_ticket_notice", "sms_ticket_notice"}) {
    notification[flag] = Flag(r, flag);
  }
  notification["sms_signature"] = Text(r, "sms_signature", 50);
  return WriteSettings(w, {{"UPDATE sysconfig SET value = ? WHERE ename = 'smtp' AND type = 0", {Json(smtp)}},
                           {"UPDATE sysconfig SET value = ? WHERE ename = 'notification' AND type = 0",
                            {Json(notification)}}});
}

}  // namespace rAdmin
