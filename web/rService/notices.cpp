// The renewal-notice pass of the status task: up to three notices before a
// service runs out, then automatic renewal from the balance or expiry.
//
// Every service is written in a transaction of its own whose first
// statement is conditional on the state the pass read (a notice only while
// the service still waits for that notice, expiry only while it is still
// expiring and past its end), so that two overlapping passes notify once and
// a renewal paid meanwhile is never overwritten by an expiry.
#include <vector>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/random_texts.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/claims.h"
#include "web/ZD/message_queue.h"
#include "web/ZD/ntp_sync.h"
#include "web/ZD/settings.h"
#include "web/rService/message_task.h"
#include "web/rService/message_template.h"
#include "web/rService/rservice.h"

namespace rService {
namespace {

using baselib::common::IsNum;
using baselib::common::StringToFloat64;
using baselib::common::StringToInt64;
using baselib::json::GetValue;
using baselib::mysql::Row;
using baselib::mysql::Tx;

constexpr char kServiceColumns[] =
    "id, userid, ptid, ssid, ssname, ssip, ssips, price, mothod, cycle, etime, status, autorenew, name, checktime";

struct Switches {
  bool renewTicket = false, renewSms = false, expiryTicket = false, expirySms = false;
  std::string error;  // the database's error: the switches say nothing then
};

// Switches that cannot be read stop the pass: a service marked as notified
// with its notice taken for "off" would never be told.
Switches ReadSwitches() {
  const baselib::mysql::TextResult read = ZD::ReadConfigChecked("notification");
  const std::string& n = read.value;
  return {GetValue(n, "email_service_renew") == "1", GetValue(n, "sms_service_renew") == "1",
          GetValue(n, "email_service_del") == "1", GetValue(n, "sms_service_del") == "1", read.error};
}

struct ProductType {
  std::string name, ename;
};

// The product types by id, as the tags need them. Types that cannot be read
// stop the pass: no type would read as no service due for a notice.
std::map<std::string, ProductType> ReadProductTypes(std::vector<Row>* rows, std::string& error) {
  std::map<std::string, ProductType> types;
  auto rs = baselib::mysql::ExecuteSqlRs("SELECT id, name, ename, config FROM producttype");
  error = rs.error;
  for (auto& row : rs.rows) types[row["id"]] = {row["name"], row["ename"]};
  if (rows) *rows = std::move(rs.rows);
  return types;
}

// The notice distance j (1..3) of a product type in days; 0 = off.
int64_t NoticeDays(const std::string& config, int j) {
  static const int64_t defaults[] = {7, 3, 1};
  const std::string text = GetValue(config, "noticedays" + std::to_string(j));
  if (text.empty() || !IsNum(text)) return defaults[j - 1];
  return StringToInt64(text);
}

// The owner as the tags and the expiry note need it. An owner that cannot
// be read stops the pass: his balance is unknown, not nothing.
struct Owner {
  bool exists = false;
  Row row;
  std::string error;
};

Owner ReadOwner(const std::string& id) {
  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT username, name, email, vcount, balance, total, phone, reseller FROM users WHERE id=?", {id});
  if (!rs.error.empty()) return {false, {}, rs.error};
  if (rs.rows.size() != 1) return {};
  return {true, rs.rows.front(), ""};
}

// The tags of one service's notice. A reseller's settings that cannot be
// read leave error set: its customer must not be told in the site's name.
std::map<std::string, std::string> Tags(const Row& s, const Owner& owner,
                                        const std::map<std::string, ProductType>& types, std::string& error) {
  std::map<std::string, std::string> tags = {
      {"user_id", s.at("userid")},       {"service_id", s.at("id")},     {"service_price", s.at("price")},
      {"service_name", s.at("name")},    {"service_ssid", s.at("ssid")}, {"service_ssname", s.at("ssname")},
      {"service_ssip", s.at("ssip")},    {"service_ssips", s.at("ssips")},
      {"due_date", baselib::common::ConvertInt64ToTime2(StringToInt64(s.at("etime")))},
  };
  ProductType type;
  if (auto it = types.find(s.at("ptid")); it != types.end()) type = it->second;
  tags["service_hostname"] = (type.ename.empty() ? std::string("Zerdak") : type.ename) + s.at("ssid");
  tags["pt_name"] = type.name;
  if (owner.exists) {
    const Row& u = owner.row;
    tags["user_name"] = u.at("username");
    tags["nickname"] = u.at("name");
    tags["user_mail"] = u.at("email");
    tags["user_services"] = u.at("vcount");
    tags["user_balance"] = u.at("balance");
    tags["user_total"] = u.at("total");
    tags["user_mobile"] = u.at("phone");
    const std::string reseller = u.at("reseller");
    if (!reseller.empty() && reseller != "0") {
      const baselib::mysql::TextResult read = messages::ResellerBaseConfig(reseller);
      error = read.error;
      const std::string& config = read.value;
      if (error.empty() && !config.empty()) {
        tags["site_name"] = GetValue(config, "name");
        tags["site_url"] = GetValue(config, "homepage");
        tags["site_mail"] = GetValue(config, "email");
        tags["domain"] = GetValue(config, "domain");
      }
    }
  }
  return tags;
}

// A service's owner and the tags of its notice; error set when either
// cannot be read, which stops the pass.
struct Addressee {
  Owner owner;
  std::map<std::string, std::string> tags;
  std::string error;
};

Addressee ReadAddressee(const Row& s, const std::map<std::string, ProductType>& types) {
  Addressee to{ReadOwner(s.at("userid")), {}, ""};
  to.error = to.owner.error;
  if (to.error.empty()) to.tags = Tags(s, to.owner, types, to.error);
  return to;
}

std::string Phone(const Owner& owner) {
  if (!owner.exists) return "";
  const std::string& phone = owner.row.at("phone");
  return baselib::common::Check_Phone(phone) ? phone : "";
}

struct Filled {
  std::string subject, body, sms;
};

Filled Fill(const MessageTemplate& mail, const MessageTemplate& sms, std::map<std::string, std::string>& tags,
            Writer& w, Req& r) {
  return {ZD::SetMsgTags(mail.subject, tags, w, r), ZD::SetMsgTags(mail.body, tags, w, r),
          ZD::SetMsgTags(sms.body, tags, w, r)};
}

// A service due for notice j (1..3), as the query found it.
struct Due {
  std::string id;
  int j = 1;
};

// The services due for a notice.
std::vector<Due> DueForNotice(const std::vector<Row>& types, int64_t now, std::string& error) {
  std::vector<Due> ids;
  for (const Row& type : types) {
    for (int j = 1; j <= 3; ++j) {
      const int64_t days = NoticeDays(type.at("config"), j);
      if (days == 0) continue;
      const std::string w = std::to_string(now + days * 86400);
      auto rs = j == 1 ? baselib::mysql::ExecuteSqlRs(
                             "SELECT id FROM services WHERE status=0 AND etime<? AND ptid=?", {w, type.at("id")})
                       : baselib::mysql::ExecuteSqlRs(
                             "SELECT id FROM services WHERE status=3 AND etime>? AND etime<? AND ptid=? AND checktime=?",
                             {std::to_string(now), w, type.at("id"), j});
      if (!rs.error.empty()) {
        error = rs.error;
        return ids;
      }
      for (auto& row : rs.rows) ids.push_back({row["id"], j});
    }
  }
  return ids;
}

// Automatic renewal of one expired service. true when it was renewed or is
// left for a later pass; false with the reason when it expires.
enum class Renewal { kRenewed, kLater, kFailed };

Renewal AutoRenew(Writer& w, Req& r, const Row& s, std::string& reason) {
  const std::string& id = s.at("id");
  ZD::CacheFlag flag = ZD::ClaimCacheFlag("is_renew_service_" + id);
  if (!flag) {
    w.Write("Service " + id + " are already being renewing!<br />");
    return Renewal::kLater;
  }
  // What the pass read may be stale: another pass or the customer may have
  // renewed the service since.
  auto again = baselib::mysql::ExecuteSqlRs("SELECT status, etime FROM services WHERE id=?", {id});
  if (again.rows.empty() || again.rows.front()["status"] != "3" ||
      StringToInt64(again.rows.front()["etime"]) >= baselib::common::Get_timestamp()) {
    return Renewal::kLater;
  }
  StringMap map = {{"userid", s.at("userid")}, {"serviceid", id},         {"cycle", s.at("cycle")},
                   {"isAdmin", "false"},       {"isReseller", "false"}};
  const std::string reply = Action(w, r, "renew", &map);
  if (reply == "0") return Renewal::kRenewed;
  // A renewal of this service already under way elsewhere: not a failure.
  if (reply.starts_with("-1|正在续费")) return Renewal::kLater;
  std::string text = baselib::common::CheckRune(baselib::common::ReplaceAll(reply, "-1", ""), 255);
  reason = baselib::common::ReplaceAll("Service[" + id + "] Renewal fails." + text, "'", "`");
  return Renewal::kFailed;
}

// Expires one service, with its notices and the note in its money history.
std::string Expire(const Row& s, const Owner& owner, bool autorenewOff, const std::string& reason,
                   const Filled& text, const Switches& on, int64_t now) {
  const std::string id = s.at("id"), user = s.at("userid"), nowText = std::to_string(now);
  const std::string phone = on.expirySms ? Phone(owner) : "";
  return baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    auto expired = tx.Exec(autorenewOff ? "UPDATE services SET status=4, autorenew=1 WHERE id=? AND status=3 AND etime<?"
                                        : "UPDATE services SET status=4 WHERE id=? AND status=3 AND etime<?",
                           {id, nowText});
    if (!expired.error.empty()) return expired.error;
    if (expired.affected != 1) return "";  // renewed or expired meanwhile
    if (on.expiryTicket) {
      auto t = tx.Exec(
          "INSERT INTO tickets (userid, serviceid, type, title, content, status, rtime, time) VALUES (?, ?, 1, ?, ?, 5, ?, ?)",
          {user, id, baselib::common::CheckRune(text.subject, 255), text.body, nowText, nowText});
      if (!t.error.empty()) return t.error;
    }
    if (!phone.empty()) {
      auto sms = ZD::SendMessages(true, user, id, "SMS Sender", text.sms, phone, "102", "", "").statement;
      auto q = tx.Exec(sms.sql, sms.params);
      if (!q.error.empty()) return q.error;
    }
    auto balance = tx.Query("SELECT balance FROM users WHERE id=?", {user});
    if (!balance.error.empty()) return balance.error;
    auto note = tx.Exec(
        "INSERT INTO pays (orderid, userid, amount, remark, status, type, balance, time) VALUES (?, ?, '-0.00', ?, 1, -1, ?, ?)",
        {baselib::common::Get_Order_ID_Rand(), user, baselib::common::CheckRune(reason, 255),
         balance.rows.empty() ? "0" : balance.rows.front()["balance"], nowText});
    return note.error;
  });
}

