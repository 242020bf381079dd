// The tags a queued message is filled from: its user, its service and the
// site, read afresh for every row.
#include "baselib/common/patterns.h"
#include "baselib/common/time_forms.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/settings.h"
#include "web/rService/message_task.h"

namespace rService::messages {

// An empty, "0" or non-numeric id counts as a message without a user: no error, and tags keeps
// what it held.
std::string AddUserTags(Tags& tags, const std::string& userId, std::string* reseller) {
  if (userId.empty() || userId == "0" || !baselib::common::IsNumber(userId)) return "";
  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT id, username, name, email, vcount, balance, total, phone, reseller FROM users WHERE id=?", {userId});
  // No rows means either a failed query, whose error text goes back, or an unknown id, which
  // returns empty text.
  if (rs.rows.empty()) return rs.error;
  auto& u = rs.rows.front();
  tags["user_id"] = u["id"];
  tags["user_name"] = u["username"];
  tags["nickname"] = u["name"];
  tags["user_mail"] = u["email"];
  tags["user_services"] = u["vcount"];
  tags["user_balance"] = u["balance"];
  tags["user_total"] = u["total"];
  tags["user_mobile"] = u["phone"];
  // Written only when the user was found, so the caller should initialise it.
  if (reseller) *reseller = u["reseller"];
  return "";
}

std::string AddServiceTags(Tags& tags, const std::string& serviceId) {
  if (serviceId.empty() || serviceId == "0" || !baselib::common::IsNumber(serviceId)) return "";
  auto rs = baselib::mysql::ExecuteSqlRs("SELECT id, price, etime, name FROM services WHERE id=?", {serviceId});
  if (rs.rows.empty()) return rs.error;
  auto& s = rs.rows.front();
  tags["service_id"] = s["id"];
  tags["service_price"] = s["price"];
  const std::string& etime = s["etime"];
  // A numeric etime is turned into a readable date; other text, including an empty one, is passed
  // on as stored.
  tags["due_date"] = baselib::common::IsNumber(etime) ? baselib::common::ConvertInt64ToTime_ymd_hms(etime) : etime;
  tags["service_name"] = s["name"];
  return "";
}

std::string AddSiteTags(Tags& tags) {
  for (const char* key : {"site_name", "site_url", "site_mail", "site_mobile"}) {
    const baselib::mysql::TextResult value = ZD::ReadConfigChecked(key);
    // The first setting that cannot be read ends the filling: tags read before it stay, and domain
    // is not set.
    if (!value.error.empty()) return value.error;
    tags[key] = value.value;
  }
  tags["domain"] = ZD::GetSiteHost();
  return "";
}

// Only the exact setting "1" gives https.
std::string SiteBaseUrl() { return (ZD::GetSSL() == "1" ? "https://" : "http://") + ZD::GetSiteHost(); }

// Should a reseller have several base_config rows, the one with the lowest id counts. The value is
// returned undecoded, with any query error beside it.
baselib::mysql::TextResult ResellerBaseConfig(const std::string& resellerId) {
  return baselib::mysql::SingleValue2(
      "SELECT value FROM resellers WHERE userid=? AND type=0 AND name='base_config' ORDER BY id LIMIT 1",
      {resellerId});
}

}  // namespace rService::messages
