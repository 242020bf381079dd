#include <string>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/random_texts.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/text_case.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/message_queue.h"
#include "web/ZD/settings.h"
#include "web/rModule/action.h"
#include "web/rUser/area_settings.h"
#include "web/rUser/client_address.h"
#include "web/rUser/codes.h"
#include "web/rUser/proofs.h"
#include "web/rUser/send_limits.h"

namespace rUser {
namespace {

using baselib::common::ConvertString;
using baselib::http::Request;
using baselib::http::ResponseWriter;

// What a purpose decided: where the code goes and under which key.
struct CodePlan {
  std::string userId = "0";    // the mails row's user ("0" for reg and resetps)
  std::string suffix;          // of the session key
  std::string sendto;          // number or address; "" = the account's own (realname e-mail)
  std::string code;            // a code the module chose, else drawn here
  bool mustBeVerified = false; // the account's address must be verified
  std::string mailVerified = "0";
  std::string mobileVerified = "0";
  std::string accountPhone;    // the signed-in account's stored phone
};

std::string Flag(const std::string& config, const char* key) {
  std::string v = baselib::json::GetValue(config, key);
  return baselib::common::IsNum(v) ? v : "0";
}

// Whether another account holds the number or address; a count that cannot
// be read carries the database's error (never "free to take").
baselib::mysql::TextResult NumberTaken(const std::string& column, const std::string& value,
                                       const std::string& exceptId) {
  std::string sql = "SELECT COUNT(*) FROM users WHERE " + column + " = ?";
  baselib::mysql::Params params{value};
  if (!exceptId.empty()) {
    sql += " AND id <> ?";
    params.push_back(exceptId);
  }
  baselib::mysql::TextResult count = baselib::mysql::SingleValue2(sql, params);
  if (count.error.empty()) count.value = baselib::common::StringToInt64(count.value) > 0 ? "1" : "0";
  return count;
}

// The signed-in account's phone, e-mail and verified flags; the database's
// error when they cannot be read (an unread flag is no "not verified").
std::string ReadAccount(CodePlan& plan, std::string& phone, std::string& email) {
  auto rows = baselib::mysql::ExecuteSqlRs("SELECT phone, email, config FROM users WHERE id = ?", {plan.userId});
  if (!rows.error.empty()) return rows.error;
  if (rows.rows.empty()) return "";
  auto& u = rows.rows.front();
  phone = u["phone"];
  email = u["email"];
  plan.accountPhone = phone;
  plan.mailVerified = Flag(u["config"], "mail_verified");
  plan.mobileVerified = Flag(u["config"], "mobile_verified");
  return "";
}

std::string CheckNewNumber(const std::string& vt, const std::string& value, const std::string& exceptId) {
  if (vt == "sms") {
    if (!baselib::common::Check_Phone(value)) return "-1|Invalid mobile";
  } else if (!baselib::common::Check_Email(value)) {
    return "-1|Invalid email";
  }
  const baselib::mysql::TextResult taken = NumberTaken(vt == "sms" ? "phone" : "email", value, exceptId);
  if (!taken.error.empty()) return "-1|" + taken.error;
  if (taken.value == "1") return vt == "sms" ? "-1|Mobile exists" : "-1|Email exists";
  return "";
}

std::string PlanReset(Request& r, const std::string& vt, CodePlan& plan) {
  std::string name = ConvertString(r.FormValue("username"));
  if (name.empty()) return "-1|Invalid username or email";
  auto rows = name.find('@') != std::string::npos
                  ? baselib::mysql::ExecuteSqlRs("SELECT id, phone, email, config FROM users WHERE email = ? LIMIT 1",
                                                 {name})
                  : baselib::mysql::ExecuteSqlRs(
                        "SELECT id, phone, email, config FROM users WHERE username = ? OR phone = ? LIMIT 1",
                        {name, name});
  if (!rows.error.empty()) return "-1|" + rows.error;
  if (rows.rows.empty()) return "-1|Invalid username or email";
  auto& u = rows.rows.front();
  plan.suffix = u["id"];
  plan.sendto = vt == "sms" ? u["phone"] : u["email"];
  plan.mailVerified = Flag(u["config"], "mail_verified");
  plan.mobileVerified = Flag(u["config"], "mobile_verified");
  plan.mustBeVerified = true;
  return "";
}

std::string PlanRegistration(Request& r, const std::string& vt, CodePlan& plan) {
  std::string value = ConvertString(r.FormValue(vt == "sms" ? "phone" : "email"));
  std::string refusal = CheckNewNumber(vt, value, "");
  if (!refusal.empty()) return refusal;
  plan.sendto = value;
  plan.suffix = AddressDigest(value);
  return "";
}

std::string PlanContact(Request& r, const std::string& vt, const std::string& va, CodePlan& plan) {
  std::string phone, email;
  if (const std::string error = ReadAccount(plan, phone, email); !error.empty()) return "-1|" + error;
  if (va == "realname") {
    if (vt == "email") return "";  // the sending task sends to the account's own address
    std::string value = ConvertString(r.FormValue("phone"));
    std::string refusal = CheckNewNumber(vt, value, plan.userId);
    if (!refusal.empty()) return refusal;
    plan.sendto = value;
    plan.suffix = AddressDigest(value);
    return "";
  }
  // verifycontact, editcontact
  const bool verified = (vt == "sms" ? plan.mobileVerified : plan.mailVerified) == "1";
  std::string value = ConvertString(r.FormValue(vt == "sms" ? "phone" : "email"));
  if (verified && value == "current") {
    value = vt == "sms" ? phone : email;
  } else {
    std::string refusal = CheckNewNumber(vt, value, verified ? "" : plan.userId);
    if (!refusal.empty()) return refusal;
  }
  plan.sendto = value;
  plan.suffix = AddressDigest(value);
  return "";
}

// The module purpose: the account's own address; the product module may
// choose the code itself, asked only once the send limits have let the
// request through (ModuleCode).
std::string PlanModule(Request& r, const std::string& vt, CodePlan& plan) {
  std::string phone, email;
  if (const std::string error = ReadAccount(plan, phone, email); !error.empty()) return "-1|" + error;
  std::string moduleId = ConvertString(r.FormValue("moduleid"));
  if (!baselib::common::IsNum(moduleId)) moduleId = "0";
  plan.suffix = moduleId;
  plan.sendto = vt == "sms" ? phone : email;
  plan.mustBeVerified = true;
  return "";
}

// The code the product module chooses (empty: one of our own). A refusal of
// the module is answered as the module wrote it.
std::string ModuleCode(ResponseWriter& w, Request& r, const std::string& vt, CodePlan& plan) {
  rModule::ModuleMap map = r.FormMap();
  map.erase("vt");
  map.erase("va");
  map["action"] = "verification_code";
  map["verificationType"] = vt;
  map["userID"] = plan.userId;
  map["moduleID"] = plan.suffix;
  std::string reply = rModule::Action(w, r, "getModuleResponse", map);
  if (reply.starts_with("-1")) return reply;
  plan.code = reply.starts_with("0|") ? reply.substr(2) : reply;
  return "";
}

std::string PlanCommon(const std::string& vt, CodePlan& plan) {
  std::string phone, email;
  if (const std::string error = ReadAccount(plan, phone, email); !error.empty()) return "-1|" + error;
  plan.suffix = plan.userId;
  plan.sendto = vt == "sms" ? phone : email;
  plan.mustBeVerified = true;
  return "";
}

// "" when codes may be sent over the channel; otherwise the reply (a
// switch that cannot be read is the database's error, not "disabled").
std::string ChannelRefusal(const std::string& vt, const std::string& va) {
  if (va != "reg" && va != "resetps") return "";
  const AccessControl access = ReadAccessControl();
  if (!access.error.empty()) return "-1|" + access.error;
  if (access.On("vcode_" + va + "_" + (vt == "sms" ? "sms" : "email"))) return "";
  return vt == "sms" ? "-1|SMS vCode disabled" : "-1|Email vCode disabled";
}

std::string ReplaceBoth(std::string text, const std::string& tag, const std::string& value) {
  text = baselib::common::ReplaceAll(text, "{$" + tag + "}", value);
  return baselib::common::ReplaceAll(text, "{＄" + tag + "}", value);
}

std::string SendCode(ResponseWriter& w, Request& r) {
  std::string vt = ConvertString(r.FormValue("vt"));
  std::string va = ConvertString(r.FormValue("va"));
  if (vt != "sms" && vt != "email") return "-1|Invalid vtype";
  if (va.empty()) return "-1|Invalid action";
  if (va == "reg" || va == "resetps") {
    std::string answer = baselib::common::ToLowerSimple(baselib::common::Trim(r.FormValue("vcode_graph")));
    if (answer.empty()) return "-2|您输入的图形验证码错误";
    if (!CheckCaptcha(w, r, "sendvcode", answer)) return "-1|您输入的图形验证码错误";
  }
  const long long now = baselib::common::Get_timestamp();
  std::string lastSend = ZD::GetCookieName("is_vcode_" + vt + "_" + va + "_lastsend", r);
  if (baselib::common::IsNum(lastSend) && baselib::common::StringToInt64(lastSend) > now - 60) {
    return "-1|Time limited";
  }
  if (std::string refused = AddressRefusal(r); !refused.empty()) return refused;

  CodePlan plan;
  std::string refusal;
  if (va == "resetps") {
    refusal = PlanReset(r, vt, plan);
  } else if (va == "reg") {
    refusal = PlanRegistration(r, vt, plan);
  } else if (va == "realname" || va == "verifycontact" || va == "editcontact" || va == "module" || va == "common") {
    plan.userId = ZD::GetUCS(w, r, "zduss", 1);
    if (plan.userId == "0") return "";  // GetUCS has written the sign-in script
    if (va == "module") {
      refusal = PlanModule(r, vt, plan);
    } else if (va == "common") {
      refusal = PlanCommon(vt, plan);
    } else {
      refusal = PlanContact(r, vt, va, plan);
    }
  } else {
    return "-1|Invalid action";
  }
  if (!refusal.empty()) return refusal;

  const bool mustBeVerified = plan.mustBeVerified;
  if (vt == "email") {
    if (std::string off = ChannelRefusal(vt, va); !off.empty()) return off;
    if (mustBeVerified && plan.mailVerified == "0") return "-1|Email is not verified";
  } else {
    if (std::string off = ChannelRefusal(vt, va); !off.empty()) return off;
    if (mustBeVerified && plan.mobileVerified == "0") return "-1|Mobile is not verified";
    const baselib::mysql::TextResult gateways =
        baselib::mysql::SingleValue2("SELECT COUNT(*) FROM sysconfig WHERE type = 4 AND status = 1");
    if (!gateways.error.empty()) return "-1|" + gateways.error;
    if (gateways.value == "0") return "-1|SMS vCode disabled";
    if (plan.userId != "0" && plan.sendto.empty()) plan.sendto = plan.accountPhone;
  }
  // The code's lifetime and text are read before a send is claimed: a code
  // is never sent with a default lifetime or an empty message.
  const AccessControl access = ReadAccessControl();
  if (!access.error.empty()) return "-1|" + access.error;
  const MessageTemplate t = ReadMessageTemplate(vt == "email" ? "mail_verify" : "sms_verify");
  if (!t.error.empty()) return "-1|" + t.error;
  refusal = ClaimCodeSend(w, r, vt, va, plan.sendto.empty() ? "user" + plan.userId : plan.sendto);
  if (!refusal.empty()) return refusal;
  // The module program starts only for a send the limits have let through:
  // a client without the resend cookie cannot start one per request.
  if (va == "module") {
    refusal = ModuleCode(w, r, vt, plan);
    if (!refusal.empty()) return refusal;
  }
  std::string code = plan.code.empty() ? baselib::common::GetRandomInt(6) : plan.code;

  if (vt == "email") {
    std::string subject = ReplaceBoth(t.subject, "user_mail", plan.sendto);
    std::string body = ReplaceBoth(ReplaceBoth(t.body, "user_mail", plan.sendto), "verification_code", code);
    ZD::SendMessages(false, plan.userId, "0", subject, body, plan.sendto, "5", t.sendername, t.ishtml);
  } else {
    std::string text = ReplaceBoth(ReplaceBoth(t.body, "user_mail", plan.sendto), "verification_code", code);
    baselib::mysql::ExecuteSql(
        "INSERT INTO logs (userid, serviceid, type, price, status, time, remark) VALUES (0, 0, -1, 0, 1, ?, ?)",
        {now, baselib::common::CheckRune("发送短信[" + plan.sendto + "]成功,操作IP:" + RecordedAddress(r), 255)});
    ZD::SendMessages(false, plan.userId, "0", "SMS Sender", text, plan.sendto, "104", t.sendername, t.ishtml);
  }
  StoreCode(w, r, CodeKey(vt, va, plan.suffix), code, CodeLifetime(access));
  baselib::http::CookieSpec cookie;
  cookie.name = "is_vcode_" + vt + "_" + va + "_lastsend";
  cookie.value = std::to_string(now);
  cookie.maxAge = 60;
  cookie.sameSite = "Lax";
  w.SetCookie(cookie);
  return "0";
}

}  // namespace

void SendvcodeForm(ResponseWriter& w, Request& r) {
  std::string reply = SendCode(w, r);
  if (!reply.empty()) w.Write(reply);
}

}  // namespace rUser
