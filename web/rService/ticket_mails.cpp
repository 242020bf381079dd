// The ticket half of the message task: every ticket not mailed yet becomes
// queued mails to the department's staff (a customer wrote) or to the
// customer (staff wrote), and, where switched on, a queued SMS.
#include <vector>

#include "baselib/common/html_escape.h"
#include "baselib/common/log.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/text_replace.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/message_queue.h"
#include "web/ZD/settings.h"
#include "web/rService/message_task.h"

namespace rService::messages {
namespace {

using baselib::common::ReplaceAll;
using baselib::json::GetValue;
using baselib::mysql::Statement;

struct MailTemplate {
  std::string subject, body, sendername, ishtml;
};

// The database's error goes to error.
MailTemplate ReadMailTemplate(std::string& error) {
  MailTemplate t;
  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT name, value, config FROM sysconfig WHERE type=9 AND ename='mail_ticket' ORDER BY id LIMIT 1");
  error = rs.error;
  if (rs.rows.empty()) return t;
  auto& row = rs.rows.front();
  t.subject = ReplaceAll(row["name"], "{＄", "{$");
  t.body = baselib::common::UnConvertString(ReplaceAll(row["config"], "{＄", "{$"));
  t.sendername = baselib::json::JsonGetValue2(row["value"], "sendername");
  t.ishtml = baselib::json::JsonGetValue2(row["value"], "ishtml");
  return t;
}

baselib::mysql::TextResult ReadTypedConfig(int type, const char* ename) {
  return baselib::mysql::SingleValue2("SELECT config FROM sysconfig WHERE type=? AND ename=? ORDER BY id LIMIT 1",
                                      {type, ename});
}

// The ticket's text as it goes into the mail body. The sending step
// un-sanitises every queued body, so in an HTML mail the customer's own
// text is written with numeric character references, which that step
// leaves alone: what a customer typed never becomes live markup in a staff
// member's mail.
std::string BodyText(const std::string& content, bool html) {
  std::string text = content;
  if (html) text = baselib::common::HtmlEscapeNumeric(baselib::common::UnConvertString(content));
  text = ReplaceAll(text, "\r\n", "<br />");
  return ReplaceAll(text, "％", "%");
}

struct Ticket {
  std::string id, subid, userid, serviceid, title, content, status, department;
};

// The statements of one ticket: its claim first, then what it queues.
struct TicketWork {
  std::string id;
  std::vector<Statement> queued;
  std::string error;  // what the messages need could not be read: nothing may be queued or marked
};

class TicketPhase {
 public:
  // The settings the mails are made of. One that cannot be read is the
  // phase's error: a ticket marked as mailed with its mails made without
  // it (no staff, no switch on, an empty template) would never be mailed.
  TicketPhase(Writer& w, Req& r) : w_(w), r_(r) {
    mail_ = ReadMailTemplate(error_);
    const baselib::mysql::TextResult sms = ReadTypedConfig(9, "sms_ticket");
    const baselib::mysql::TextResult departments = ReadTypedConfig(10, "support_department");
    const baselib::mysql::TextResult notification = ZD::ReadConfigChecked("notification");
    for (const std::string* e : {&sms.error, &departments.error, &notification.error}) {
      if (error_.empty()) error_ = *e;
    }
    smsText_ = sms.value;
    departments_ = departments.value;
    mailNotice_ = GetValue(notification.value, "mail_ticket_notice") == "1";
    smsNotice_ = GetValue(notification.value, "sms_ticket_notice") == "1";
    link_ = SiteBaseUrl() + "/" + ZD::GetConsoleFilePath() + "?c=viewticket&id=";
  }

  // "" or the database's error of a setting the mails need.
  const std::string& error() const { return error_; }

