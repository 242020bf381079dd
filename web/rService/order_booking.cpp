// The booking of an order: one transaction, so that an order either charges,
// creates the service and writes every money row and counter, or leaves no
// trace. Its body touches nothing but the database (it may run again).
#include <cmath>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/random_texts.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/rService/open_records.h"
#include "web/rService/order_parts.h"

namespace rService::order {
namespace {

using baselib::common::CheckRune;
using baselib::common::ReplaceAll;
using baselib::mysql::Tx;

}  // namespace

BookingResult Book(const Booking& b) {
  const OrderRequest& o = b.request;
  const std::string charge = MoneyText(b.charge.charge);
  const std::string recurring = MoneyText(b.charge.recurring);
  const std::string asid = baselib::common::IsNumber(Member(b.reply, "asid")) ? Member(b.reply, "asid") : "0";
  const std::string remark = CheckRune(ReplaceAll(b.orderText, "[#$serviceID]", ""), 255);

  // The reseller's revenue, in whole cents so that its balance change and
  // its money row are the same amount. A free order earns nothing: nobody
  // paid, and its removal finds no consumption row to take revenue back.
  double revenue = 0;
  if (!o.free && b.charge.hasResellerCost && b.charge.resellerCost > 0) {
    revenue = baselib::common::FloatRound(b.charge.charge - b.charge.resellerCost, 2);
  }
  const std::string revenueText = MoneyText(revenue);
  const std::string consumerConfig =
      revenue > 0 ? baselib::json::SerJSON(baselib::json::StringMap{{"reseller_revenue", revenueText}}) : "";

  std::string refusal;
  std::string serviceId;
  std::string error = baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    refusal.clear();
    serviceId.clear();
    auto refuse = [&refusal](std::string text) {
      refusal = std::move(text);
      return refusal;
    };

    // The buyer first: counted and, unless free, charged only when the
    // balance covers the charge. The row stays locked to the end, so one
    // buyer's orders pass the limits below one at a time.
    auto buyer = o.free ? tx.Exec("UPDATE users SET vcount=vcount+1 WHERE id=?", {o.buyerId})
                        : tx.Exec("UPDATE users SET vcount=vcount+1, balance=balance-?, total=total+? "
                                  "WHERE id=? AND balance>=?",
                                  {charge, charge, o.buyerId, charge});
    if (!buyer.error.empty()) return buyer.error;
    if (buyer.affected != 1) return refuse(o.free ? "-1|Invalid user ID" : LackOfBalance(o.agent));
    if (!b.openRecordId.empty()) {
      // Gone only when the status task took the instance back already.
      std::string claimed = open::ClaimIn(tx, b.openRecordId);
      if (claimed == open::kSettled) return refuse("-1|The order was taken back, please order again");
      if (!claimed.empty()) return claimed;
    }

    if (b.buylimit != "0") {
      auto owned = tx.Query("SELECT COUNT(*) AS n FROM services WHERE userid=? AND pid=?", {o.buyerId, o.productId});
      if (!owned.error.empty()) return owned.error;
      double n = owned.rows.empty() ? 0 : baselib::common::StringToFloat64(owned.rows.front()["n"]);
      if (n >= baselib::common::StringToFloat64(b.buylimit)) return refuse("-1|Each customer is limited to|" + b.buylimit);
    }

    const std::string& couponId = b.charge.couponId;
    std::string uses;
    if (!couponId.empty()) {
      if (b.charge.couponLimit > 0) {
        auto used = tx.Exec("UPDATE coupons SET climit=climit-1 WHERE id=? AND climit>0", {couponId});
        if (!used.error.empty()) return used.error;
        if (used.affected != 1) return refuse("-1|Exceeds the limit");
      }
      auto count = tx.Query("SELECT value FROM userfield WHERE userid=? AND type=2 AND sid=? ORDER BY id LIMIT 1",
                            {o.buyerId, couponId});
      if (!count.error.empty()) return count.error;
      if (!count.rows.empty()) uses = count.rows.front()["value"];
      if (b.couponPerUser != "-1" && baselib::common::IsNum(uses) &&
          baselib::common::StringToInt64(uses) >= baselib::common::StringToInt64(b.couponPerUser)) {
        return refuse("-1|Exceeds the per user limit|" + b.couponPerUser);
      }
    }

    auto service = tx.Exec(
        "INSERT INTO services (userid, pid, ptid, ssip, ssips, asid, fprice, price, mothod, cycle, time_cycle, time, "
        "stime, etime, status, autorenew, remark, config, name, strial) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?)",
        {o.buyerId, o.productId, b.product.ptid, CheckRune(Member(b.reply, "ssip"), 255),
         CheckRune(Member(b.reply, "ssips"), 8000), asid, charge, recurring, b.price.method, o.cycle,
         b.price.timeCycle, b.now, b.now, b.endTime, b.serviceStatus, remark, b.moduleReply, b.serviceName,
         baselib::common::StringToFloat64(b.trialHours)});
    if (!service.error.empty()) return service.error;
    serviceId = std::to_string(service.insertId);

    std::string booking = ReplaceAll(b.orderText, "$serviceID", serviceId);
    if (o.operatorId != o.buyerId) booking += "OperatorID:" + o.operatorId;
    booking = CheckRune(booking, 255);

    if (revenue > 0) {
      const std::string& reseller = b.charge.resellerId;
      auto credited = tx.Exec("UPDATE users SET balance=balance+? WHERE id=?", {revenueText, reseller});
      if (!credited.error.empty()) return credited.error;
      auto after = tx.Query("SELECT balance FROM users WHERE id=?", {reseller});
      if (!after.error.empty()) return after.error;
      auto row = tx.Exec(
          "INSERT INTO pays (orderid, userid, amount, remark, status, type, balance, time) VALUES (?, ?, ?, ?, 1, 2, ?, ?)",
          {baselib::common::Get_Order_ID_Rand(), reseller, revenueText,
           "Reseller service[#" + serviceId + "] revenue", after.rows.empty() ? "0" : after.rows.front()["balance"],
           b.now});
      if (!row.error.empty()) return row.error;
    }

    if (!o.free) {
      // The balance after the charge comes from the buyer's row, which the
      // charge above locked and found: one statement reads and records it.
      auto paid = tx.Exec(
          "INSERT INTO pays (orderid, userid, amount, remark, status, type, balance, time) "
          "SELECT ?, ?, ?, ?, 1, -1, balance, ? FROM users WHERE id=?",
          {baselib::common::Get_Order_ID_Rand(), o.buyerId, MoneyText(-b.charge.charge), booking, b.now, o.buyerId});
      if (!paid.error.empty()) return paid.error;
      if (paid.affected != 1) return std::string("the buyer's money row was not written");
      auto consumed = tx.Exec(
          "INSERT INTO consumers (serviceid, amount, stime, etime, config, time, pid, userid, ptid, remark) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {serviceId, charge, b.now, b.endTime, consumerConfig, b.now, o.productId, o.buyerId, b.product.ptid,
           booking});
      if (!consumed.error.empty()) return consumed.error;
    }

