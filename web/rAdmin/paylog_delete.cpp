#include "web/rAdmin/paylog_delete.h"

#include "baselib/mysql/mysql.h"

namespace rAdmin {

std::string DeletePayOrder(const std::string& adminId, const std::string& orderId, int64_t now) {
  if (orderId == "0") return "0";
  std::string err = baselib::mysql::WithTransaction([&](baselib::mysql::Tx& tx) -> std::string {
    baselib::mysql::RowsResult found = tx.Query(
        "SELECT COUNT(*) AS n, COALESCE(SUM(amount), 0) AS amount, "
        "GROUP_CONCAT(DISTINCT userid ORDER BY userid SEPARATOR ',') AS users "
        "FROM pays WHERE orderid = ? FOR UPDATE",
        {orderId});
    if (!found.error.empty()) return found.error;
    auto& row = found.rows.front();
    if (row["n"] == "0") return "";
    baselib::mysql::ExecResult gone = tx.Exec("DELETE FROM pays WHERE orderid = ?", {orderId});
    if (!gone.error.empty()) return gone.error;
    return tx
        .Exec("INSERT INTO logs (userid, serviceid, type, price, remark, status, time) VALUES (?, 0, -1, ?, ?, 1, ?)",
              {adminId, row["amount"],
               "删除支付记录：订单号 " + orderId + "，用户 " + row["users"] + "，" + row["n"] + " 条", now})
        .error;
  });
  return err.empty() ? "0" : "-1|" + err;
}

}  // namespace rAdmin
