/*
 * Splits the path at slashes onto a stack of segments, lets ".." pop the stack and joins the rest,
 * so "/a//./b/../c/" becomes "/a/c/".
 */
#include "baselib/http/clean_path.h"

#include <vector>

namespace baselib::http {

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(i, slash - i);
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    i = slash + 1;
  }
  std::string out;
  out.reserve(path.size() + 1);
  for (std::string_view seg : segments) {
    out.push_back('/');
    out.append(seg);
  }
  if (out.empty()) return "/";
  // At least one segment exists here, so path is not empty and back() is valid.
  if (path.back() == '/') out.push_back('/');
  return out;
}

}  // namespace baselib::http
