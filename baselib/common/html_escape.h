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

// A stored text (sanitised by ConvertString when saved, or not) as HTML
// text that shows as it was typed: never markup, never escaped twice.
std::string StoredTextAsHtml(std::string_view stored);

// The one encoder of JSON that a page embeds in a script element: "<", ">",
// "&", U+2028 and U+2029 become \u003c, \u003e, \u0026, \u2028 and \u2029.
// Those characters can stand only inside JSON strings, so the text keeps its
// meaning and cannot end the element. A text that is no valid JSON becomes
// null (the empty text stays empty).
std::string JsonForPage(std::string_view json);

}  // namespace baselib::common
