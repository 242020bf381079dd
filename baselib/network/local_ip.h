#pragma once
#include <string>
#include <vector>

#include "baselib/network/ip_address.h"

namespace baselib::network {

// The first non-loopback IPv4 address of the host's interfaces (in the
// order the system lists them), or "localhost". Never fails; a failed
// listing is logged.
std::string GetLocalIp();

// Every address of the host's interfaces (IPv4 and IPv6, loopback included),
// in the order the system lists them; empty when the listing fails (logged).
std::vector<IpAddress> GetInterfaceAddresses();

}  // namespace baselib::network
