#include "baselib/common/html_escape.h"
#include "baselib/common/patterns.h"
#include "baselib/common/reply.h"
#include "baselib/common/time_forms.h"
#include "web/Ajax/actions.h"
#include "web/ZD/read_tp.h"
#include "web/rAdmin/console.h"
#include "web/rAdmin/finance_report_forms.h"
#include "web/rAdmin/report_figures.h"

namespace rAdmin {
namespace {

// The product detail page, or the not-found script (written, and returned
// as the page). Without an id the page opens empty, for the administrator
// to choose a product there.
std::string ProductDetail(const std::string& c, const std::string& id, int64_t now, ResponseWriter& w) {
  if (id.empty()) return Fill(ZD::ReadTP("admin_finance", c + "_product"), {{"pinfo1", "[]"}, {"pinfo2", "{}"}});
  Ajax::Caller caller;
  caller.adminMode = true;
  caller.isAdmin = true;
  caller.id = id;
  // Only a record id names one product ("-1" would ask for the whole list).
  const std::string product = baselib::common::IsNumber(id) ? Ajax::ProductAction(caller) : "";
  if (product.empty()) return Reply(w, baselib::common::ShowMessage("Product not found!", "back"));
  return Fill(ZD::ReadTP("admin_finance", c + "_product"),
              {{"pinfo1", baselib::common::JsonForPage(product)},
               {"pinfo2", baselib::common::JsonForPage(ProductStatisticsJson(id, now))}});
}

}  // namespace

std::string ReportForm(const std::string& c, const std::string& /*uid*/, ResponseWriter& w, Request& r) {
  const std::string at = r.FormValue("at");
  // The console's menu opens the reports without naming one: the finance
  // report's page comes first.
  std::string area = r.FormValue("r");
  if (area.empty() && at.empty()) area = "finance";
  const int64_t now = baselib::common::Get_timestamp();
  if (area == "user") {
    if (at.empty()) return ZD::ReadTP("admin_finance", c + "_user");
    return Reply(w, RefreshUserReports(at == "1", now));
  }
  if (area == "finance") {
    if (at.empty()) return ZD::ReadTP("admin_finance", c + "_finance");
    if (at == "0") return Reply(w, FinanceSummaryJson(now));
    if (at == "1" || at == "2") return Reply(w, RefreshFinanceReports(at == "2", now));
    return "";
  }
  if (area == "service") {
    if (at.empty()) return ZD::ReadTP("admin_finance", c + "_service");
    if (at == "3") return Reply(w, RefreshServiceCounts(now));
    if (at == "4") return Reply(w, RefreshProductSales(now));
    return Reply(w, "0");
  }
  if (area == "product") {
    const std::string id = r.FormValue("id").empty() ? "" : Number(r, "id");
    if (at == "0") return Reply(w, ProductSeries(id, now));
    return ProductDetail(c, id, now, w);
  }
  return "";
}

}  // namespace rAdmin
