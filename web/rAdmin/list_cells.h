#pragma once
// What the log and journal lists share beyond the console library: their
// time cells, and the reply of a deletion that did not come as a form post.
#include <string>

namespace rAdmin {

inline constexpr char kDeleteNeedsPost[] = "-1|Deletions must be posted";

// A plain cell with Unix seconds as local YYYY-MM-DD hh:mm:ss.
std::string TimeCell(const std::string& seconds);

}  // namespace rAdmin
