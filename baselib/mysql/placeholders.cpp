/*
 * Builds the mark list and appends the values in the same order, after those already bound.
 */
#include "baselib/mysql/placeholders.h"

namespace baselib::mysql {

std::string Placeholders(const std::vector<std::string>& values, Params& params) {
  std::string marks;
  for (const auto& value : values) {
    marks += marks.empty() ? "?" : ", ?";
    params.emplace_back(value);
  }
  return marks;
}

}  // namespace baselib::mysql
