#pragma once
// Who may call the product, SMS and certification module endpoints and the
// module callbacks: this host itself (loopback and the host's own interface
// addresses, since a module calling back to the configured site name may
// arrive from the host's public address) and the operator's list
// [listen] TrustedCallers (IPs and CIDR ranges). Payment endpoints stay
// public: gateways post there.
//
// The caller is the decision address (TrustDecisionAddress): forwarding
// headers count only from a trusted proxy, and a forwarded request is never
// "this host", whatever address its headers name: a reverse proxy on this
// host does not make every client behind it a trusted caller. A forwarded
// request passes only when the configured list names its client address.
#include <string_view>
#include <vector>

#include "baselib/http/request.h"
#include "baselib/network/ip_address.h"
#include "baselib/network/remote_ip.h"

namespace ZD {

// The rule with everything it reads given: the decision address of r is
// inside trustedCallers (comma-separated addresses and ranges; entries that
// are neither are ignored), or, for a request that is not forwarded, a
// loopback address or one of ownAddresses.
bool IsTrustedCallerWith(const baselib::http::Request& r, const baselib::network::TrustedProxies& proxies,
                         std::string_view trustedCallers,
                         const std::vector<baselib::network::IpAddress>& ownAddresses);

// The rule with the process-wide trusted proxies, GetTrustedCallers() and the
// host's interface addresses.
bool IsTrustedCaller(const baselib::http::Request& r);

}  // namespace ZD
