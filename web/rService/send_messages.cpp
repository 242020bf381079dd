// The message task: queued tickets first, then one batch of queued mails and
// SMS, sent by SMTP (a reseller's own server for its customers) or through
// the first enabled SMS module.
#include <algorithm>
#include <chrono>
#include <vector>

#include "baselib/common/log.h"
#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/rsendmail.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/message_queue.h"
#include "web/ZD/settings.h"
#include "web/ZD/value_cache.h"
#include "web/rModule/action.h"
#include "web/rService/message_task.h"

namespace rService {
namespace {

using baselib::common::ReplaceAll;
using baselib::json::GetValue;
using baselib::mysql::Statement;
using messages::Tags;

constexpr int kDefaultBatch = 5;
// Far above any sensible setting; keeps a huge text from overflowing.
constexpr double kLargestBatch = 1e6;

// Rows sent per call: the whole part of the smtp setting's numberofsend;
// 5 when it is missing or not a number. A value below 1 sends nothing.
long long BatchSize(const std::string& smtp) {
  const std::string n = GetValue(smtp, "numberofsend");
  if (!baselib::common::IsNum(n)) return kDefaultBatch;
  const double value = baselib::common::StringToFloat64(n);
  if (!(value >= 1)) return 0;
  return static_cast<long long>(std::min(value, kLargestBatch));
}

std::string TimeoutSeconds(const std::string& smtp) {
  const std::string t = GetValue(smtp, "timeout");
  return baselib::common::IsNum(t) ? t : "60";
}

constexpr double kDefaultTimeBudget = 120;
// Seconds one call may spend before it stops starting sends: the smtp
// setting's timebudget when it is a number above 0, else 120. Rows not
// reached stay queued for the next call.
std::chrono::milliseconds TimeBudget(const std::string& smtp) {
  const std::string t = GetValue(smtp, "timebudget");
  double seconds = baselib::common::IsNum(t) ? baselib::common::StringToFloat64(t) : kDefaultTimeBudget;
  if (!(seconds > 0)) seconds = kDefaultTimeBudget;
  return std::chrono::milliseconds(static_cast<long long>(std::min(seconds, 86400.0) * 1000));
}


struct QueuedRow {
  std::string id, userid, serviceid, title, content, type, sendto, config;
};

// A row of the operation log for a failed mail or SMS.
Statement FailureLogRow(const std::string& remark) {
  return {"INSERT INTO logs (userid, serviceid, type, price, remark, status, time) VALUES (0, 0, -1, 0, ?, -1, ?)",
          {baselib::common::CheckRune(remark, 255), baselib::common::ConverSqlTime()}};
}

struct Outcome {
  bool sent = false;
  std::string text;                 // "success" or "error:" + why
  std::vector<Statement> writes;    // written together with the new status
};

// A queued row made ready to send: everything the database has to say about
// it has been read. error is the database's error when a read failed: the
// row is then not sent, not marked, and waits for the next run (a setting or
// an address taken as empty would fail it for good, or send a reseller's
// customer the site's mail).
struct Letter {
  bool sms = false;
  std::string title, body, to;
  std::map<std::string, std::string> server;  // the mail server (host, username, password, port, enablessl)
  std::string smsid;                          // the first enabled SMS module; "" when none
  std::string sendername;
  std::string error;
};

class SendPhase {
 public:
  SendPhase(Writer& w, Req& r) : w_(w), r_(r) {
    const baselib::mysql::TextResult smtp = ZD::ReadConfigChecked("smtp");
    const baselib::mysql::TextResult notification = ZD::ReadConfigChecked("notification");
    smtp_ = smtp.value;
    smsSignature_ = GetValue(notification.value, "sms_signature");
    error_ = !smtp.error.empty() ? smtp.error : notification.error;
  }

  // The database's error when the settings could not be read: nothing may be sent then.
  const std::string& error() const { return error_; }
  long long batch() const { return BatchSize(smtp_); }
  std::chrono::milliseconds budget() const { return TimeBudget(smtp_); }

