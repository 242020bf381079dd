#pragma once
// The journal row of a balance change made inside a booking transaction.
#include <string>

#include "baselib/mysql/mysql.h"

namespace rService {

// Writes a status-1 row of `type` for userId, with the balance read back
// inside the same transaction, so the row shows what the change left.
std::string WriteJournalRow(baselib::mysql::Tx& tx, const std::string& userId, const std::string& amount,
                            const std::string& remark, const char* type, const std::string& now);

}  // namespace rService
