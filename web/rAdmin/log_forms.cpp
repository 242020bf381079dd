// The deleted-services log and the operation log: the same list with its
// filters, and the deletion of one row.
#include "web/ZD/read_tp.h"
#include "web/rAdmin/console.h"
#include "web/rAdmin/list_cells.h"
#include "web/rAdmin/system_log_forms.h"

namespace rAdmin {
namespace {

using baselib::mysql::Row;

// One of the two logs: its table, its text filter and its row cells.
struct LogKind {
  const char* table;
  const char* textFilter;  // matched as a substring
  const char* columns;
  std::string (*cells)(Row& row);
};

std::string DellogCells(Row& row) {
  return Cell("id", row["id"]) + Cell("userid", row["userid"]) + Cell("serviceid", row["serviceid"]) +
         Cell("pid", row["pid"]) + Cell("useips", Shown(row["useips"])) + TimeCell(row["stime"]) +
         TimeCell(row["etime"]) + TimeCell(row["dtime"]) + Cell("status", Shown(row["status"]));
}

std::string LogCells(Row& row) {
  return Cell("id", row["id"]) + Cell("userid", row["userid"]) + Cell("serviceid", row["serviceid"]) +
         Cell("remark", Shown(row["remark"])) + Cell("status", row["status"]) + TimeCell(row["time"]);
}

const LogKind kDellog{"dellogs", "useips", "id, userid, serviceid, pid, useips, stime, etime, dtime, status",
                      DellogCells};
const LogKind kLog{"logs", "remark", "id, userid, serviceid, type, remark, status, time", LogCells};

std::string DeleteRow(const LogKind& kind, ResponseWriter& w, Request& r) {
  // A deletion is a posted form, never a followed link.
  if (!IsPost(r)) return Reply(w, kDeleteNeedsPost);
  const std::string id = Number(r, "id");
  if (id == "0") return Reply(w, "0");
  std::string err = baselib::mysql::ExecuteSql("DELETE FROM " + std::string(kind.table) + " WHERE id = ?", {id});
  return err.empty() ? Reply(w, "0") : ReplyError(w, err);
}

std::string LogList(const LogKind& kind, const std::string& c, Request& r) {
  const std::string section = ZD::ReadTP("admin_system", c);
  const std::string userid = Number(r, "userid");
  const std::string serviceid = Number(r, "serviceid");
  const std::string status = Text(r, "status");
  const std::string text = Text(r, kind.textFilter);
  ListSpec spec;
  spec.table = kind.table;
  spec.columns = kind.columns;
  spec.order = "id desc";
  spec.cells = kind.cells;
  // 0 is no filter for the ids; any number is a real status (-1 failures).
  spec.where.Numeric("userid", userid).Numeric("serviceid", serviceid).Numeric("status", status, "").Like(
      kind.textFilter, text);
  spec.pagerUrl = kind.table == std::string("dellogs")
                      ? PagerUrl(c, {{"userid", userid}, {"serviceid", serviceid}, {"useips", text}, {"status", status}})
                      : PagerUrl(c, {{"userid", userid}, {"serviceid", serviceid}, {"status", status}, {"remark", text}});
  return ListPage(section, spec, r);
}

}  // namespace

std::string DellogForm(const std::string& c, const std::string& /*uid*/, ResponseWriter& w, Request& r) {
  if (r.FormValue("at") == "del") return DeleteRow(kDellog, w, r);
  return LogList(kDellog, c, r);
}

std::string LogForm(const std::string& c, const std::string& /*uid*/, ResponseWriter& w, Request& r) {
  if (r.FormValue("at") == "del") return DeleteRow(kLog, w, r);
  return LogList(kLog, c, r);
}

}  // namespace rAdmin
