#pragma once
// Form POST and query GET to another HTTP service, returning the reply text.
#include <map>
#include <string>
#include <string_view>

#include "baselib/network/http_settings.h"

namespace baselib::network {

using FormFields = std::map<std::string, std::string>;

struct HttpResult {
  std::string body;   // the reply body whatever its status; "" when error is set
  std::string error;  // "" on success
  long status = 0;    // the final reply's status code; 0 when error is set
};

// A URL query component: letters, digits and "-_.~" stay, a space becomes
// "+", every other byte "%XX" (upper-case hex).
std::string QueryEscape(std::string_view text);
// name=value pairs, both escaped, joined by "&".
std::string EncodeForm(const FormFields& fields);

// POSTs the fields as application/x-www-form-urlencoded. timeoutSeconds
// bounds the whole exchange; 0 takes DefaultRequestSeconds(). A non-empty
// hostHeader is sent as the Host header instead of the URL's host (a call to
// this server's own listener under the site's name); one holding a line
// break is refused.
HttpResult ModulePostData(const std::string& url, const FormFields& fields, int timeoutSeconds,
                          std::string_view hostHeader = {});
// GETs the URL with the fields appended to its query.
HttpResult ModuleGetData(const std::string& url, const FormFields& fields, int timeoutSeconds);

}  // namespace baselib::network
