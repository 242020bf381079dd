#pragma once
// The console's data clean-up: old rows of the operation log, the support
// tickets, the money journal and the sign-in history go in one request,
// and the clean-up itself is written to the operation log.
#include <cstdint>
#include <string>
#include <vector>

namespace rAdmin {

inline constexpr char kClearDaysRefused[] = "-1|The number of days for data cleaning up can not be less than 1";
// How the clean-up's operation-log row begins (the chosen words follow).
inline constexpr char kCleanUpRemark[] = "清理系统数据：";

// Deletes the rows older than days (a whole number of days, at least 1)
// before now from the tables named by the items of the dt values (each
// value a comma-separated list of "log", "ticket", "pay", "history",
// matched exactly). Tickets go by whole threads: a thread (a head and its
// replies) goes when its newest post is older than the cut-off, so no
// reply is left without its head and no live thread loses its start.
// Everything runs in one transaction, the log row last-but-one so that it
// survives its own clean-up. The log row's `price` holds the newest cut-off
// of the money journal (this one when "pay" is chosen, else the one the
// clean-ups before it recorded): the books' audit carries each balance
// forward from before it. Replies "0", kClearDaysRefused or "-1|" + the
// database error; no table chosen: "0" and nothing written.
std::string ClearOldData(const std::string& adminId, const std::string& days, const std::vector<std::string>& dt,
                         int64_t now);

}  // namespace rAdmin