// Sends notice n of one service, only while it still waits for that
// notice (another pass may have sent it meanwhile).
std::string Notify(const Row& s, int64_t n, const Filled& text, const std::string& phone, const Switches& on,
                   int64_t now) {
  const std::string id = s.at("id"), user = s.at("userid"), nowText = std::to_string(now);
  return baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    auto moved = n == 1 ? tx.Exec("UPDATE services SET status=3, checktime=2 WHERE id=? AND status=0", {id})
                        : tx.Exec("UPDATE services SET checktime=? WHERE id=? AND status=3 AND checktime=?",
                                  {n + 1, id, n});
    if (!moved.error.empty()) return moved.error;
    if (moved.affected != 1) return "";  // another pass sent it
    if (on.renewTicket) {
      auto t = tx.Exec(
          "INSERT INTO tickets (userid, serviceid, type, title, content, status, rtime, time) VALUES (?, ?, 2, ?, ?, 5, ?, ?)",
          {user, id, baselib::common::CheckRune(text.subject, 255), text.body, nowText, nowText});
      if (!t.error.empty()) return t.error;
    }
    if (!phone.empty()) {
      auto sms = ZD::SendMessages(true, user, id, "SMS Sender", text.sms, phone, "103", "", "").statement;
      auto q = tx.Exec(sms.sql, sms.params);
      if (!q.error.empty()) return q.error;
    }
    return "";
  });
}

}  // namespace

