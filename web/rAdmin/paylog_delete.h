#pragma once
// Deleting the money-journal rows of one order number from the console's
// payment log. The journal is the record of every balance movement, so a
// deletion leaves its own row in the deletion log, beside the removed
// services: whose rows, which order, how many, for how much, and which
// administrator.
#include <cstdint>
#include <string>

namespace rAdmin {

// Deletes every pays row whose orderid is orderId (completed and pending
// alike) and, when there was one, writes its dellogs row (userid the
// rows' user, the order and figures in useips, stime and etime the first
// and last row's time, dtime now, status "1" as a removal by hand), both
// in one transaction. orderId "0" deletes nothing. Replies "0" or "-1|" +
// the database error.
std::string DeletePayOrder(const std::string& adminId, const std::string& orderId, int64_t now);

}  // namespace rAdmin
