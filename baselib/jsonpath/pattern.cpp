#include "baselib/jsonpath/pattern.h"

#include <vector>

#include "baselib/common/utf8.h"

namespace baselib::jsonpath {
namespace {

// The text cut into characters; a byte that starts no valid sequence is a
// character of its own.
std::vector<std::string_view> Characters(std::string_view s, bool& valid) {
  std::vector<std::string_view> out;
  valid = true;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = baselib::common::DecodeUtf8At(s, i, cp);
    if (cp == baselib::common::kInvalidUtf8) valid = false;
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

bool MatchPattern(std::string_view pattern, std::string_view text) {
  if (pattern == "*") return true;
  bool valid = true;
  std::vector<std::string_view> p = Characters(pattern, valid);
  if (!valid) return false;
  for (std::string_view c : p) {
    if (c == "\xEF\xBF\xBD") return false;
  }
  std::vector<std::string_view> t = Characters(text, valid);
  // Greedy matching that returns to the last "*" on a mismatch: at most
  // pattern length times text length steps, never exponential.
  size_t pi = 0, ti = 0;
  size_t starP = std::string_view::npos, starT = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == "*") {
      starP = pi++;
      starT = ti;
    } else if (pi < p.size() && (p[pi] == "?" || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (starP != std::string_view::npos) {
      pi = starP + 1;
      ti = ++starT;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == "*") ++pi;
  return pi == p.size();
}

}  // namespace baselib::jsonpath
