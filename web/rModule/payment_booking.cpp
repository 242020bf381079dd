#include "web/rModule/payment_booking.h"

#include <ctime>
#include <optional>

#include "baselib/common/log.h"
#include "baselib/common/random_texts.h"
#include "baselib/common/text_basics.h"
#include "baselib/mysql/mysql.h"
#include "web/rModule/money_cents.h"

namespace rModule {
namespace {

using baselib::mysql::Tx;

constexpr const char* kResellerBalanceLow = "充值失败，错误原因：上级帐户余额限制！";

// The balance of a user, locked until the transaction ends; nullopt when
// there is no such user. A balance that is not a number counts as 0.
std::optional<int64_t> LockBalance(Tx& tx, const std::string& userid, std::string& error) {
  auto rs = tx.Query("SELECT balance FROM users WHERE id=? FOR UPDATE", {userid});
  if (!rs.error.empty()) {
    error = rs.error;
    return std::nullopt;
  }
  if (rs.rows.empty()) return std::nullopt;
  return ParseCents(rs.rows.front()["balance"]).value_or(0);
}

}  // namespace

std::string BookCompletedPayment(const PaymentNotice& notice) {
  std::string reply;
  std::string error = baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    // Lock the order row first: concurrent notifications of one order queue
    // here, and every lock below is taken in the same order.
    auto order = tx.Query("SELECT id, userid, amount, status FROM pays WHERE orderid=? FOR UPDATE",
                          {notice.orderid});
    if (!order.error.empty()) return order.error;
    if (order.rows.size() != 1 || order.rows.front()["userid"] == "0") {
      reply = "-1|Order not found";
      return "";
    }
    auto& row = order.rows.front();
    if (row["status"] != "0") {
      reply = "-1|Order is not pending";
      return "";
    }
    const std::string payId = row["id"];
    const std::string userid = row["userid"];
    auto amount = ParseCents(row["amount"]);
    if (!amount) {
      reply = "-1|Invalid order amount";
      return "";
    }
    const std::string amountText = FormatCents(*amount);
    const long long now = static_cast<long long>(std::time(nullptr));

    std::optional<int64_t> resellerBalance;
    if (notice.resellerMode) {
      std::string lockError;
      resellerBalance = LockBalance(tx, notice.resellerID, lockError);
      if (!lockError.empty()) return lockError;
      if (*amount > resellerBalance.value_or(0)) {
        // The customer has paid the reseller's gateway but the reseller
        // cannot cover the credit: keep the order pending, so that it can be
        // booked once the reseller has topped up, and tell the operator.
        auto logged = tx.Exec(
            "INSERT INTO logs (userid, serviceid, type, price, remark, status, time) VALUES (?, 0, -1, ?, ?, -1, ?)",
            {userid, amountText,
             std::string(kResellerBalanceLow) + " orderid[" + notice.orderid + "] reseller[" + notice.resellerID + "]",
             now});
        if (!logged.error.empty()) return logged.error;
        baselib::common::Log("payment ", notice.orderid, " left pending: reseller ", notice.resellerID,
                             " balance too low");
        reply = std::string("-1|") + kResellerBalanceLow;
        return "";
      }
    }

    std::string lockError;
    auto userBalance = LockBalance(tx, userid, lockError);
    if (!lockError.empty()) return lockError;
    if (!userBalance) return "user " + userid + " of the order not found";
    const std::string newBalance = FormatCents(*userBalance + *amount);

    // The claim: only the statement that moves the row from pending to done
    // goes on to move money.
    auto claim = tx.Exec("UPDATE pays SET status=1, remark=?, balance=? WHERE id=? AND status=0",
                         {notice.description, newBalance, payId});
    if (!claim.error.empty()) return claim.error;
    if (claim.affected != 1) {
      reply = "-1|Order is not pending";
      return "";
    }

    if (notice.resellerMode) {
      const std::string resellerAfter = FormatCents(*resellerBalance - *amount);
      auto charged = tx.Exec("UPDATE users SET balance=? WHERE id=?", {resellerAfter, notice.resellerID});
      if (!charged.error.empty()) return charged.error;
      auto journal = tx.Exec(
          "INSERT INTO pays (orderid, userid, amount, remark, status, type, time, balance) VALUES (?, ?, ?, ?, 1, -4, ?, ?)",
          {baselib::common::Get_Order_ID_Rand(), notice.resellerID, "-" + amountText,
           baselib::common::CheckRune("Deposit to user [" + userid + "]" + notice.description, 255), now,
           resellerAfter});
      if (!journal.error.empty()) return journal.error;
    }

    auto credited = tx.Exec("UPDATE users SET balance=? WHERE id=?", {newBalance, userid});
    if (!credited.error.empty()) return credited.error;
    reply = "0|1";
    return "";
  });
  if (!error.empty()) {
    baselib::common::Log("payment ", notice.orderid, " not booked: ", error);
    return "-1|" + error;
  }
  return reply;
}

}  // namespace rModule
