#include "baselib/common/html_escape.h"
#include "baselib/common/patterns.h"
#include "baselib/common/reply.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "web/Ajax/actions.h"
#include "web/ZD/read_tp.h"
#include "web/rAdmin/finance_report_forms.h"
#include "web/rAdmin/report_figures.h"

namespace rAdmin {
namespace {

using baselib::common::ResponseMsgReturn;

// The product detail page, or the not-found script (written, and returned
// as the page).
std::string ProductDetail(const std::string& c, const std::string& id, int64_t now, baselib::http::ResponseWriter& w) {
  Ajax::Caller caller;
  caller.adminMode = true;
  caller.isAdmin = true;
  caller.id = id;
  // Only a record id names one product ("-1" would ask for the whole list).
  const std::string product = baselib::common::IsNumber(id) ? Ajax::ProductAction(caller) : "";
  if (product.empty()) return ResponseMsgReturn(w, baselib::common::ShowMessage("Product not found!", "back"));
  std::string page = ZD::ReadTP("admin_finance", c + "_product");
  page = baselib::common::ReplaceAll(page, "{$zerdak_pinfo1}", baselib::common::JsonForPage(product));
  return baselib::common::ReplaceAll(page, "{$zerdak_pinfo2}",
                                     baselib::common::JsonForPage(ProductStatisticsJson(id, now)));
}

}  // namespace

std::string ReportForm(const std::string& c, const std::string& /*userId*/, baselib::http::ResponseWriter& w,
                       baselib::http::Request& r) {
  const std::string area = r.FormValue("r");
  const std::string at = r.FormValue("at");
  const int64_t now = baselib::common::Get_timestamp();
  if (area == "user") {
    if (at.empty()) return ZD::ReadTP("admin_finance", c + "_user");
    return ResponseMsgReturn(w, RefreshUserReports(at == "1", now));
  }
  if (area == "finance") {
    if (at.empty()) return ZD::ReadTP("admin_finance", c + "_finance");
    if (at == "0") return ResponseMsgReturn(w, FinanceSummaryJson(now));
    if (at == "1" || at == "2") return ResponseMsgReturn(w, RefreshFinanceReports(at == "2", now));
    return "";
  }
  if (area == "service") {
    if (at.empty()) return ZD::ReadTP("admin_finance", c + "_service");
    if (at == "3") return ResponseMsgReturn(w, RefreshServiceCounts(now));
    if (at == "4") return ResponseMsgReturn(w, RefreshProductSales(now));
    return ResponseMsgReturn(w, "0");
  }
  if (area == "product") {
    const std::string raw = r.FormValue("id");
    const std::string id = baselib::common::IsNum(raw) ? baselib::common::ConvertString(raw) : "0";
    if (at == "0") return ResponseMsgReturn(w, ProductSeries(id, now));
    return ProductDetail(c, id, now, w);
  }
  return "";
}

}  // namespace rAdmin
