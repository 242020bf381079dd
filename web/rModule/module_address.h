#pragma once
// The module's address as the browser-facing host names it. A module works
// it out from the request that started it and signs its settings requests
// over it, so this side checks against the same text.
#include <string>

#include "baselib/http/request.h"

namespace rModule {

// A record whose `module` is a full "http..." address: that address. A path
// (normalised as the bridge posts it): "https://" and the request's Host
// without its port when the site runs SSL, else "http://" and the whole Host,
// followed by the path.
std::string ModuleAddress(const std::string& recordValue, const baselib::http::Request& r);

}  // namespace rModule
