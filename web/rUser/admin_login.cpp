/*
 * Answers the administrator sign-in, a second password check on top of an existing zduss sign-in,
 * and the way back from signing in as another user. A sign-in passes the throttle, the password,
 * the group kind and the address rule in that order. Its notices and log row are then stored as
 * one batch, and the zdugs cookie is issued only after that batch succeeds. The way back checks
 * the administrator's account again before restoring zduss. Replies start with "0|" on success and
 * "-1|" on refusal, except the way back, which succeeds with a script.
 */
#include <string>

#include "baselib/common/js_escape.h"
#include "baselib/common/patterns.h"
#include "baselib/common/random_texts.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/encryption/password.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/session/sessionclass.h"
#include "web/ZD/admin_check.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/settings.h"
#include "web/rUser/area_settings.h"
#include "web/rUser/client_address.h"
#include "web/rUser/notices.h"
#include "web/rUser/sign_in.h"
#include "web/rUser/sign_in_throttle.h"

namespace rUser {
namespace {

using baselib::http::Request;
using baselib::http::ResponseWriter;

constexpr char kTooFast[] = "-1|Operation is too fast";
constexpr char kUnauthorized[] = "-1|Unauthorized access, please re-login!";

// Only builds the statement, so the caller can store it in one batch with the throttle's failure
// rows. Status -1 sets it apart from the row of a successful sign-in, which has status 1.
baselib::mysql::Statement FailureLog(const std::string& userId, const std::string& remark) {
  return {"INSERT INTO logs (userid, serviceid, type, price, status, time, remark) VALUES (?, 0, -1, 0, -1, ?, ?)",
          {userId, baselib::common::Get_timestamp(), baselib::common::CheckRune(remark, 255)}};
}

// [listen] AllowAdminLoginIP names the addresses that may NOT give the
// administrator password ("-1": none may); empty: no restriction.
std::string AdminAddressRefusal(const std::string& address) {
  std::string list = ZD::LoadAppConf("listen", "AllowAdminLoginIP");
  if (list == "-1") return "-1|Disable all administrator IP login";
  // CheckIpBlocked returns true for an address that passes the list, so the negated result is the
  // refusal.
  if (!list.empty() && !ZD::CheckIpBlocked(address, list)) return "-1|Disable administrator IP [" + address + "] login";
  return "";
}

// The notices of an administrator sign-in and its log row, as one batch.
Batch AdminSignInRows(const std::string& userId, ResponseWriter& w, Request& r) {
  const std::string notification = ZD::ReadNotificationSwitches("the administrator sign-in of user " + userId);
  TagMap tags{{"user_id", userId},
              {"user_name", ZD::UName(w, r)},
              {"sms_signature", baselib::json::GetValue(notification, "sms_signature")}};
  MessageTemplate mail = ReadMessageTemplate("mail_admin_login");
  // Filled even when the mail switch is off, because the same text becomes the remark of the log
  // row below.
  std::string body = mail.body.empty() ? "" : FillTemplate(mail.body, tags, w, r);
  Batch batch;
  if (baselib::json::GetValue(notification, "email_admin_login") == "1") {
    QueueMessage(batch, userId, mail.subject, body, ZD::ReadConfig("site_mail"), "4", mail);
  }
  std::string siteMobile = ZD::ReadConfig("site_mobile");
  // With the switch on but no valid site_mobile, the SMS is left out and the sign-in goes on.
  if (baselib::json::GetValue(notification, "sms_admin_login") == "1" && baselib::common::Check_Phone(siteMobile)) {
    MessageTemplate sms = ReadMessageTemplate("sms_admin_login");
    QueueMessage(batch, userId, "SMS Sender", FillTemplate(sms.body, tags, w, r), siteMobile, "104", sms);
  }
  // Added whatever the switches say, so the batch is never empty.
  batch.push_back({"INSERT INTO logs (userid, serviceid, type, price, status, time, remark) VALUES (?, 0, -1, 0, 1, ?, ?)",
                   {userId, baselib::common::Get_timestamp(), baselib::common::CheckRune(body, 255)}});
  return batch;
}

// Checks aps against the adminps digest of the user already signed in. An empty password is turned
// away before anything is read or counted. Settings that cannot be read end the attempt, since the
// throttle limits come from them.
std::string AdminSignIn(ResponseWriter& w, Request& r, const std::string& userId) {
  std::string aps = baselib::common::ConvertString(r.FormValue("aps"));
  if (aps.empty()) return "-1|Invalid password";
  const std::string recorded = RecordedAddress(r);
  const std::string decision = DecisionAddress(r);
  const AccessControl access = ReadAccessControl();
  if (!access.error.empty()) return "-1|" + access.error;
  const ThrottleLimits limits = ThrottleLimitsOf(access);
  const ThrottleSubject address = AddressSubject(decision);
  // The log names the recorded address, while the throttle and the address rule judge the decision
  // address.
  const std::string remark = "[管理员] " + ZD::UName(w, r) + " 密码登录失败，来源IP：" + recorded;

  auto rows = baselib::mysql::ExecuteSqlRs("SELECT username, utype, adminps FROM users WHERE id = ?", {userId});
  if (!rows.error.empty()) return "-1|" + rows.error;
  // Also covers an id whose account no longer exists. The reply is the same as for a wrong
  // password.
  if (userId == "0" || rows.rows.empty()) {
    // Nobody signed in: there is no password to check, only an address to count.
    ThrottleGuard guard({address});
    if (std::string refused = RefuseAtLimit(address, limits, kTooFast); !refused.empty()) return refused;
    std::string err = baselib::mysql::ExecuteSql_Arr({FailureRow(address), FailureLog(userId, remark)});
    return err.empty() ? "-1|Invalid password" : "-1|" + err;
  }
  auto& user = rows.rows.front();
  std::string utype = baselib::common::IsNum(user["utype"]) ? user["utype"] : "0";
  const ThrottleSubject subject = AdminSubject(userId);
  baselib::encryption::PasswordCheck check;
  {
    // The guard covers both subjects and stays in scope from the limit checks until the failure
    // rows are stored. Keep all three steps inside this block.
    ThrottleGuard guard({subject, address});
    for (const ThrottleSubject& counted : {subject, address}) {
      // Both limits are tested before the password, so at the limit even the right password is
      // refused.
      if (std::string refused = RefuseAtLimit(counted, limits, kTooFast); !refused.empty()) return refused;
    }
    check = baselib::encryption::VerifyPassword(aps, user["adminps"]);
    if (!check.ok) {
      // A wrong password counts twice, once against the account and once against the address. If
      // the rows cannot be stored, the database error is the reply.
      std::string err =
          baselib::mysql::ExecuteSql_Arr({FailureRow(subject), FailureRow(address), FailureLog(userId, remark)});
      return err.empty() ? "-1|Invalid password" : "-1|" + err;
    }
  }
  // The role is judged after the password: a correct password in a group of another kind is
  // refused here, and no failure row is added.
  const baselib::mysql::TextResult kind = ZD::GroupKind(utype);
  if (!kind.error.empty()) return "-1|" + kind.error;
  if (kind.value != "10") return "-1|Invalid administrator role";
  std::string refusal = AdminAddressRefusal(decision);
  if (!refusal.empty()) return refusal;

  Batch batch = AdminSignInRows(userId, w, r);
  // The plain password is at hand only now, so an outdated digest is replaced here. If hashing
  // yields nothing, the old digest stays and the sign-in still succeeds.
  if (check.rehash) {
    std::string digest = baselib::encryption::HashPassword(aps);
    if (!digest.empty()) batch.push_back({"UPDATE users SET adminps = ? WHERE id = ?", {digest, userId}});
  }
  // A failed batch ends the sign-in before any cookie is set, so nobody gets in without a log row.
  std::string err = baselib::mysql::ExecuteSql_Arr(batch);
  if (!err.empty()) return "-1|" + err;

  baselib::session::sessionclass::RenewSessionId(w, r);
  std::string zdugs = ZD::GetCookie_USS(w, r, "zduss",
                                        {{"cookieType", "admin"},
                                         {"userid", userId},
                                         {"username", user["username"]},
                                         {"usertype", utype},
                                         {"domain", r.host},
                                         {"userip", recorded},
                                         {"serverip", ""}});
  ZD::SetLoginCookie(w, "zdugs", zdugs);
  return "0|?c=admin&" + baselib::common::GetRandomInt(12);
}

// The account still exists under that name, is not suspended and belongs
// to an administrator group.
bool StillAdministrator(const std::string& adminId, const std::string& adminName) {
  // The inner join drops an account whose group has no usertype row. If several rows share the
  // utype, the one with the lowest id decides.
  auto rows = baselib::mysql::ExecuteSqlRs(
      "SELECT u.username, u.status, t.uttype FROM users u JOIN usertype t ON t.utype = u.utype WHERE u.id = ? "
      "ORDER BY t.id ASC LIMIT 1",
      {adminId});
  // A database error counts as "no", so an unanswered check never restores the administrator.
  if (!rows.error.empty() || rows.rows.empty()) return false;
  auto& row = rows.rows.front();
  return row["username"] == adminName && row["status"] != "2" && row["uttype"] == "10";
}

// Back from signing in as a user: the administrator's own zduss again.
std::string ReturnFromUser(ResponseWriter& w, Request& r, const std::string& userId) {
  std::vector<std::string> parts = ZD::ReadImpersonationCookie(r, userId);
  // Anything but exactly four parts is no usable note. Parts 1 and 2 are the administrator's id
  // and name.
  if (parts.size() != 4) return kUnauthorized;
  // The note is a day old at most, but the administrator it names may since
  // have been removed, renamed, banned or taken out of the administrators.
  if (!StillAdministrator(parts[1], parts[2])) return kUnauthorized;
  std::string zduss = ZD::GetCookie_USS(w, r, "zduss",
                                        {{"cookieType", "user"},
                                         {"userid", parts[1]},
                                         {"username", parts[2]},
                                         {"usertype", "10"},
                                         {"domain", r.host},
                                         {"userip", RecordedAddress(r)},
                                         {"serverip", ""}});
  ZD::SetLoginCookie(w, "zduss", zduss);
  ZD::DeleteLoginCookie(w, "zdlus");
  // The path stands inside a quoted script string, hence JsEscape. "_top" loads the console in the
  // outermost window, even from within a frame.
  return "<script type=\"text/javascript\">window.open('" +
         baselib::common::JsEscape("/" + ZD::GetConsoleFilePath() + "?c=user") + "','_top');</script>\n";
}

}  // namespace

// A userId of "0" means nobody is signed in. That ends the way back at once, but still goes
// through AdminSignIn, where the attempt counts against the address.
void AdminLoginForm(ResponseWriter& w, Request& r) {
  std::string userId = ZD::GetUCS(w, r, "zduss", 1);
  if (baselib::common::ConvertString(r.FormValue("at")) == "lus") {
    w.Write(userId == "0" ? std::string(kUnauthorized) : ReturnFromUser(w, r, userId));
    return;
  }
  w.Write(AdminSignIn(w, r, userId));
}

}  // namespace rUser
