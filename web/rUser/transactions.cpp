// The client's money journal: the rows of pays that other parts write for
// top-ups, charges, refunds and balance changes, and the detail page of one
// top-up record. It only reads.
#include <string>

#include "baselib/common/html_escape.h"
#include "baselib/common/js_escape.h"
#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_replace.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/http_client.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/pager.h"
#include "web/ZD/read_tp.h"
#include "web/rUser/account_pages.h"
#include "web/rUser/page_text.h"

namespace rUser {
namespace {

using baselib::common::ConvertString;
using baselib::common::ReplaceAll;
using baselib::http::Request;
using baselib::http::ResponseWriter;

constexpr long long kRowsPerPage = 10;

// Only these records have a detail page: administrator balance changes,
// online top-ups, recharge cards and the type after them, money coming in.
bool HasDetail(const baselib::mysql::Row& row) {
  // at() throws on a missing column, so a query whose rows come here must select type and amount.
  // An amount of exactly 0 still counts as money coming in.
  const std::string& type = row.at("type");
  return (type == "5" || type == "6" || type == "7" || type == "8") &&
         baselib::common::StringToFloat64(row.at("amount")) >= 0;
}

// Method "0" is answered without a query; other ids are looked up whether or not the method is
// still enabled.
std::string PaymentMethodName(const std::string& pmid) {
  if (pmid == "0") return "手工入款";
  return baselib::mysql::SingleValue("SELECT name FROM sysconfig WHERE type = 1 AND id = ?", {pmid});
}

// Fills the record placeholders from the client's own row; false when the
// row is no top-up and the browser is to go back to the list.
bool FillDetail(std::string& page, const std::string& userId, const std::string& orderid) {
  // Filtering by userid keeps other clients' orders out of reach. When several rows share the
  // order number, the newest one is shown.
  auto rows = baselib::mysql::ExecuteSqlRs(
      "SELECT orderid, amount, status, type, balance, pmid, remark, time FROM pays WHERE userid = ? AND orderid = ? "
      "ORDER BY id DESC LIMIT 1",
      {userId, orderid});
  // The page stays untouched here and the caller carries on; only a row that fails HasDetail sends
  // the browser back to the list.
  if (!rows.error.empty() || rows.rows.empty()) return true;
  auto& row = rows.rows.front();
  if (!HasDetail(row)) return false;
  // The name of the latest certification record wins; the account name stands in when that is
  // empty.
  std::string realname = baselib::mysql::SingleValue(
      "SELECT realname FROM usercertifi WHERE userid = ? ORDER BY id DESC LIMIT 1", {userId});
  if (realname.empty()) realname = baselib::mysql::SingleValue("SELECT name FROM users WHERE id = ?", {userId});
  const std::pair<const char*, std::string> fills[] = {
      {"{$zerdak_pays_realname}", PageText(realname)},
      {"{$zerdak_pays_orderid}", PageText(row["orderid"])},
      {"{$zerdak_pays_amount}", PageText(row["amount"])},
      {"{$zerdak_pays_status}", PageText(row["status"])},
      {"{$zerdak_pays_type}", PageText(row["type"])},
      {"{$zerdak_pays_balance}", PageText(row["balance"])},
      {"{$zerdak_pays_pmid}", PageText(row["pmid"])},
      {"{$zerdak_pays_pmname}", PageText(PaymentMethodName(row["pmid"]))},
      {"{$zerdak_pays_remark}", PageText(row["remark"])},
      {"{$zerdak_pays_time}", PageTime(row["time"])},
  };
  for (const auto& [placeholder, value] : fills) page = ReplaceAll(page, placeholder, value);
  return true;
}

struct ListFilter {
  // Rows with status 0 or below stay out of both the count and the list.
  std::string where = "userid = ? AND status > 0";
  baselib::mysql::Params params;
};

// Conditions and parameters are added in step, because the "?" marks are bound by position. With
// orderid "0", remark "abc" and atype "add" the text ends in "AND INSTR(remark, ?) > 0 AND amount
// > 0" and the parameters are the user id and "abc". The client's text goes only into the
// parameters, never into the SQL itself.
ListFilter MakeFilter(const std::string& userId, const std::string& orderid, const std::string& remark,
                      const std::string& atype) {
  ListFilter f;
  f.params.emplace_back(userId);
  if (orderid != "0") {
    f.where += " AND orderid = ?";
    f.params.emplace_back(orderid);
  }
  if (!remark.empty()) {
    // INSTR looks for the remark as plain text, so "%" and "_" are no wildcards as they would be
    // with LIKE.
    f.where += " AND INSTR(remark, ?) > 0";
    f.params.emplace_back(remark);
  }
  // Other values of atype leave the sign open; a row with amount 0 appears only then.
  if (atype == "add") f.where += " AND amount > 0";
  if (atype == "sub") f.where += " AND amount < 0";
  return f;
}

// The value is inserted as it stands, so callers must pass finished HTML, as the list below does
// with PageText and PageTime.
std::string Cell(const char* name, const std::string& value) {
  return std::string("<td class=\"ct\" name=\"") + name + "\">" + value + "</td>";
}

}  // namespace

// Builds the journal page in a fixed order: sign-in, template, balance, optional record detail,
// then the filtered list and its pager. Database errors met here come back as "-1|" and the reason
// in place of the page.
std::string TransactionForm(ResponseWriter& w, Request& r, const std::string& action) {
  const std::string userId = ZD::GetUCS(w, r, "zduss", 1);
  if (userId == "0") return "";  // GetUCS has written the sign-in script
  const std::string show = ConvertString(r.FormValue("show"));
  std::string orderid = ConvertString(r.FormValue("orderid"));
  // "0" means no order from here on: it skips the detail and adds no condition to the filter.
  if (!baselib::common::IsNumber(orderid)) orderid = "0";
  const std::string remark = ConvertString(r.FormValue("remark"));
  const std::string atype = ConvertString(r.FormValue("atype"));

  // show selects just the template; whether a record's detail is filled in depends on orderid
  // alone.
  std::string page = ZD::ReadTP("user", show == "view" ? "view_transaction" : "transaction");
  std::string balance = "0.0", total = "0.0";
  auto user = baselib::mysql::ExecuteSqlRs("SELECT balance, total FROM users WHERE id = ?", {userId});
  // A balance that cannot be read is no balance of 0.
  if (!user.error.empty()) return "-1|" + user.error;
  if (user.rows.size() == 1) {
    balance = user.rows.front()["balance"];
    total = user.rows.front()["total"];
  }
  if (orderid != "0" && !FillDetail(page, userId, orderid)) {
    std::string script = "<script type=\"text/javascript\">window.open('" +
                         baselib::common::JsEscape(ZD::GetConsoleFilePath()) +
                         "?c=transaction','_top');</script>";
    w.Write(script);
    return script;
  }
  page = ReplaceAll(page, "{$zerdak_balance}", PageText(balance));
  page = ReplaceAll(page, "{$zerdak_total}", PageText(total));

  // The count and the list share this one filter, so the number of pages matches the rows that can
  // be shown.
  const ListFilter filter = MakeFilter(userId, orderid, remark, atype);
  const baselib::mysql::TextResult counted =
      baselib::mysql::SingleValue2("SELECT COUNT(*) FROM pays WHERE " + filter.where, filter.params);
  if (!counted.error.empty()) return "-1|" + counted.error;
  const long long count = baselib::common::StringToInt64(counted.value);
  long long pageNo = baselib::common::StringToInt64(r.FormValue("page"));
  if (pageNo < 1) pageNo = 1;
  // Rounds up: 25 rows give (25 + 9) / 10 = 3 pages. An empty journal still has one page, which
  // keeps the page number below at 1 or more.
  const long long pageCount = count <= kRowsPerPage ? 1 : (count + kRowsPerPage - 1) / kRowsPerPage;
  // A page past the end shows the last one: page 99 of 3 becomes 3.
  if (pageNo > pageCount) pageNo = pageCount;
  std::string list;
  if (count > 0) {
    // The two LIMIT values go at the end of a copy, since their "?" marks come last in the
    // statement. Page 3 gives offset 20 and 10 rows.
    baselib::mysql::Params params = filter.params;
    params.emplace_back((pageNo - 1) * kRowsPerPage);
    params.emplace_back(kRowsPerPage);
    auto rows = baselib::mysql::ExecuteSqlRs("SELECT orderid, amount, balance, remark, time FROM pays WHERE " +
                                                 filter.where + " ORDER BY id DESC LIMIT ?, ?",
                                             params);
    if (!rows.error.empty()) return "-1|" + rows.error;
    for (auto& row : rows.rows) {
      list += "<tr>" + Cell("orderid", PageText(row["orderid"])) + Cell("amount", PageText(row["amount"])) +
              Cell("balance", PageText(row["balance"])) + Cell("remark", PageText(row["remark"])) +
              Cell("time", PageTime(row["time"])) + "</tr>";
    }
  }
  // The link repeats the filter so that turning the page keeps it. orderid needs no QueryEscape,
  // as it has passed IsNumber or is "0".
  const std::string pagerUrl = "?c=" + baselib::network::QueryEscape(action) + "&orderid=" + orderid +
                               "&atype=" + baselib::network::QueryEscape(atype) +
                               "&remark=" + baselib::network::QueryEscape(remark) + "&page=$page";
  page = ReplaceAll(page, "{$zerdak_list}", list);
  page = ReplaceAll(page, "{$zerdak_rc}", std::to_string(count));
  page = ReplaceAll(page, "{$zerdak_pc}", std::to_string(pageCount));
  // The address is escaped for use in HTML, which turns the "&" between its parameters into
  // "&amp;".
  page = ReplaceAll(page, "{$zerdak_pages}", ZD::GetPageString(baselib::common::HtmlEscape(pagerUrl), pageNo, pageCount));
  return page;
}

}  // namespace rUser
