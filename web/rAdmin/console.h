#pragma once
// What every console form shares: how a form is called, how it answers an
// action, the refusal script and the error box, the request values it may
// read, and the list page with its condition, its 10 rows a page and its
// pager. A form states only its own table, filters, cells and actions.
//
// A form reads the request only through these helpers (or FormValue, which
// they use): the dispatcher checked the right of the same `c` and `mt` that
// the form then acts on, because every reader takes the body's value over
// the query's.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "baselib/mysql/mysql.h"

namespace rAdmin {

using baselib::http::Request;
using baselib::http::ResponseWriter;

// A console form: (console word as dispatched, administrator user id,
// writer, request) -> the page HTML of a view; an action writes its reply
// itself (what it returns is then dropped by the console shell).
using FormFn = std::string (*)(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

inline constexpr int64_t kRowsPerPage = 10;
inline constexpr char kNoRights[] = "-1|No administrative privileges!";

// ---- Replies ----

// Writes text as (part of) the reply and returns it.
std::string Reply(ResponseWriter& w, std::string_view text);
// Writes and returns "-1|" + message.
std::string ReplyError(ResponseWriter& w, std::string_view message);
// True for a request whose method is exactly "POST".
bool IsPost(const Request& r);

// ---- Scripts ----

// <script type="text/javascript">alert('No administrative privileges!');history.go(-1);</script>
std::string RefusalScript();
// True when the console shell writes nothing after the form (the request
// has an `at`, or `show` is "text"): the form's reply is all there is.
bool ShellAddsNothing(const Request& r);
// A form's own right check: true when the administrator's group grants key.
// Otherwise it writes the refusal script, and for a request the shell does
// not frame also "-1|No administrative privileges!", and answers false; the
// form then returns kNoRights (the framed page of a page view).
bool HasRightOrRefuse(ResponseWriter& w, Request& r, const std::string& key, const std::string& uid);
// $('#<box>').html('<p style="color:#ff0000;padding-top:20px;"><message></p>');
// of a module's reply, its leading "-1|" removed. With backquotes, every
// apostrophe shows as "`" (the service and product configuration boxes).
// The message is escaped for the HTML and then for the script string.
std::string ErrorBox(std::string_view boxId, std::string_view reply, bool backquotes = false);

// ---- Request values ----

// The sanitised value of name (ConvertString of the body's, else the
// query's first value).
std::string Text(const Request& r, std::string_view name);
// Text cut to n characters (code points).
std::string Text(const Request& r, std::string_view name, int64_t n);
// The value when it passes the number pattern, else fallback.
std::string Number(const Request& r, std::string_view name, std::string fallback = "0");
// The value when it is one or more digits, else fallback.
std::string Id(const Request& r, std::string_view name, std::string fallback = "0");
// Unix seconds of a "YYYY-MM-DD hh:mm:ss" text as decimal text; "" when
// it is no such time.
std::string TimeSeconds(std::string_view text);
// Unix seconds of the start of a "YYYY-MM-DD" day, plus extraSeconds (86400
// makes a date the end of its day); "" when it is no such date.
std::string DaySeconds(std::string_view date, int64_t extraSeconds = 0);
// A stored text (sanitised when saved, or not) as HTML text that shows as
// typed.
std::string Shown(std::string_view stored);

// ---- List pages ----

// The where-clause of a list: "1=1" and one test per filter that is set,
// every value bound as a parameter.
class Condition {
 public:
  // column = value, when value passes the number pattern and is not any.
  Condition& Numeric(std::string_view column, const std::string& value, std::string_view any = "0");
  // column like '%value%' (value matched literally), when value is not empty.
  Condition& Like(std::string_view column, const std::string& value);
  // column = value, when value is not empty.
  Condition& Equal(std::string_view column, const std::string& value);
  // A test of the form's own ("time > ?"), with its values.
  Condition& Test(std::string_view test, baselib::mysql::Params params = {});

  const std::string& sql() const { return sql_; }
  const baselib::mysql::Params& params() const { return params_; }

 private:
  std::string sql_ = "1=1";
  baselib::mysql::Params params_;
};

// The page a list shows: the requested `page` (below 1, or no whole
// number: 1), lowered to the page count.
struct Paging {
  int64_t count = 0;  // matching records
  int64_t pages = 1;  // at least 1
  int64_t page = 1;   // 1 .. pages
  int64_t offset() const { return (page - 1) * kRowsPerPage; }
};
// The page of request value `page` for count records.
Paging PageOf(const Request& r, int64_t count);
// The same from the requested page number.
Paging PageOf(int64_t requested, int64_t count);

// The pager's address: "?c=<c>&<name>=<value>...&page=$page", values
// address-escaped, in the order given.
std::string PagerUrl(std::string_view c, const std::vector<std::pair<std::string, std::string>>& filters);

// One list: the statement's parts come from the form's code, never from
// the request; the request reaches it only through the condition.
struct ListSpec {
  std::string table;    // "services"
  std::string columns;  // "id, userid, name"
  std::string order;    // "id desc" (may be empty)
  Condition where;
  // The cells of one row (without the <tr> and the mbtn cell).
  std::function<std::string(baselib::mysql::Row&)> cells;
  // The last cell; empty gives <td class="ct" name="mbtn"></td>.
  std::string lastCell;
  // The last cell made from the row, when it differs per row (set: lastCell is not used).
  std::function<std::string(baselib::mysql::Row&)> lastCellOf;
  // The row's title attribute (HTML text) made from the row; set: every row
  // has one.
  std::function<std::string(baselib::mysql::Row&)> rowTitleOf;
  // PagerUrl of the form's filters.
  std::string pagerUrl;
};

struct List {
  std::string rows;   // the <tr> rows
  Paging paging;
  std::string pager;  // GetPageString's bar, "" for one page
  std::string error;  // the rows query's error, "" when it ran
};

// Counts, pages and reads the rows of one page.
List ReadList(const ListSpec& spec, const Request& r);
// section with {$zerdak_list}, {$zerdak_rc}, {$zerdak_pc} and
// {$zerdak_pages} filled; "-1|" + the error when the rows could not be read.
std::string FillList(std::string section, const List& list);
// ReadList and FillList.
std::string ListPage(const std::string& section, const ListSpec& spec, const Request& r);

// <td class="ct" name="<name>"><value></td>; value goes in as given.
std::string Cell(std::string_view name, std::string_view value);
// <td><value></td>
std::string PlainCell(std::string_view value);
// <tr id="tr<id>"> cells </tr>
std::string TableRow(std::string_view id, std::string_view cells);
// <tr id="tr<id>" title="<title>"> cells </tr>; title goes in as given.
std::string TableRow(std::string_view id, std::string_view title, std::string_view cells);

// ---- Templates ----

// Every {$zerdak_<name>} of text replaced by its value, in the order given.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace rAdmin
