#include "web/rModule/payment_booking.h"

#include <ctime>

#include "baselib/common/log.h"
#include "baselib/common/random_texts.h"
#include "baselib/common/patterns.h"
#include "baselib/common/text_basics.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/rModule/balance_moves.h"
#include "web/rModule/money_cents.h"

namespace rModule {
namespace {

using baselib::mysql::Tx;

constexpr const char* kAmountMismatch = "-1|Amount does not match";
constexpr const char* kResellerBalanceLow = "充值失败，错误原因：上级帐户余额限制！";

// The reseller's charge; credits go through CreditBalance (balance_moves.h).
constexpr char kCharge[] =
    "UPDATE users SET balance = balance - CAST(? AS DECIMAL(16,2)) WHERE id = ? AND balance >= CAST(? AS DECIMAL(16,2))";

// The reseller that pays for a top-up is the one the pending row recorded
// when the top-up was made through that reseller's gateway settings; "" for
// none. Nothing in a notification can name another payer.
std::string RecordedReseller(const std::string& config) {
  const std::string id = baselib::json::GetValue(config, "resellerID");
  return baselib::common::IsNumber(id) && id != "0" ? id : "";
}

}  // namespace

std::string BookCompletedPayment(const PaymentNotice& notice) {
  std::string reply;
  std::string reseller;  // who pays for this top-up, "" when nobody
  bool lowReseller = false;
  // The body may run more than once (a deadlock is retried): it sets what it
  // reports afresh and leaves logging to after the transaction.
  std::string error = baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    reply.clear();
    reseller.clear();
    lowReseller = false;
    // Lock the order row first, by its primary key: concurrent notifications
    // of one order queue here. (A locking read by order number would also
    // lock the gaps of that index, which the journal inserts of other
    // bookings run into.)
    // Only a top-up row (type 6) is one: order numbers carry three random
    // digits a second, so a journal row of another kind written in the same
    // second may carry the same number, and must not hide the top-up from
    // its notification.
    auto found = tx.Query("SELECT id FROM pays WHERE orderid=? AND type=6", {notice.orderid});
    if (!found.error.empty()) return found.error;
    // No pending row for a real user: nothing to book, and nothing a repeated
    // notification should be told to try again ("0|0").
    if (found.rows.size() != 1) {
      reply = "0|0";
      return "";
    }
    auto order = tx.Query("SELECT id, orderid, userid, amount, status, config FROM pays WHERE id=? FOR UPDATE",
                          {found.rows.front()["id"]});
    if (!order.error.empty()) return order.error;
    if (order.rows.size() != 1 || order.rows.front()["orderid"] != notice.orderid ||
        order.rows.front()["userid"] == "0") {
      reply = "0|0";
      return "";
    }
    auto& row = order.rows.front();
    // Booked before: the gateway repeats a notification until it hears
    // success, so a copy is acknowledged ("0|1") and books nothing.
    if (row["status"] != "0") {
      reply = "0|" + row["status"];
      return "";
    }
    reseller = RecordedReseller(row["config"]);
    const std::string payId = row["id"];
    const std::string userid = row["userid"];
    auto amount = ParseCents(row["amount"]);
    if (!amount) {
      reply = "-1|Invalid order amount";
      return "";
    }
    // A notification books only what was paid: a gateway (or a forger
    // holding an old notification) reporting another amount books nothing.
    auto paid = ParseCents(notice.paidAmount);
    if (!paid || *paid != *amount) {
      reply = kAmountMismatch;
      return "";
    }
    const std::string amountText = FormatCents(*amount);
    const long long now = static_cast<long long>(std::time(nullptr));

    // Then the users rows this booking changes, always in id order, so that
    // bookings that cross (each user the other's reseller) queue instead of
    // deadlocking.
    auto users = tx.Query("SELECT id FROM users WHERE id IN (?, ?) ORDER BY id FOR UPDATE",
                          {userid, reseller.empty() ? userid : reseller});
    if (!users.error.empty()) return users.error;

    if (!reseller.empty()) {
      // The reseller's charge is conditional: it never takes a balance below
      // zero. (A charge of 0 changes no row; a missing reseller is found
      // when its balance is read back.)
      auto charged = tx.Exec(kCharge, {amountText, reseller, amountText});
      if (!charged.error.empty()) return charged.error;
      if (charged.affected != 1 && *amount != 0) {
        // The customer has paid the reseller's gateway but the reseller
        // cannot cover the credit: keep the order pending, so that it can be
        // booked once the reseller has topped up, and tell the operator.
        auto logged = tx.Exec(
            "INSERT INTO logs (userid, serviceid, type, price, remark, status, time) VALUES (?, 0, -1, ?, ?, -1, ?)",
            {userid, amountText,
             std::string(kResellerBalanceLow) + " orderid[" + notice.orderid + "] reseller[" + reseller + "]",
             now});
        if (!logged.error.empty()) return logged.error;
        lowReseller = true;
        reply = std::string("-1|") + kResellerBalanceLow;
        return "";
      }
      std::string readError;
      const std::string resellerAfter = ReadBalance(tx, reseller, readError);
      if (!readError.empty()) return readError;
      auto journal = tx.Exec(
          "INSERT INTO pays (orderid, userid, amount, remark, status, type, time, balance) VALUES (?, ?, ?, ?, 1, -4, ?, ?)",
          {baselib::common::Get_Order_ID_Rand(), reseller, "-" + amountText,
           baselib::common::CheckRune("Deposit to user [" + userid + "]" + notice.description, 255), now,
           resellerAfter});
      if (!journal.error.empty()) return journal.error;
    }

    // The claim: only the statement that moves the row from pending to done
    // goes on to move money. The row is locked above, so losing here means
    // the lock was not held; the reseller's charge is undone with the rest.
    auto claim = tx.Exec("UPDATE pays SET status=1, remark=? WHERE id=? AND status=0", {notice.description, payId});
    if (!claim.error.empty()) return claim.error;
    if (claim.affected != 1) return "order " + notice.orderid + " was booked by another notification";

    // A reseller that is the buyer itself gets its charge back here: the two
    // journal rows cancel out and so do the two balance changes.
    std::string creditError;  // also: no such user
    const std::string userAfter = CreditBalance(tx, userid, amountText, creditError);
    if (!creditError.empty()) return creditError;
    auto journal = tx.Exec("UPDATE pays SET balance=? WHERE id=?", {userAfter, payId});
    if (!journal.error.empty()) return journal.error;
    reply = "0|1";
    return "";
  });
  if (!error.empty()) {
    baselib::common::Log("payment ", notice.orderid, " not booked: ", error);
    return "-1|" + error;
  }
  if (reply == kAmountMismatch) {
    baselib::common::Log("payment ", notice.orderid, " not booked: the notification reports the amount [",
                         notice.paidAmount, "]");
  }
  if (lowReseller) {
    baselib::common::Log("payment ", notice.orderid, " left pending: reseller ", reseller, " balance too low");
  }
  return reply;
}

}  // namespace rModule
