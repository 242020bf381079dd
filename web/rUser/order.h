#pragma once
// Ordering from the client area: the order page, the product's data with the
// buyer's discount, the product module's order form and the checkout, which
// hands the order to the service automation.
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rUser {

// Form at, pid, ptid, pgid and, for the checkout, cycle, userid, couponcode,
// trial, noprice. Without `at` (not a POST): returns the order page. With
// at=product_data or at=order_config (not a POST) and at=checkout (POST
// only): writes the reply and returns "". Any other `at`: nothing.
std::string OrderForm(baselib::http::ResponseWriter& w, baselib::http::Request& r);

}  // namespace rUser
