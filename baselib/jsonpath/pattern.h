#pragma once
#include <string_view>

namespace baselib::jsonpath {

// Whether pattern matches the whole text: "*" is any run of characters (the
// empty one included), "?" exactly one character, every other character
// itself. Characters are whole UTF-8 sequences; a pattern holding U+FFFD or
// bytes that are not valid UTF-8 matches nothing.
bool MatchPattern(std::string_view pattern, std::string_view text);

}  // namespace baselib::jsonpath
