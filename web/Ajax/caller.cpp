#include "web/Ajax/caller.h"

#include "baselib/common/patterns.h"
#include "baselib/json/json.h"
#include "web/ZD/admin_check.h"

namespace Ajax {

bool Caller::HasRight(const std::string& right) const {
  if (!isAdmin || IsVisitor() || w == nullptr || r == nullptr) return false;
  return ZD::CheckAdmin(*w, *r, right, userId);
}

bool IsNumber(const std::string& text) { return baselib::common::IsNum(text); }

std::string RowsJson(const std::string& sql, const baselib::mysql::Params& params) {
  return baselib::json::SqlDataReaderToJson(sql, params);
}

std::vector<std::string> SplitText(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

}  // namespace Ajax
