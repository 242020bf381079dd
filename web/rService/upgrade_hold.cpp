// Upgrades charged before the product module carries them out, and the
// status task's settlement of those the process could not finish.
#include <nlohmann/json.hpp>

#include "baselib/common/log.h"
#include "baselib/common/number_readers.h"
#include "baselib/common/random.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/claims.h"
#include "web/rModule/action.h"
#include "web/rService/journal_row.h"
#include "web/rService/open_records.h"
#include "web/rService/order_parts.h"
#include "web/rService/price_rule.h"
#include "web/rService/rservice.h"
#include "web/rService/service_rows.h"
#include "web/rService/upgrade_parts.h"

namespace rService {
namespace {

using baselib::mysql::Tx;
using nlohmann::json;

// The row's name tells a charge held for the module's answer from a booking
// owed for an upgrade the module carried out before it was charged.
constexpr const char* kHeldName = open::kUpgradeHeld;
constexpr const char* kOwedName = open::kUpgradeOwed;
using open::Text;

// Keeps only the string members: {"a":"1","b":2} gives just a. Records made from a StringMap lose
// nothing by this, and a value that is no object, such as failed JSON, gives an empty map.
StringMap ToMap(const json& j) {
  StringMap out;
  if (!j.is_object()) return out;
  for (const auto& [k, v] : j.items()) {
    if (v.is_string()) out[k] = v.get<std::string>();
  }
  return out;
}

// Refuses a second upgrade while the service has a hold or an owed booking.
std::string RefuseWhileOpen(Tx& tx, const std::string& ownerId, const std::string& serviceId) {
  // The query does not filter on name, so an open renewal or removal kept under the same type and
  // service blocks the upgrade as well. It runs as a step of Book, after the service row is
  // locked, so two requests for one service cannot both find nothing open.
  auto open = tx.Query("SELECT id FROM userfield WHERE userid=? AND type=? AND sid=? FOR UPDATE",
                       {ownerId, kHeldUpgradeType, serviceId});
  if (!open.error.empty()) return open.error;
  if (!open.rows.empty()) return "-1|Service[#" + serviceId + "] is being upgraded, please try again later";
  return "";
}

// Pays a held charge back inside tx, from what the hold recorded.
std::string PayBack(Tx& tx, const std::string& serviceId, const std::string& ownerId, const json& held,
                    const std::string& why) {
  const std::string now = baselib::common::ConverSqlTime();
  const std::string charge = Text(held, "charge");
  const std::string remark = Text(held, "remark");
  // Reverses both columns that Book changed, balance and total. An upgrade that cost nothing has
  // no money to return and gets no journal row, but the steps further down still run for it.
  if (baselib::common::StringToFloat64(charge) > 0) {
    auto back = tx.Exec("UPDATE users SET balance=balance+?, total=total-? WHERE id=?", {charge, charge, ownerId});
    if (!back.error.empty()) return back.error;
    if (back.affected == 1) {
      std::string e = WriteJournalRow(tx, ownerId, charge,
                                      AutomationLogText(remark + ", refunded: " + why, 255), "1", now);
      if (!e.empty()) return e;
    }
  }
  // The upgrade's period ends where it began: a later removal refunds
  // nothing more of it, and takes none of the reseller's credit back twice.
  auto ended = tx.Exec(
      "UPDATE consumers SET etime=stime WHERE serviceid=? AND userid=? AND remark=? AND amount=? ORDER BY id DESC "
      "LIMIT 1",
      {serviceId, ownerId, remark, charge});
  // The row to end is found by the remark and amount the hold recorded, which are the texts Book
  // wrote. Among equal rows the newest is taken.
  if (!ended.error.empty()) return ended.error;
  const std::string credit = Text(held, "credit");
  const std::string reseller = Text(held, "resellerId");
  if (baselib::common::StringToFloat64(credit) > 0 && !reseller.empty()) {
    // Unlike the owner's charge in Book, this debit has no balance condition: the reseller's
    // credit is taken back even if it has been spent meanwhile.
    auto taken = tx.Exec("UPDATE users SET balance=balance-? WHERE id=?", {credit, reseller});
    if (!taken.error.empty()) return taken.error;
    if (taken.affected == 1) {
      std::string e = WriteJournalRow(tx, reseller, "-" + credit,
                                      "Reseller service[#" + serviceId + "] revenue, upgrade refunded", "-2", now);
      if (!e.empty()) return e;
    }
  }
  // The three columns Book overwrote go back to what HoldUpgrade read just before the booking.
  const json& before = held.contains("before") ? held["before"] : json::object();
  auto restored = tx.Exec("UPDATE services SET price=?, name=?, config=? WHERE id=?",
                          {Text(before, "price"), Text(before, "name"), Text(before, "config"), serviceId});
  return restored.error;
}

// Takes the carried-out record as the service's name and configuration.
std::string TakeRecord(Tx& tx, const std::string& serviceId, const std::string& reply) {
  // Book already stored the quoted name and configuration when the charge was held, so this only
  // replaces them with what the module reports. A reply without a brace counts as no record even
  // when decoding reports no error.
  auto [record, error] = baselib::json::Deserialize2(reply);
  if (!error.empty() || reply.find('{') == std::string::npos) {
    // The module answered no record: it is taken to have carried out what
    // it quoted, which the hold stored already.
    baselib::common::Log("upgrade of service ", serviceId, " carried out with a reply that is no record: ",
                         baselib::common::CheckRune(reply, 200));
    return "";
  }
  auto name = record.find("serviceName");
  if (name == record.end() || name->second.empty()) {
    // Without a new name, the one stored with the hold stays and only the configuration changes.
    return tx.Exec("UPDATE services SET config=? WHERE id=?", {upgrade::StoredConfig(record), serviceId}).error;
  }
  return tx
      .Exec("UPDATE services SET name=?, config=? WHERE id=?",
            {baselib::common::CheckRune(name->second, 255), upgrade::StoredConfig(record), serviceId})
      .error;
}

// Books an owed upgrade: the marker is claimed inside the booking, so the
// booking happens once. "" when booked or settled before; a refusal is
// recorded for the operator and ends the debt.
std::string BookOwed(Writer& w, Req& r, const std::string& serviceId, const std::string& ownerId,
                     const std::string& recordId, const json& owed) {
  StringMap booking = ToMap(owed.contains("booking") ? owed["booking"] : json::object());
  const upgrade::UpgradeRequest q = upgrade::ReadUpgradeRequest(booking, Text(owed, "agent"));
  // The charge is worked out anew from the stored request, against the owner's balance, group and
  // coupon as they stand now. It can therefore be refused, for example when the owner has spent
  // the balance since.
  const upgrade::Plan p = upgrade::WorkOutUpgrade(q, w, r);
  std::string result = p.refusal;
  if (result.empty()) {
    // The claim is the first step of the booking's transaction. If the booking fails later, the
    // claim is rolled back with it and the marker is there for the next run.
    result = upgrade::Book(q, p, [&](Tx& tx) { return open::ClaimIn(tx, recordId); });
  }
  if (result.empty() || result == open::kSettled) return "";
  // A database failure says nothing about the debt, so the marker stays and the next run tries
  // again. Cutting three characters removes the "-1|", as the caller prints plain errors.
  if (baselib::mysql::IsDatabaseFailure(result)) return result.substr(3);
  const std::string remark = AutomationLogText(
      "Service[#" + serviceId + "] upgraded by its module but the upgrade could not be charged: " + result.substr(3),
      250);
  baselib::common::Log(remark);
  // The log entry comes before the claim. If writing it fails, the marker survives and the refusal
  // is not lost; in the other order the debt could vanish without a record.
  if (std::string e = WriteServiceLog(ownerId, serviceId, remark, "-1"); !e.empty()) return e;
  const std::string claimed = open::Claim(recordId);
  return claimed == open::kSettled ? "" : claimed;
}

}  // namespace

// Code that waits for the module and SettleHeldUpgrades have to use the same key, or the
// settlement would ask about an upgrade still in progress. Service 42 gives
// "is_upgrade_service_42".
std::string UpgradeClaimKey(const std::string& serviceId) { return "is_upgrade_service_" + serviceId; }

// Charges the owner and stores the hold in one transaction, before the module is asked. On success
// refusal is empty, and carryOut is the request to send, now with its upgradeID. The token is what
// FinishHeldUpgrade later needs to end this very hold. The caller must look at refusal first,
// since a booking that fails leaves the token and upgradeID set.
HeldUpgrade HoldUpgrade(Writer& w, Req& r, StringMap& map, const std::string& agentUserId, StringMap& carryOut) {
  HeldUpgrade out;
  const upgrade::UpgradeRequest q = upgrade::ReadUpgradeRequest(map, agentUserId);
  const upgrade::Plan p = upgrade::WorkOutUpgrade(q, w, r);
  if (!p.refusal.empty()) {
    out.refusal = p.refusal;
    return out;
  }
  out.token = baselib::common::RandomFromAlphabet("0123456789abcdef", 32);
  // Must be set before the hold is built below, because the hold stores a copy of carryOut.
  // Without the ID in that copy, a repeated request could not be recognised by the module as the
  // same upgrade.
  carryOut["upgradeID"] = out.token;
  // Charge and credit are formatted with MoneyText just as Book does it, and the remark is the
  // plan's own. PayBack depends on this to find the consumer row by equal text.
  json held = {{"token", out.token},
               {"charge", MoneyText(p.charge)},
               {"credit", MoneyText(p.resellerCredit)},
               {"resellerId", p.resellerId},
               {"remark", p.remark},
               {"request", carryOut}};
  out.refusal = upgrade::Book(q, p, [&](Tx& tx) -> std::string {
    if (std::string refused = RefuseWhileOpen(tx, q.userId, q.serviceId); !refused.empty()) return refused;
    // Read inside the booking step, while the row is locked and not yet changed, so a refund
    // restores the state from before the upgrade.
    auto before = tx.Query("SELECT price, name, config FROM services WHERE id=?", {q.serviceId});
    if (!before.error.empty()) return before.error;
    if (before.rows.size() != 1) return "-1|Service not found";
    held["before"] = {{"price", before.rows[0]["price"]},
                      {"name", before.rows[0]["name"]},
                      {"config", before.rows[0]["config"]}};
    // The hold commits together with the charge: if the process dies afterwards, the status task
    // still finds a record of what was taken.
    return tx
        .Exec("INSERT INTO userfield (userid, type, sid, name, value) VALUES (?, ?, ?, ?, ?)",
              {q.userId, kHeldUpgradeType, q.serviceId, kHeldName, held.dump()})
        .error;
  });
  return out;
}

std::string FinishHeldUpgrade(const std::string& serviceId, const std::string& ownerId, const std::string& token,
                              const std::string& moduleReply) {
  return baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    // The request and the status task may both try to end a hold. The row lock lets one go first,
    // and the other then finds no row, or one with a different token, and returns "" without
    // moving money twice.
    auto found = tx.Query("SELECT id, value FROM userfield WHERE userid=? AND type=? AND sid=? AND name=? FOR UPDATE",
                          {ownerId, kHeldUpgradeType, serviceId, kHeldName});
    if (!found.error.empty()) return found.error;
    const json held = found.rows.empty() ? json() : json::parse(found.rows[0]["value"], nullptr, false);
    if (!held.is_object() || Text(held, "token") != token) return "";  // ended before
    // A reply starting with "-1|" is taken as a definite no and refunds the charge; other replies
    // count as carried out. Replies with an unknown outcome must be held back by the caller, as
    // SettleHeldUpgrades does, or an upgrade that did happen could be refunded.
    std::string e = moduleReply.starts_with("-1|") ? PayBack(tx, serviceId, ownerId, held, moduleReply.substr(3))
                                                   : TakeRecord(tx, serviceId, moduleReply);
    if (!e.empty()) return e;
    // Deleting the hold in the same transaction ties it to the refund or the new record. If a step
    // fails, both are undone and the hold can be settled again.
    return tx.Exec("DELETE FROM userfield WHERE id=?", {found.rows[0]["id"]}).error;
  });
}

