#pragma once
// Escaping of text put into a JavaScript string literal inside a page.
#include <string>
#include <string_view>

namespace baselib::common {

// The text safe between quotes of either kind in a <script>: backslash,
// quotes, "<", ">", "&", control characters and U+2028/U+2029 become \uXXXX.
std::string JsEscape(std::string_view text);

}  // namespace baselib::common
