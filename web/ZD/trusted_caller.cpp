#include "web/ZD/trusted_caller.h"

#include <functional>
#include <mutex>
#include <string>

#include "baselib/common/log.h"
#include "baselib/network/local_ip.h"
#include "web/ZD/app_conf.h"

namespace ZD {
namespace {

using baselib::network::DecisionAddress;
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
bool Decide(const DecisionAddress& caller, std::string_view trustedCallers,
            const std::function<std::vector<IpAddress>()>& ownAddresses) {
  auto client = baselib::network::ParseIp(caller.address);
  if (!client) return false;
  // Nobody outside reaches this host as a loopback client: through a proxy
  // that address is a header's claim, even when the list names it.
  if (client->IsLoopback()) return !caller.forwarded;
  std::string bad;
  std::vector<baselib::network::IpRange> listed = baselib::network::ParseIpRangeList(trustedCallers, &bad);
  if (!bad.empty()) WarnBadEntries(std::string(trustedCallers), bad);
  if (baselib::network::AnyRangeHolds(listed, *client)) return true;
  if (caller.forwarded) return false;
  for (const IpAddress& own : ownAddresses()) {
    if (own.bytes == client->bytes) return true;
  }
  return false;
}

}  // namespace

bool IsTrustedCallerWith(const baselib::http::Request& r, const TrustedProxies& proxies,
                         std::string_view trustedCallers, const std::vector<IpAddress>& ownAddresses) {
  return Decide(baselib::network::TrustDecisionAddressWith(r, proxies), trustedCallers,
                [&] { return ownAddresses; });
}

bool IsTrustedCaller(const baselib::http::Request& r) {
  return Decide(baselib::network::TrustDecisionAddress(r), GetTrustedCallers(),
                baselib::network::GetInterfaceAddresses);
}

}  // namespace ZD
