// The notices of a new order: per support department that asks for them, a
// service ticket, an order mail and an order SMS, queued for the mail task.
#include <vector>

#include "baselib/common/log.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/message_queue.h"
#include "web/ZD/settings.h"
#include "web/rService/message_template.h"
#include "web/rService/order_parts.h"

namespace rService::order {
namespace {

using baselib::json::GetValue;

}  // namespace

// Returns nothing, because the order is already booked: a failure here ends in the log and never
// undoes the order. The rows are gathered first and written by one call at the end.
void QueueOrderNotices(Writer& w, Req& r, const Booking& b, const std::string& serviceId) {
  // The switches first: they are held in memory, and with both off (as
  // installed) an order needs no read of the departments.
  const std::string notification = ZD::ReadNotificationSwitches("the order of service " + serviceId);
  const bool mail = GetValue(notification, "email_order_notice") == "1";
  // A phone number that fails the check turns off only the SMS; the mail does not depend on it.
  const bool sms = GetValue(notification, "sms_order_notice") == "1" && baselib::common::Check_Phone(b.buyerPhone);
  if (!mail && !sms) return;
  const baselib::mysql::TextResult departments = baselib::mysql::SingleValue2(
      "SELECT config FROM sysconfig WHERE type=10 AND ename='support_department' ORDER BY id LIMIT 1");
  if (!departments.error.empty()) {
    // The order stands; the log says its notices are lost.
    baselib::common::Log("order of service ", serviceId,
                         " booked without notices: support_department cannot be read: ", departments.error);
    return;
  }
  // No department setting means that nobody asks for notices, so this return is not logged.
  if (departments.value.empty()) return;
  auto [members, error] = baselib::json::Deserialize2(departments.value);
  if (!error.empty()) {
    baselib::common::Log("order of service ", serviceId, " booked without notices: support_department: ", error);
    return;
  }

  // One set of values fills the subject, the body and the SMS text, so the ticket, the mail and
  // the SMS agree with each other.
  std::map<std::string, std::string> tags = {
      {"user_id", b.request.buyerId},        {"user_name", b.buyerName},
      {"service_id", serviceId},             {"service_price", DisplayPrice(b.charge.charge)},
      {"due_date", baselib::common::ConvertInt64ToTime2(b.endTime)}, {"service_name", b.serviceName}};
  const MessageTemplate mailTemplate = ReadMessageTemplate("mail_order_notice");
  const MessageTemplate smsTemplate = sms ? ReadMessageTemplate("sms_order_notice") : MessageTemplate{};
  // The mail template's error is reported first, then that of the SMS template. Either one ends
  // all notices, before a row is built.
  if (const std::string& e = mailTemplate.error.empty() ? smsTemplate.error : mailTemplate.error; !e.empty()) {
    baselib::common::Log("order of service ", serviceId, " booked without notices: its message templates cannot be read: ",
                         e);
    return;
  }
  const std::string subject = ZD::SetMsgTags(mailTemplate.subject, tags, w, r);
  const std::string body = ZD::SetMsgTags(mailTemplate.body, tags, w, r);
  const std::string smsText = sms ? ZD::SetMsgTags(smsTemplate.body, tags, w, r) : "";
  const std::string now = baselib::common::ConverSqlTime();

  std::vector<baselib::mysql::Statement> rows;
  for (const auto& [name, value] : members) {
    if (!name.starts_with("dponotice_")) continue;
    const bool held = b.serviceStatus == "-2";
    // "2" and "3" ask for a notice of each order, "1" only when the service status is "-2". With
    // another status a department set to "1" is skipped, as is one with any other value.
    if (!(value == "2" || value == "3" || (value == "1" && held))) continue;
    // The prefix "dponotice_" is ten characters long, so "dponotice_4" gives department "4". The
    // two must change together.
    std::string department = name.substr(10);
    if (!baselib::common::IsNumber(department)) department = "0";
    if (mail) {
      // A department set to "3" gets the mail without a ticket. Tickets also hang on the mail
      // switch: with only SMS on, none is written.
      if (value == "1" || value == "2") {
        rows.push_back({"INSERT INTO tickets (userid, serviceid, type, title, content, status, department, rtime, time) "
                        "VALUES (?, ?, 1, ?, ?, 0, ?, ?, ?)",
                        {b.request.buyerId, serviceId, baselib::common::CheckRune(subject, 255), body, department,
                         now, now}});
      }
      // SendMessages is used here for the statement it returns, which joins the batch. One is
      // added per department that asks, each with the buyer's own address.
      rows.push_back(ZD::SendMessages(true, b.request.buyerId, serviceId, subject, body, b.buyerEmail, "12",
                                      mailTemplate.sendername, mailTemplate.ishtml)
                         .statement);
    }
    if (sms) {
      rows.push_back(ZD::SendMessages(true, b.request.buyerId, serviceId, "SMS Sender", smsText, b.buyerPhone, "109",
                                      "", "")
                         .statement);
    }
  }
  // With no department asking there is no statement to run, and the database is left alone.
  if (rows.empty()) return;
  std::string failed = baselib::mysql::ExecuteSql_Arr(rows);
  if (!failed.empty()) baselib::common::Log("order of service ", serviceId, " booked; its notices failed: ", failed);
}

}  // namespace rService::order