std::string OweUpgradeBooking(const StringMap& booking, const std::string& agentUserId) {
  auto get = [&booking](const char* key) {
    auto it = booking.find(key);
    return it == booking.end() ? std::string() : it->second;
  };
  // The whole booking map is stored, not just the IDs, because BookOwed feeds it to
  // ReadUpgradeRequest again and needs the service row, product data and module record in it.
  const json owed = {{"booking", booking}, {"agent", agentUserId}};
  return open::Write(get("userID"), get("serviceID"), kOwedName, owed).error;
}

// Goes through the open records, oldest first, and writes one line on each result. A record that
// fails is reported and left behind, and the loop carries on with the next.
void SettleHeldUpgrades(Writer& w, Req& r) {
  auto records = baselib::mysql::ExecuteSqlRs(
      "SELECT id, userid, sid, name, value FROM userfield WHERE type=? ORDER BY id", {kHeldUpgradeType});
  if (!records.error.empty()) {
    w.Write("-1|" + records.error + "<br />");
    return;
  }
  for (auto& row : records.rows) {
    const std::string& serviceId = row["sid"];
    // Orders, renewals and removals share the record type with upgrades but have settlements of
    // their own, so they branch off before the upgrade claim is taken.
    if (row["name"] == open::kOrderUnsure) {
      std::string error = order::SettleUnsureOrder(w, r, row);
      w.Write("Order of user [" + row["userid"] + "] " + (error.empty() ? "settled" : "failed again: " + error) +
              "<br />");
      continue;
    }
    if (row["name"] == open::kRenewalOpen) {
      std::string error = SettleOpenRenewal(w, r, row);
      w.Write("Renewal of service [#" + serviceId + "] " + (error.empty() ? "settled" : "failed again: " + error) +
              "<br />");
      continue;
    }
    if (row["name"] == open::kRemovalOpen) {
      std::string error = SettleOpenRemoval(w, r, row);
      w.Write("Removal of service [#" + serviceId + "] " + (error.empty() ? "settled" : "failed again: " + error) +
              "<br />");
      continue;
    }
    // A request still waiting for the module's answer holds the claim.
    ZD::CacheFlag claim = ZD::ClaimCacheFlag(UpgradeClaimKey(serviceId));
    // Skipped without a line of output; the record stays and a later run picks it up.
    if (!claim) continue;
    const json value = json::parse(row["value"], nullptr, false);
    std::string error;
    if (row["name"] == kOwedName) {
      error = BookOwed(w, r, serviceId, row["userid"], row["id"], value);
    } else {
      // Asked again with the same upgradeID: a module that carried it out
      // already answers its record without doing it twice.
      StringMap again = ToMap(value.is_object() && value.contains("request") ? value["request"] : json::object());
      const std::string reply = rModule::Action(w, r, "getModuleResponse", again);
      // Neither a refund nor a new record would be right while the outcome is open. The hold and
      // the charge stay as they are, and the next run asks again with the same ID.
      if (rModule::OutcomeUnknown(reply)) {
        w.Write("Upgrade of service [#" + serviceId + "] still unanswered: " + reply.substr(3) + "<br />");
        continue;
      }
      // The list was read before the claim was taken, so the hold may have ended in between. The
      // token makes this call do nothing in that case.
      error = FinishHeldUpgrade(serviceId, row["userid"], Text(value, "token"), reply);
      // The refund is logged only after it has committed. The log's own result is not checked,
      // since the settlement stands either way.
      if (error.empty() && reply.starts_with("-1|")) {
        WriteServiceLog(row["userid"], serviceId,
                        AutomationLogText("Service[#" + serviceId + "] upgrade refunded: " + reply.substr(3), 250),
                        "-1");
      }
    }
    // A refunded upgrade is reported as settled too; only an error text means that the record is
    // still open.
    w.Write("Upgrade of service [#" + serviceId + "] " + (error.empty() ? "settled" : "failed again: " + error) +
            "<br />");
  }
}

}  // namespace rService
