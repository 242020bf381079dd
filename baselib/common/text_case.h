#pragma once
// Lower-casing: of UTF-8 text by Unicode simple case mapping (each character
// maps to exactly one character: full-width capitals become full-width small
// letters, "İ" becomes "i", so the text never changes its character count),
// and of protocol words by ASCII letters only.
#include <string>
#include <string_view>

namespace baselib::common {

// The text with every character lower-cased by simple case mapping; invalid
// UTF-8 bytes are kept unchanged.
std::string ToLowerSimple(std::string_view text);
// Only the ASCII letters lower-cased, every other byte kept (header names,
// media types, file extensions, URL schemes and hosts, error texts).
std::string AsciiLower(std::string_view text);

}  // namespace baselib::common
