// The ticket store: every thread, reply and staff edit is written here, for
// the client pages and the console alike.
#include <string>

#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/value_cache.h"
#include "web/rUser/proofs.h"
#include "web/rUser/ticket_text.h"
#include "web/rUser/tickets.h"

namespace rUser {
namespace {

using baselib::common::ConvertString;
using baselib::common::IsNumber;
using baselib::http::Request;
using baselib::http::ResponseWriter;
using Map = std::map<std::string, std::string>;

constexpr const char* kEmpty = "-1|The title or content can not be empty";

std::string Value(const Map& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

// An id the map carries: all digits, else "0".
std::string Id(const Map& map, const char* key) {
  const std::string v = Value(map, key);
  return IsNumber(v) ? ConvertString(v) : "0";
}

// One post as the map describes it, read and sanitised once.
struct Post {
  bool staff = false;
  std::string userid, serviceid, department, subid, title, content, email, submittername, username;
  std::string ticketid = "0", type = "0", status = "0", writerId, role;
  std::string counterKey;  // the unread counter raised once the post is stored ("" none)
};

Post ReadPost(const Map& map) {
  Post p;
  p.staff = Value(map, "isadmin") == "true";
  p.userid = Id(map, "userid");
  p.serviceid = Id(map, "serviceid");
  p.department = Id(map, "department");
  p.subid = Id(map, "subid");
  p.title = baselib::common::CheckRune(ConvertString(Value(map, "title")), 255);
  p.content = ConvertString(Value(map, "content"));
  p.email = ConvertString(Value(map, "email"));
  p.submittername = ConvertString(Value(map, "submittername"));
  p.username = ConvertString(Value(map, "username"));
  // A reply is always named after its thread.
  if (p.subid != "0") p.title = "Re:" + p.subid;
  if (p.staff) {
    p.ticketid = Id(map, "ticketid");
    p.type = Id(map, "type");
    const std::string status = Value(map, "status");
    p.status = IsNumber(status) ? status : "5";
    p.role = "2";
    p.writerId = Id(map, "adminuserid");
    p.counterKey = "is_msg_" + p.userid;
  } else {
    p.role = "1";
    p.writerId = p.userid;
    p.submittername.clear();  // a customer's display name is the account's
  }
  return p;
}

// "" when the captcha of the user's group passes (or the group asks for
// none); otherwise the reply. A group that cannot be read is the database's
// error, never a group that asks for no captcha.
std::string CaptchaRefusal(ResponseWriter& w, Request& r, const Post& p, const std::string& answer) {
  const baselib::mysql::TextResult config = baselib::mysql::SingleValue2(
      "SELECT t.config FROM usertype t JOIN users u ON u.utype = t.utype WHERE u.id = ? ORDER BY t.id LIMIT 1",
      {p.userid});
  if (!config.error.empty()) return "-1|" + config.error;
  if (baselib::json::GetValue(config.value, "tk_checkcode") != "1") return "";
  return CheckCaptcha(w, r, "ticket", answer) ? "" : "-1|Invalid_checkCode";
}

// The staff member who receives the department's customer posts.
std::string DepartmentCounterKey(const std::string& department) {
  const std::string member = baselib::json::GetValue(TicketSetting("support_department"), "dpmember_" + department);
  return IsNumber(member) ? "is_msg_" + member : "";
}

std::string SubmitterText(const Post& p) {
  std::string name = p.submittername;
  if (name.empty()) name = baselib::mysql::SingleValue("SELECT name FROM users WHERE id = ?", {p.writerId});
  return baselib::json::Serialize(
             baselib::json::StringMap{{"name", name}, {"role", p.role}, {"userid", p.writerId}, {"username", p.username}})
      .bytes;
}

// The head's submitter with the replying staff member's display name.
std::string WithStaffName(const std::string& submitter, const std::string& name, std::string& error) {
  auto [doc, parseError] = baselib::json::Deserialize(submitter);
  if (!parseError.empty()) {
    error = "-1|" + parseError;
    return submitter;
  }
  doc["staff"] = name;
  auto encoded = baselib::json::Serialize(doc);
  if (!encoded.error.empty()) error = "-1|" + encoded.error;
  return encoded.bytes;
}

// The head update (for a reply) and the post's own row, in one transaction:
// the head is read under lock, so a close or another reply cannot slip in
// between the check and the write.
std::string Store(const Post& p, const std::string& closeReply) {
  const std::string submitter = SubmitterText(p);
  return baselib::mysql::WithTransaction([&](baselib::mysql::Tx& tx) -> std::string {
    const std::string now = baselib::common::ConverSqlTime();
    std::string status = p.status;
    if (p.subid != "0") {
      auto head = tx.Query("SELECT status, submitter FROM tickets WHERE id = ? AND userid = ? AND subid = 0 FOR UPDATE",
                           {p.subid, p.userid});
      if (!head.error.empty()) return "-1|" + head.error;
      if (head.rows.empty()) return "-1|Ticket not found!";
      const std::string headStatus = head.rows.front()["status"];
      std::string headSubmitter = head.rows.front()["submitter"];
      if (!p.staff) {
        if (closeReply == "1" && headStatus == "4") return "-1|The ticket has been closed";
        status = headStatus == "1" ? "1" : "2";
      } else if (!p.submittername.empty() && !headSubmitter.empty()) {
        std::string error;
        headSubmitter = WithStaffName(headSubmitter, p.submittername, error);
        if (!error.empty()) return error;
      }
      auto update = tx.Exec("UPDATE tickets SET status = ?, rtime = ?, submitter = ? WHERE id = ?",
                            {status, now, headSubmitter, p.subid});
      if (!update.error.empty()) return "-1|" + update.error;
    }
    baselib::mysql::ExecResult done;
    if (p.ticketid == "0") {
      done = tx.Exec(
          "INSERT INTO tickets (subid, userid, serviceid, type, title, content, status, email, department, rtime, "
          "submitter, time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {p.subid, p.userid, p.serviceid, p.type, p.title, p.content, status, p.email == "1" ? "1" : "0",
           p.department, now, submitter, now});
    } else {
      done = tx.Exec(
          "UPDATE tickets SET userid = ?, serviceid = ?, type = ?, title = ?, content = ?, status = ?, department = ? "
          "WHERE id = ?",
          {p.userid, p.serviceid, p.type, p.title, p.content, status, p.department, p.ticketid});
    }
    return done.error.empty() ? "" : "-1|" + done.error;
  });
}

}  // namespace

std::string Saveticket(ResponseWriter& w, Request& r, const Map& map) {
  Post p = ReadPost(map);
  if (p.title.empty() || p.content.empty()) return kEmpty;
  const std::string settings = TicketSetting("support_ticket_setting");
  if (!p.staff) {
    if (std::string refused = CaptchaRefusal(w, r, p, Value(map, "vcode_graph")); !refused.empty()) return refused;
    p.counterKey = DepartmentCounterKey(p.department);
  }
  const baselib::mysql::TextResult user =
      baselib::mysql::SingleValue2("SELECT COUNT(*) FROM users WHERE id = ?", {p.userid});
  if (!user.error.empty()) return "-1|" + user.error;
  if (user.value != "1") return "-1|Invalid user id";
  // A post names only a service of the thread's owner (replies too: their
  // service reaches the notice mails' tags).
  if (p.serviceid != "0") {
    const baselib::mysql::TextResult service = baselib::mysql::SingleValue2(
        "SELECT COUNT(*) FROM services WHERE id = ? AND userid = ?", {p.serviceid, p.userid});
    if (!service.error.empty()) return "-1|" + service.error;
    if (service.value != "1") return "-1|Invalid service id";
  }
  const std::string stored = Store(p, baselib::json::GetValue(settings, "closereply"));
  // A transaction the database kept refusing ends with its bare error.
  if (!stored.empty()) return stored.starts_with("-1|") ? stored : "-1|" + stored;
  // Only a stored post is news for anybody.
  if (!p.counterKey.empty()) ZD::RaiseCache0Count(p.counterKey);
  return "0";
}

}  // namespace rUser
