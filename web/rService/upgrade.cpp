// The upgrade of a service: books the charge for an upgrade the product
// module has carried out (or is about to carry out: CheckUpgrade answers
// whether the owner can pay for its quote first).
#include <cstdio>

#include "baselib/common/number_readers.h"
#include "baselib/common/random_texts.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/rService/journal_row.h"
#include "web/rService/price_rule.h"
#include "web/rService/rservice.h"
#include "web/rService/upgrade_parts.h"

namespace rService {
namespace upgrade {
namespace {

using baselib::mysql::Tx;

// The record as the service keeps it: without the members that only
// steered this booking.
std::string StoredConfig(baselib::json::StringMap record) {
  // The record comes in by value, so the erasing works on a copy and the plan keeps both members.
  // They have done their work by now: WorkOutUpgrade read noDiscount for the price and put
  // description into the remark. Erasing an absent member does nothing.
  record.erase("noDiscount");
  record.erase("description");
  return baselib::json::Serialize(record).bytes;
}

}  // namespace

std::string Book(const UpgradeRequest& q, const Plan& p) {
  const std::string charge = MoneyText(p.charge);
  const std::string credit = MoneyText(p.resellerCredit);
  // One timestamp serves the consumer row and the journal rows, so the records of one booking
  // carry the same time.
  const std::string now = baselib::common::ConverSqlTime();
  const bool credited = p.resellerCredit > 0;
  const std::string consumerConfig =
      credited ? baselib::json::SerJSON(baselib::json::StringMap{{"reseller_revenue", credit}}) : "";
  const std::string config = StoredConfig(p.record);
  auto name = p.record.find("serviceName");

  // Kept outside the transaction so that the end of Book can tell a refusal, which already starts
  // with "-1|", from a database error, which does not. It is cleared first in the lambda, so no
  // earlier text can be taken for this run's.
  std::string refusal;
  std::string error = baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    refusal.clear();
    auto refuse = [&refusal](std::string text) {
      refusal = std::move(text);
      return refusal;
    };
    // The service row is locked first: upgrades of one service book one
    // after the other, and a service removed meanwhile is charged nothing.
    auto service = tx.Query("SELECT id FROM services WHERE id=? AND userid=? FOR UPDATE", {q.serviceId, q.userId});
    if (!service.error.empty()) return service.error;
    if (service.rows.empty()) return refuse("-1|Service not found");
    if (p.charge > 0) {
      // WorkOutUpgrade compared the balance without a lock, so the condition here is what decides.
      // With a balance of 10 and two charges of 7, the first leaves 3 and the second matches no
      // row and is refused.
      auto paid = tx.Exec("UPDATE users SET balance=balance-?, total=total+? WHERE id=? AND balance>=?",
                          {charge, charge, q.userId, charge});
      if (!paid.error.empty()) return paid.error;
      if (paid.affected != 1) return refuse("-1|Lack of balance");
    } else {
      // Nothing to take (an update changing no value counts no row).
      auto owner = tx.Query("SELECT id FROM users WHERE id=? FOR UPDATE", {q.userId});
      if (!owner.error.empty()) return owner.error;
      if (owner.rows.empty()) return refuse("-1|Lack of balance");
    }

    if (credited) {
      auto raised = tx.Exec("UPDATE users SET balance=balance+? WHERE id=?", {credit, p.resellerId});
      if (!raised.error.empty()) return raised.error;
      // The journal row follows only when a reseller row was really raised. A reseller that no
      // longer exists gets no entry, and the owner's upgrade still goes on.
      if (raised.affected == 1) {
        std::string e =
            WriteJournalRow(tx, p.resellerId, credit, "Reseller service[#" + q.serviceId + "] revenue", "2", now);
        if (!e.empty()) return e;
      }
    }
    auto changed = tx.Exec("UPDATE services SET price=?, name=?, config=? WHERE id=?",
                           {MoneyText(p.newPrice), name == p.record.end() ? "" : name->second, config, q.serviceId});
    if (!changed.error.empty()) return changed.error;
    // The consumer row covers the time from now to the service's unchanged end. Its config names
    // the reseller's share when there is one and is empty otherwise.
    auto consumed = tx.Exec(
        "INSERT INTO consumers (serviceid, amount, stime, etime, remark, config, time, pid, userid, ptid) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {q.serviceId, charge, now, p.etime, p.remark, consumerConfig, now, p.pid, q.userId, p.ptid});
    if (!consumed.error.empty()) return consumed.error;
    // The owner's entry is written for a free upgrade too, as a plain "0" rather than a negated
    // zero. A real charge is entered with its sign turned.
    if (std::string e = WriteJournalRow(tx, q.userId, p.charge > 0 ? MoneyText(-p.charge) : "0", p.remark, "-1", now); !e.empty()) return e;

    if (!p.couponId.empty()) {
      auto count = tx.Query("SELECT value FROM userfield WHERE userid=? AND type=2 AND sid=? ORDER BY id LIMIT 1",
                            {q.userId, p.couponId});
      if (!count.error.empty()) return count.error;
      const std::string uses = count.rows.empty() ? std::string() : count.rows.front()["value"];
      // A stored count of 4 is written back as 5; without a count, a new row starts at 1.
      auto counted =
          !uses.empty()
              ? tx.Exec("UPDATE userfield SET value=? WHERE userid=? AND type=2 AND sid=?",
                        {std::to_string(baselib::common::StringToInt64(uses) + 1), q.userId, p.couponId})
              : tx.Exec("INSERT INTO userfield (userid, type, sid, name, value) VALUES (?, 2, ?, ?, '1')",
                        {q.userId, p.couponId, q.couponCode});
      if (!counted.error.empty()) return counted.error;
      // A coupon whose limit is 0 has its use counted above but nothing is taken from climit. For
      // a limited one, a refusal here also undoes the charge and everything else booked so far.
      if (p.couponLimit > 0) {
        // The last use of a limited coupon goes to one upgrade only.
        auto used = tx.Exec("UPDATE coupons SET climit=climit-1 WHERE id=? AND climit>0", {p.couponId});
        if (!used.error.empty()) return used.error;
        if (used.affected != 1) return refuse("-1|Exceeds the limit");
      }
    }
    return "";
  });
  if (error.empty()) return "";
  // The refusal is passed on unchanged only if it is also what the transaction returned. Other
  // texts are errors and get the "-1|" that callers look for.
  return !refusal.empty() && error == refusal ? refusal : "-1|" + error;
}

}  // namespace upgrade

