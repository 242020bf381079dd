/*
 * Adds one pays row through the caller's transaction; the caller must change the balance first and
 * must end the transaction itself.
 */
#include "web/rService/journal_row.h"

#include "baselib/common/random_texts.h"

namespace rService {

std::string WriteJournalRow(baselib::mysql::Tx& tx, const std::string& userId, const std::string& amount,
                            const std::string& remark, const char* type, const std::string& now) {
  // A failed read returns before anything is inserted.
  auto after = tx.Query("SELECT balance FROM users WHERE id=?", {userId});
  if (!after.error.empty()) return after.error;
  // A user without a row is journalled with balance "0".
  auto row = tx.Exec(
      "INSERT INTO pays (orderid, userid, amount, remark, status, type, balance, time) VALUES (?, ?, ?, ?, 1, ?, ?, ?)",
      {baselib::common::Get_Order_ID_Rand(), userId, amount, remark, type,
       after.rows.empty() ? "0" : after.rows.front()["balance"], now});
  return row.error;
}

}  // namespace rService
