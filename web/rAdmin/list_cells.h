#pragma once
// The cells of the console's list rows, and the reply of a deletion that did
// not come as a form post.
#include <string>

namespace rAdmin {

inline constexpr char kDeleteNeedsPost[] = "-1|Deletions must be posted";

// <td class="ct" name="<name>"><value></td>; the value as stored.
std::string Cell(const char* name, const std::string& value);
// A plain cell with Unix seconds as local YYYY-MM-DD hh:mm:ss.
std::string TimeCell(const std::string& seconds);
// A plain cell with a value as stored.
std::string PlainCell(const std::string& value);
// The empty button cell the page's script fills.
std::string ButtonCell();
// A filter value as it goes into a pager link: percent-encoded, so that a
// "&" or "#" in a searched text keeps the link whole.
std::string PagerValue(const std::string& value);

}  // namespace rAdmin
