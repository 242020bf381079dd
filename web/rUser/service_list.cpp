// The client's service list with its filters and pager, and the batch
// renewal of the services checked in it.
#include <algorithm>
#include <chrono>

#include "baselib/common/html_escape.h"
#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/mysql/placeholders.h"
#include "baselib/network/http_client.h"
#include "web/ZD/admin_check.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/pager.h"
#include "web/ZD/read_tp.h"
#include "web/ZD/settings.h"
#include "web/rService/renew_batch.h"
#include "web/rService/service_rows.h"
#include "web/rUser/service_pages.h"

namespace rUser {
namespace {

using baselib::common::HtmlEscape;
using baselib::common::IsNumber;
using baselib::http::Request;
using baselib::http::ResponseWriter;
using baselib::mysql::Params;

// The list query has its own literal LIMIT 10, so both must change together or pages will skip or
// repeat rows.
constexpr int kPageRows = 10;

// The space between two renewals of one batch.
constexpr std::chrono::seconds kBatchSpacing{1};

// "0" stands for "no filter" in ApplyFilters, so text that is no number is ignored rather than
// refused.
std::string DigitsOr0(const std::string& text) { return IsNumber(text) ? text : "0"; }

// Which services the viewer may list and batch-renew, as a condition.
struct Condition {
  // Text with a ? for each value in params, in the same order. It must not be empty before the
  // first Add, which puts " AND " in front of its part.
  std::string sql;
  Params params;
  void Add(const std::string& part, Params more = {}) {
    sql += " AND " + part;
    params.insert(params.end(), more.begin(), more.end());
  }
};

// The service right lifts the restriction entirely. A reseller sees their own services and those
// of their customers; everyone else, an administrator without the right included, sees only their
// own.
Condition Scope(const services::Viewer& v) {
  Condition c;
  c.sql = "1=1";
  if (v.hasServiceRight) return c;
  if (!v.isAdmin && v.isReseller) {
    c.Add("(userid=? OR userid IN (SELECT id FROM users WHERE reseller=?))", {v.id, v.id});
  } else {
    c.Add("userid=?", {v.id});
  }
  return c;
}

// LIKE text that matches the value literally.
std::string Contains(const std::string& value) {
  // The text 50% becomes %50\%%: the outer signs are wildcards, the inner one is escaped with the
  // backslash that MySQL's LIKE takes by default. The backslash itself is escaped for the same
  // reason.
  std::string out = "%";
  for (char ch : value) {
    if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "%";
}

// All values are text, and each filter has a value that means "not set": "0" for the numeric ids,
// "-100" for the status and "" for the names and the IP.
struct Filters {
  std::string serviceid, userid, ptid, ssid, ssname, status, name, ssip, orderby, order;
};

Filters ReadFilters(const Request& r) {
  Filters f;
  f.serviceid = DigitsOr0(r.FormValue("serviceid"));
  f.userid = DigitsOr0(r.FormValue("userid"));
  f.ptid = DigitsOr0(r.FormValue("ptid"));
  f.ssid = DigitsOr0(r.FormValue("ssid"));
  f.ssname = baselib::common::ConvertString(r.FormValue("ssname"));
  std::string status = r.FormValue("status");
  f.status = baselib::common::IsFloat(status) ? status : "-100";
  f.name = baselib::common::ConvertString(r.FormValue("name"));
  f.ssip = baselib::common::ReplaceAll(baselib::common::ConvertString(r.FormValue("ssip")), " ", "");
  // These two words are joined into the SQL text, where a ? cannot stand, so only the fixed words
  // written here may come out.
  f.orderby = r.FormValue("orderby") == "etime" ? "etime" : "id";
  f.order = r.FormValue("order") == "asc" ? "asc" : "desc";
  return f;
}

void ApplyFilters(const Filters& f, const services::Viewer& v, Condition& c) {
  // A service id replaces every other filter, but it is still joined to the viewer's scope.
  if (f.serviceid != "0") {
    c.Add("id=?", {f.serviceid});
    return;
  }
  // Joined with AND to the scope, so it can narrow what a reseller sees but never widen it. For
  // other customers the field is ignored.
  if (f.userid != "0" && (v.isAdmin || v.isReseller)) c.Add("userid=?", {f.userid});
  if (f.ptid != "0") c.Add("ptid=?", {f.ptid});
  if (f.ssid != "0") c.Add("ssid=?", {f.ssid});
  if (!f.ssname.empty()) c.Add("ssname=?", {f.ssname});
  if (f.status != "-100") c.Add("status=?", {f.status});
  if (!f.name.empty()) c.Add("(name LIKE ? OR ulabel LIKE ?)", {Contains(f.name), Contains(f.name)});
  if (!f.ssip.empty()) c.Add("(ssip LIKE ? OR ssips LIKE ?)", {Contains(f.ssip), Contains(f.ssip)});
}

// Escapes the text itself, so callers pass raw values; the name is written as it stands and must
// be a fixed word.
std::string Cell(const char* name, const std::string& text) {
  return "<td class=\"ct\" name=\"" + std::string(name) + "\">" + HtmlEscape(text) + "</td>";
}

// Several cells pack fields with underscores: ptid 3, ssid 12 and ssname web give 3_12_web. The
// order of the parts is the format of the cell. The label cell is built by hand because it needs
// an id attribute, which Cell does not write.
std::string ListRow(baselib::mysql::Row& s) {
  const std::string& id = s["id"];
  return "<tr id=\"tr" + id + "\">" + Cell("checkids", id) + "<td>" + id + "</td>" +
         Cell("subid", s["ptid"] + "_" + s["ssid"] + "_" + s["ssname"]) + Cell("pid", s["pid"] + "_" + s["pname"]) +
         Cell("ssip", s["ssip"]) +
         Cell("price", s["pid"] + "_" + s["price"] + "_" + s["mothod"] + "_" + s["cycle"] + "_" + s["time_cycle"]) +
         Cell("etime", baselib::common::ConvertInt64ToTime_ymd(s["etime"])) +
         Cell("status", s["status"] + "_" + s["strial"]) + Cell("autorenew", s["autorenew"]) +
         "<td id=\"ulabel_" + id + "\" class=\"ct\" name=\"ulabel\">" + HtmlEscape(s["ulabel"]) + "</td>" +
         Cell("mbtn", "") + "</tr>";
}

// Counts first, then reads one page with the same condition, so the pager and the rows follow the
// same filters. A failed read returns "-1|" and the error in place of the page.
std::string ListPage(ResponseWriter&, Request& r, const services::Viewer& v, const std::string& c) {
  const Filters f = ReadFilters(r);
  Condition cond = Scope(v);
  ApplyFilters(f, v, cond);
  // A count that cannot be read is no empty list.
  const baselib::mysql::TextResult counted =
      baselib::mysql::SingleValue2("SELECT COUNT(*) FROM services WHERE " + cond.sql, cond.params);
  if (!counted.error.empty()) return "-1|" + counted.error;
  const int64_t count = baselib::common::StringToInt64(counted.value);
  // Rounds up: 21 rows give (21 + 9) / 10 = 3 pages, and 0 to 10 rows give one.
  const int64_t pages = count <= kPageRows ? 1 : (count + kPageRows - 1) / kPageRows;
  std::string pageText = r.FormValue("page");
  int64_t page = baselib::common::IsNum(pageText) ? baselib::common::StringToInt64(pageText) : 1;
  // Page 0 or -5 becomes 1, which keeps the offset from going negative; with 3 pages, page 99
  // becomes 3.
  page = std::max<int64_t>(page, 1);
  if (count > 0) page = std::min(page, pages);

  std::string list;
  if (count > 0) {
    Params params = cond.params;
    // Page 3 starts at offset 20. The value goes last because its ? follows those of the
    // condition.
    params.push_back((page - 1) * kPageRows);
    // The condition runs inside the subquery, where only services is in view; after the join,
    // names such as id and name would be ambiguous. The order is given twice because a join need
    // not keep the order of the subquery.
    auto rs = baselib::mysql::ExecuteSqlRs(
        "SELECT s.id, s.userid, s.pid, s.ptid, s.ssid, s.ssname, s.ssip, s.ssips, s.fprice, s.price, s.mothod, "
        "s.cycle, s.time_cycle, s.time, s.stime, s.etime, s.status, s.autorenew, s.remark, s.config, s.name, "
        "s.checktime, s.strial, s.setting, s.label, s.ulabel, IFNULL(p.name, '') AS pname "
        "FROM (SELECT * FROM services WHERE " + cond.sql + " ORDER BY " + f.orderby + " " + f.order +
            " LIMIT 10 OFFSET ?) s LEFT JOIN products p ON p.id = s.pid ORDER BY s." + f.orderby + " " + f.order,
        params);
    if (!rs.error.empty()) return "-1|" + rs.error;
    for (auto& row : rs.rows) list += ListRow(row);
  }
  // Built from the cleaned filters, not from the raw request, so every page of the pager repeats
  // the same query. The text $page stays in the link for GetPageString, and the whole link is
  // HTML-escaped when it is handed over.
  const std::string link = "?c=" + baselib::network::QueryEscape(c) + "&serviceid=" + f.serviceid + "&userid=" + f.userid +
                           "&ptid=" + f.ptid + "&ssid=" + f.ssid + "&ssname=" + baselib::network::QueryEscape(f.ssname) +
                           "&ssip=" + baselib::network::QueryEscape(f.ssip) + "&status=" + baselib::network::QueryEscape(f.status) +
                           "&name=" + baselib::network::QueryEscape(f.name) + "&orderby=" + f.orderby + "&order=" + f.order + "&page=$page";
  std::string page_html = ZD::ReadTP("services", "myservice");
  using baselib::common::ReplaceAll;
  // The list goes in as markup, since ListRow has already escaped its texts.
  page_html = ReplaceAll(page_html, "{$zerdak_list}", list);
  page_html = ReplaceAll(page_html, "{$zerdak_rc}", std::to_string(count));
  page_html = ReplaceAll(page_html, "{$zerdak_pc}", std::to_string(pages));
  page_html = ReplaceAll(page_html, "{$zerdak_pages}", ZD::GetPageString(HtmlEscape(link), page, pages));
  page_html = ReplaceAll(page_html, "{$zerdak_userData}", baselib::common::JsonForPage(rService::UserDataJson(v.id)));
  page_html = ReplaceAll(page_html, "{$zerdak_myuserid}", v.id);
  return page_html;
}

// The most services one batch renews; the database's error when the
// setting cannot be read (the seller's own limit is not known then).
struct BatchLimitRead {
  int limit = kDefaultRenewBatchLimit;
  std::string error;
};
// With an error the limit is only a filler; BatchRenew stops before using it.
BatchLimitRead BatchLimit() {
  const baselib::mysql::TextResult setting = ZD::ReadConfigChecked("renew_batch_limit");
  if (!setting.error.empty()) return {kDefaultRenewBatchLimit, setting.error};
  const std::string& limit = setting.value;
  // Fewer than six digits are accepted, so the highest setting is 99999. Zero, longer numbers and
  // other text give the default.
  int64_t n = IsNumber(limit) && limit.size() < 6 ? baselib::common::StringToInt64(limit) : 0;
  return {n > 0 ? static_cast<int>(n) : kDefaultRenewBatchLimit, ""};
}

void BatchRenew(ResponseWriter& w, Request& r, const services::Viewer& v) {
  // Money moves here: only a form post, never a followed link.
  if (r.method != "POST") {
    w.Write("-1|Batch renewal must be posted");
    return;
  }
  const std::vector<std::string> ids = rService::RenewBatchIds(r);
  // An empty selection is no error and is answered like a finished request.
  if (ids.empty()) {
    w.Write("0");
    return;
  }
  const BatchLimitRead read = BatchLimit();
  if (!read.error.empty()) {
    w.Write("-1|" + read.error);
    return;
  }
  const int limit = read.limit;
  if (static_cast<int>(ids.size()) > limit) {
    w.Write("-1|At most " + std::to_string(limit) + " services can be renewed at once");
    return;
  }
  // The scope is joined to the id list, so ids of services the viewer may not reach drop out of
  // the result without a message.
  Condition cond = Scope(v);
  Params params;
  const std::string marks = baselib::mysql::Placeholders(ids, params);
  // The ids must come before the scope's values, because IN stands first in the query.
  params.insert(params.end(), cond.params.begin(), cond.params.end());
  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT id, cycle, userid FROM services WHERE id IN (" + marks + ") AND " + cond.sql, params);
  if (!rs.error.empty()) {
    w.Write("-1|" + rs.error);
    return;
  }
  w.Write(rService::RenewForOwners(w, r, rs.rows, kBatchSpacing));
}

}  // namespace

namespace services {

// The right and its error are filled in only for administrators. The error is kept, not answered
// here, because DetailPage and editserviceForm stop on it only when the service belongs to another
// user.
Viewer ReadViewer(ResponseWriter& w, Request& r, const std::string& id) {
  Viewer v;
  v.id = id;
  v.isAdmin = ZD::IsZdadmin(w, r);
  if (v.isAdmin) {
    const ZD::AdminRight right = ZD::CheckAdminRight(w, r, "service", id);
    v.hasServiceRight = right.allowed;
    v.rightsError = right.error;
  }
  v.isReseller = ZD::GetUCS(w, r, "zduss", 3) == "1";
  return v;
}

}  // namespace services

// Returns the page to show, or "" when the answer has already been written. A nonzero id is looked
// at first, so a request with both an id and at=renew opens the detail page and renews nothing.
std::string Myservice(ResponseWriter& w, Request& r, const std::string& c) {
  const std::string own = ZD::GetUCS(w, r, "zduss", 1);
  if (own == "0") return "";
  const services::Viewer v = services::ReadViewer(w, r, own);
  const std::string id = r.FormValue("id");
  if (IsNumber(id) && baselib::common::StringToInt64(id) != 0) return services::DetailPage(w, r, v, id);
  if (r.FormValue("at") == "renew") {
    BatchRenew(w, r, v);
    return "";
  }
  return ListPage(w, r, v, c);
}

}  // namespace rUser
