// The file tag (includes another theme file) and the request tag (a request
// value, sanitised, into the page or into an inner tag's attributes).
#include <vector>

#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/text_replace.h"
#include "web/tpEngine/render_context.h"
#include "web/tpEngine/tag_scanner.h"

namespace tpEngine {
namespace {

using baselib::common::ReplaceAll;
using baselib::common::SplitText;

// These three names lead to the same number test; other type names, and a missing one, skip it.
bool IsNumericType(const std::string& valueType) {
  return valueType == "int" || valueType == "float" || valueType == "double";
}

// The value of one request name: the fallback for an empty value, then the
// numeric test (a failing value becomes numericFallback), then the sanitiser.
std::string RequestValue(RenderContext& ctx, const std::string& name, const std::string& emptyFallback,
                         const std::string& numericFallback, const std::string& valueType) {
  std::string value = ctx.r.FormValue(name);
  // The fallback goes in before the number test and the sanitiser, so a default from the theme
  // passes through the same steps as a visitor's value.
  if (value.empty() && !emptyFallback.empty()) value = emptyFallback;
  if (IsNumericType(valueType) && !baselib::common::IsNum(value)) value = numericFallback;
  return baselib::common::ConvertString(value);
}

}  // namespace

// A name starting with "/" is appended to the path of the current page: page "news" with name
// "/list.html" reads "news/list.html". Other names are taken from the theme folder as they stand.
std::string template_File(RenderContext& ctx, const std::string& body, const std::string& name,
                          const std::string& page) {
  std::string file = name.starts_with("/") ? page + name : name;
  std::string rendered;
  // The page itself runs at depth 0, so eight nested includes render and a ninth gives the message
  // instead. This is what ends a file that includes itself.
  if (ctx.depth >= kMaxIncludeDepth) {
    rendered = kIncludeTooDeep;
  } else {
    ++ctx.depth;
    // The included file goes through its own passes with the same ctx, so definitions it stores
    // are still there for the including page.
    rendered = RenderWithin(ctx, file).text;
    --ctx.depth;
  }
  if (body.find("{$file_content}") == std::string::npos) return rendered;
  return ReplaceAll(body, "{$file_content}", rendered);
}

// A name without a comma gives one value, which replaces the whole tag when body has no
// placeholder. A comma list fills numbered placeholders in body instead and needs them for its
// values to show.
std::string template_Requst(RenderContext& ctx, const std::string& body, const std::string& name,
                            const std::string& head) {
  std::string fallback = smethod_3(head, "default");
  std::string valueType = smethod_3(head, "value_type");
  if (name.find(',') == std::string::npos) {
    std::string value = RequestValue(ctx, name, fallback, fallback, valueType);
    if (body.find("{$request_value}") == std::string::npos) return value;
    return ReplaceAll(body, "{$request_value}", value);
  }
  std::vector<std::string> names = SplitText(name, ',');
  std::vector<std::string> defaults = SplitText(fallback, ',');
  bool oneDefault = fallback.find(',') == std::string::npos;
  std::string out = body;
  bool any = false;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) continue;
    any = true;
    // A single default serves each name in the list. Several defaults are matched by position, and
    // only when there are as many as names; otherwise an empty request value stays empty.
    std::string emptyFallback = oneDefault ? fallback : (defaults.size() == names.size() ? defaults[i] : "");
    std::string value = RequestValue(ctx, names[i], emptyFallback, fallback, valueType);
    // The number is the position in the list, counted from 0 and left off for the first: names
    // "a,b" fill {$request_value} and {$request_value_1}. An empty name is passed over but still
    // uses up its number.
    std::string placeholder = i == 0 ? "{$request_value}" : "{$request_value_" + std::to_string(i) + "}";
    out = ReplaceAll(out, placeholder, value);
  }
  return any ? out : "";
}

// Reads lines of the form $name="value"; into ctx and returns empty text, so the tag vanishes from
// the page. Lines that do not start with "$" or have no =" are passed over.
std::string template_define(RenderContext& ctx, const std::string& body) {
  std::string text = ReplaceAll(body, "\n", "");
  size_t from = 0;
  while (from <= text.size()) {
    size_t cr = text.find('\r', from);
    std::string line = text.substr(from, cr == std::string::npos ? std::string::npos : cr - from);
    // One past the end stops the loop after the last line, which needs no carriage return of its
    // own.
    from = cr == std::string::npos ? text.size() + 1 : cr + 1;
    if (!line.starts_with("$")) continue;
    size_t eq = line.find("=\"");
    if (eq == std::string::npos) continue;
    std::string defName = line.substr(1, eq - 1);
    std::string rest = line.substr(eq + 2);
    // Searching from the end lets a value hold quotes itself: $a="x "y" z"; stores x "y" z.
    // Without the closing "; the last quote ends the value, and without one the rest of the line
    // is taken.
    size_t end = rest.rfind("\";");
    if (end == std::string::npos) end = rest.rfind('"');
    std::string value = end == std::string::npos ? rest : rest.substr(0, end);
    ctx.Define(defName, value);
    ctx.enableDefine = true;
  }
  return "";
}

}  // namespace tpEngine
