#include "baselib/network/remote_ip.h"

#include <mutex>
#include <shared_mutex>

#include "baselib/common/text_basics.h"

namespace baselib::network {
namespace {

std::shared_mutex g_proxiesMutex;
TrustedProxies g_proxies;

// The elements of a comma-separated header value, without their optional
// white space.
std::vector<std::string> HeaderElements(std::string_view value) {
  return baselib::common::SplitTrimmed(value, ',', baselib::common::kSpaceAndTab);
}

// The address as this system stores and compares it: IPv4 dotted (also when
// it came mapped into IPv6), IPv6 in its canonical short form, and the IPv6
// loopback as "127.0.0.1". Text that is no address stays as it is.
std::string Normalise(std::string_view host) {
  auto a = ParseIp(host);
  if (!a) return std::string(host);
  if (a->IsLoopback() && !a->v4) return "127.0.0.1";
  return a->Text();
}

}  // namespace

TrustedProxies TrustedProxies::Parse(std::string_view list, std::string* badEntries) {
  TrustedProxies p;
  p.ranges_ = ParseIpRangeList(list, badEntries);
  return p;
}

bool TrustedProxies::Trusts(const IpAddress& a) const { return a.IsLoopback() || Lists(a); }

bool TrustedProxies::Lists(const IpAddress& a) const { return AnyRangeHolds(ranges_, a); }

bool TrustedProxies::Trusts(std::string_view address) const {
  auto a = ParseIp(address);
  return a && Trusts(*a);
}

std::string SetTrustedProxies(std::string_view list) {
  std::string bad;
  TrustedProxies parsed = TrustedProxies::Parse(list, &bad);
  std::unique_lock lock(g_proxiesMutex);
  g_proxies = std::move(parsed);
  return bad;
}

std::string RemoteIp(const baselib::http::Request& r) {
  std::shared_lock lock(g_proxiesMutex);
  return RemoteIpWith(r, g_proxies);
}

// The headers RemoteIp reads, in the order it reads them.
constexpr std::string_view kHeaders[] = {"X-Forwarded-For", "X-Real-IP", "Remote_addr"};

std::string RemoteIpWith(const baselib::http::Request& r, const TrustedProxies& proxies) {
  std::string peer = PeerHost(r.remoteAddr);
  if (!proxies.Trusts(peer)) return Normalise(peer);

  for (std::string_view name : kHeaders) {
    std::string value = r.headers.Get(name);
    if (value.empty()) continue;
    std::vector<std::string> elements = HeaderElements(value);
    std::string_view taken;
    if (name == kHeaders[0]) {
      // Each proxy appends the address it got the request from: walk back
      // from our side past the proxies we trust; the first other one is the
      // client as far as anyone we trust can tell.
      taken = elements.front();
      for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        if (!proxies.Trusts(*it)) {
          taken = *it;
          break;
        }
      }
    } else {
      for (std::string_view e : elements) {
        if (!e.empty()) {
          taken = e;
          break;
        }
      }
    }
    if (!ParseIp(taken)) return Normalise(peer);
    return Normalise(taken);
  }
  return Normalise(peer);
}

DecisionAddress TrustDecisionAddress(const baselib::http::Request& r) {
  std::shared_lock lock(g_proxiesMutex);
  return TrustDecisionAddressWith(r, g_proxies);
}

DecisionAddress TrustDecisionAddressWith(const baselib::http::Request& r, const TrustedProxies& proxies) {
  std::string peer = PeerHost(r.remoteAddr);
  if (!proxies.Trusts(peer)) return {Normalise(peer), false};
  // Any header that names a client, whatever its value: a junk or empty one
  // still says that someone else stands behind this peer.
  bool forwarded = r.headers.Has("Forwarded");
  for (std::string_view name : kHeaders) forwarded = forwarded || r.headers.Has(name);
  if (!forwarded) return {Normalise(peer), false};
  return {RemoteIpWith(r, proxies), true};
}

}  // namespace baselib::network
