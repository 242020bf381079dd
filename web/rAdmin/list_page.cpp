/*
 * Builds one page of a table list: it counts the matching rows, fixes the page number, reads up to
 * ten rows and fills the template section. Count and rows use the same condition and params, so
 * the totals fit what is listed.
 */
#include "web/rAdmin/list_page.h"

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_replace.h"
#include "web/ZD/pager.h"
#include "web/ZD/read_tp.h"

namespace rAdmin {

using baselib::common::ReplaceAll;

std::string NumberOr(const baselib::http::Request& r, const char* name, const std::string& fallback) {
  const std::string raw = r.FormValue(name);
  return baselib::common::IsNum(raw) ? baselib::common::ConvertString(raw) : fallback;
}

// Table, columns, condition and order go into the SQL as plain text; values from a request belong
// in spec.params.
std::string ListPage(const ListSpec& spec, const baselib::http::Request& r) {
  std::string page = ZD::ReadTP(spec.tpFile, spec.section);
  const std::string requested = baselib::common::ConvertString(r.FormValue("page"));
  int64_t current = baselib::common::IsNum(requested) ? baselib::common::StringToInt64(requested) : 0;
  if (current < 1) current = 1;
  const int64_t records = baselib::common::StringToInt64(baselib::mysql::SingleValue(
      "SELECT COUNT(id) FROM " + spec.table + " WHERE " + spec.condition, spec.params));
  int64_t pages = 1;
  std::string rows;
  if (records > 0) {
    // Rounds up: 23 records give (23 + 9) / 10 = 3 pages, and page 3 starts at offset 20.
    pages = records <= 10 ? 1 : (records + 9) / 10;
    // Must come before the offset is computed, so a page past the end shows the last one.
    if (current > pages) current = pages;
    baselib::mysql::RowsResult found = baselib::mysql::ExecuteSqlRs(
        "SELECT " + spec.columns + " FROM " + spec.table + " WHERE " + spec.condition + " ORDER BY " + spec.order +
            " LIMIT " + std::to_string((current - 1) * 10) + ", 10",
        spec.params);
    if (!found.error.empty()) return "-1|" + found.error;
    for (auto& row : found.rows) rows += spec.row(row);
  }
  page = ReplaceAll(page, "{$zerdak_list}", rows);
  page = ReplaceAll(page, "{$zerdak_rc}", std::to_string(records));
  page = ReplaceAll(page, "{$zerdak_pc}", std::to_string(pages));
  return ReplaceAll(page, "{$zerdak_pages}", ZD::GetPageString(spec.pager, current, pages));
}

}  // namespace rAdmin
