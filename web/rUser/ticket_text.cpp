/*
 * Turns stored ticket rows into page HTML and script-ready JSON. TicketNode fills a post's
 * section, taking the author from the submitter JSON through TicketAuthorLabel and sending typed
 * text through TicketHtml. The service JSON goes through TicketPageJson instead, because HTML
 * entities would not be decoded inside a script. Both routes remove "$" from the data before it
 * reaches a page.
 */
#include "web/rUser/ticket_text.h"

#include "baselib/common/html_escape.h"
#include "baselib/common/text_replace.h"
#include "baselib/json/json.h"
#include "web/rUser/page_text.h"

namespace rUser {
namespace {

using baselib::common::ReplaceAll;

std::string Column(const baselib::mysql::Row& row, const char* name) {
  auto it = row.find(name);
  return it == row.end() ? std::string() : it->second;
}

std::string Member(const baselib::json::StringMap& fields, const char* name) {
  auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

}  // namespace

baselib::json::StringMap SubmitterFields(std::string_view submitter) {
  // Notices of the service automation carry no submitter at all.
  if (submitter.empty()) return {};
  return baselib::json::Deserialize2(submitter).first;
}

std::string TicketHtml(std::string_view stored) {
  // "$" is replaced after PageText has escaped the text; the other order would escape the "&" of
  // "&#36;" again.
  std::string html = ReplaceAll(PageText(stored), "$", "&#36;");
  // "\r\n" goes first so that "a\r\nb" gives one break and no stray "\r" is left before it.
  html = ReplaceAll(html, "\r\n", "<br />");
  return ReplaceAll(html, "\n", "<br />");
}

std::string TicketAuthorLabel(std::string_view submitter, bool staffWithId) {
  const auto fields = SubmitterFields(submitter);
  const std::string name = TicketHtml(Member(fields, "name"));
  const std::string userid = TicketHtml(Member(fields, "userid"));
  if (Member(fields, "role") == "1") {
    // Username "ann", userid "7" and name "Ann L" give "ann(7)<br />Ann L"; a missing member
    // counts as empty text.
    std::string label = TicketHtml(Member(fields, "username")) + "(" + userid + ")";
    if (!name.empty()) label += "<br />" + name;
    return label;
  }
  return staffWithId ? name + "(" + userid + ")" : name;
}

std::string TicketNode(const std::string& section, const baselib::mysql::Row& row, const std::string& idShown,
                       bool head, bool staffWithId) {
  const std::string submitter = Column(row, "submitter");
  std::string role = Member(SubmitterFields(submitter), "role");
  if (role.empty()) role = "0";
  std::string node = ReplaceAll(section, "{$zerdak_id}", TicketHtml(idShown));
  // The content goes in before the time, name and role are filled, so a typed "{$zerdak_name}"
  // must already have lost its "$" here.
  node = ReplaceAll(node, "{$zerdak_content}", TicketHtml(Column(row, "content")));
  node = ReplaceAll(node, "{$zerdak_time}", PageTime(Column(row, head ? "time" : "rtime")));
  node = ReplaceAll(node, "{$zerdak_name}", TicketAuthorLabel(submitter, staffWithId));
  return ReplaceAll(node, "{$zerdak_role}", TicketHtml(role + "_" + Column(row, "department")));
}

std::string TicketPageJson(std::string_view json) {
  return ReplaceAll(baselib::common::JsonForPage(json), "$", "\\u0024");
}

std::string TicketServiceJson(const std::string& serviceId, const std::string& userId) {
  std::string json;
  if (serviceId != "0") {
    json = baselib::json::SqlDataReaderToJson("SELECT * FROM services WHERE id = ? AND userid = ?", {serviceId, userId});
  }
  // The page's script can thus read element 0 in every case.
  if (json.empty() || json == "[]") json = "[{}]";
  return TicketPageJson(json);
}

std::string TicketSetting(const std::string& ename) {
  return baselib::mysql::SingleValue("SELECT config FROM sysconfig WHERE type = 10 AND ename = ? ORDER BY id LIMIT 1",
                                     {ename});
}

}  // namespace rUser
