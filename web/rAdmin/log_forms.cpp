// The deleted-services log and the operation log: the same list with its
// filters, and the deletion of one row.
#include "baselib/common/reply.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/patterns.h"
#include "baselib/common/time_forms.h"
#include "web/rAdmin/list_page.h"
#include "web/rAdmin/list_cells.h"
#include "web/rAdmin/system_log_forms.h"

namespace rAdmin {
namespace {

using baselib::common::ConvertString;
using baselib::mysql::Row;

// One of the two logs: its table, its text filter and its row cells.
struct LogKind {
  const char* table;
  const char* textFilter;  // matched as a substring
  const char* columns;
  std::string (*row)(Row& row);
};

std::string DellogRow(Row& row) {
  return "<tr id=\"tr" + row["id"] + "\">" + Cell("id", row["id"]) + Cell("userid", row["userid"]) +
         Cell("serviceid", row["serviceid"]) + Cell("pid", row["pid"]) + Cell("useips", row["useips"]) +
         TimeCell(row["stime"]) + TimeCell(row["etime"]) + TimeCell(row["dtime"]) + Cell("status", row["status"]) +
         ButtonCell() + "</tr>";
}

std::string LogRow(Row& row) {
  return "<tr id=\"tr" + row["id"] + "\">" + Cell("id", row["id"]) + Cell("userid", row["userid"]) +
         Cell("serviceid", row["serviceid"]) + Cell("remark", row["remark"]) + Cell("status", row["status"]) +
         TimeCell(row["time"]) + ButtonCell() + "</tr>";
}

const LogKind kDellog{"dellogs", "useips", "id, userid, serviceid, pid, useips, stime, etime, dtime, status",
                      DellogRow};
const LogKind kLog{"logs", "remark", "id, userid, serviceid, type, remark, status, time", LogRow};

std::string DeleteRow(const LogKind& kind, baselib::http::ResponseWriter& w, baselib::http::Request& r) {
  // A deletion is a posted form, never a followed link.
  if (r.method != "POST") return baselib::common::ResponseMsgReturn(w, kDeleteNeedsPost);
  const std::string id = NumberOr(r, "id");
  if (id == "0") return baselib::common::ResponseMsgReturn(w, "0");
  std::string err = baselib::mysql::ExecuteSql("DELETE FROM " + std::string(kind.table) + " WHERE id = ?", {id});
  return baselib::common::ResponseMsgReturn(w, err.empty() ? "0" : "-1|" + err);
}

std::string LogList(const LogKind& kind, const std::string& c, baselib::http::Request& r) {
  const std::string userid = NumberOr(r, "userid");
  const std::string serviceid = NumberOr(r, "serviceid");
  const std::string status = ConvertString(r.FormValue("status"));
  const std::string text = ConvertString(r.FormValue(kind.textFilter));
  ListSpec spec;
  spec.tpFile = "admin_system";
  spec.section = c;
  spec.table = kind.table;
  spec.columns = kind.columns;
  spec.row = kind.row;
  // 0 is no filter for the ids; any number is a real status (-1 failures).
  if (userid != "0") spec.condition += " and userid = ?", spec.params.emplace_back(userid);
  if (serviceid != "0") spec.condition += " and serviceid = ?", spec.params.emplace_back(serviceid);
  if (baselib::common::IsNum(status)) spec.condition += " and status = ?", spec.params.emplace_back(status);
  if (!text.empty()) {
    spec.condition += std::string(" and ") + kind.textFilter + " like concat('%', ?, '%')";
    spec.params.emplace_back(text);
  }
  const std::string ids = "?c=" + c + "&userid=" + userid + "&serviceid=" + serviceid;
  spec.pager = kind.table == std::string("dellogs")
                   ? ids + "&useips=" + PagerValue(text) + "&status=" + PagerValue(status) + "&page=$page"
                   : ids + "&status=" + PagerValue(status) + "&remark=" + PagerValue(text) + "&page=$page";
  return ListPage(spec, r);
}

}  // namespace

std::string DellogForm(const std::string& c, const std::string& /*userId*/, baselib::http::ResponseWriter& w,
                       baselib::http::Request& r) {
  if (r.FormValue("at") == "del") return DeleteRow(kDellog, w, r);
  return LogList(kDellog, c, r);
}

std::string LogForm(const std::string& c, const std::string& /*userId*/, baselib::http::ResponseWriter& w,
                    baselib::http::Request& r) {
  if (r.FormValue("at") == "del") return DeleteRow(kLog, w, r);
  return LogList(kLog, c, r);
}

}  // namespace rAdmin
