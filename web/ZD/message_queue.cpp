/*
 * Fills message templates and builds the two SQL statements of a queued mail row: the insert and
 * the final status update. SendMessages replaces no tags, so a template has to go through
 * SetMsgTags first, which works on a copy of the text but writes looked-up site values into the
 * caller's map. The two statements are tied by the kBlankAfterSend member of the config JSON:
 * SendMessages writes it, and MailFinishedStatement has the database read it back.
 */
#include "web/ZD/message_queue.h"

#include "baselib/common/text_basics.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/remote_ip.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/settings.h"

namespace ZD {
namespace {

using baselib::common::ReplaceAll;
using Tags = std::map<std::string, std::string>;

std::string Value(const Tags& tags, const std::string& key) {
  auto it = tags.find(key);
  return it == tags.end() ? std::string() : it->second;
}

// Replaces {$key} by the map's value for every key listed.
void Fill(std::string& text, const Tags& tags, std::initializer_list<const char*> keys) {
  // A listed key that the map lacks erases its tag, so the optional groups below are filled only
  // after a test of their leading value, such as user_id.
  for (const char* key : keys) text = ReplaceAll(text, std::string("{$") + key + "}", Value(tags, key));
}

}  // namespace

std::string SetMsgTags(const std::string& text, Tags& tags, baselib::http::ResponseWriter&,
                       const baselib::http::Request& r) {
  // A template saved through the input sanitiser carries a full-width dollar.
  std::string out = ReplaceAll(text, "{＄", "{$");

  for (const char* key : {"site_name", "site_url", "site_mail", "site_mobile"}) {
    if (Value(tags, key).empty()) tags[key] = ReadConfig(key);
  }
  // The configured site address, never the request's Host: a mail must not
  // carry whatever host name the requester sent.
  if (Value(tags, "domain").empty()) tags["domain"] = GetSiteHost();

  if (!Value(tags, "notice_times").empty()) Fill(out, tags, {"notice_times"});

  // One clock reading serves all three time tags, so they cannot disagree when a second turns.
  // From "2024-05-01 08:30:00" the first 10 characters give the date and those from index 11 the
  // time.
  const std::string now = baselib::common::FormatLocalTime(baselib::common::Get_timestamp(),
                                                           baselib::common::TimeForm::kFull);
  // Kept apart from tags: a caller's own date or ip_address entry is ignored, and a reused map
  // carries no stale time.
  Tags clock = {{"date", now.substr(0, 10)},
                {"time", now.size() > 11 ? now.substr(11) : ""},
                {"datetime", now},
                {"ip_address", baselib::network::RemoteIp(r)}};
  Fill(out, tags, {"site_name", "site_url", "site_mail", "site_mobile", "domain"});
  Fill(out, clock, {"date", "time", "datetime", "ip_address"});

  if (!Value(tags, "user_id").empty()) {
    Fill(out, tags, {"user_name", "nickname", "user_mail", "user_services", "user_id", "user_balance", "user_total",
                     "user_mobile"});
  }
  if (!Value(tags, "service_id").empty()) {
    Fill(out, tags, {"service_id", "service_price", "due_date", "service_name", "pt_name"});
    if (!Value(tags, "service_ssid").empty()) {
      Fill(out, tags, {"service_ssip", "service_ssips", "service_ssname", "service_ssid", "service_hostname"});
    }
  }
  if (!Value(tags, "sms_signature").empty()) Fill(out, tags, {"sms_signature"});
  return out;
}

SendMessagesResult SendMessages(bool batch, const std::string& userid, const std::string& serviceid,
                                const std::string& title, const std::string& content, const std::string& sendto,
                                const std::string& type, const std::string& sendername, const std::string& ishtml,
                                bool blankAfterSend) {
  baselib::json::StringMap members{{"ishtml", ishtml == "1" ? "1" : "0"}, {"sendername", sendername}};
  if (blankAfterSend) members[kBlankAfterSend] = "1";
  const std::string config = baselib::json::Serialize(members).bytes;
  SendMessagesResult result;
  // Status is the literal 0, so the eight parameters belong to the eight other columns, in column
  // order.
  result.statement = {
      "INSERT INTO mails (userid, serviceid, title, content, time, status, type, sendto, config)"
      " VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?)",
      {userid, serviceid, baselib::common::CheckRune(title, 255), ReplaceAll(content, "\\r\\n", "\r\n"),
       static_cast<long long>(baselib::common::Get_timestamp()), type, sendto, config}};
  if (batch) return result;
  std::string err = baselib::mysql::ExecuteSql(result.statement.sql, result.statement.params);
  result.reply = err.empty() ? "0" : "-1|" + err;
  return result;
}

baselib::mysql::Statement MailFinishedStatement(const std::string& id, int status) {
  // A row queued without the marker has no such config member: JSON_VALUE gives NULL, and IF then
  // takes its last argument, the unchanged content.
  return {"UPDATE mails SET status = ?, content = IF(JSON_VALUE(config, ?) = '1', '', content) WHERE id = ?",
          {status, std::string("$.") + kBlankAfterSend, id}};
}

}  // namespace ZD
