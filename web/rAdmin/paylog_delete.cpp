/*
 * Totals the pays rows of one order while locking them, deletes them, then logs the removal in
 * dellogs from the totals taken beforehand, since they can no longer be read afterwards.
 */
#include "web/rAdmin/paylog_delete.h"

#include "baselib/mysql/mysql.h"

namespace rAdmin {

std::string DeletePayOrder(const std::string& adminId, const std::string& orderId, int64_t now) {
  if (orderId == "0") return "0";
  std::string err = baselib::mysql::WithTransaction([&](baselib::mysql::Tx& tx) -> std::string {
    baselib::mysql::RowsResult found = tx.Query(
        "SELECT COUNT(*) AS n, COALESCE(SUM(amount), 0) AS amount, COALESCE(MIN(userid), 0) AS userid, "
        "COALESCE(MIN(time), 0) AS first, COALESCE(MAX(time), 0) AS last "
        "FROM pays WHERE orderid = ? FOR UPDATE",
        {orderId});
    if (!found.error.empty()) return found.error;
    // An aggregate without GROUP BY gives one row even when nothing matches, so front() exists and
    // n is "0" for an unknown order.
    auto& row = found.rows.front();
    // Nothing to delete counts as success and leaves no dellogs row.
    if (row["n"] == "0") return "";
    baselib::mysql::ExecResult gone = tx.Exec("DELETE FROM pays WHERE orderid = ?", {orderId});
    if (!gone.error.empty()) return gone.error;
    const std::string what = "支付记录 订单号 " + orderId + "：" + row["n"] + " 条，合计 " + row["amount"] +
                             "，管理员 " + adminId;
    return tx
        .Exec("INSERT INTO dellogs (userid, serviceid, pid, useips, stime, etime, dtime, status) "
              "VALUES (?, 0, 0, ?, ?, ?, ?, '1')",
              {row["userid"], what, row["first"], row["last"], now})
        .error;
  });
  return err.empty() ? "0" : "-1|" + err;
}

}  // namespace rAdmin
