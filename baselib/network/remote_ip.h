#pragma once
// The client's address of an incoming request. Forwarding headers are
// believed only when the peer is a trusted proxy: a loopback address or one
// of the operator's list ([listen] TrustedProxies, filled at start-up).
#include <string>
#include <string_view>
#include <vector>

#include "baselib/http/request.h"
#include "baselib/network/ip_address.h"

namespace baselib::network {

class TrustedProxies {
 public:
  TrustedProxies() = default;
  // A comma-separated list of addresses and ranges ("10.0.0.5, 10.1.0.0/16").
  // Entries that are not an address or range are skipped and listed in
  // *badEntries (comma-separated) when it is given.
  static TrustedProxies Parse(std::string_view list, std::string* badEntries = nullptr);

  // Loopback peers are always trusted; others when a listed range holds them.
  bool Trusts(const IpAddress& a) const;
  // Whether a listed range holds a (loopback only when listed).
  bool Lists(const IpAddress& a) const;
  bool Trusts(std::string_view address) const;

 private:
  std::vector<IpRange> ranges_;
};

// Replaces the process-wide list that RemoteIp uses (empty: only loopback
// proxies are believed). Returns the entries that were skipped, or "".
std::string SetTrustedProxies(std::string_view list);

// The client's address with the process-wide trusted proxies.
std::string RemoteIp(const baselib::http::Request& r);
// The same with the trusted proxies given.
std::string RemoteIpWith(const baselib::http::Request& r, const TrustedProxies& proxies);

// The address every trust decision uses (trusted callers, the task
// allow-list, the administrator address list, throttles). RemoteIp stays the
// address that is recorded and shown; a decision also needs to know whether
// that address came out of a forwarding header, because a header is text
// the client may have written: a proxy that sets only X-Real-IP passes the
// client's own X-Forwarded-For on, and RemoteIp believes it.
//
// - peer not a trusted proxy: {peer, false}, its forwarding headers ignored;
// - trusted proxy with any forwarding header (X-Forwarded-For, X-Real-IP,
//   Remote_addr, Forwarded; believed, junk or empty): {RemoteIp, true};
// - trusted proxy without one: {peer, false}.
//
// Loopback and the host's own addresses mean "this host" only when
// forwarded is false; a forwarded request passes only where a configured
// list names its address.
struct DecisionAddress {
  std::string address;
  bool forwarded;
};
DecisionAddress TrustDecisionAddress(const baselib::http::Request& r);
// The same with the trusted proxies given.
DecisionAddress TrustDecisionAddressWith(const baselib::http::Request& r, const TrustedProxies& proxies);

}  // namespace baselib::network
