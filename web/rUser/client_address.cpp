#include "web/rUser/client_address.h"

#include "baselib/network/remote_ip.h"

namespace rUser {

std::string RecordedAddress(const baselib::http::Request& r) { return baselib::network::RemoteIp(r); }

std::string DecisionAddress(const baselib::http::Request& r) { return baselib::network::RemoteIp(r); }

}  // namespace rUser
