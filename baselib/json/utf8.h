#pragma once
// UTF-8 pieces shared by the JSON escaper and the JSON path scanner.
#include <cstdint>
#include <string>
#include <string_view>

namespace baselib::json {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
size_t Utf8SequenceLength(std::string_view s, size_t i);
// Appends the UTF-8 form of a code point.
void AppendCodePoint(std::string& out, uint32_t cp);

}  // namespace baselib::json
