#pragma once
// Requests to the add-on market and update service.
#include <map>
#include <string>

#include "baselib/http/request.h"

namespace ZD {

// Posts a copy of fields, with the operator's market account (settings
// appid and appkey as userid and appkey) and the request's host as hosturl,
// to [listen] MarketURL + path within 6 seconds. The reply text as it came,
// or "-1|Post Zerdak Error:" + the error. The caller's map is not changed.
std::string MarketPost(const std::string& path, const std::map<std::string, std::string>& fields,
                       const baselib::http::Request& r);

}  // namespace ZD
