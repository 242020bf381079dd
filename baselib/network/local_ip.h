#pragma once
#include <string>

namespace baselib::network {

// The first non-loopback IPv4 address of the host's interfaces (in the
// order the system lists them), or "localhost". Never fails; a failed
// listing is logged.
std::string GetLocalIp();

}  // namespace baselib::network
