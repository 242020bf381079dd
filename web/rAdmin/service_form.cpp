// The console's service list and the dispatch of the form's actions.
#include "web/rAdmin/service_form.h"

#include <map>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "baselib/common/html_escape.h"
#include "baselib/common/patterns.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/read_tp.h"
#include "web/rAdmin/service_parts.h"

namespace rAdmin {
namespace {

using baselib::common::HtmlEscape;
using baselib::common::ReplaceAll;

// The list's filters as received (sanitised), in the pager's order.
struct Filters {
  std::string id, ptid, ssid, ssname, ssip, name, userid, pid, label, remark, mothod, status, strial, starttime,
      endtime, startstime, endetime, orderby, order;
};

Filters ReadFilters(const Request& r) {
  Filters f;
  f.id = Text(r, "id");
  f.ptid = Text(r, "ptid");
  f.ssid = Text(r, "ssid");
  f.ssname = Text(r, "ssname");
  f.ssip = ReplaceAll(Text(r, "ssip"), " ", "");
  f.name = Text(r, "name");
  f.userid = Text(r, "userid");
  f.pid = Text(r, "pid");
  f.label = Text(r, "label");
  f.remark = Text(r, "remark");
  f.mothod = Text(r, "mothod");
  f.status = Text(r, "status");
  f.strial = Text(r, "strial");
  f.starttime = Text(r, "starttime");
  f.endtime = Text(r, "endtime");
  f.startstime = Text(r, "startstime");
  f.endetime = Text(r, "endetime");
  f.orderby = Text(r, "orderby") == "etime" ? "etime" : "id";
  f.order = Text(r, "order") == "asc" ? "asc" : "desc";
  return f;
}

// A status filter: "-100" is any; negative states (-1, -2) can be chosen.
bool StatusChosen(const std::string& status) {
  if (status == "-100") return false;
  const std::string digits = ReplaceAll(status, "-", "");
  return !digits.empty() && baselib::common::IsNum(digits) && baselib::common::IsNum(status);
}

Condition Where(const Filters& f) {
  Condition where;
  where.Numeric("id", f.id).Numeric("ptid", f.ptid).Numeric("ssid", f.ssid).Equal("ssname", f.ssname);
  if (!f.ssip.empty()) where.Test("(INSTR(ssip, ?) > 0 or INSTR(ssips, ?) > 0)", {f.ssip, f.ssip});
  where.Like("name", f.name).Numeric("userid", f.userid).Numeric("pid", f.pid).Like("label", f.label)
      .Like("remark", f.remark).Numeric("mothod", f.mothod);
  if (StatusChosen(f.status)) where.Test("status = ?", {f.status});
  if (f.strial == "1") where.Test("strial > 0");
  if (std::string s = DaySeconds(f.starttime); !s.empty()) where.Test("time > ?", {s});
  if (std::string s = DaySeconds(f.endtime, 86400); !s.empty()) where.Test("time < ?", {s});
  if (std::string s = DaySeconds(f.startstime); !s.empty()) where.Test("stime > ?", {s});
  if (std::string s = DaySeconds(f.endetime, 86400); !s.empty()) where.Test("etime < ?", {s});
  return where;
}

std::map<std::string, std::string> ProductNames() {
  std::map<std::string, std::string> names;
  auto rs = baselib::mysql::ExecuteSqlRs("SELECT id, name FROM products");
  for (auto& row : rs.rows) names[row["id"]] = row["name"];
  return names;
}

// Instance names and addresses come from product modules and the edit
// unsanitised: they are escaped here, where they land.
std::string RowCells(baselib::mysql::Row& s, const std::map<std::string, std::string>& products) {
  auto product = products.find(s["pid"]);
  const std::string productName = product == products.end() ? "" : Shown(product->second);
  const std::string& id = s["id"];
  return Cell("checkids", id) + PlainCell(id) + Cell("userid", s["userid"]) +
         Cell("pid", s["pid"] + "_" + s["ptid"] + "_" + productName) +
         "<td class=\"ct\" name=\"ssid\" title=\"" + Shown(s["name"]) + "\">" + HtmlEscape(s["ssid"]) + "_" +
         HtmlEscape(s["ssname"]) + "_" + s["ptid"] + "</td>" + "<td class=\"ct\" title=\"" + HtmlEscape(s["ssips"]) +
         "\" name=\"ssip\">" + HtmlEscape(s["ssip"]) + "</td>" + "<td class=\"ct\"  name=\"price\">" + s["price"] +
         "_" + s["mothod"] + "_" + s["cycle"] + "_" + s["time_cycle"] + "</td>" +
         PlainCell(baselib::common::ConvertInt64ToTime_ymd(s["time"]) + " - " +
                   baselib::common::ConvertInt64ToTime_ymd(s["etime"])) +
         Cell("status", s["status"] + "_" + s["strial"]) + "<td class=\"ct\" name=\"label\" id=\"label_" + id +
         "\">" + Shown(s["label"]) + "</td>";
}

// The three times of each listed service as the edit takes them back
// (YYYY-MM-DD hh:mm:ss in the server's zone), for the page's editor: a form
// saved unchanged then keeps them to the second, whatever the browser's zone.
std::string EditTimesJson(const std::vector<std::pair<std::string, baselib::json::StringMap>>& rows) {
  nlohmann::json all = nlohmann::json::object();
  for (const auto& [id, times] : rows) all[id] = times;
  auto text = baselib::json::Serialize(all);
  return text.error.empty() ? text.bytes : "{}";
}

std::string ListView(const std::string& c, Request& r) {
  const Filters f = ReadFilters(r);
  const auto products = ProductNames();
  std::vector<std::pair<std::string, baselib::json::StringMap>> times;
  ListSpec spec;
  spec.table = "services";
  spec.columns =
      "id, userid, pid, ptid, ssid, ssname, ssip, ssips, fprice, price, mothod, cycle, time_cycle, time, stime, "
      "etime, status, autorenew, remark, config, name, checktime, strial, setting, label, ulabel";
  // Both parts come from the allow-lists of ReadFilters.
  spec.order = f.orderby + " " + f.order;
  spec.where = Where(f);
  spec.cells = [&products, &times](baselib::mysql::Row& row) {
    baselib::json::StringMap shown;
    for (const char* column : {"time", "stime", "etime"}) {
      shown[column] = baselib::common::ConvertInt64ToTime_ymd_hms(row[column]);
    }
    times.emplace_back(row["id"], std::move(shown));
    return RowCells(row, products);
  };
  spec.lastCell = "<td class=\"ct\" name=\"mbtn\" class=\"mbtn\"></td>";
  spec.pagerUrl = PagerUrl(c, {{"id", f.id},
                               {"ptid", f.ptid},
                               {"ssid", f.ssid},
                               {"ssname", f.ssname},
                               {"ssip", f.ssip},
                               {"name", f.name},
                               {"userid", f.userid},
                               {"pid", f.pid},
                               {"label", f.label},
                               {"remark", f.remark},
                               {"mothod", f.mothod},
                               {"status", f.status},
                               {"strial", f.strial},
                               {"starttime", f.starttime},
                               {"endtime", f.endtime},
                               {"startstime", f.startstime},
                               {"endetime", f.endetime},
                               {"orderby", f.orderby},
                               {"order", f.order}});
  const List list = ReadList(spec, r);
  // Filled before the rows go in, so that no stored text of a row can name it.
  return FillList(ReplaceAll(ZD::ReadTP("admin_services", c), "{$zerdak_editTimes}", EditTimesJson(times)), list);
}

}  // namespace

std::string ServiceForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r) {
  const std::string at = r.FormValue("at");
  if (IsPost(r)) {
    if (at == "edit") return services::Edit(uid, w, r);
    if (at == "consumer") return services::Consumers(w, r);
    if (at == "editsubservice") return services::EditSubService(w, r);
    if (at == "renew") return services::Renew(w, r);
    if (at == "del") return services::Remove(uid, w, r);
    return "";
  }
  if (at == "service_config") return services::ServiceConfig(uid, w, r);
  // Renewals and removals move money: a followed link or an image never
  // starts one.
  if (at == "renew") return Reply(w, services::kRenewNeedsPost);
  if (at == "del") return Reply(w, services::kRemoveNeedsPost);
  return ListView(c, r);
}

}  // namespace rAdmin
