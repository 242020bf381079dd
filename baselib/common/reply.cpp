#include "baselib/common/reply.h"

#include "baselib/common/js_escape.h"
#include "baselib/common/text_case.h"

namespace baselib::common {
namespace {

// An address without a scheme (a path, "?query", "#part", "//host/...") or
// one with the scheme http or https. Anything else (javascript:, data:,
// vbscript:) would run or show attacker text in the page's origin.
bool IsSafeTarget(std::string_view target) {
  const size_t end = target.find_first_of(":/?#");
  if (end == std::string_view::npos || target[end] != ':') return true;
  const std::string scheme = ToLowerSimple(target.substr(0, end));
  return scheme == "http" || scheme == "https";
}

}  // namespace

std::string ShowMessage(std::string_view message, std::string_view action) {
  std::string script = "<script type=\"text/javascript\">";
  if (!message.empty()) script += "alert('" + JsEscape(message) + "');";
  if (action == "back") {
    script += "history.go(-1);";
  } else if (action == "close") {
    script += "window.opener=null;window.open('', '_self', '');window.close();";
  } else if (!action.empty() && IsSafeTarget(action)) {
    script += "window.open('" + JsEscape(action) + "','_top')";
  }
  return script + "</script>";
}

}  // namespace baselib::common
