#include "baselib/common/reply.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/time_forms.h"
#include "web/rAdmin/finance_report_forms.h"
#include "web/rAdmin/list_cells.h"
#include "web/rAdmin/list_page.h"
#include "web/rAdmin/paylog_delete.h"

namespace rAdmin {
namespace {

using baselib::mysql::Row;

std::string PayRow(Row& row) {
  // The row id carries the order number: the page deletes by order.
  return "<tr id=\"tr" + row["orderid"] + "\">" + PlainCell(row["orderid"]) + Cell("userid", row["userid"]) +
         Cell("amount", row["amount"]) + Cell("balance", row["balance"]) + Cell("remark", row["remark"]) +
         TimeCell(row["time"]) + ButtonCell() + "</tr>";
}

}  // namespace

std::string PaylogForm(const std::string& c, const std::string& userId, baselib::http::ResponseWriter& w,
                       baselib::http::Request& r) {
  const std::string id = NumberOr(r, "id");
  if (r.FormValue("at") == "del") {
    // The journal is the money's record: only a posted form deletes from it.
    if (r.method != "POST") return baselib::common::ResponseMsgReturn(w, kDeleteNeedsPost);
    return baselib::common::ResponseMsgReturn(w, DeletePayOrder(userId, id, baselib::common::Get_timestamp()));
  }
  const std::string orderid = NumberOr(r, "orderid");
  const std::string userid = NumberOr(r, "userid");
  const std::string type = NumberOr(r, "type", "-10000");
  const std::string remark = baselib::common::ConvertString(r.FormValue("remark"));
  ListSpec spec;
  spec.tpFile = "admin_finance";
  spec.section = c;
  spec.table = "pays";
  spec.columns = "orderid, userid, amount, remark, time, balance";
  spec.row = PayRow;
  if (id != "0") spec.condition += " and id = ?", spec.params.emplace_back(id);
  if (userid != "0") spec.condition += " and userid = ?", spec.params.emplace_back(userid);
  if (!remark.empty()) spec.condition += " and remark like concat('%', ?, '%')", spec.params.emplace_back(remark);
  if (orderid != "0") spec.condition += " and orderid = ?", spec.params.emplace_back(orderid);
  if (type != "-10000") spec.condition += " and type = ?", spec.params.emplace_back(type);
  spec.condition += " and status = 1";
  spec.pager = "?c=" + c + "&id=" + id + "&orderid=" + orderid + "&userid=" + userid + "&type=" + type +
               "&remark=" + PagerValue(remark) + "&page=$page";
  std::string page = ListPage(spec, r);
  // A failed row query is also written, as the reply of the request.
  if (page.rfind("-1|", 0) == 0) baselib::common::ResponseMsg(w, page);
  return page;
}

}  // namespace rAdmin
