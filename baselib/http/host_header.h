#pragma once
// The Host header's form: "host[:port]", where host is a registered name
// (letters, digits, "-", "_", "."), an IPv4 address or an IPv6 literal in
// brackets, and the port is 1 to 5 digits no greater than 65535.
#include <string_view>

namespace baselib::http {

// True when text is a host with an optional port as above; "" is not.
bool IsHostHeader(std::string_view text);

}  // namespace baselib::http
