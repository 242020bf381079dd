#pragma once
// The client's address as the client area uses it.
#include <string>

#include "baselib/http/request.h"

namespace rUser {

// The address written into rows and replies (who acted).
std::string RecordedAddress(const baselib::http::Request& r);

// The address that throttles count and address rules (IP blacklist, the
// administrator deny list) judge. Kept apart from RecordedAddress so that
// every decision reads it from this one place.
std::string DecisionAddress(const baselib::http::Request& r);

}  // namespace rUser