  Letter Prepare(const QueuedRow& row) {
    Letter letter;
    Tags tags;
    std::string reseller;
    if (letter.error = messages::AddUserTags(tags, row.userid, &reseller); !letter.error.empty()) return letter;
    const bool hasUser = tags.count("user_id") > 0;
    if (!baselib::common::IsNumber(reseller) || reseller == "0") {
      reseller = GetValue(row.config, "resellerID");
      if (!baselib::common::IsNum(reseller)) reseller.clear();
    }
    std::string resellerConfig;
    if (!reseller.empty()) {
      baselib::mysql::TextResult read = messages::ResellerBaseConfig(reseller);
      if (letter.error = read.error; !letter.error.empty()) return letter;
      resellerConfig = std::move(read.value);
    }
    tags["sms_signature"] = resellerConfig.empty() ? smsSignature_ : GetValue(resellerConfig, "sms_signature");
    if (letter.error = messages::AddServiceTags(tags, row.serviceid); !letter.error.empty()) return letter;
    if (letter.error = messages::AddSiteTags(tags); !letter.error.empty()) return letter;

    const std::string title = ZD::SetMsgTags(row.title, tags, w_, r_);
    const std::string body = ZD::SetMsgTags(baselib::common::UnConvertString(row.content), tags, w_, r_);
    if (baselib::common::StringToInt64(row.type) < 101) {
      letter.to = row.sendto.empty() && hasUser ? tags["user_mail"] : row.sendto;
      letter.title = title;
      letter.body = body;
      letter.server = MailServer(resellerConfig);
      // Read as JSON: a sender name may hold quotes.
      letter.sendername = baselib::json::JsonGetValue2(row.config, "sendername");
      if (letter.sendername.empty()) letter.sendername = tags["site_name"];
      return letter;
    }
    letter.sms = true;
    if (row.type == "101") {
      letter.body = title;
      letter.to = body;
    } else {
      letter.body = body;
      letter.to = row.sendto.empty() && hasUser ? tags["user_mobile"] : row.sendto;
    }
    auto module = baselib::mysql::ExecuteSqlRs(
        "SELECT id FROM sysconfig WHERE type=4 AND status=1 ORDER BY sort, id LIMIT 1");
    letter.error = module.error;
    if (!module.rows.empty()) letter.smsid = module.rows.front()["id"];
    return letter;
  }

  Outcome Deliver(const QueuedRow& row, const Letter& letter) {
    return letter.sms ? SendSms(letter) : SendMail(row, letter);
  }

 private:
  // A reseller's own server when its settings name one, else the site's.
  std::map<std::string, std::string> MailServer(const std::string& resellerConfig) const {
    if (!GetValue(resellerConfig, "smtp_server").empty()) {
      return {{"host", GetValue(resellerConfig, "smtp_server")},
              {"username", GetValue(resellerConfig, "smtp_account")},
              {"password", GetValue(resellerConfig, "smtp_password")},
              {"port", GetValue(resellerConfig, "smtp_port")},
              {"enablessl", GetValue(resellerConfig, "smtp_enablessl") == "1" ? "1" : "0"}};
    }
    return {{"host", GetValue(smtp_, "host")},
            {"username", GetValue(smtp_, "username")},
            {"password", GetValue(smtp_, "password")},
            {"port", GetValue(smtp_, "port")},
            {"enablessl", GetValue(smtp_, "enablessl") == "1" ? "1" : "0"}};
  }

  Outcome SendMail(const QueuedRow& row, const Letter& letter) {
    std::string body = letter.body;
    if (body.starts_with("\r\n")) body.erase(0, 2);
    std::map<std::string, std::string> mail = letter.server;
    const std::string ishtml = baselib::json::JsonGetValue2(row.config, "ishtml");
    if (ishtml != "1" && body.starts_with("<") && body.ends_with(">")) {
      for (const char* tag : {"<br />", "<p>", "</p>"}) body = ReplaceAll(body, tag, "\r\n");
    }
    mail["ishtml"] = ishtml;
    mail["sendername"] = letter.sendername;
    mail["to"] = letter.to;
    mail["title"] = letter.title;
    mail["content"] = body;
    mail["timeout"] = TimeoutSeconds(smtp_);
    mail["domain"] = ZD::GetMainHost();

    Outcome out;
    const std::string err = baselib::network::RSendMail(mail);
    if (err.empty()) {
      out.sent = true;
      out.text = "success";
      return out;
    }
    baselib::common::Log("message task: mail ", row.id, " not sent: ", err);
    out.text = "error:" + err;
    out.writes.push_back(FailureLogRow("Mail sender error:" + err + " Mail Title [" + letter.title + "]"));
    return out;
  }

