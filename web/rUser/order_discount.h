#pragma once
// The discount factor a buyer is shown before ordering: the factor of the
// buyer's user group, or of the reseller's price group for a reseller's
// customer who has one. The charge itself is worked out by the order.
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "baselib/mysql/mysql.h"

namespace rUser {

// The product row as a one-element JSON array with `discount` and
// `productType` appended; the row unchanged when its group is not a number
// or "0"; "" when the product does not exist, is not listed or is sold out;
// "-1|" + the database's error when the discount cannot be read.
std::string ProductDataWithDiscount(baselib::http::ResponseWriter& w, baselib::http::Request& r,
                                    const std::string& userId, const std::string& pid);

// The factor of the order page (no product chosen yet): for product type
// ptid and the form's group pgid ("0": the type's first group by sort); the
// database's error when it cannot be read.
baselib::mysql::TextResult PageDiscount(const std::string& userId, const std::string& ptid, const std::string& pgid);

}  // namespace rUser
