/*
 * Lower-cases the text before the first semicolon as the main value, then consumes name=value
 * parameters from a shrinking view. Each turn removes one parameter and its separator, and
 * whatever breaks the pattern ends the loop with the earlier parameters kept.
 */
#include "baselib/http/header_params.h"

#include "baselib/common/text_basics.h"
#include "baselib/common/text_case.h"

namespace baselib::http {
namespace {

using baselib::common::AsciiLower;
using baselib::common::kSpaceAndTab;
using baselib::common::TrimView;

void SkipBlanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

}  // namespace

HeaderValue ParseHeaderParams(std::string_view text) {
  HeaderValue out;
  size_t semi = text.find(';');
  std::string_view main = text.substr(0, semi);
  out.value = AsciiLower(TrimView(main, kSpaceAndTab));
  if (semi == std::string_view::npos) return out;
  std::string_view rest = text.substr(semi + 1);
  while (true) {
    SkipBlanks(rest);
    if (rest.empty()) break;
    size_t eq = rest.find_first_of("=;");
    // A parameter without "=" stops the parse, so "a; b; c=1" yields no parameters at all.
    if (eq == std::string_view::npos || rest[eq] != '=') break;
    std::string name = AsciiLower(TrimView(rest.substr(0, eq), kSpaceAndTab));
    rest.remove_prefix(eq + 1);
    SkipBlanks(rest);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      bool closed = false;
      for (; i < rest.size(); ++i) {
        char c = rest[i];
        // A backslash makes the next character literal, so an escaped quote does not close the
        // value: "a\"b" is read as a"b.
        if (c == '\\' && i + 1 < rest.size()) {
          value.push_back(rest[++i]);
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          value.push_back(c);
        }
      }
      if (!closed) break;
      rest.remove_prefix(i + 1);
    } else {
      size_t end = rest.find(';');
      value = std::string(TrimView(rest.substr(0, end), kSpaceAndTab));
      // The semicolon stays in rest, so quoted and plain values meet the same separator check
      // below.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // The first of several equal names is kept, since emplace does not overwrite.
    if (!name.empty()) out.params.emplace(std::move(name), std::move(value));
    SkipBlanks(rest);
    if (rest.empty()) break;
    if (rest.front() != ';') break;
    rest.remove_prefix(1);
  }
  return out;
}

}  // namespace baselib::http
