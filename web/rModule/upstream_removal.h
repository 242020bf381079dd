#pragma once
// Taking back an order placed on an upstream panel: when this panel cannot
// book a resold order that the upstream panel has already accepted, the
// upstream service is removed through the upstream's reseller API.
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rModule {

// Posts remove_service for the upstream service id (the `asid` its order
// reply carried) of a resold product, with the product module's agent
// settings, exactly as the bridge forwards a resold product's actions. The
// id comes from the caller, never from a request's form. Returns the
// upstream's answer or a "-1|" text.
std::string RemoveUpstreamService(baselib::http::ResponseWriter& w, baselib::http::Request& r,
                                  const std::string& productID, const std::string& upstreamServiceID);

}  // namespace rModule
