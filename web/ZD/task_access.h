#pragma once
// Who may call the task URLs (the scheduled service tasks and the sending of
// queued messages): the callers of [listen] AllowTaskIP, and with an empty
// list only this host itself over loopback. The caller is the decision
// address (TrustDecisionAddress): a forwarded request is never this host.
#include <string>

#include "baselib/http/request.h"
#include "baselib/network/remote_ip.h"

namespace ZD {

// The client address of r (RemoteIp; "0.0.0.0" when it is empty).
std::string TaskCallerAddress(const baselib::http::Request& r);
// True when the allow-list admits the caller: an entry that is the same
// address (or a range holding it), or, when the list is empty, a loopback
// caller that is not forwarded. A forwarded loopback address never passes:
// nobody outside reaches this host from loopback, so it is a header's claim.
bool TaskCallerAllowedIn(const std::string& allowList, const baselib::network::DecisionAddress& caller);
// The same with the configured list (Get_AllowTaskIP).
bool TaskCallerAllowed(const baselib::http::Request& r);
// The reply a refused caller gets.
std::string TaskCallerRefusal(const std::string& address);

}  // namespace ZD
