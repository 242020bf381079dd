#pragma once
// Deleting the money-journal rows of one order number from the console's
// payment log. The journal is the record of every balance movement, so a
// deletion leaves its own trace in the operation log: who deleted which
// order's rows, how many and for how much.
#include <cstdint>
#include <string>

namespace rAdmin {

// Deletes every pays row whose orderid is orderId (completed and pending
// alike) and, when there was one, writes the operation-log row, both in one
// transaction. orderId "0" deletes nothing. Replies "0" or "-1|" + the
// database error.
std::string DeletePayOrder(const std::string& adminId, const std::string& orderId, int64_t now);

}  // namespace rAdmin
