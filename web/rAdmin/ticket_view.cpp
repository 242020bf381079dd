// One thread as staff see it: the head first, then its replies, with the
// owner's account and service for the page's side panel; and the edits of
// a post's content or a thread's internal note.
#include <string>

#include "baselib/common/html_escape.h"
#include "baselib/common/patterns.h"
#include "baselib/common/reply.h"
#include "baselib/common/text_basics.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/read_tp.h"
#include "web/rAdmin/ticket_forms.h"
#include "web/rAdmin/ticket_staff_post.h"
#include "web/rService/service_rows.h"
#include "web/rUser/ticket_text.h"

namespace rAdmin {
namespace {

using baselib::common::HtmlEscape;

constexpr char kFile[] = "admin_customer_support";
constexpr char kNotFound[] = "Ticket not found!";
// What the note column holds.
constexpr int64_t kNoteLength = 1000;

std::string ThreadPage(const std::string& uid, ResponseWriter& w, Request& r) {
  const std::string id = Id(r, "id");
  auto heads = baselib::mysql::ExecuteSqlRs(
      "SELECT id, userid, serviceid, title, content, time, status, department, rtime, note, submitter FROM tickets "
      "WHERE id = ? AND subid = 0",
      {id});
  if (!heads.error.empty()) return ReplyError(w, heads.error);
  if (heads.rows.empty()) {
    w.Write(baselib::common::ShowMessage(kNotFound, "back"));
    return std::string("-1|") + kNotFound;
  }
  auto& head = heads.rows.front();
  const bool newestFirst =
      baselib::json::GetValue(rUser::TicketSetting("support_ticket_setting"), "order") == "1";
  auto replies = baselib::mysql::ExecuteSqlRs(
      std::string("SELECT id, userid, serviceid, type, title, content, time, status, department, rtime, note, "
                  "submitter FROM tickets WHERE subid = ? ORDER BY id ") +
          (newestFirst ? "DESC" : "ASC"),
      {id});
  if (!replies.error.empty()) return ReplyError(w, replies.error);

  const std::string node = ZD::ReadTP(kFile, "viewnode");
  std::string list = rUser::TicketNode(node, head, id, true, true);
  for (auto& reply : replies.rows) list += rUser::TicketNode(node, reply, reply["id"], false, true);

  const std::string owner = head["userid"];
  // Every stored text goes in escaped (TicketHtml, TicketPageJson), so none
  // can carry a placeholder that a later fill would expand.
  return Fill(ZD::ReadTP(kFile, "viewticket"),
              {{"title", rUser::TicketHtml(head["title"])},
               {"note", rUser::TicketHtml(head["note"])},
               {"services", rUser::TicketServiceJson(head["serviceid"], owner)},
               {"ticketid", HtmlEscape(id)},
               {"userid", HtmlEscape(owner)},
               {"userData", rUser::TicketPageJson(rService::UserDataJson(owner))},
               {"serviceid", HtmlEscape(head["serviceid"])},
               {"department", HtmlEscape(head["department"])},
               {"status", HtmlEscape(head["status"])},
               {"departments", rUser::TicketPageJson(rUser::TicketSetting("support_department"))},
               {"list", list},
               {"submitterName", rUser::TicketHtml(baselib::mysql::SingleValue(
                                     "SELECT name FROM users WHERE id = ?", {uid}))}});
}

// A post's content or a thread's note, as typed by staff; nothing else of
// the row changes.
std::string SaveText(ResponseWriter& w, Request& r, const std::string& column) {
  std::string text = Text(r, column);
  if (column == "note") text = baselib::common::CheckRune(text, kNoteLength);
  const std::string error = baselib::mysql::ExecuteSql(
      "UPDATE tickets SET " + std::string(column == "note" ? "note" : "content") + " = ? WHERE id = ?",
      {text, Id(r, "id")});
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

}  // namespace

std::string ViewTicket(const std::string&, const std::string& uid, ResponseWriter& w, Request& r) {
  if (!IsPost(r)) return ThreadPage(uid, w, r);
  if (r.FormValue("at") != "save") return "";
  const std::string dt = Text(r, "dt");
  if (dt == "note" || dt == "content") return SaveText(w, r, dt);
  return StaffTicketPost(uid, w, r);
}

}  // namespace rAdmin