void Notification_service(Writer& w, Req& r) {
  if (const std::string clock = ZD::NtpClockRefusal(); !clock.empty()) {
    w.Write("-1|" + clock);
    return;
  }
  const Switches on = ReadSwitches();
  if (!on.error.empty()) {
    w.Write("-1|" + on.error);
    return;
  }
  const int64_t now = baselib::common::Get_timestamp();
  std::vector<Row> typeRows;
  std::string error;
  const auto types = ReadProductTypes(&typeRows, error);
  if (!error.empty()) {
    w.Write("-1|" + error);
    return;
  }
  const std::vector<Due> due = DueForNotice(typeRows, now, error);
  if (!error.empty()) {
    w.Write("-1|" + error);
    return;
  }

  auto expiring = baselib::mysql::ExecuteSqlRs(std::string("SELECT ") + kServiceColumns +
                                                   " FROM services WHERE status=3 AND etime<?",
                                               {std::to_string(now)});
  if (!expiring.error.empty()) {
    w.Write("-1|" + expiring.error);
    return;
  }
  if (!expiring.rows.empty()) {
    const MessageTemplate mail = ReadMessageTemplate("mail_renew_failed");
    const MessageTemplate sms = ReadMessageTemplate("sms_renew_failed");
    if (const std::string& unread = !mail.error.empty() ? mail.error : sms.error; !unread.empty()) {
      w.Write("-1|" + unread);
      return;
    }
    for (const Row& s : expiring.rows) {
      const std::string& id = s.at("id");
      Addressee to = ReadAddressee(s, types);
      if (!to.error.empty()) {
        w.Write("-1|" + to.error);
        return;
      }
      const Owner& owner = to.owner;
      const Filled text = Fill(mail, sms, to.tags, w, r);
      std::string reason = "Service[" + id + "] Expired without Renewal.";
      bool autorenewOff = false;
      if (s.at("autorenew") == "0" && s.at("mothod") == "1") {
        const double balance = owner.exists ? StringToFloat64(owner.row.at("balance")) : 0;
        if (balance >= StringToFloat64(s.at("price"))) {
          Renewal renewal = AutoRenew(w, r, s, reason);
          if (renewal != Renewal::kFailed) continue;
          autorenewOff = true;
        } else {
          reason = "Service[" + id + "] auto Renewal fails. lack of balance!";
        }
      }
      std::string failed = Expire(s, owner, autorenewOff, reason, text, on, baselib::common::Get_timestamp());
      if (!failed.empty()) {
        w.Write("-1|" + failed);
        return;
      }
    }
  }

  if (due.empty()) return;
  const MessageTemplate mail = ReadMessageTemplate("mail_renew");
  const MessageTemplate sms = ReadMessageTemplate("sms_renew");
  if (const std::string& unread = !mail.error.empty() ? mail.error : sms.error; !unread.empty()) {
    w.Write("-1|" + unread);
    return;
  }
  for (const Due& d : due) {
    auto rs = baselib::mysql::ExecuteSqlRs(std::string("SELECT ") + kServiceColumns + " FROM services WHERE id=?", {d.id});
    if (!rs.error.empty()) {
      w.Write("-1|" + rs.error);
      return;
    }
    if (rs.rows.empty()) continue;
    const Row& s = rs.rows.front();
    const int64_t n = d.j;
    Addressee to = ReadAddressee(s, types);
    if (!to.error.empty()) {
      w.Write("-1|" + to.error);
      return;
    }
    const Owner& owner = to.owner;
    auto& tags = to.tags;
    tags["notice_times"] = std::to_string(n);
    const Filled text = Fill(on.renewTicket ? mail : MessageTemplate{}, on.renewSms ? sms : MessageTemplate{}, tags, w, r);
    std::string failed = Notify(s, n, text, on.renewSms ? Phone(owner) : "", on, now);
    if (!failed.empty()) {
      w.Write("-1|" + failed);
      return;
    }
  }
}

}  // namespace rService
