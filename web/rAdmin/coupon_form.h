#pragma once
// The console's coupons: adding and editing a coupon with its limits,
// deleting it with its use counters, and the coupon list.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

std::string CouponForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

}  // namespace rAdmin
