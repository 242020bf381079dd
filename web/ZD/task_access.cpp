#include "web/ZD/task_access.h"

#include <optional>
#include <string_view>

#include "baselib/network/ip_address.h"
#include "baselib/network/remote_ip.h"
#include "web/ZD/app_conf.h"

namespace ZD {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string TaskCallerAddress(const baselib::http::Request& r) {
  std::string ip = baselib::network::RemoteIp(r);
  return ip.empty() ? "0.0.0.0" : ip;
}

bool TaskCallerAllowedIn(const std::string& allowList, const baselib::network::DecisionAddress& caller) {
  const std::string& address = caller.address;
  std::optional<baselib::network::IpAddress> ip = baselib::network::ParseIp(address);
  if (ip && ip->IsLoopback() && caller.forwarded) return false;
  if (Trim(allowList).empty()) return ip && ip->IsLoopback();
  std::string_view rest = allowList;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view entry = Trim(rest.substr(0, comma));
    if (!entry.empty()) {
      if (entry == address) return true;
      std::optional<baselib::network::IpRange> range = baselib::network::ParseIpRange(entry);
      if (ip && range && range->Contains(*ip)) return true;
    }
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

bool TaskCallerAllowed(const baselib::http::Request& r) {
  return TaskCallerAllowedIn(Get_AllowTaskIP(), baselib::network::TrustDecisionAddress(r));
}

std::string TaskCallerRefusal(const std::string& address) {
  return "HTTP 403.6 - Forbidden:[" + address + "] IP address rejected";
}

}  // namespace ZD