  TicketWork Plan(const Ticket& t) {
    TicketWork work{t.id, {}, ""};
    const bool head = t.subid == "0";
    const std::string thread = head ? t.id : t.subid;
    const std::string title = head ? "[#" + t.id + "]" + t.title : "Re:[#" + t.subid + "]" + HeadTitle(t.subid);
    const std::string subject =
        ReplaceAll(ReplaceAll(mail_.subject, "{$ticket_id}", thread), "{$ticket_title}", title);
    std::string body = ReplaceAll(mail_.body, "{$ticket_id}", thread);
    body = ReplaceAll(body, "{$ticket_content}", BodyText(t.content, mail_.ishtml == "1"));
    body = ReplaceAll(body, "{$ticket_url}", link_ + thread);

    if (t.status == "0" || t.status == "2") {
      if (GetValue(departments_, "dpsend_" + t.department) != "0") return work;
      auto staff = baselib::common::SplitText(GetValue(departments_, "dpmember_" + t.department), ',');
      if (staff.empty() || staff.front().empty()) return work;
      const std::string staffBody = ReplaceAll(body, "myviewticket", "viewticket");
      for (const std::string& member : staff) {
        if (!baselib::common::IsNumber(member)) continue;
        work.queued.push_back(Mail(member, t.serviceid, subject, staffBody));
      }
    } else if (t.status == "1" || t.status == "3" || t.status == "4" || t.status == "5") {
      if (mailNotice_) work.queued.push_back(Mail(t.userid, t.serviceid, subject, body));
      if (smsNotice_) QueueSms(work, t);
    }
    return work;
  }

 private:
  Statement Mail(const std::string& userid, const std::string& serviceid, const std::string& subject,
                 const std::string& body) {
    return ZD::SendMessages(true, userid, serviceid, subject, body, "", "2", mail_.sendername, mail_.ishtml)
        .statement;
  }

  void QueueSms(TicketWork& work, const Ticket& t) {
    Tags tags;
    if (std::string e = AddUserTags(tags, t.userid); !e.empty()) {
      work.error = e;
      return;
    }
    const std::string phone = tags["user_mobile"];
    if (!baselib::common::Check_Phone(phone)) return;
    if (std::string e = AddSiteTags(tags); !e.empty()) {
      work.error = e;
      return;
    }
    std::string text = ZD::SetMsgTags(smsText_, tags, w_, r_);
    text = ReplaceAll(text, "{$ticket_id}", t.id);
    work.queued.push_back(
        ZD::SendMessages(true, t.userid, t.serviceid, "SMS Sender", text, phone, "102", "", "").statement);
  }

  // Only a title in the subject: a thread head that cannot be read leaves
  // it out rather than holding the mails back.
  static std::string HeadTitle(const std::string& headId) {
    return baselib::mysql::SingleValue("SELECT title FROM tickets WHERE id=?", {headId});
  }

  Writer& w_;
  Req& r_;
  MailTemplate mail_;
  std::string smsText_, departments_, link_, error_;
  bool mailNotice_ = false, smsNotice_ = false;
};

}  // namespace

std::string QueueTicketMails(Writer& w, Req& r) {
  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT id, subid, userid, serviceid, title, content, status, department FROM tickets WHERE email=0");
  if (!rs.error.empty()) return rs.error;
  if (rs.rows.empty()) return "";

  TicketPhase phase(w, r);
  if (!phase.error().empty()) return phase.error();
  std::vector<TicketWork> plan;
  for (auto& row : rs.rows) {
    plan.push_back(phase.Plan({row["id"], row["subid"], row["userid"], row["serviceid"], row["title"],
                               row["content"], row["status"], row["department"]}));
    if (!plan.back().error.empty()) return plan.back().error;
  }
  // A ticket another run has marked meanwhile is left to that run.
  return baselib::mysql::WithTransaction([&plan](baselib::mysql::Tx& tx) -> std::string {
    for (const TicketWork& work : plan) {
      auto claim = tx.Exec("UPDATE tickets SET email=1 WHERE id=? AND email=0", {work.id});
      if (!claim.error.empty()) return claim.error;
      if (claim.affected == 0) continue;
      for (const Statement& s : work.queued) {
        auto done = tx.Exec(s.sql, s.params);
        if (!done.error.empty()) return done.error;
      }
    }
    return "";
  });
}

}  // namespace rService::messages
