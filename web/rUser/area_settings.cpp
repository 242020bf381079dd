/*
 * Reads the settings behind the client area's decisions, either through the ZD settings readers or
 * straight from sysconfig where the config column is needed. The checked readers hand the
 * database's error to the caller beside the value.
 */
#include "web/rUser/area_settings.h"

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/admin_check.h"
#include "web/ZD/settings.h"
#include "web/rUser/client_address.h"

namespace rUser {

using baselib::json::GetValue;

// A failed read cannot be told from a missing member here; use ReadAccessControl where that
// matters.
std::string AccessSetting(const std::string& key) { return GetValue(ZD::ReadConfig("access_control"), key); }

bool AccessOn(const std::string& key) { return AccessSetting(key) == "1"; }

bool AccessControl::On(const std::string& key) const { return GetValue(json, key) == "1"; }

// For example, "12" gives 12, while a missing member or "abc" gives the fallback.
long long AccessControl::Number(const std::string& key, long long fallback) const {
  const std::string v = GetValue(json, key);
  if (!baselib::common::IsNum(v)) return fallback;
  return baselib::common::StringToInt64(v);
}

// Look at error before calling On or Number, which see only the text.
AccessControl ReadAccessControl() {
  baselib::mysql::TextResult read = ZD::ReadConfigChecked("access_control");
  return {read.value, read.error};
}

std::string AddressRefusal(const baselib::http::Request& r) {
  // The blacklist lives in the record's config column, which the settings
  // cache does not hold: read it from the table.
  baselib::mysql::TextResult config =
      baselib::mysql::SingleValue2("SELECT config FROM sysconfig WHERE type = 0 AND ename = 'access_control'");
  if (!config.error.empty()) return "-1|" + config.error;
  // A true result means the address passes the list.
  return ZD::CheckIpBlocked(DecisionAddress(r), GetValue(config.value, "ip_blacklist")) ? "" : "-1|IP blocked";
}

// Test error first: closed being false proves nothing when the read failed.
SiteState ReadSiteState() {
  baselib::mysql::TextResult status = ZD::ReadConfigChecked("site_status");
  return {GetValue(status.value, "status") == "1", GetValue(status.value, "msg"), status.error};
}

MessageTemplate ReadMessageTemplate(const std::string& ename) {
  MessageTemplate t;
  // If several records share the name, the lowest id wins.
  auto rows = baselib::mysql::ExecuteSqlRs(
      "SELECT name, value, config FROM sysconfig WHERE type = 9 AND ename = ? ORDER BY id ASC LIMIT 1", {ename});
  if (!rows.error.empty()) {
    t.error = rows.error;
    return t;
  }
  // A missing record leaves every field empty, error included, so callers that need a text must
  // test body.
  if (rows.rows.empty()) return t;
  auto& row = rows.rows.front();
  t.subject = row["name"];
  t.body = row["config"];
  t.sendername = GetValue(row["value"], "sendername");
  t.ishtml = GetValue(row["value"], "ishtml");
  return t;
}

}  // namespace rUser
