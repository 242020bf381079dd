#pragma once
// The clean form of a URL path, for the router's redirect of unclean paths.
#include <string>
#include <string_view>

namespace baselib::http {

// Lexical cleaning: one leading "/", repeated slashes folded, "." removed,
// ".." taking out the segment before it (never above the root); a trailing
// "/" is kept when the path had one. "" cleans to "/".
std::string CleanPath(std::string_view path);

}  // namespace baselib::http
