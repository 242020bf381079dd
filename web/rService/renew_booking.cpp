// The booking of a renewal: one transaction, so that a renewal either
// charges, extends the service and writes every money row, counter and
// notice, or leaves no trace. Its body touches nothing but the database (it
// may run again).
#include "baselib/common/log.h"
#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/random_texts.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "web/ZD/message_queue.h"
#include "web/ZD/settings.h"
#include "web/rService/journal_row.h"
#include "web/rService/message_template.h"
#include "web/rService/open_records.h"
#include "web/rService/price_rule.h"
#include "web/rService/renew_parts.h"

namespace rService::renew {
namespace {

using baselib::json::GetValue;
using baselib::mysql::Row;
using baselib::mysql::Tx;

std::string Col(const Row& row, const char* name) {
  auto it = row.find(name);
  return it == row.end() ? std::string() : it->second;
}

}  // namespace

std::string Book(const Booking& b) {
  const RenewRequest& q = b.request;
  const Amounts& a = b.amounts;
  const std::string charge = MoneyText(a.charge);
  const std::string revenue = MoneyText(a.resellerRevenue);
  const std::string now = baselib::common::ConverSqlTime();
  const std::string consumerConfig =
      a.resellerRevenue > 0 ? baselib::json::SerJSON(baselib::json::StringMap{{"reseller_revenue", revenue}}) : "";
  const std::string owedReport =
      baselib::json::SerJSON(baselib::json::StringMap{{"cycle", q.cycle}, {"unit", b.unit}});

  std::string refusal;
  std::string error = baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    refusal.clear();
    auto refuse = [&refusal](std::string text) {
      refusal = std::move(text);
      return refusal;
    };
    // A resold renewal books its upstream renewal once: only the booking
    // that removes the open record books.
    if (!b.openRecordId.empty()) {
      std::string claimed = open::ClaimIn(tx, b.openRecordId);
      if (claimed == open::kSettled) return refuse(open::kSettled);
      if (!claimed.empty()) return claimed;
    }
    auto paid = tx.Exec("UPDATE users SET balance=balance-?, total=total+? WHERE id=? AND balance>=?",
                        {charge, charge, b.owner.id, charge});
    if (!paid.error.empty()) return paid.error;
    if (paid.affected != 1) return refuse(LackOfBalance(q.agent));

    // Extended only from the end this renewal read: a renewal booked in the
    // meantime has moved it, and this one must not charge for a period
    // that no longer follows on.
    auto extended = tx.Exec(
        "UPDATE services SET price=?, cycle=?, etime=?, status=?, checktime=0, strial=0, time_cycle=? "
        "WHERE id=? AND etime=?",
        {MoneyText(a.recurring), q.cycle, b.newEnd, b.newStatus, b.unit, q.serviceId, b.storedEnd});
    if (!extended.error.empty()) return extended.error;
    if (extended.affected != 1) return refuse(BusyReply(q.serviceId));

    if (a.resellerRevenue > 0) {
      auto credited = tx.Exec("UPDATE users SET balance=balance+? WHERE id=?", {revenue, a.resellerId});
      if (!credited.error.empty()) return credited.error;
      if (credited.affected == 1) {
        std::string e = WriteJournalRow(tx, a.resellerId, revenue, "Reseller service[#" + q.serviceId + "]revenue", "2", now);
        if (!e.empty()) return e;
      }
    }
    auto consumed = tx.Exec(
        "INSERT INTO consumers (serviceid, amount, stime, etime, config, time, pid, userid, ptid, remark) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {q.serviceId, charge, b.storedEnd, b.newEnd, consumerConfig, now, b.pid, b.owner.id, b.ptid, b.remark});
    if (!consumed.error.empty()) return consumed.error;
    if (std::string e = WriteJournalRow(tx, b.owner.id, MoneyText(-a.charge), b.remark, "-1", now); !e.empty()) return e;

    if (!a.couponId.empty()) {
      auto count = tx.Query("SELECT value FROM userfield WHERE userid=? AND type=2 AND sid=? ORDER BY id LIMIT 1",
                            {b.owner.id, a.couponId});
      if (!count.error.empty()) return count.error;
      const std::string uses = count.rows.empty() ? std::string() : count.rows.front()["value"];
      auto counted =
          !uses.empty()
              ? tx.Exec("UPDATE userfield SET value=? WHERE userid=? AND type=2 AND sid=?",
                        {std::to_string(baselib::common::StringToInt64(uses) + 1), b.owner.id, a.couponId})
              : tx.Exec("INSERT INTO userfield (userid, type, sid, name, value) VALUES (?, 2, ?, ?, '1')",
                        {b.owner.id, a.couponId, q.couponCode});
      if (!counted.error.empty()) return counted.error;
      if (a.couponLimit > 0) {
        auto used = tx.Exec("UPDATE coupons SET climit=climit-1 WHERE id=? AND climit>0", {a.couponId});
        if (!used.error.empty()) return used.error;
        if (used.affected != 1) return refuse("-1|Exceeds the limit");
      }
    }
    for (const auto& notice : b.notices) {
      auto queued = tx.Exec(notice.sql, notice.params);
      if (!queued.error.empty()) return queued.error;
    }
    // The module hears of the renewal after the commit; until it has
    // accepted the report, the report is owed.
    auto owed = tx.Exec("DELETE FROM userfield WHERE type=? AND sid=?", {kOwedReportType, q.serviceId});
    if (!owed.error.empty()) return owed.error;
    auto record = tx.Exec("INSERT INTO userfield (userid, type, sid, name, value) VALUES (?, ?, ?, 'renew_report', ?)",
                          {b.owner.id, kOwedReportType, q.serviceId, owedReport});
    return record.error;
  });
  if (error.empty()) return "";
  return !refusal.empty() && error == refusal ? refusal : "-1|" + error;
}

