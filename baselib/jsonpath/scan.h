#pragma once
// The byte-level readers of the path scanner: where a string, number, literal
// or bracketed value ends, and how a string's escapes are undone.
#include <string>
#include <string_view>

#include "baselib/jsonpath/jsonpath.h"

namespace baselib::jsonpath::detail {

// Inside objects and arrays during Get a number ends at a blank, ',', ']' or
// '}'. Parse and the splitting of Array()/Map() end it also at every byte from
// ']' to 'd' and from 'f' up, so a lower-case letter other than 'e' ends it.
enum class NumberRule { Path, Loose };

// A value as it stands in the text.
struct Piece {
  Type type = TypeNull;
  std::string_view raw;
  size_t end = 0;  // position right after the value
};

bool IsValueStart(char c);
// The first position from i on that holds no blank or control byte.
size_t SkipBlanks(std::string_view s, size_t i);
// Reads the value that starts at s[i] (IsValueStart(s[i]) must hold).
Piece ReadValue(std::string_view s, size_t i, NumberRule rule);
// Position right after the closing quote of the string whose opening quote is
// at s[i]; the text's end when it is never closed.
size_t StringEnd(std::string_view s, size_t i);
// Position right after the bracket closing the one at s[i]; "[" and "{" both
// open, "]" and "}" both close, strings are skipped.
size_t BracketEnd(std::string_view s, size_t i);
// The text between a string's quotes (the closing one optional), as written.
std::string_view StringBody(std::string_view raw);
// A string's value from its raw text (with its quotes, the closing one optional).
std::string StringValue(std::string_view raw);
// Undoes escapes; stops at a control character, an unknown escape or a
// truncated one.
std::string Unescape(std::string_view body);
// The raw text read as a double: 0 when it is no number, an infinity when it
// is out of range.
double ReadNumber(std::string_view raw);
// Builds the public result of a piece; Index is the offset of raw in base.
Result ToResult(const Piece& p, std::string_view base);

}  // namespace baselib::jsonpath::detail
