/*
 * Turns a posted body into one JSON object and writes it as the config of a sysconfig row. The
 * three save functions each pair a fixed ename with a builder, BodyObject or QuickReplyJson, and
 * SaveRecord runs the update and answers. Nothing is merged with the stored text, so a field left
 * out of the body is gone after the save.
 */
#include "web/rAdmin/ticket_settings.h"

#include <algorithm>
#include <vector>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"

namespace rAdmin {
namespace {

// Only the config of the row the installation created changes.
std::string SaveRecord(ResponseWriter& w, const char* ename, const std::string& config) {
  const std::string error =
      baselib::mysql::ExecuteSql("UPDATE sysconfig SET config = ? WHERE type = 10 AND ename = ?", {config, ename});
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

// The comma goes in once text holds something: "a", "b" gives "a,b", and an empty value in the
// middle stays visible as "a,,b".
std::string Joined(const std::vector<std::string>& values) {
  std::string text;
  for (const auto& v : values) text += (text.empty() ? "" : ",") + v;
  return text;
}

std::string BodyObject(const Request& r, bool joinRepeated) {
  baselib::json::StringMap members;
  for (const auto& [name, values] : r.postForm) {
    if (values.empty()) continue;
    members[name] = joinRepeated ? Joined(values) : values.front();
  }
  return baselib::json::Serialize(members).bytes;
}

}  // namespace

std::string QuickReplyJson(const Request& r) {
  // (n, the field's own suffix): "01" counts as 1 and keeps its own fields.
  std::vector<std::pair<int64_t, std::string>> numbers;
  for (const auto& [name, values] : r.postForm) {
    if (!name.starts_with("title_") || values.empty()) continue;
    const std::string n = name.substr(6);
    if (n.empty() || n == "0" || !baselib::common::IsNum(n)) continue;
    numbers.emplace_back(baselib::common::StringParse(n), n);
  }
  // Numbers are compared, not texts, so 2 comes before 10. The sort is stable: "1" and "01"
  // compare equal and stay in the order the body loop met them.
  std::stable_sort(numbers.begin(), numbers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string json = "{";
  for (const auto& [n, suffix] : numbers) {
    // Longer than the opening brace means a member is already written; with no members the result
    // is "{}".
    if (json.size() > 1) json += ",";
    json += baselib::json::QuoteJsonString(r.PostFormValue("title_" + suffix)) + ":" +
            baselib::json::QuoteJsonString(r.PostFormValue("content_" + suffix));
  }
  return json + "}";
}

std::string SaveTicketSettings(ResponseWriter& w, Request& r) {
  return SaveRecord(w, "support_ticket_setting", BodyObject(r, false));
}

std::string SaveDepartments(ResponseWriter& w, Request& r) {
  return SaveRecord(w, "support_department", BodyObject(r, true));
}

std::string SaveQuickReplies(ResponseWriter& w, Request& r) {
  return SaveRecord(w, "support_quickreply", QuickReplyJson(r));
}

}  // namespace rAdmin
