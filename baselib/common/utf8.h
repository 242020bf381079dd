#pragma once
// UTF-8 stepping shared by the case mapping and the character counting.
// Bytes that do not form a valid sequence count as one character each and
// are kept as they are, so no input byte is ever lost.
#include <cstddef>
#include <string>
#include <string_view>

namespace baselib::common {

// Marks a byte that does not start a valid UTF-8 sequence.
inline constexpr char32_t kInvalidUtf8 = 0xFFFFFFFF;

// Reads the character that starts at text[pos]; sets codePoint (kInvalidUtf8
// for a stray byte) and returns its length in bytes (at least 1).
size_t DecodeUtf8At(std::string_view text, size_t pos, char32_t& codePoint);

// Appends codePoint in UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace baselib::common
