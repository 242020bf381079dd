#pragma once
// Who may call the product, SMS and certification module endpoints and the
// module callbacks: this host itself (loopback and the host's own interface
// addresses, since a module calling back to the configured site name may
// arrive from the host's public address) and the operator's list
// [listen] TrustedCallers (IPs and CIDR ranges). Payment endpoints stay
// public: gateways post there.
//
// The caller is the client address as RemoteIp gives it, so forwarding
// headers count only from a trusted proxy: a reverse proxy on this host does
// not make every client behind it a trusted caller.
#include <string_view>
#include <vector>

#include "baselib/http/request.h"
#include "baselib/network/ip_address.h"
#include "baselib/network/remote_ip.h"

namespace ZD {

// The rule with everything it reads given: the client address of r (through
// proxies) is loopback, one of ownAddresses, or inside trustedCallers
// (comma-separated addresses and ranges; entries that are neither are
// ignored).
bool IsTrustedCallerWith(const baselib::http::Request& r, const baselib::network::TrustedProxies& proxies,
                         std::string_view trustedCallers,
                         const std::vector<baselib::network::IpAddress>& ownAddresses);

// The rule with the process-wide trusted proxies, GetTrustedCallers() and the
// host's interface addresses.
bool IsTrustedCaller(const baselib::http::Request& r);

}  // namespace ZD
