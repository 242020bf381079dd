#include "web/ZD/trusted_caller.h"

#include <functional>
#include <mutex>
#include <string>

#include "baselib/common/log.h"
#include "baselib/network/local_ip.h"
#include "web/ZD/app_conf.h"

namespace ZD {
namespace {

using baselib::network::IpAddress;
using baselib::network::TrustedProxies;

// A list with a typo would silently shut callers out; say so once per text.
void WarnBadEntries(const std::string& list, const std::string& bad) {
  static std::mutex mu;
  static std::string warnedFor;
  std::lock_guard lock(mu);
  if (warnedFor == list) return;
  warnedFor = list;
  baselib::common::Log("warning: [listen] TrustedCallers entries ignored (not an address or range): ", bad);
}

// ownAddresses is asked only when loopback and the list have not decided:
// listing the interfaces costs system calls.
bool Decide(const std::string& clientAddress, std::string_view trustedCallers,
            const std::function<std::vector<IpAddress>()>& ownAddresses) {
  auto client = baselib::network::ParseIp(clientAddress);
  if (!client) return false;
  if (client->IsLoopback()) return true;
  // The same list form as the trusted proxies: addresses and ranges.
  std::string bad;
  TrustedProxies callers = TrustedProxies::Parse(trustedCallers, &bad);
  if (!bad.empty()) WarnBadEntries(std::string(trustedCallers), bad);
  if (callers.Trusts(*client)) return true;
  for (const IpAddress& own : ownAddresses()) {
    if (own.bytes == client->bytes) return true;
  }
  return false;
}

}  // namespace

bool IsTrustedCallerWith(const baselib::http::Request& r, const TrustedProxies& proxies,
                         std::string_view trustedCallers, const std::vector<IpAddress>& ownAddresses) {
  return Decide(baselib::network::RemoteIpWith(r, proxies), trustedCallers, [&] { return ownAddresses; });
}

bool IsTrustedCaller(const baselib::http::Request& r) {
  return Decide(baselib::network::RemoteIp(r), GetTrustedCallers(), baselib::network::GetInterfaceAddresses);
}

}  // namespace ZD
