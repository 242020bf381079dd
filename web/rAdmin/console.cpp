/*
 * Builds what the console's forms share: replies, request values, SQL conditions and the paged
 * list. For a list, the form fills a ListSpec whose Condition pairs its placeholders with bound
 * values; ReadList counts the matches, PageOf bounds the page, and the rows query turns each
 * record into a table row. FillList then puts rows, counts and pager into the template, or answers
 * with the query error. Errors carry a "-1|" prefix, which ErrorBox strips again. Cell contents
 * and row titles go in as given, so a form escapes stored text first, for example with Shown.
 */
#include "web/rAdmin/console.h"

#include "baselib/common/html_escape.h"
#include "baselib/common/js_escape.h"
#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/reply.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/network/http_client.h"
#include "web/ZD/admin_check.h"
#include "web/ZD/pager.h"

namespace rAdmin {

using baselib::common::ReplaceAll;

std::string Reply(ResponseWriter& w, std::string_view text) { return baselib::common::ResponseMsgReturn(w, text); }

std::string ReplyError(ResponseWriter& w, std::string_view message) {
  return Reply(w, "-1|" + std::string(message));
}

bool IsPost(const Request& r) { return r.method == "POST"; }

std::string RefusalScript() { return baselib::common::ShowMessage("No administrative privileges!", "back"); }

bool ShellAddsNothing(const Request& r) { return !r.FormValue("at").empty() || r.FormValue("show") == "text"; }

// The check has three outcomes: allowed, refused, or failed with an error text that takes the
// place of the standard refusal. In both negative cases the script is written first and the plain
// "-1|" reply follows only when the shell adds nothing.
bool HasRightOrRefuse(ResponseWriter& w, Request& r, const std::string& key, const std::string& uid) {
  const ZD::AdminRight right = ZD::CheckAdminRight(w, r, key, uid);
  if (right.allowed) return true;
  if (!right.error.empty()) {
    w.Write(baselib::common::ShowMessage(right.error, "back"));
    if (ShellAddsNothing(r)) w.Write("-1|" + right.error);
    return false;
  }
  w.Write(RefusalScript());
  if (ShellAddsNothing(r)) w.Write(kNoRights);
  return false;
}

std::string ErrorBox(std::string_view boxId, std::string_view reply, bool backquotes) {
  // Only a leading prefix goes: "-1|No module" shows as "No module", and a reply without it shows
  // whole.
  std::string message(reply.starts_with("-1|") ? reply.substr(3) : reply);
  if (backquotes) message = ReplaceAll(message, "'", "`");
  // The browser reads the script string first and parses the HTML afterwards, so the escapes are
  // applied in the opposite order.
  const std::string html =
      "<p style=\"color:#ff0000;padding-top:20px;\">" + baselib::common::HtmlEscape(message) + "</p>";
  return "$('#" + baselib::common::JsEscape(boxId) + "').html('" + baselib::common::JsEscape(html) + "');";
}

std::string Text(const Request& r, std::string_view name) {
  return baselib::common::ConvertString(r.FormValue(name));
}

std::string Text(const Request& r, std::string_view name, int64_t n) {
  return baselib::common::CheckRune(Text(r, name), n);
}

// The pattern is tested on the raw value, not on the sanitised one that Text gives; a value that
// passes is returned unchanged.
std::string Number(const Request& r, std::string_view name, std::string fallback) {
  std::string v = r.FormValue(name);
  return baselib::common::IsNum(v) ? v : fallback;
}

std::string Id(const Request& r, std::string_view name, std::string fallback) {
  std::string v = r.FormValue(name);
  return baselib::common::IsNumber(v) ? v : fallback;
}

std::string TimeSeconds(std::string_view text) {
  if (!baselib::common::Check_TimeFormat(text)) return "";
  auto t = baselib::common::ConvertStandardTimeToInt64(text);
  return t.error.empty() ? std::to_string(t.value) : "";
}

std::string DaySeconds(std::string_view date, int64_t extraSeconds) {
  // Ten characters leave room for a date only, so a text that already carries a time is refused
  // before midnight is appended. With extraSeconds 86400, "2024-05-01" gives the moment exactly
  // 86400 seconds after that day's midnight.
  if (date.size() != 10) return "";
  std::string start = TimeSeconds(std::string(date) + " 00:00:00");
  if (start.empty()) return "";
  return std::to_string(baselib::common::StringToInt64(start) + extraSeconds);
}

std::string Shown(std::string_view stored) { return baselib::common::StoredTextAsHtml(stored); }

// The value any is compared as text and means no filter: with the default, "0" adds no test, while
// "2" for column type adds "type = ?" and binds "2".
Condition& Condition::Numeric(std::string_view column, const std::string& value, std::string_view any) {
  if (!baselib::common::IsNum(value) || value == any) return *this;
  return Test(std::string(column) + " = ?", {value});
}

Condition& Condition::Like(std::string_view column, const std::string& value) {
  if (value.empty()) return *this;
  // INSTR matches the text as it is: "%" and "_" are no wildcards there.
  return Test("INSTR(" + std::string(column) + ", ?) > 0", {value});
}

Condition& Condition::Equal(std::string_view column, const std::string& value) {
  if (value.empty()) return *this;
  return Test(std::string(column) + " = ?", {value});
}

// Tests are joined by " and " without parentheses, so a test containing "or" must bring its own.
// Values are appended in call order, which has to match the order of the question marks in the
// clause.
Condition& Condition::Test(std::string_view test, baselib::mysql::Params params) {
  sql_ += " and ";
  sql_ += test;
  for (auto& p : params) params_.push_back(std::move(p));
  return *this;
}

// The division rounds up: 41 records give (41 + 9) / 10 = 5 pages, and a request for page 9 is
// lowered to 5, whose offset is 40. A count of zero or less still gives one page, so page and
// offset stay valid.
Paging PageOf(int64_t requested, int64_t count) {
  Paging p;
  p.count = count < 0 ? 0 : count;
  p.pages = p.count <= kRowsPerPage ? 1 : (p.count + kRowsPerPage - 1) / kRowsPerPage;
  p.page = requested < 1 ? 1 : requested;
  if (p.page > p.pages) p.page = p.pages;
  return p;
}

Paging PageOf(const Request& r, int64_t count) {
  std::string page = Text(r, "page");
  // A value that is no number becomes 0, which the other PageOf raises to page 1.
  int64_t requested = baselib::common::IsNum(page) ? baselib::common::StringToInt64(page) : 0;
  return PageOf(requested, count);
}

std::string PagerUrl(std::string_view c, const std::vector<std::pair<std::string, std::string>>& filters) {
  std::string url = "?c=" + baselib::network::QueryEscape(c);
  for (const auto& [name, value] : filters) {
    url += "&" + baselib::network::QueryEscape(name) + "=" + baselib::network::QueryEscape(value);
  }
  // The "$page" mark stays unescaped, unlike the filter values, and reaches GetPageString as it
  // is.
  return url + "&page=$page";
}

List ReadList(const ListSpec& spec, const Request& r) {
  List list;
  // The count and the rows query share this text and the same bound values, so both apply the same
  // filters.
  const std::string where = " from " + spec.table + " where " + spec.where.sql();
  const int64_t count =
      baselib::common::StringToInt64(baselib::mysql::SingleValue("select count(id)" + where, spec.where.params()));
  list.paging = PageOf(r, count);
  // Without matches the rows query is skipped; the list has no rows and no error, and its pager is
  // still built.
  if (list.paging.count > 0) {
    // This is a copy of the condition's values, extended by the two for "limit ?, ?", which stand
    // last in the statement. Page 3 binds 20 and 10.
    baselib::mysql::Params params = spec.where.params();
    params.emplace_back(static_cast<long long>(list.paging.offset()));
    params.emplace_back(static_cast<long long>(kRowsPerPage));
    auto rows = baselib::mysql::ExecuteSqlRs(
        "select " + spec.columns + where + (spec.order.empty() ? "" : " order by " + spec.order) + " limit ?, ?",
        params);
    if (!rows.error.empty()) {
      list.error = rows.error;
      return list;
    }
    const std::string last = spec.lastCell.empty() ? Cell("mbtn", "") : spec.lastCell;
    for (auto& row : rows.rows) {
      const std::string cells = spec.cells(row) + (spec.lastCellOf ? spec.lastCellOf(row) : last);
      // The row's id comes from the record, so spec.columns must select id.
      list.rows += spec.rowTitleOf ? TableRow(row["id"], spec.rowTitleOf(row), cells) : TableRow(row["id"], cells);
    }
  }
  // The pager is HTML, so the "&" between the address's parameters has to be escaped.
  list.pager = ZD::GetPageString(baselib::common::HtmlEscape(spec.pagerUrl), list.paging.page, list.paging.pages);
  return list;
}

std::string FillList(std::string section, const List& list) {
  if (!list.error.empty()) return "-1|" + list.error;
  return Fill(std::move(section), {{"list", list.rows},
                                   {"rc", std::to_string(list.paging.count)},
                                   {"pc", std::to_string(list.paging.pages)},
                                   {"pages", list.pager}});
}

std::string ListPage(const std::string& section, const ListSpec& spec, const Request& r) {
  return FillList(section, ReadList(spec, r));
}

std::string Cell(std::string_view name, std::string_view value) {
  return "<td class=\"ct\" name=\"" + std::string(name) + "\">" + std::string(value) + "</td>";
}

std::string PlainCell(std::string_view value) { return "<td>" + std::string(value) + "</td>"; }

std::string TableRow(std::string_view id, std::string_view cells) {
  return "<tr id=\"tr" + baselib::common::HtmlEscape(id) + "\">" + std::string(cells) + "</tr>";
}

std::string TableRow(std::string_view id, std::string_view title, std::string_view cells) {
  return "<tr id=\"tr" + baselib::common::HtmlEscape(id) + "\" title=\"" + std::string(title) + "\">" +
         std::string(cells) + "</tr>";
}

// The replacements run one after another over the whole text, so a placeholder that arrives inside
// an earlier value is also replaced if its name comes later in the list.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) text = ReplaceAll(text, "{$zerdak_" + name + "}", value);
  return text;
}

}  // namespace rAdmin
