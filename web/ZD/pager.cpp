/*
 * Works out a window of page numbers around the current page, appends the links to one string,
 * then marks the current page by a text replacement over the finished HTML.
 */
#include "web/ZD/pager.h"

#include <algorithm>

#include "baselib/common/text_replace.h"

namespace ZD {

using baselib::common::ReplaceAll;

std::string GetPageString(const std::string& url, int64_t page, int64_t total) {
  if (total < 2) return "";
  auto link = [&](int64_t n) { return ReplaceAll(url, "$page", std::to_string(n)); };
  // Written so that no step can overflow, whatever page a request asks for.
  const int64_t prev = page <= 1 ? 1 : page - 1;
  const int64_t next = page >= total ? total : page + 1;
  // h is the number of links on each side, fewer as the numbers get wider: page 20 of 100 gives h
  // = 5 and links 15 to 25.
  const int64_t h = page <= 10 ? 6 : page <= 100 ? 5 : 4;
  const int64_t start = page <= 1 + h ? 1 : page - h;
  int64_t first, last;
  if (start < total - 2 * h) {
    first = start;
    last = start + 2 * h;
  } else {
    // Near the end the window slides back to keep its width: page 98 of 100 shows 90 to 100.
    first = std::max<int64_t>(1, total - 2 * h);
    last = total;
  }

  std::string out = "<span class=\"first_previous\"><a href=\"";
  out += link(1);
  out += "\" class=\"first\">First</a><a href=\"";
  out += link(prev);
  out += "\" class=\"previous\">Previous</a></span><span class=\"pages\">";
  for (int64_t n = first; n <= last; ++n) {
    out += "<a href=\"";
    out += link(n);
    out += "\">";
    out += std::to_string(n);
    out += "</a>";
  }
  out += "</span><span class=\"next_last\"><a href=\"";
  out += link(next);
  out += "\" class=\"next\">Next</a><a href=\"";
  out += link(total);
  out += "\" class=\"last\">Last</a></span>";

  // The leading ">" keeps the match exact: page 7 matches ">7</a>" but not ">17</a>".
  const std::string current = std::to_string(page) + "</a>";
  return ReplaceAll(out, ">" + current, " class=\"currentPage\">" + current);
}

std::string GetPageStringFrontend(const std::string& url, int64_t page, int64_t total) {
  return GetPageString(url, page, total);
}

}  // namespace ZD