  Outcome SendSms(const Letter& letter) {
    std::string reply = "-1|SMS interface disabled";
    if (baselib::common::IsNumber(letter.smsid) && baselib::common::StringToInt64(letter.smsid) != 0) {
      rModule::ModuleMap map = {{"content", letter.body},
                                {"mobile", letter.to},
                                {"action", "send"},
                                {"sms_signature", smsSignature_},
                                {"smsid", letter.smsid}};
      reply = rModule::Action(w_, r_, "getSmsResponse", map);
    }
    Outcome out;
    if (reply.starts_with("0|")) {
      std::string left = reply.substr(2);
      if (!baselib::common::IsNum(left)) left = "0";
      out.sent = true;
      out.text = "success";
      out.writes.push_back({"UPDATE sysconfig SET value=? WHERE type=0 AND ename='sms'", {left}});
      return out;
    }
    const std::string why = ReplaceAll(ReplaceAll(reply, "'", ""), "-1|", "");
    baselib::common::Log("message task: SMS not sent: ", why);
    out.text = "error:" + why;
    out.writes.push_back(FailureLogRow("SMS sender error:" + why + " SMS Content [" + letter.body + "]"));
    return out;
  }

  Writer& w_;
  Req& r_;
  std::string smtp_, smsSignature_, error_;
};

}  // namespace

std::string Sendmessages(Writer& w, Req& r, const StringMap&) {
  if (std::string err = messages::QueueTicketMails(w, r); !err.empty()) {
    baselib::common::Log("message task: tickets not queued: ", err);
    return "-1|execute sql error:" + err;
  }

  SendPhase phase(w, r);
  if (!phase.error().empty()) {
    baselib::common::Log("message task: settings not read, the queue waits for the next run: ", phase.error());
    return "-1|execute sql error:" + phase.error();
  }
  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT id, userid, serviceid, title, content, type, sendto, config FROM mails WHERE status=0 ORDER BY id "
      "LIMIT ?",
      {phase.batch()});
  if (!rs.error.empty()) {
    baselib::common::Log("message task: queue not read: ", rs.error);
    return "-1|execute sql error:" + rs.error;
  }

  std::string progress;
  const auto started = std::chrono::steady_clock::now();
  const auto budget = phase.budget();
  for (auto& row : rs.rows) {
    // Past the budget no new send starts: a silent server cannot hold the
    // scheduler's call for the whole batch. What is left stays queued.
    if (std::chrono::steady_clock::now() - started >= budget) {
      baselib::common::Log("message task: time budget spent, the rest stays queued");
      break;
    }
    const QueuedRow q{row["id"],   row["userid"], row["serviceid"], row["title"],
                      row["content"], row["type"], row["sendto"], row["config"]};
    // Everything the row needs is read before it is claimed: a failed read
    // leaves it queued as it was, and stops the run (the database is failing).
    const Letter letter = phase.Prepare(q);
    if (!letter.error.empty()) {
      baselib::common::Log("message task: message ", q.id, " kept for the next run, a read failed: ", letter.error);
      return "-1|execute sql error:" + letter.error;
    }
    // The claim decides who sends: a row another run has taken meanwhile is
    // left to it.
    auto claim = baselib::mysql::ExecuteSql_Affected("UPDATE mails SET status=1 WHERE id=? AND status=0", {q.id});
    if (!claim.error.empty()) {
      baselib::common::Log("message task: message ", q.id, " not claimed: ", claim.error);
      return "-1|update mails status = 1 error:" + claim.error;
    }
    if (claim.affected == 0) continue;

    Outcome outcome = phase.Deliver(q, letter);
    // A body that holds a secret (an API key) does not outlive the sending.
    outcome.writes.push_back(ZD::MailFinishedStatement(q.id, outcome.sent ? 2 : -1));
    if (std::string err = baselib::mysql::ExecuteSql_Arr(outcome.writes); !err.empty()) {
      baselib::common::Log("message task: outcome of message ", q.id, " not stored: ", err);
      return "-1|execute sqlall error:" + err;
    }
    // The remaining-SMS counter is a cached setting.
    if (outcome.sent && baselib::common::StringToInt64(q.type) >= 101) ZD::Delete_Cache("is_config_sms");
    progress = "Message[" + q.id + "] send:" + outcome.text + "<br />";
  }
  return progress;
}

}  // namespace rService
