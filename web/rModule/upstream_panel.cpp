/*
 * Normalises a panel address into a base without a trailing slash, and cuts module paths down to
 * names.
 */
#include "web/rModule/upstream_panel.h"

#include "baselib/common/text_replace.h"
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
  // A refused address is still returned, so callers must test error, not the result.
  if (!t.error.empty() || !(t.scheme == "https" || (t.scheme == "http" && t.loopback))) {
    error = "-1|The upstream panel address must begin with https://";
  }
  return domain;
}

std::string ProductModuleName(std::string modulePath) {
  using baselib::common::ReplaceAll;
  // "/modules/product/abc/mapi.go" becomes "abc"; text holding neither part comes back unchanged.
  return ReplaceAll(ReplaceAll(modulePath, "/modules/product/", ""), "/mapi.go", "");
}

}  // namespace rModule
