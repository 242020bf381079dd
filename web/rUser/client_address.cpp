#include "web/rUser/client_address.h"

#include "baselib/network/remote_ip.h"

namespace rUser {

std::string RecordedAddress(const baselib::http::Request& r) { return baselib::network::RemoteIp(r); }

std::string DecisionAddress(const baselib::http::Request& r) {
  // No rule here grants anything to "this host", so the forwarded flag has
  // nothing to decide; the address is the one a trusted proxy vouches for.
  return baselib::network::TrustDecisionAddress(r).address;
}

}  // namespace rUser
