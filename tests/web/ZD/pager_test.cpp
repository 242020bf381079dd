/*
 * Checks the HTML of the page bar for given page and total numbers. One test pins the complete
 * markup for two pages, and the window test then picks out the shown numbers and the link targets
 * with Shown and Between. Those helpers rely on the class names and link order of that markup, so
 * a change to it affects both tests.
 */
#include <gtest/gtest.h>

#include "web/ZD/pager.h"

namespace ZD {
namespace {

// The $page part is the placeholder that each link replaces with its own page number.
const std::string kUrl = "?c=user&page=$page";

// The page numbers in the middle part of the bar, in order.
std::vector<int64_t> Shown(const std::string& html) {
  std::vector<int64_t> out;
  size_t from = html.find("<span class=\"pages\">");
  size_t to = html.find("</span>", from);
  std::string middle = html.substr(from, to - from);
  // Each link ends in ">" + number + "</a>".
  for (size_t end = middle.find("</a>"); end != std::string::npos; end = middle.find("</a>", end + 1)) {
    // Searching backwards from "</a>" finds the bracket that closes the opening tag, so the number
    // starts one character later.
    size_t start = middle.rfind('>', end) + 1;
    out.push_back(std::stoll(middle.substr(start, end - start)));
  }
  return out;
}

std::string Between(const std::string& html, const std::string& before, const std::string& after) {
  size_t a = html.find(before);
  // Missing text gives an empty string, which then fails the comparison with an expected link.
  if (a == std::string::npos) return "";
  a += before.size();
  return html.substr(a, html.find(after, a) - a);
}

TEST(GetPageString, EmptyBelowTwoPages) {
  // A total of 1, 0 or a negative number gives no bar, whatever the current page is.
  EXPECT_EQ(GetPageString(kUrl, 1, 1), "");
  EXPECT_EQ(GetPageString(kUrl, 1, 0), "");
  EXPECT_EQ(GetPageString(kUrl, 3, -5), "");
}

TEST(GetPageString, ExactHtmlOfTwoPages) {
  EXPECT_EQ(GetPageString(kUrl, 1, 2),
            "<span class=\"first_previous\"><a href=\"?c=user&page=1\" class=\"first\">First</a>"
            "<a href=\"?c=user&page=1\" class=\"previous\">Previous</a></span><span class=\"pages\">"
            "<a href=\"?c=user&page=1\" class=\"currentPage\">1</a><a href=\"?c=user&page=2\">2</a></span>"
            "<span class=\"next_last\"><a href=\"?c=user&page=2\" class=\"next\">Next</a>"
            "<a href=\"?c=user&page=2\" class=\"last\">Last</a></span>");
  EXPECT_EQ(GetPageStringFrontend(kUrl, 1, 2), GetPageString(kUrl, 1, 2));
}

TEST(GetPageString, Windows) {
  struct Case {
    int64_t page, total, first, last, prev, next;
    bool marked;
  };
  // The window keeps its full width by shifting at the edges. Page 29 of 30 has a half-width of 5,
  // so 24 to 34 becomes 20 to 30; page 1 with half-width 6 shows 1 to 13. Out-of-range pages get
  // no mark. Next is held to the total, but Previous is not: page 50 of 30 gives 49 and 30. The
  // INT64_MAX row requires a Next of 3, where adding one to the page would overflow.
  const Case cases[] = {
      {1, 30, 1, 13, 1, 2, true},        // first page: Previous stays on it
      {20, 30, 15, 25, 19, 21, true},    // middle
      {29, 30, 20, 30, 28, 30, true},    // near the end the window sticks to it
      {30, 30, 20, 30, 29, 30, true},    // last page: Next stays on it
      {150, 200, 146, 154, 149, 151, true},
      {10, 100, 4, 16, 9, 11, true},     // half-width 6 up to page 10
      {11, 100, 6, 16, 10, 12, true},    // then 5
      {101, 1000, 97, 105, 100, 102, true},  // and 4 beyond 100
      {3, 5, 1, 5, 2, 4, true},          // fewer pages than the window
      {50, 30, 20, 30, 49, 30, false},   // past the end: numbers end at the total
      {0, 5, 1, 5, 1, 1, false},
      {INT64_MAX, 3, 1, 3, INT64_MAX - 1, 3, false},
  };
  for (const Case& c : cases) {
    std::string html = GetPageString(kUrl, c.page, c.total);
    std::string what = std::to_string(c.page) + " of " + std::to_string(c.total);
    std::vector<int64_t> want;
    for (int64_t n = c.first; n <= c.last; ++n) want.push_back(n);
    EXPECT_EQ(Shown(html), want) << what;
    EXPECT_EQ(Between(html, "href=\"", "\" class=\"first\""), "?c=user&page=1") << what;
    EXPECT_EQ(Between(html, "</a><a href=\"", "\" class=\"previous\""), "?c=user&page=" + std::to_string(c.prev))
        << what;
    EXPECT_EQ(Between(html, "<span class=\"next_last\"><a href=\"", "\" class=\"next\""),
              "?c=user&page=" + std::to_string(c.next))
        << what;
    EXPECT_EQ(Between(html, "Next</a><a href=\"", "\" class=\"last\""), "?c=user&page=" + std::to_string(c.total))
        << what;
    std::string mark = "?c=user&page=" + std::to_string(c.page) + "\" class=\"currentPage\">" +
                       std::to_string(c.page) + "</a>";
    EXPECT_EQ(html.find(mark) != std::string::npos, c.marked) << what;
    // Both searches also agree when the text is absent, since each gives npos. This therefore
    // means at most one mark, and the line before decides whether there is one.
    EXPECT_EQ(html.find("currentPage") == html.rfind("currentPage"), true) << what;
  }
}

}  // namespace
}  // namespace ZD
