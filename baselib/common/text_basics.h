#pragma once
// Small text helpers for request values.
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace baselib::common {

// What Trim removes by default: blanks, CR, LF, tabs and vertical tabs.
inline constexpr std::string_view kTrimBlanks = " \r\n\t\v";
// HTTP's optional white space around header list elements and cookie pairs.
inline constexpr std::string_view kSpaceAndTab = " \t";
// Every character C's isspace() counts as white space.
inline constexpr std::string_view kAsciiWhitespace = " \t\n\v\f\r";

// The part of text without leading and trailing characters of `blanks`.
std::string_view TrimView(std::string_view text, std::string_view blanks = kTrimBlanks);
// TrimView with the default blanks, as an owned text.
std::string Trim(std::string_view text);
// True when nothing is left after removing every blank (U+0020).
bool IsEmpty(std::string_view text);
// The text cut to its first n characters (code points) when it has more; a
// character is never split. A stray non-UTF-8 byte counts as one character.
std::string CheckRune(std::string_view text, int64_t n);
// The text split at every separator; an empty text gives one empty part.
std::vector<std::string> SplitText(std::string_view text, char separator);
// SplitText with every part trimmed of `blanks` (empty parts are kept).
std::vector<std::string> SplitTrimmed(std::string_view text, char separator, std::string_view blanks = kTrimBlanks);

// a when the condition holds, else b.
template <typename A, typename B>
std::common_type_t<std::decay_t<A>, std::decay_t<B>> IF(bool condition, A&& a, B&& b) {
  if (condition) return std::forward<A>(a);
  return std::forward<B>(b);
}

}  // namespace baselib::common
