/*
 * Turns text into forms that can stand in HTML or in a script element, copying each byte that
 * needs no escape. HtmlEscape and HtmlEscapeNumeric differ only in how the entities are spelled,
 * and StoredTextAsHtml decodes before it calls HtmlEscape. JsonForPage checks the syntax first and
 * then writes JSON escapes, which a parser reads back as the same characters.
 */
#include "baselib/common/html_escape.h"

#include <nlohmann/json.hpp>

#include "baselib/common/sanitiser.h"

namespace baselib::common {

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Bytes of a multi-byte UTF-8 character are all 0x80 or above, so they match no case and pass
  // unchanged.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string HtmlEscapeNumeric(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&#38;"; break;
      case '<': out += "&#60;"; break;
      case '>': out += "&#62;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#x27;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Decoding comes first: HtmlEscape alone would turn a stored "&lt;" into "&amp;lt;", which a
// browser shows as "&lt;".
std::string StoredTextAsHtml(std::string_view stored) { return HtmlEscape(UnConvertString(stored)); }

std::string JsonForPage(std::string_view json) {
  if (json.empty()) return "";
  // Text that is no JSON (a broken row, a module's reply) cannot be made
  // safe by escaping: the page gets null instead.
  if (!nlohmann::json::accept(json.begin(), json.end())) return "null";
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        // U+2028 and U+2029 end a line in older script parsers.
        if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < json.size() &&
            static_cast<unsigned char>(json[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(json[i + 2]) == 0xA8 || static_cast<unsigned char>(json[i + 2]) == 0xA9)) {
          out += static_cast<unsigned char>(json[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // Skips the two trailing bytes of the character; the loop's own ++i passes the first.
          i += 2;
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

}  // namespace baselib::common
