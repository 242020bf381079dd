/*
 * Both functions work inside the caller's transaction and leave its commit or rollback to the
 * caller. They write error only on failure, so it has to be empty beforehand.
 */
#include "web/rModule/balance_moves.h"

namespace rModule {

std::string ReadBalance(baselib::mysql::Tx& tx, const std::string& userid, std::string& error) {
  auto rs = tx.Query("SELECT balance FROM users WHERE id=?", {userid});
  if (!rs.error.empty()) {
    error = rs.error;
  } else if (rs.rows.size() != 1) {
    error = "user " + userid + " not found";
  } else {
    return rs.rows.front()["balance"];
  }
  return "";
}

std::string CreditBalance(baselib::mysql::Tx& tx, const std::string& userid, const std::string& amountText,
                          std::string& error) {
  auto credited = tx.Exec("UPDATE users SET balance = balance + CAST(? AS DECIMAL(16,2)) WHERE id = ?",
                          {amountText, userid});
  if (!credited.error.empty()) {
    error = credited.error;
    return "";
  }
  // An unknown userid updates no row and raises no error; this read is what reports it.
  return ReadBalance(tx, userid, error);
}

}  // namespace rModule
