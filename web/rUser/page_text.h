#pragma once
// Stored texts put into the client area's pages.
#include <string>
#include <string_view>

namespace rUser {

// A stored text (saved through the input sanitiser, or not) as HTML text:
// the sanitiser's entities are folded back first, so that the text shows as
// typed, and everything is then escaped once.
std::string PageText(std::string_view stored);

// Local "YYYY-MM-DD hh:mm:ss" of a stored time of exactly 10 digits; any
// other stored text as it is (escaped).
std::string PageTime(const std::string& stored);

}  // namespace rUser
