/*
 * Checks the address of a request against the configured allow-list and words the refusal.
 * TaskCallerAllowed fetches the list and the address, and TaskCallerAllowedIn does the matching.
 */
#include "web/ZD/task_access.h"

#include <optional>
#include <string_view>

#include "baselib/common/text_basics.h"
#include "baselib/network/ip_address.h"
#include "baselib/network/remote_ip.h"
#include "web/ZD/app_conf.h"

namespace ZD {

using baselib::common::kSpaceAndTab;
using baselib::common::TrimView;

std::string TaskCallerAddress(const baselib::http::Request& r) {
  std::string ip = baselib::network::RemoteIp(r);
  return ip.empty() ? "0.0.0.0" : ip;
}

bool TaskCallerAllowedIn(const std::string& allowList, const std::string& address) {
  std::optional<baselib::network::IpAddress> ip = baselib::network::ParseIp(address);
  if (TrimView(allowList, kSpaceAndTab).empty()) return ip && ip->IsLoopback();
  for (const std::string& entry : baselib::common::SplitTrimmed(allowList, ',', kSpaceAndTab)) {
    // A list of commas alone is not blank, so it skips the loopback rule above and admits nobody.
    if (entry.empty()) continue;
    // Compared as text first, so an equal entry matches even when it does not parse as an address.
    if (entry == address) return true;
    std::optional<baselib::network::IpRange> range = baselib::network::ParseIpRange(entry);
    if (ip && range && range->Contains(*ip)) return true;
  }
  return false;
}

bool TaskCallerAllowed(const baselib::http::Request& r) {
  return TaskCallerAllowedIn(Get_AllowTaskIP(), TaskCallerAddress(r));
}

std::string TaskCallerRefusal(const std::string& address) {
  return "HTTP 403.6 - Forbidden:[" + address + "] IP address rejected";
}

}  // namespace ZD
