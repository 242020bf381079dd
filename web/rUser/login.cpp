/*
 * Signs a client in by password and out again. SignIn goes from cheap checks to costly ones: form
 * lengths, captcha, address, account, then throttle and password together under one guard. Account
 * status, user group and a closed site are judged only after the password is right. The sign-in is
 * then recorded in one batch, and only when that succeeds are the session renewed and the cookies
 * set. Replies are "0|" and an address, or "-1|" and a message; LogoutForm records the sign-out on
 * the server and then deletes the cookies.
 */
#include <string>

#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/text_case.h"
#include "baselib/common/time_forms.h"
#include "baselib/encryption/password.h"
#include "baselib/mysql/mysql.h"
#include "baselib/session/sessionclass.h"
#include "baselib/json/json.h"
#include "web/ZD/admin_check.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/settings.h"
#include "web/ZD/sign_out.h"
#include "web/rUser/area_settings.h"
#include "web/rUser/client_address.h"
#include "web/rUser/notices.h"
#include "web/rUser/proofs.h"
#include "web/rUser/sign_in.h"
#include "web/rUser/sign_in_throttle.h"

namespace rUser {
namespace {

using baselib::common::ConvertString;
using baselib::http::Request;
using baselib::http::ResponseWriter;
using baselib::mysql::Row;

// Shared by the address limit and the account limit, so the reply does not tell which of them was
// reached.
constexpr char kTooFast[] = "-1|Operation is too fast";

// The account a typed name stands for: by e-mail when it holds "@",
// otherwise by user name or phone; of several the newest.
baselib::mysql::RowsResult FindAccount(const std::string& name) {
  const char* columns = "SELECT id, username, password, utype, status, reg_ip, otherfield FROM users ";
  if (name.find('@') != std::string::npos) {
    return baselib::mysql::ExecuteSqlRs(std::string(columns) + "WHERE email = ? ORDER BY id DESC LIMIT 1", {name});
  }
  return baselib::mysql::ExecuteSqlRs(
      std::string(columns) + "WHERE username = ? OR phone = ? ORDER BY id DESC LIMIT 1", {name, name});
}

// The sign-in notices of the account, for the batch that records the sign-in.
void AddSignInNotices(Batch& batch, const std::string& userId, ResponseWriter& w, const Request& r) {
  const std::string notification = ZD::ReadNotificationSwitches("the sign-in of user " + userId);
  const bool mail = baselib::json::GetValue(notification, "email_login_notice") == "1";
  const bool sms = baselib::json::GetValue(notification, "sms_login_notice") == "1";
  // With both notices off, the tags and templates are not read at all.
  if (!mail && !sms) return;
  TagMap tags = AccountTags(userId);
  if (mail && baselib::common::Check_Email(tags["user_mail"])) {
    MessageTemplate t = ReadMessageTemplate("mail_login");
    QueueMessage(batch, userId, t.subject, FillTemplate(t.body, tags, w, r), tags["user_mail"], "1", t);
  }
  if (sms) {
    MessageTemplate t = ReadMessageTemplate("sms_login");
    QueueMessage(batch, userId, "SMS Sender", FillTemplate(t.body, tags, w, r), tags["user_mobile"], "108", t);
  }
}

std::string SignIn(ResponseWriter& w, Request& r) {
  std::string name = ConvertString(r.FormValue("username"));
  std::string password = ConvertString(r.FormValue("password"));
  std::string captcha = baselib::common::ToLowerSimple(ConvertString(r.FormValue("vcode_graph")));
  // Lengths are in bytes, after ConvertString: "a" is refused, while a single Chinese character in
  // UTF-8 (three bytes) passes.
  if (name.size() < 2) return "-1|Invalid username";
  if (password.size() < 6) return "-1|Invalid password";
  const AccessControl access = ReadAccessControl();
  if (!access.error.empty()) return "-1|" + access.error;
  // Remembered so that the account limit further down does not ask for the same captcha again.
  bool captchaSolved = false;
  if (access.On("vcode_login_graph")) {
    if (!CheckCaptcha(w, r, "login", captcha)) return "-1|Invalid checkCode";
    captchaSolved = true;
  }
  // Comes before the account look-up, so a refused address learns nothing about which names exist.
  if (std::string refused = AddressRefusal(r); !refused.empty()) return refused;

  auto found = FindAccount(name);
  if (!found.error.empty()) return "-1|" + found.error;
  const ThrottleLimits limits = ThrottleLimitsOf(access);
  const ThrottleSubject address = AddressSubject(DecisionAddress(r));
  // Goes into the log, the history, the users row and the cookie. The throttle counts under
  // DecisionAddress instead; keep the two apart.
  const std::string recorded = RecordedAddress(r);
  if (found.rows.empty()) {
    // An unknown name costs the address a failure: names cannot be probed without end.
    ThrottleGuard guard({address});
    if (std::string refused = RefuseAtLimit(address, limits, kTooFast); !refused.empty()) return refused;
    baselib::mysql::ExecuteSql_Arr({FailureRow(address)});
    return "-1|Invalid username";
  }
  Row account = found.rows.front();
  const std::string userId = account["id"];
  const ThrottleSubject subject = AccountSubject(userId);
  // Declared outside the guarded block because check.rehash is still needed after the guard is
  // released.
  baselib::encryption::PasswordCheck check;
  {
    // Judged one at a time per account and address; at the limit the
    // password is not even looked at, so the answer tells a guesser nothing.
    // Only a solved captcha gets an attempt past the account's limit, so a
    // stranger's wrong passwords cannot keep the owner out.
    ThrottleGuard guard({subject, address});
    // The address limit is final: unlike the account limit below, no captcha gets past it.
    if (std::string refused = RefuseAtLimit(address, limits, kTooFast); !refused.empty()) return refused;
    const LimitCheck accountCount = AtLimit(subject, limits);
    if (!accountCount.error.empty()) return "-1|" + accountCount.error;
    if (accountCount.atLimit) {
      // With the captcha switch off, captchaSolved is still false here: an empty captcha gets
      // kTooFast without a check, a correct one lets this attempt go on to the password.
      if (!captchaSolved && (captcha.empty() || !CheckCaptcha(w, r, "login", captcha))) return kTooFast;
    }
    check = baselib::encryption::VerifyPassword(password, account["password"], StoredForm(account["otherfield"]));
    if (!check.ok) {
      // Written while the guard is still held, so the next attempt on this account or address
      // already counts this failure. Both failure rows and the log entry go in one batch.
      std::string err = baselib::mysql::ExecuteSql_Arr({
          FailureRow(subject),
          FailureRow(address),
          {"INSERT INTO logs (userid, serviceid, type, price, status, time, remark) VALUES (?, 0, -1, 0, -1, ?, ?)",
           {userId, baselib::common::Get_timestamp(),
            baselib::common::CheckRune(name + " [" + userId + "] 密码登录失败，来源IP：" + recorded, 255)}},
      });
      return err.empty() ? "-1|Invalid password" : "-1|" + err;
    }
  }

  // Read only after the password has matched, so someone without it cannot find out that an
  // account is pending or suspended.
  const std::string status = account["status"];
  if (access.On("verification_manual") && access.On("verification_login") && status == "1") {
    return "-1|Account_pending_manual_verification";
  }
  if (status == "2") return "-1|Account suspended";
  const baselib::mysql::TextResult group = ZD::GroupKind(account["utype"]);
  if (!group.error.empty()) return "-1|" + group.error;
  // A group without a kind counts as "0" and is therefore turned away while the site is closed;
  // only kind "10" gets in then.
  const std::string kind = group.value.empty() ? "0" : group.value;
  SiteState site = ReadSiteState();
  if (!site.error.empty()) return "-1|" + site.error;
  // A closed site turns customers away before anything is recorded.
  if (site.closed && kind != "10") return "-1|" + site.msg;

  const long long now = baselib::common::Get_timestamp();
  // reg_ip is filled only while it is empty and then kept; login_ip changes at every sign-in.
  Batch batch{
      {"UPDATE users SET logintime = ?, reg_ip = IF(reg_ip = '', ?, reg_ip), login_ip = ? WHERE id = ?",
       {now, recorded, recorded, userId}},
      {"INSERT INTO history (userid, ip, time) VALUES (?, ?, ?)", {userId, recorded, now}},
  };
  // The plain password is at hand only during a sign-in, so an old digest is replaced here.
  // otherfield is emptied in the same statement because its marker describes the old digest and
  // StoredForm would go on reading it. If hashing yields nothing, the old digest stays and the
  // sign-in goes on.
  if (check.rehash) {
    std::string digest = baselib::encryption::HashPassword(password);
    if (!digest.empty()) {
      batch.push_back({"UPDATE users SET password = ?, otherfield = '' WHERE id = ?", {digest, userId}});
    }
  }
  AddSignInNotices(batch, userId, w, r);
  // Nothing has been sent to the browser yet, so a failure here leaves the client signed out,
  // without a cookie for an unrecorded sign-in.
  std::string err = baselib::mysql::ExecuteSql_Arr(batch);
  if (!err.empty()) return "-1|" + err;

  // A session id known before the sign-in is worth nothing after it.
  baselib::session::sessionclass::RenewSessionId(w, r);
  std::string zduss = ZD::GetCookie_USS(w, r, "zduss",
                                        {{"cookieType", "user"},
                                         {"userid", userId},
                                         {"username", account["username"]},
                                         {"usertype", kind},
                                         {"domain", r.host},
                                         {"userip", recorded},
                                         {"serverip", ""}});
  ZD::SetLoginCookie(w, "zduss", zduss);
  // The name as typed, which may be an e-mail address or phone number and not the account's user
  // name.
  ZD::SetLoginCookie(w, "uname", name);
  return "0|" + ZD::GetConsoleFilePath() + "?c=";
}

}  // namespace

// Tells VerifyPassword how an old digest was made, from the marker in users.otherfield. An empty
// or unknown marker means Salted, so a new marker needs its own case here.
baselib::encryption::LegacyForm StoredForm(const std::string& marker) {
  if (marker == kPlainMd5Marker) return baselib::encryption::LegacyForm::PlainMd5;
  if (marker == kPrefixedMd5Marker) return baselib::encryption::LegacyForm::Prefixed;
  return baselib::encryption::LegacyForm::Salted;
}

void LoginForm(ResponseWriter& w, Request& r) { w.Write(SignIn(w, r)); }

void LogoutForm(ResponseWriter& w, Request& r) {
  // The login ends for the server too: a copy of the cookie kept elsewhere
  // (or the administrator's second cookie beside it) no longer signs in.
  const std::string login = ZD::GetUCS(w, r, "zduss", -1);
  // "0" means nobody is signed in, so there is nothing to record. Otherwise the part before the
  // first dot is passed on: "12.x" gives "12", and a value without a dot is passed whole, since
  // find then returns npos.
  if (login != "0") ZD::RecordSignOut(login.substr(0, login.find('.')));
  // Cookies travel in the response headers, so they are deleted before the body is written.
  for (const char* name : {"uname", "zduss", "zdugs", "zdlus", "updateChecked"}) ZD::DeleteLoginCookie(w, name);
  // The target "_top" replaces the whole window, even when this reply was loaded inside a frame.
  w.Write("<script type=\"text/javascript\">window.open('client?c=login','_top');</script>\n");
}

}  // namespace rUser