std::string CheckUpgrade(Writer& w, Req& r, const StringMap& map, const std::string& agentUserId,
                         std::string* charge) {
  const upgrade::UpgradeRequest q = upgrade::ReadUpgradeRequest(map, agentUserId);
  const upgrade::Plan p = upgrade::WorkOutUpgrade(q, w, r);
  // The caller may pass no pointer, and a refusal leaves its string untouched. Nothing is booked
  // here, so the quote can differ from a later charge as the remaining time shrinks.
  if (charge && p.refusal.empty()) {
    char cents[64];
    std::snprintf(cents, sizeof cents, "%.2f", p.charge);
    *charge = cents;
  }
  return p.refusal;
}

std::string Upgrade(Writer& w, Req& r, StringMap& map, const std::string& agentUserId) {
  const upgrade::UpgradeRequest q = upgrade::ReadUpgradeRequest(map, agentUserId);
  const upgrade::Plan p = upgrade::WorkOutUpgrade(q, w, r);
  if (!p.refusal.empty()) return p.refusal;
  if (std::string refused = upgrade::Book(q, p); !refused.empty()) return refused;
  // A local call gets "0" for success, while a calling agent gets the module's upgrade record back
  // as text.
  return q.agent == "0" ? "0" : q.serviceConfig;
}

}  // namespace rService
