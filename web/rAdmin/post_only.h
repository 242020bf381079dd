#pragma once
// The reply of the console's theme, news and menu pages to a change that did
// not come as a form post: a link followed from a mail or another page must
// change nothing.
namespace rAdmin {

inline constexpr char kChangeNeedsPost[] = "-1|Changes must be posted";

}  // namespace rAdmin
