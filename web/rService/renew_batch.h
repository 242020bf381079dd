#pragma once
// Renewing several services at once on their owners' behalf: the client's
// batch renewal and the console's renewal share the reading of the ids and
// the loop, so both charge each owner exactly as the owner's own renewal
// would (one booking path: Renew).
#include <chrono>
#include <string>
#include <vector>

#include "baselib/mysql/mysql.h"
#include "web/rService/rservice.h"

namespace rService {

// The service ids a form names in `ids` (body before query): a single
// value is taken whole (it may be a comma list), of several values each
// one that passes the number pattern. The joined list, commas removed, must
// be digits; otherwise no id. Each id once, as whole numbers only.
std::vector<std::string> RenewBatchIds(const Req& r);

// Renews each service (rows with `id`, `cycle` and `userid`, in their order)
// for its own cycle as its owner (not as an administrator or reseller),
// waiting spacing between two renewals. The first "-1|" reply ends the
// batch and is returned (the services before it stay renewed); else "0".
std::string RenewForOwners(Writer& w, Req& r, baselib::mysql::Rows& services,
                           std::chrono::milliseconds spacing = std::chrono::milliseconds(0));

}  // namespace rService
