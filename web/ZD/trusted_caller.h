#pragma once
// Stand-in until the shared rule lands: who may call the module callbacks.
#include "baselib/http/request.h"

namespace ZD {

// True when the request's peer is this host (loopback or one of its own
// interface addresses) or listed in [listen] TrustedCallers.
bool IsTrustedCaller(const baselib::http::Request& r);

}  // namespace ZD
