#include "web/rModule/upstream_panel.h"

#include <string_view>

#include "baselib/network/curl_request.h"

namespace rModule {

std::string UpstreamBase(std::string domain, std::string& error) {
  if (domain.empty()) {
    error = "-1|The upstream panel address (agent_domain) is not set";
    return "";
  }
  if (!domain.starts_with("http")) domain = "https://" + domain;
  if (domain.ends_with("/")) domain.pop_back();
  baselib::network::UrlTarget t = baselib::network::InspectUrl(domain);
  if (!t.error.empty() || !(t.scheme == "https" || (t.scheme == "http" && t.loopback))) {
    error = "-1|The upstream panel address must begin with https://";
  }
  return domain;
}

std::string ProductModuleName(std::string modulePath) {
  for (std::string_view part : {std::string_view("/modules/product/"), std::string_view("/mapi.go")}) {
    for (size_t at = modulePath.find(part); at != std::string::npos; at = modulePath.find(part, at)) {
      modulePath.erase(at, part.size());
    }
  }
  return modulePath;
}

}  // namespace rModule
