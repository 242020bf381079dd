#pragma once
// Who may call the task URLs (the scheduled service tasks and the sending of
// queued messages): the callers of [listen] AllowTaskIP, and with an empty
// list only this host itself over loopback.
#include <string>

#include "baselib/http/request.h"

namespace ZD {

// The client address of r (RemoteIp; "0.0.0.0" when it is empty).
std::string TaskCallerAddress(const baselib::http::Request& r);
// True when the allow-list admits the address: an entry that is the same
// address (or a range holding it), or loopback when the list is empty.
bool TaskCallerAllowedIn(const std::string& allowList, const std::string& address);
// The same with the configured list (Get_AllowTaskIP).
bool TaskCallerAllowed(const baselib::http::Request& r);
// The reply a refused caller gets.
std::string TaskCallerRefusal(const std::string& address);

}  // namespace ZD
