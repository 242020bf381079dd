/*
 * Carries out the right check and the row query that the action files share, each handing a
 * database failure on instead of letting it pass for an empty result.
 */
#include "web/Ajax/caller.h"

#include "baselib/common/patterns.h"
#include "baselib/json/json.h"

namespace Ajax {

ZD::AdminRight Caller::Right(const std::string& right) const {
  // Both pointers are dereferenced below, so a Caller built without them gets the default result.
  if (!isAdmin || IsVisitor() || w == nullptr || r == nullptr) return {};
  return ZD::CheckAdminRight(*w, *r, right, userId);
}

bool IsNumber(const std::string& text) { return baselib::common::IsNum(text); }

std::string RowsJson(const std::string& sql, const baselib::mysql::Params& params) {
  const baselib::mysql::Table table = baselib::mysql::ExecuteSqlTable(sql, params);
  if (!table.error.empty()) return "-1|" + table.error;
  return baselib::json::TableToJson(table);
}

}  // namespace Ajax
