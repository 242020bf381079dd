#pragma once
// Posting a module request map to a module.
#include <string>

#include "baselib/network/http_client.h"

namespace rModule {

// Posts the map as a form to the URL; the whole exchange is bounded by
// timeoutSeconds. The body whatever the HTTP status, or the error.
baselib::network::HttpResult ModulePostData(const std::string& url, const baselib::network::FormFields& fields,
                                            int timeoutSeconds);

}  // namespace rModule
