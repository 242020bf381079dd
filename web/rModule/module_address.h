#pragma once
// The address a module record's `module` stands for. Modules sign their
// callbacks over the address as the browser-facing host names it; this
// server posts to the module through its own listener.
#include <string>
#include <string_view>

#include "baselib/http/request.h"

namespace rModule {

// `module` without backslashes: a full "http..." address as it is; otherwise
// a path with a leading "/" and, when it holds no "." at all, a trailing "/".
std::string ModulePath(std::string_view module);

// The module's URL as the request's host names it: a full address as it is;
// a path behind "https://" and the Host without its port when the site runs
// SSL, else "http://" and the whole Host.
std::string ModuleAddress(std::string_view module, const baselib::http::Request& r);

// Where this server posts to the module: a full address as it is, a path
// behind the own listener (never the address a request's Host names).
std::string ModulePostTarget(std::string_view module);

}  // namespace rModule
