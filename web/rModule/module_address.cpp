/*
 * Turns a module record's value into the address text whose folder part the callback signatures
 * cover, choosing the scheme by the site's SSL setting.
 */
#include "web/rModule/module_address.h"

#include "web/ZD/app_conf.h"
#include "web/rModule/bridge_steps.h"

namespace rModule {

std::string ModuleAddress(const std::string& recordValue, const baselib::http::Request& r) {
  ModuleTarget target = ModuleUrl(recordValue);
  if (target.path.empty()) return target.url;
  if (ZD::GetSSL() == "1") return "https://" + r.host.substr(0, r.host.find(':')) + target.path;
  return "http://" + r.host + target.path;
}

}  // namespace rModule
