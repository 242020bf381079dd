/*
 * Cuts a theme file's text into its template tags and reads single attributes out of a tag's
 * opening part. FindTags makes one pass from left to right and hands back copies of each tag's
 * parts, so a caller may change its text while it walks the list. The offsets in a Tag hold for
 * the text as it was scanned. smethod_3 is meant to be given a tag's head and works on that alone.
 */
#include "web/tpEngine/tag_scanner.h"

namespace tpEngine {
namespace {

constexpr std::string_view kOpen = "<!--zerdak_template";
constexpr std::string_view kOpenEnd = "-->";
constexpr std::string_view kClose = "<!--/zerdak_template-->";

}  // namespace

std::vector<Tag> FindTags(std::string_view text) {
  std::vector<Tag> tags;
  // Once no closing part follows some offset, none follows any later one:
  // remembering that keeps a file full of unclosed tags linear.
  size_t noCloseFrom = std::string_view::npos;
  size_t pos = 0;
  while (true) {
    size_t open = text.find(kOpen, pos);
    if (open == std::string_view::npos) break;
    size_t attrs = open + kOpen.size();
    size_t headEnd = text.find(kOpenEnd, attrs);
    size_t lineEnd = text.find('\n', attrs);
    bool onOneLine = headEnd != std::string_view::npos && (lineEnd == std::string_view::npos || headEnd < lineEnd);
    if (!onOneLine) {
      // Moves on by one character only, so that a complete tag further along, even on the same
      // line, is still found.
      pos = open + 1;
      continue;
    }
    size_t bodyBegin = headEnd + kOpenEnd.size();
    size_t close = std::string_view::npos;
    if (noCloseFrom == std::string_view::npos || bodyBegin < noCloseFrom) {
      close = text.find(kClose, bodyBegin);
      if (close == std::string_view::npos) noCloseFrom = bodyBegin;
    }
    if (close == std::string_view::npos) {
      pos = open + 1;
      continue;
    }
    Tag tag;
    tag.begin = open;
    tag.end = close + kClose.size();
    tag.whole = std::string(text.substr(open, tag.end - open));
    tag.head = std::string(text.substr(open, headEnd - open));
    tag.body = std::string(text.substr(bodyBegin, close - bodyBegin));
    tags.push_back(std::move(tag));
    // The search resumes after the closing part, so an opening part inside a body belongs to that
    // body and is not listed as a tag of its own.
    pos = tags.back().end;
  }
  return tags;
}

std::string smethod_3(std::string_view head, std::string_view name) {
  for (char quote : {'"', '\''}) {
    // The leading space keeps a search for name from matching inside pagename="...".
    std::string lead = " " + std::string(name) + "=" + quote;
    size_t at = head.find(lead);
    if (at == std::string_view::npos) continue;
    size_t from = at + lead.size();
    size_t to = head.find(quote, from);
    // An opening quote without its partner ends the search with empty text; the single-quoted form
    // is then not tried.
    if (to == std::string_view::npos) return "";
    return std::string(head.substr(from, to - from));
  }
  return "";
}

}  // namespace tpEngine
