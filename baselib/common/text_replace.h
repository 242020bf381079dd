#pragma once
// Plain substring replacement, shared by every text rewriter.
#include <string>
#include <string_view>

namespace baselib::common {

// Replaces every occurrence of from in text by to, scanning from the left
// without overlap (the replacement is not scanned again). An empty from
// changes nothing.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace baselib::common