    if (o.trial) {
      std::string record = baselib::json::SerJSON(baselib::json::StringMap{
          {"hours", b.trialHours},
          {"name", b.buyerName},
          {"time", baselib::common::ConvertInt64ToTime2(b.now)}});
      auto trial = tx.Exec("INSERT INTO userfield (userid, type, sid, name, value) VALUES (?, 3, ?, ?, ?)",
                           {o.buyerId, o.productId, "Product trial " + o.productId, record});
      if (!trial.error.empty()) return trial.error;
    }

    if (!couponId.empty()) {
      auto counted =
          baselib::common::IsNum(uses)
              ? tx.Exec("UPDATE userfield SET value=? WHERE userid=? AND type=2 AND sid=?",
                        {std::to_string(baselib::common::StringToInt64(uses) + 1), o.buyerId, couponId})
              : tx.Exec("INSERT INTO userfield (userid, type, sid, name, value) VALUES (?, 2, ?, ?, '1')",
                        {o.buyerId, couponId, o.couponCode});
      if (!counted.error.empty()) return counted.error;
    }

    // The product's row last: every order of the product waits for this
    // row lock, so it is held only from here to the commit. Out of stock
    // refuses the whole order (everything above rolls back).
    auto stock = b.stockLimited
                     ? tx.Exec("UPDATE products SET sales=sales+1, stock=stock-1 WHERE id=? AND stock>0", {o.productId})
                     : tx.Exec("UPDATE products SET sales=sales+1 WHERE id=?", {o.productId});
    if (!stock.error.empty()) return stock.error;
    if (b.stockLimited && stock.affected != 1) return refuse("-1|Outstock");
    return "";
  });

  BookingResult out;
  out.serviceId = serviceId;
  if (!error.empty()) {
    out.refusal = !refusal.empty() && error == refusal ? refusal : "-1|" + error;
    out.databaseFailed = baselib::mysql::IsDatabaseFailure(error);
  }
  return out;
}

}  // namespace rService::order
