// The ticket list: thread heads (or any one post by its id) with filters and
// a sort, the bulk status change and deletion, and the doors to the staff
// post and the desk's settings.
#include <string>

#include "baselib/common/html_escape.h"
#include "baselib/common/patterns.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/mysql/placeholders.h"
#include "web/ZD/read_tp.h"
#include "web/rAdmin/ticket_forms.h"
#include "web/rAdmin/ticket_settings.h"
#include "web/rAdmin/ticket_staff_post.h"
#include "web/rUser/ticket_text.h"

namespace rAdmin {
namespace {

using baselib::common::IsNum;
using baselib::common::IsNumber;

constexpr char kFile[] = "admin_customer_support";
// The codes a thread may be given from the list.
constexpr int kHighestStatus = 5;

std::string BulkStatus(ResponseWriter& w, Request& r) {
  std::string status = r.FormValue("status");
  if (!IsNumber(status)) status = "0";
  const auto ids = TicketIds(r);
  // Digits only; a long run of them is simply not one of the codes.
  const long code = status.size() > 9 ? kHighestStatus + 1 : std::stol(status);
  if (ids.empty() || code > kHighestStatus) return Reply(w, "0");
  baselib::mysql::Params params{code, baselib::common::ConverSqlTime()};
  const std::string marks = baselib::mysql::Placeholders(ids, params);
  const std::string error =
      baselib::mysql::ExecuteSql("UPDATE tickets SET status = ?, rtime = ? WHERE id IN (" + marks + ")", params);
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

std::string BulkDelete(ResponseWriter& w, Request& r) {
  const auto ids = TicketIds(r);
  if (ids.empty()) return Reply(w, "0");
  baselib::mysql::Params params;
  const std::string heads = baselib::mysql::Placeholders(ids, params);
  const std::string replies = baselib::mysql::Placeholders(ids, params);
  // A listed head goes with its whole thread, a listed reply alone.
  const std::string error = baselib::mysql::ExecuteSql(
      "DELETE FROM tickets WHERE id IN (" + heads + ") OR subid IN (" + replies + ")", params);
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

// A number setting of the desk for the page: "0" unless it is one.
std::string NumberSetting(const std::string& settings, const char* key) {
  const std::string value = baselib::json::GetValue(settings, key);
  return IsNum(value) ? baselib::common::HtmlEscape(value) : "0";
}

std::string Staff(const std::string& submitter) {
  const auto fields = rUser::SubmitterFields(submitter);
  auto it = fields.find("staff");
  return it == fields.end() ? "" : rUser::TicketHtml(it->second);
}

std::string TimeText(const std::string& seconds) { return baselib::common::ConvertInt64ToTime_ymd_hms(seconds); }

std::string ListView(const std::string& c, Request& r) {
  const std::string id = Text(r, "id");
  const std::string userid = Text(r, "userid");
  const std::string serviceid = Text(r, "serviceid");
  const std::string type = Text(r, "type");
  const std::string title = Text(r, "title");
  const std::string department = Text(r, "department");
  const std::string status = Text(r, "status");

  ListSpec spec;
  spec.table = "tickets";
  spec.columns = "id, subid, userid, serviceid, type, title, content, time, status, email, department, rtime, note, "
                 "submitter";
  // Column and direction come from fixed texts, never from the request.
  spec.order = std::string(Text(r, "orderby") == "rtime" ? "rtime" : "status") +
               (Text(r, "order") == "desc" ? " desc" : " asc");
  if (IsNum(id) && id != "0") {
    // One post by its id, head or reply, whatever else is asked.
    spec.where.Numeric("id", id);
  } else {
    // userid, serviceid and type have no "any" value: 0 filters for 0.
    spec.where.Test("subid = 0")
        .Numeric("userid", userid, "")
        .Numeric("serviceid", serviceid, "")
        .Numeric("type", type, "")
        .Like("title", title)
        .Numeric("department", department, "-1")
        .Numeric("status", status, "-1");
  }
  spec.cells = [](baselib::mysql::Row& row) {
    return Cell("checkids", row["id"]) + Cell("id", row["id"]) + Cell("userid", row["userid"]) +
           Cell("serviceid", row["serviceid"]) + Cell("title", rUser::TicketHtml(row["title"])) +
           Cell("status", row["status"]) + Cell("department", row["department"]) +
           Cell("staff", Staff(row["submitter"]));
  };
  // The row ends with its times (no mbtn cell).
  spec.lastCellOf = [](baselib::mysql::Row& row) {
    const std::string time = TimeText(row["time"]);
    const std::string rtime = TimeText(row["rtime"]);
    return "<td class=\"ct\" name=\"time\" title=\"" + time + " ~ " + rtime + "\">" + time + "_" + rtime + "</td>";
  };
  spec.pagerUrl = PagerUrl(c, {{"id", id},
                               {"userid", userid},
                               {"serviceid", serviceid},
                               {"type", type},
                               {"title", title},
                               {"department", department},
                               {"status", status}});

  const std::string settings = rUser::TicketSetting("support_ticket_setting");
  const std::string admins = baselib::json::SqlDataReaderToJson(
      "SELECT u.id, u.username, u.name, u.email, u.phone FROM users u JOIN usertype t ON t.utype = u.utype "
      "WHERE t.uttype = 10 ORDER BY u.id");
  const std::string departments =
      "[" + baselib::json::SerJSON(baselib::json::Members{{"config", rUser::TicketSetting("support_department")}}) +
      "]";
  std::string page = Fill(ZD::ReadTP(kFile, "ticket"), {{"admins", baselib::common::JsonForPage(admins)},
                                                         {"autoRefresh", NumberSetting(settings, "refresh")},
                                                         {"showTakeTime", NumberSetting(settings, "taketime")},
                                                         {"departments", baselib::common::JsonForPage(departments)}});
  return ListPage(page, spec, r);
}

}  // namespace

std::vector<std::string> TicketIds(const Request& r) {
  std::vector<std::string> values;
  for (const auto* form : {&r.postForm, &r.query}) {
    auto found = form->find("ids");
    if (found != form->end()) values.insert(values.end(), found->second.begin(), found->second.end());
  }
  if (values.size() == 1) values = baselib::common::SplitText(values.front(), ',');
  std::vector<std::string> ids;
  for (const auto& v : values) {
    if (IsNumber(v)) ids.push_back(v);
  }
  return ids;
}

std::string TicketForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r) {
  if (!IsPost(r)) return ListView(c, r);
  const std::string at = r.FormValue("at");
  if (at == "edit") return StaffTicketPost(uid, w, r);
  if (at == "status") return BulkStatus(w, r);
  if (at == "del") return BulkDelete(w, r);
  if (at == "ticketsetting") return SaveTicketSettings(w, r);
  if (at == "department") return SaveDepartments(w, r);
  if (at == "quickreply") return SaveQuickReplies(w, r);
  return "";
}

}  // namespace rAdmin
