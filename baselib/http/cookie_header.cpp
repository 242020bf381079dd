/*
 * Cuts the header at semicolons and stores each pair whose name is a token and whose value has
 * acceptable bytes. A bad pair is passed over without ending the parse.
 */
#include "baselib/http/cookie_header.h"

#include "baselib/common/text_basics.h"

namespace baselib::http {
namespace {

using baselib::common::kSpaceAndTab;
using baselib::common::TrimView;

// A cookie name is an HTTP token.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 32 || c >= 127) return false;
    switch (c) {
      case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':': case '\\':
      case '"': case '/': case '[': case ']': case '?': case '=': case '{': case '}':
        return false;
      default:
        break;
    }
  }
  return true;
}

bool IsValueByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

}  // namespace

void ParseCookieHeader(std::string_view header, std::map<std::string, std::string>& out, size_t maxCookies) {
  size_t taken = 0;
  // The limit covers one call and counts accepted pairs. A repeated name uses up a place too,
  // although emplace then leaves the map as it was.
  while (!header.empty() && taken < maxCookies) {
    size_t semi = header.find(';');
    std::string_view part = TrimView(header.substr(0, semi), kSpaceAndTab);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    // Splitting at the first "=" keeps later ones in the value: "a=b=c" gives "a" and "b=c".
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = TrimView(part.substr(0, eq), kSpaceAndTab);
    std::string_view value = TrimView(part.substr(eq + 1), kSpaceAndTab);
    if (!IsToken(name)) continue;
    // The size test stops a lone quote from being taken as both ends. Stripping must come before
    // the byte check, because IsValueByte refuses quotes.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    bool ok = true;
    for (unsigned char c : value) {
      // Browsers send raw UTF-8 in values at times; keep it, refuse controls.
      if (!IsValueByte(c) && c < 0x80) ok = false;
    }
    if (!ok) continue;
    ++taken;
    out.emplace(std::string(name), std::string(value));
  }
}

}  // namespace baselib::http
