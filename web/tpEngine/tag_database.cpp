// The database tag: rows of a public table, each filling a copy of the tag's
// body, with an optional pager stored as a definition of this rendering.
#include <algorithm>

#include "baselib/common/log.h"
#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/pager.h"
#include "web/tpEngine/query_check.h"
#include "web/tpEngine/render_context.h"
#include "web/tpEngine/tag_scanner.h"

namespace tpEngine {
namespace {

using baselib::common::Log;
using baselib::common::ReplaceAll;

// Holds what ReadRows makes of a tag's rows attribute. The sql text goes last in the row query,
// while page and size are filled for the paged form alone and feed the pager's page count.
struct Limit {
  std::string sql;     // " LIMIT ..." or empty
  bool paged = false;
  int64_t page = 1;
  int64_t size = 10;
};

// `rows`: "N" lists at most N rows; "P,S" lists page P of pages of S rows.
// A page below 1 and a page size below 1 are read as 1, so the offset is
// never negative and the page count always defined.
bool ReadRows(const std::string& rows, Limit& limit, std::string& error) {
  // Text that fails the number test once its commas are dropped is not an error: limit stays
  // untouched, so the query runs without a LIMIT and no pager is built.
  if (!baselib::common::IsNum(ReplaceAll(rows, ",", ""))) return true;
  if (rows.find(',') == std::string::npos) {
    if (!baselib::common::IsNumber(rows)) {
      error = "rows is not a row count";
      return false;
    }
    limit.sql = " LIMIT " + std::to_string(baselib::common::StringToInt64(rows));
    return true;
  }
  std::vector<std::string> parts = baselib::common::SplitText(rows, ',');
  // A part that fails the number test falls back on its own, to page 1 or to 10 rows, without
  // refusing the tag.
  std::string p = baselib::common::IsNum(parts[0]) ? parts[0] : "1";
  std::string s = parts.size() > 1 && baselib::common::IsNum(parts[1]) ? parts[1] : "10";
  limit.paged = true;
  limit.page = std::max<int64_t>(1, baselib::common::StringToInt64(p));
  limit.size = std::clamp<int64_t>(baselib::common::StringToInt64(s), 1, 1000000);
  // MySQL takes the offset first and the row count second. With rows "3,20" the offset is 20 * (3
  // - 1) = 40, which gives " LIMIT 40,20".
  limit.sql = " LIMIT " + std::to_string(limit.size * (limit.page - 1)) + "," + std::to_string(limit.size);
  return true;
}

// Turns a searchfield such as "a=1,b=2" into "?a=1&b=2&page=$page", so that the search terms stay
// in the address when the visitor changes page. The text $page is passed on literally to the
// pager.
std::string PagerAddress(const std::string& searchfield) {
  if (searchfield.empty()) return "?page=$page";
  return "?" + ReplaceAll(searchfield, ",", "&") + "&page=$page";
}

// A NULL cell becomes empty text. The column name decides about dates: with "time" anywhere in it,
// a whole number, also one with a single leading minus, is shown as date and time, and other
// values stay as stored. When format names both conversions, encoding runs before decoding.
std::string ColumnText(const std::string& column, const std::optional<std::string>& cell, const std::string& format) {
  std::string value = cell.value_or("");
  if (column.find("time") != std::string::npos && baselib::common::IsNumber(value.starts_with("-") ? value.substr(1) : value)) {
    value = baselib::common::ConvertInt64ToTime_ymd_hms(value);
  }
  if (format.find("htmlencode") != std::string::npos) value = baselib::common::ConvertString(value);
  if (format.find("htmldecode") != std::string::npos) value = baselib::common::UnConvertString(value);
  return value;
}

}  // namespace

// Builds the statement parts first and sends nothing to the database until the table name and the
// parts are accepted. The accepted rows then fill copies of body, and the pager is stored in ctx
// under "pages" plus pagename, where SubstituteDefinitions finds it.
std::string template_database(RenderContext& ctx, const std::string& body, const std::string& name,
                              const std::string& head) {
  std::string pagename = smethod_3(head, "pagename");
  CheckedPart fields = CheckFieldList(smethod_3(head, "fields"));
  CheckedPart where = smethod_8(smethod_3(head, "query"));
  CheckedPart order = CheckSortList(smethod_3(head, "sort"));
  Limit limit;
  std::string error;
  // The table name has to pass before it is joined into the statement below, because a bound value
  // cannot stand for a table name.
  if (!IsPublicTable(name)) {
    error = "table is not one a public page may show";
  } else if (!fields.error.empty()) {
    error = fields.error;
  } else if (!where.error.empty()) {
    error = where.error;
  } else if (!order.error.empty()) {
    error = order.error;
  } else {
    // The return value can be ignored here, since a refusal also fills error, which is tested
    // next.
    ReadRows(smethod_3(head, "rows"), limit, error);
  }
  if (!error.empty()) {
    Log("template database tag on table", name, "refused: " + error);
    return "";
  }
  // Shared by the count and the row query so that both work on the same condition. The same
  // where.params fit both statements, as their placeholders stand in this part.
  std::string from = " FROM `" + name + "`" + (where.sql.empty() ? "" : " WHERE " + where.sql);

  std::string pager;
  if (limit.paged) {
    std::string counted = baselib::mysql::SingleValue("SELECT COUNT(id)" + from, where.params);
    int64_t total = baselib::common::StringToInt64(counted);
    int64_t pages = 1;
    int64_t current = limit.page;
    if (total > 0 && total > limit.size) {
      // Rounds up so that a partly filled last page counts: 45 rows at 20 a page give (45 + 19) /
      // 20 = 3 pages.
      pages = (total + limit.size - 1) / limit.size;
      current = std::min(limit.page, pages);
    }
    pager = ZD::GetPageStringFrontend(PagerAddress(smethod_3(head, "searchfield")), current, pages);
  }

  std::string sql = "SELECT " + fields.sql + from + (order.sql.empty() ? "" : " ORDER BY " + order.sql) + limit.sql;
  baselib::mysql::Table table = baselib::mysql::ExecuteSqlTable(sql, where.params);
  if (!table.error.empty()) {
    // The database's words are for the log, never for the visitor.
    Log("template database tag on table", name, "failed: " + table.error);
    return "";
  }
  std::string out;
  for (const auto& row : table.rows) {
    std::string copy = body;
    // Both bounds are tested, so a row with fewer cells than there are columns is not read past
    // its end.
    for (size_t c = 0; c < table.columns.size() && c < row.size(); ++c) {
      std::string placeholder = "{$field_" + table.columns[c] + "_value}";
      // Skips the conversion work for columns that the body does not show.
      if (copy.find(placeholder) == std::string::npos) continue;
      copy = ReplaceAll(copy, placeholder, ColumnText(table.columns[c], row[c], smethod_3(head, "format")));
    }
    out += copy;
  }
  // Stored even without a pagename, then with empty text under plain "pages". Refused and failed
  // tags return earlier and store nothing. The placeholder {$define_pagesNAME_value} is filled
  // once a define tag has set enableDefine.
  ctx.Define("pages" + pagename, pagename.empty() ? "" : pager);
  return out;
}

}  // namespace tpEngine
