#pragma once
// Escaping of text that lands in an HTML page: request values echoed into a
// page, and JSON texts put into a page's markup or script.
#include <string>
#include <string_view>

namespace baselib::common {

// The text safe as HTML content or a quoted attribute value: "&", "<", ">",
// the double quotation mark and the apostrophe become character entities.
std::string HtmlEscape(std::string_view text);

// The same characters as numeric character references (&#38; &#60; &#62;
// &#34; &#x27;). UnConvertString leaves these alone, so text escaped this
// way stays text in a stored body that is un-sanitised before it is sent.
std::string HtmlEscapeNumeric(std::string_view text);

// A JSON text safe inside a page: "<", ">" and "&" become \u003c, \u003e and
// \u0026. Those characters can stand only inside JSON strings, so the text
// keeps its meaning.
std::string JsonForPage(std::string_view json);

}  // namespace baselib::common