Notices RenewalNotices(Writer& w, Req& r, const Owner& owner, const Row& service, const std::string& ptEName,
                       int64_t newEnd) {
  Notices out;
  const std::string notification = ZD::ReadNotificationSwitches("the renewal of service " + Col(service, "id"));
  const bool mail = GetValue(notification, "mail_renew_complete") == "1";
  const bool sms = GetValue(notification, "sms_renew_complete") == "1";
  if (!mail && !sms) return out;
  const baselib::mysql::TextResult departments = baselib::mysql::SingleValue2(
      "SELECT config FROM sysconfig WHERE ename='support_department' AND type=10 ORDER BY id LIMIT 1");
  if (!departments.error.empty()) {
    // The renewal goes on, as when the switches cannot be read; the log
    // says its notices are lost.
    baselib::common::Log("renewal of service ", Col(service, "id"),
                         " booked without notices: support_department cannot be read: ", departments.error);
    return out;
  }
  if (departments.value.empty()) return out;
  auto [members, error] = baselib::json::Deserialize2(departments.value);
  if (!error.empty()) {
    out.refusal = "-1|Deserialize support_department Error" + error;
    return out;
  }

  const std::string ssid = Col(service, "ssid");
  std::map<std::string, std::string> tags = {
      {"service_id", Col(service, "id")},
      {"service_price", MoneyText(baselib::common::StringToFloat64(Col(service, "price")))},
      {"due_date", baselib::common::ConvertInt64ToTime2(newEnd)},
      {"service_name", Col(service, "name")},
      {"service_ssid", ssid},
      {"service_ssname", Col(service, "ssname")},
      {"service_ssip", Col(service, "ssip")},
      {"service_ssips", Col(service, "ssips")},
      {"service_hostname", (ptEName.empty() ? std::string("Zerdak") : ptEName) + ssid}};
  if (owner.exists) {
    tags.insert({{"user_id", owner.id},
                 {"user_name", owner.username},
                 {"nickname", owner.name},
                 {"user_mail", owner.email},
                 {"user_services", owner.vcount},
                 {"user_balance", owner.balance},
                 {"user_total", owner.total},
                 {"user_mobile", owner.phone}});
  }
  const MessageTemplate mailTemplate = ReadMessageTemplate("mail_renew_complete");
  const bool smsTo = sms && baselib::common::Check_Phone(owner.phone);
  const MessageTemplate smsTemplate = smsTo ? ReadMessageTemplate("sms_renew_complete") : MessageTemplate{};
  if (const std::string& e = mailTemplate.error.empty() ? smsTemplate.error : mailTemplate.error; !e.empty()) {
    baselib::common::Log("renewal of service ", Col(service, "id"),
                         " booked without notices: its message templates cannot be read: ", e);
    return out;
  }
  const std::string subject = ZD::SetMsgTags(mailTemplate.subject, tags, w, r);
  const std::string body = ZD::SetMsgTags(mailTemplate.body, tags, w, r);
  const std::string smsText = smsTo ? ZD::SetMsgTags(smsTemplate.body, tags, w, r) : "";
  const std::string now = baselib::common::ConverSqlTime();
  const std::string& serviceId = Col(service, "id");

  for (const auto& [key, value] : members) {
    if (!key.starts_with("dprenew_") || (value != "1" && value != "2")) continue;
    std::string department = key.substr(8);
    if (!baselib::common::IsNumber(department)) department = "0";
    if (mail && value == "1") {
      out.rows.push_back({"INSERT INTO tickets (userid, serviceid, type, title, content, status, department, rtime, "
                          "time) VALUES (?, ?, 1, ?, ?, 0, ?, ?, ?)",
                          {owner.id, serviceId, baselib::common::CheckRune(subject, 255), body, department, now, now}});
    }
    out.rows.push_back(ZD::SendMessages(true, owner.id, serviceId, subject, body, owner.email, "11",
                                        mailTemplate.sendername, mailTemplate.ishtml)
                           .statement);
    if (smsTo) {
      out.rows.push_back(
          ZD::SendMessages(true, owner.id, serviceId, "SMS Sender", smsText, owner.phone, "111", "", "").statement);
    }
  }
  return out;
}

}  // namespace rService::renew
