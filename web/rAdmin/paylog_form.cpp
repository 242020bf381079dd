#include "baselib/common/time_forms.h"
#include "web/ZD/read_tp.h"
#include "web/rAdmin/console.h"
#include "web/rAdmin/finance_report_forms.h"
#include "web/rAdmin/list_cells.h"
#include "web/rAdmin/paylog_delete.h"

namespace rAdmin {
namespace {

using baselib::mysql::Row;

std::string PayCells(Row& row) {
  return PlainCell(Shown(row["orderid"])) + Cell("userid", row["userid"]) + Cell("amount", row["amount"]) +
         Cell("balance", row["balance"]) + Cell("remark", Shown(row["remark"])) + TimeCell(row["time"]);
}

}  // namespace

std::string PaylogForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r) {
  const std::string id = Number(r, "id");
  if (r.FormValue("at") == "del") {
    // The journal is the money's record: only a posted form deletes from it.
    if (!IsPost(r)) return Reply(w, kDeleteNeedsPost);
    return Reply(w, DeletePayOrder(uid, id, baselib::common::Get_timestamp()));
  }
  const std::string orderid = Number(r, "orderid");
  const std::string userid = Number(r, "userid");
  const std::string type = Number(r, "type", "-10000");
  const std::string remark = Text(r, "remark");
  ListSpec spec;
  spec.table = "pays";
  // The rows carry the order number as their id: the page deletes by order.
  spec.columns = "orderid AS id, orderid, userid, amount, remark, time, balance";
  spec.order = "pays.id desc";
  spec.cells = PayCells;
  spec.where.Numeric("id", id)
      .Numeric("userid", userid)
      .Like("remark", remark)
      .Numeric("orderid", orderid)
      .Numeric("type", type, "-10000")
      .Test("status = 1");
  spec.pagerUrl =
      PagerUrl(c, {{"id", id}, {"orderid", orderid}, {"userid", userid}, {"type", type}, {"remark", remark}});
  std::string page = ListPage(ZD::ReadTP("admin_finance", c), spec, r);
  // A failed row query is also written, as the reply of the request.
  if (page.rfind("-1|", 0) == 0) Reply(w, page);
  return page;
}

}  // namespace rAdmin
