#pragma once
// One RFC 5322 address ("a@b.c" or "Name <a@b.c>", encoded words allowed in
// the name) and the quoting used in error texts.
#include <string>
#include <string_view>

namespace baselib::mailer {

// Parses value as exactly one address and puts its address part into out.
// Returns the parser's reason on failure ("mail: missing @ in addr-spec", ...).
std::string ParseAddress(std::string_view value, std::string& out);

// The text in double quotes with backslash escapes for quotes, backslashes,
// control characters and bytes that are not UTF-8.
std::string QuoteText(std::string_view text);

}  // namespace baselib::mailer
