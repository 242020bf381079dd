#pragma once
// The input sanitiser every user text passes before it is stored or written
// into a page, and its partial reverse for editing forms.
//
// ConvertString is lossy by design: when one of its keyword rules fires it
// lower-cases the whole text and swaps letters and digits for full-width
// forms. Apply it exactly once to a text, never to its own result.
#include <string>
#include <string_view>

namespace baselib::common {

// Escapes markup and SQL-comment characters, then defuses SQL and script
// keywords by putting a full-width letter in front of them.
std::string ConvertString(std::string_view text);

// Reverses most of ConvertString's substitutions (not its lower-casing, nor
// the "Ａnd", "ｏr" and "１" forms, nor the removed control character 25).
std::string UnConvertString(std::string_view text);

}  // namespace baselib::common
