#include "web/rUser/module_error_snippet.h"

#include "baselib/common/html_escape.h"
#include "baselib/common/js_escape.h"

namespace rUser {

std::string ModuleErrorSnippet(const std::string& elementId, const std::string& reply) {
  std::string message = reply.starts_with("-1|") ? reply.substr(3) : reply;
  for (char& c : message) {
    if (c == '\'') c = '`';
  }
  // Escaped for HTML first (the snippet puts it in with .html()), then for
  // the script's string literal.
  return "$('#" + baselib::common::JsEscape(elementId) +
         "').html('<p style=\"color:#ff0000;padding-top:20px;\">" +
         baselib::common::JsEscape(baselib::common::HtmlEscape(message)) + "</p>');";
}

}  // namespace rUser
