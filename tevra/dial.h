#pragma once
// Connecting to a module's announced address.
#include <chrono>
#include <string>

namespace tevra {

// Connects to addr ("127.0.0.1:1024" for "tcp", a socket path for "unix")
// within timeout. Returns the socket (close-on-exec) or -1 with error set,
// e.g. "dial tcp 127.0.0.1:1: connection refused".
int Dial(const std::string& proto, const std::string& addr, std::chrono::milliseconds timeout, std::string& error);

}  // namespace tevra
