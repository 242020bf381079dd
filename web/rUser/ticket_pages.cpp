// The client's ticket pages: the list of the client's threads (with the new
// thread and reply posts) and one thread with the close action.
#include <string>

#include "baselib/common/html_escape.h"
#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/http_client.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/pager.h"
#include "web/ZD/read_tp.h"
#include "web/ZD/value_cache.h"
#include "web/rUser/page_text.h"
#include "web/rUser/ticket_text.h"
#include "web/rUser/tickets.h"

namespace rUser {
namespace {

using baselib::common::HtmlEscape;
using baselib::common::IsNumber;
using baselib::common::JsonForPage;
using baselib::common::ReplaceAll;
using baselib::http::Request;
using baselib::http::ResponseWriter;

// Serves as both the LIMIT size and the divisor of the page count, which have to agree.
constexpr long long kRowsPerPage = 10;
// ThreadPage puts this text unescaped into a single-quoted script string, so it must hold no quote
// or backslash.
constexpr const char* kNotFound = "Ticket not found!";

// The html goes in as it is, so callers escape it first.
std::string Cell(const char* name, const std::string& html) {
  return std::string("<td class=\"ct\" name=\"") + name + "\">" + html + "</td>";
}

// The identity comes from the signed-in user and the database, never from the form. With isadmin
// "false", Saveticket takes its client path: it may ask for the captcha, and since it then reads
// no ticketid, type or status, the post is a new row. A subid other than "0" makes it a reply.
std::string SaveFromClient(ResponseWriter& w, Request& r, const std::string& userId) {
  const std::string username = baselib::mysql::SingleValue("SELECT username FROM users WHERE id = ?", {userId});
  const std::map<std::string, std::string> map{
      {"isadmin", "false"},
      {"username", username},
      {"userid", userId},
      {"serviceid", r.FormValue("serviceid")},
      {"department", r.FormValue("department")},
      {"subid", r.FormValue("subid")},
      {"title", r.FormValue("title")},
      {"content", r.FormValue("content")},
      {"vcode_graph", r.FormValue("vcode_graph")},
  };
  return Saveticket(w, r, map);
}

// Each "?" in where needs its value in params, in the same order; ListPage uses the pair for both
// the count and the rows.
struct ListFilter {
  std::string where = "subid = 0 AND userid = ?";
  baselib::mysql::Params params;
};

// Status "0" does not mean the stored value 0 but every thread listed as not closed. Status 4,
// which Close sets, shows up only when asked for by number.
ListFilter MakeFilter(const std::string& userId, const std::string& status) {
  ListFilter f;
  f.params.emplace_back(userId);
  if (status == "0") {
    f.where += " AND status IN (0, 1, 2, 3, 5)";
  } else {
    f.where += " AND status = ?";
    f.params.emplace_back(status);
  }
  return f;
}

std::string ListRow(baselib::mysql::Row& row) {
  // The head's submitter gains its staff key when a staff reply with a display name is stored;
  // until then the cell stays empty.
  const std::string staff = [&] {
    auto fields = SubmitterFields(row["submitter"]);
    auto it = fields.find("staff");
    return it == fields.end() ? std::string() : it->second;
  }();
  return "<tr id=\"tr" + HtmlEscape(row["id"]) + "\">" + Cell("id", TicketHtml(row["id"])) +
         Cell("serviceid", TicketHtml(row["serviceid"])) + Cell("title", TicketHtml(row["title"])) +
         Cell("status", TicketHtml(row["status"])) + Cell("department", TicketHtml(row["department"])) +
         Cell("staff", TicketHtml(staff)) + Cell("time", PageTime(row["time"]) + "_" + PageTime(row["rtime"])) +
         "</tr>";
}

// Counts first, because the page number must be fitted to the page count before the offset of the
// row query can be worked out.
std::string ListPage(Request& r, const std::string& userId, const std::string& action) {
  std::string status = r.FormValue("status");
  if (!baselib::common::IsNum(status)) status = "0";
  // A stored staff post raises this counter for the thread's owner. Opening the list resets it,
  // even when a query below fails.
  ZD::Delete_Cache("is_msg_" + userId);

  const ListFilter filter = MakeFilter(userId, status);
  const baselib::mysql::TextResult counted =
      baselib::mysql::SingleValue2("SELECT COUNT(*) FROM tickets WHERE " + filter.where, filter.params);
  if (!counted.error.empty()) return "-1|" + counted.error;
  const long long count = baselib::common::StringToInt64(counted.value);
  long long pageNo = baselib::common::StringToInt64(r.FormValue("page"));
  if (pageNo < 1) pageNo = 1;
  // Rounds up, with one page for an empty list: 23 threads give (23 + 9) / 10 = 3 pages. A request
  // for page 7 is then brought down to 3 and reads from offset 20.
  const long long pageCount = count <= kRowsPerPage ? 1 : (count + kRowsPerPage - 1) / kRowsPerPage;
  if (pageNo > pageCount) pageNo = pageCount;
  std::string list;
  if (count > 0) {
    // The offset and the size go after the filter's own values, matching the two placeholders of
    // LIMIT at the end of the query.
    baselib::mysql::Params params = filter.params;
    params.emplace_back((pageNo - 1) * kRowsPerPage);
    params.emplace_back(kRowsPerPage);
    auto rows = baselib::mysql::ExecuteSqlRs(
        "SELECT id, serviceid, title, status, department, submitter, time, rtime FROM tickets WHERE " + filter.where +
            " ORDER BY id DESC LIMIT ?, ?",
        params);
    if (!rows.error.empty()) return "-1|" + rows.error;
    for (auto& row : rows.rows) list += ListRow(row);
  }
  // Escaping keeps the action and status from adding parameters of their own. "$page" is appended
  // outside it so that the placeholder stays literal for GetPageString.
  const std::string pagerUrl = "?c=" + baselib::network::QueryEscape(action) +
                               "&status=" + baselib::network::QueryEscape(status) + "&page=$page";
  std::string page = ZD::ReadTP("user", "myticket");
  page = ReplaceAll(page, "{$zerdak_rc}", std::to_string(count));
  page = ReplaceAll(page, "{$zerdak_pc}", std::to_string(pageCount));
  page = ReplaceAll(page, "{$zerdak_pages}", ZD::GetPageString(HtmlEscape(pagerUrl), pageNo, pageCount));
  page = ReplaceAll(page, "{$zerdak_action}", HtmlEscape(action));
  page = ReplaceAll(page, "{$zerdak_departments}", TicketPageJson(TicketSetting("support_department")));
  // The rows go in last, so that placeholder-like text in a client's title is not filled by the
  // replacements above.
  return ReplaceAll(page, "{$zerdak_list}", list);
}

// Loads the head, then its replies, and renders both through the same node template before filling
// the page.
std::string ThreadPage(ResponseWriter& w, Request& r, const std::string& userId) {
  std::string id = r.FormValue("id");
  if (!IsNumber(id)) id = "0";
  // Requiring subid 0 and the user's id makes a reply's id or another client's thread end in the
  // same not-found answer as an id that does not exist.
  auto heads = baselib::mysql::ExecuteSqlRs(
      "SELECT id, serviceid, title, content, time, status, department, rtime, note, submitter FROM tickets "
      "WHERE id = ? AND subid = 0 AND userid = ?",
      {id, userId});
  if (!heads.error.empty()) return "-1|" + heads.error;
  if (heads.rows.empty()) {
    w.Write(std::string("<script type=\"text/javascript\">alert('") + kNotFound + "');history.go(-1);</script>");
    return kNotFound;
  }
  auto& head = heads.rows.front();
  const std::string settings = TicketSetting("support_ticket_setting");
  // Only "1" puts the newest reply first; a missing setting gives the oldest first. The head is
  // rendered separately and stays on top either way.
  const std::string order = baselib::json::GetValue(settings, "order") == "1" ? "DESC" : "ASC";
  // This query names no user: it relies on the head query above having proved that the thread is
  // this client's, so it must stay after that check.
  auto replies = baselib::mysql::ExecuteSqlRs(
      "SELECT id, content, time, rtime, department, submitter FROM tickets WHERE subid = ? ORDER BY id " + order, {id});
  if (!replies.error.empty()) return "-1|" + replies.error;
  const std::string node = ZD::ReadTP("user", "myviewnode");
  std::string list = TicketNode(node, head, id, true, false);
  for (auto& reply : replies.rows) list += TicketNode(node, reply, reply["id"], false, false);

  std::string closeReply = baselib::json::GetValue(settings, "closereply");
  // Store refuses a client's reply to a closed thread only when this setting is "1"; the page gets
  // "0" for anything that is not a number.
  if (!baselib::common::IsNum(closeReply)) closeReply = "0";
  const std::pair<const char*, std::string> fills[] = {
      {"{$zerdak_title}", TicketHtml(head["title"])},
      {"{$zerdak_note}", TicketHtml(head["note"])},
      {"{$zerdak_ticketid}", HtmlEscape(id)},
      {"{$zerdak_userid}", HtmlEscape(userId)},
      {"{$zerdak_serviceid}", HtmlEscape(head["serviceid"])},
      {"{$zerdak_department}", HtmlEscape(head["department"])},
      {"{$zerdak_status}", HtmlEscape(head["status"])},
      {"{$zerdak_services}", TicketServiceJson(head["serviceid"], userId)},
      {"{$zerdak_closeReply}", HtmlEscape(closeReply)},
      {"{$zerdak_departments}", TicketPageJson(TicketSetting("support_department"))},
      {"{$zerdak_list}", list},
  };
  std::string page = ZD::ReadTP("user", "myviewticket");
  // Fills run in the order of the array. The list stands last so that the text of the posts is not
  // searched for the other placeholders.
  for (const auto& [placeholder, value] : fills) page = ReplaceAll(page, placeholder, value);
  return page;
}

// The user's id in the WHERE clause limits the change to the client's own tickets. The answer
// reflects only the database's error, so an id that matches nothing changes no row and still gives
// "0".
std::string Close(Request& r, const std::string& userId) {
  std::string id = r.FormValue("id");
  if (!IsNumber(id)) id = "0";
  // Whatever status the form names, the client can only close.
  const std::string err = baselib::mysql::ExecuteSql("UPDATE tickets SET status = 4, rtime = ? WHERE id = ? AND userid = ?",
                                                     {baselib::common::ConverSqlTime(), id, userId});
  return err.empty() ? "0" : "-1|" + err;
}

}  // namespace

// A POST writes its bare reply and returns "", leaving nothing to frame; any other method returns
// the list page. A POST whose at is not "save" writes nothing.
std::string MyticketForm(ResponseWriter& w, Request& r, const std::string& action) {
  const std::string userId = ZD::GetUCS(w, r, "zduss", 1);
  if (userId == "0") return "";  // GetUCS has written the sign-in script
  if (r.method == "POST") {
    if (r.FormValue("at") == "save") w.Write(SaveFromClient(w, r, userId));
    return "";
  }
  return ListPage(r, userId, action);
}

// Follows the same split as MyticketForm, with "setstatus" as the one accepted action. The user is
// established before the method is looked at, so neither closing nor viewing runs without a
// sign-in.
std::string Myviewticket(ResponseWriter& w, Request& r) {
  const std::string userId = ZD::GetUCS(w, r, "zduss", 1);
  if (userId == "0") return "";  // GetUCS has written the sign-in script
  if (r.method == "POST") {
    if (r.FormValue("at") == "setstatus") w.Write(Close(r, userId));
    return "";
  }
  return ThreadPage(w, r, userId);
}

}  // namespace rUser
