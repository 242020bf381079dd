/*
 * Answers the public client-area requests: ClientForm picks a page, a captcha image or the
 * referral action by the word `c`, and an unlisted word gets the sign-in page. Pages are built by
 * text replacement: LoginPublicMain supplies the shell, a theme section goes into it, and the
 * values gathered by ClientPageValues fill what both contain. The password reset is reached
 * through LoginForm and answers with a short text instead of a page. It finds the account, checks
 * the sent code, stores the new hash and then consumes the code, while the checklogin table
 * carries the wrong tries from one request to the next.
 */
#include "zdbilling/client.h"

#include "baselib/common/html_escape.h"
#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/encryption/encryption.h"
#include "baselib/encryption/password.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/session/sessionclass.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/cross_site.h"
#include "web/ZD/entry_points.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/read_tp.h"
#include "web/ZD/settings.h"
#include "web/rUser/proofs.h"
#include "zdbilling/rconsole.h"
#include "zdbilling/state_changing_words.h"

namespace zdbilling {
namespace {

using baselib::common::ConvertString;
using baselib::common::ReplaceAll;
using baselib::http::Request;
using baselib::http::ResponseWriter;
using baselib::json::GetValue;
using baselib::json::OneOrZero;
namespace session = baselib::session::sessionclass;

// Looks the key up with find, so a missing one gives an empty text and is not inserted into the
// map, as operator[] would do.
std::string Value(const PageValues& values, const char* key) {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

// The pairs are applied in list order, each to the result of the one before. A value put in early
// may therefore hold placeholders that later pairs fill, which is why the page writers list
// {$zerdak_content} first: moved to the end, the section's own placeholders would stay unfilled.
std::string Fill(std::string text, std::initializer_list<std::pair<const char*, std::string>> fills) {
  for (const auto& [placeholder, value] : fills) text = ReplaceAll(text, placeholder, value);
  return text;
}

// Only the exact text "1" counts as closed; any other status leaves the site open.
bool SiteClosed(const std::string& siteStatus) { return GetValue(siteStatus, "status") == "1"; }

// Where the entry forms go after a sign-in or registration: the console,
// wherever ConsolePath puts it.
std::string ConsolePathForPage() { return baselib::common::HtmlEscape(ZD::GetConsoleFilePath()); }

// The sign-in page and the reset page share everything but their section.
void WriteEntryPage(ResponseWriter& w, Request& r, const PageValues& values, const char* section) {
  // Both settings are read once here and serve several fills below.
  std::string siteStatus = ZD::ReadConfig("site_status");
  std::string access = ZD::ReadConfig("access_control");
  w.Write(Fill(LoginPublicMain(),
               {{"{$zerdak_content}", ZD::ReadTP("client", section)},
                {"{$zerdak_username}", baselib::common::HtmlEscape(ZD::UName(w, r))},
                {"{$zerdak_rurl}", Value(values, "rurl")},
                {"{$zerdak_sitename}", Value(values, "site_name")},
                {"{$zerdak_siteurl}", Value(values, "site_url")},
                {"{$zerdak_reseller}", Value(values, "reseller")},
                {"{$zerdak_siteStatusMsg}", SiteClosed(siteStatus) ? GetValue(siteStatus, "msg") : ""},
                {"{$zerdak_vcode_login_graph}", OneOrZero(access, "vcode_login_graph")},
                {"{$zerdak_vcode_resetps_sms}", OneOrZero(access, "vcode_resetps_sms")},
                {"{$zerdak_vcode_resetps_email}", OneOrZero(access, "vcode_resetps_email")},
                {"{$zerdak_consolePath}", ConsolePathForPage()}}));
}

// A limit of access_control: the member when it is a non-empty number, else fallback.
int64_t Limit(const std::string& access, const char* key, const char* fallback) {
  // With the fallback "10", a member "15" gives 15, while an empty or non-numeric member gives 10.
  std::string v = GetValue(access, key);
  return baselib::common::StringToInt64(!v.empty() && baselib::common::IsNum(v) ? v : fallback);
}

// The account's id, "" when there is none; the database's error when it
// cannot be read.
baselib::mysql::TextResult FindUserId(const std::string& name) {
  // An "@" in the name decides the column: such a name is compared with email only, any other with
  // username and phone. When several accounts match, the one with the lowest id is taken.
  if (name.find('@') != std::string::npos) {
    return baselib::mysql::SingleValue2("SELECT id FROM users WHERE email = ? ORDER BY id ASC LIMIT 1", {name});
  }
  return baselib::mysql::SingleValue2("SELECT id FROM users WHERE username = ? OR phone = ? ORDER BY id ASC LIMIT 1",
                                      {name, name});
}

// The password reset with a code sent by SendvcodeForm; answers the reply text.
std::string ResetPassword(ResponseWriter& w, Request& r) {
  std::string name = ConvertString(r.FormValue("username"));
  std::string vcode = ConvertString(r.FormValue("vcode"));
  std::string vt = ConvertString(r.FormValue("vt"));
  std::string va = ConvertString(r.FormValue("va"));
  std::string password = ConvertString(r.FormValue("password"));
  std::string password1 = ConvertString(r.FormValue("password1"));

  // Every reply from here on is "0" for a finished reset or "-1|" followed by the reason, database
  // errors included.
  if (name.empty()) return "-1|Invalid username or email";
  const baselib::mysql::TextResult found = FindUserId(name);
  if (!found.error.empty()) return "-1|" + found.error;
  const std::string& userId = found.value;
  if (userId.empty()) return "-1|Invalid username or email";
  // The checked read keeps a failed read apart from a setting that is off: the first returns the
  // database's error, the second "Password reset disabled".
  const baselib::mysql::TextResult setting = ZD::ReadConfigChecked("access_control");
  if (!setting.error.empty()) return "-1|" + setting.error;
  const std::string& access = setting.value;
  // One of the two channels set to "1" is enough to go on; the reset is refused here only when
  // neither is.
  if (GetValue(access, "vcode_resetps_sms") != "1" && GetValue(access, "vcode_resetps_email") != "1") {
    return "-1|Password reset disabled";
  }
  const int64_t allowed = Limit(access, "vcode_loginerr_count", "10");
  const int64_t lockMinutes = Limit(access, "vcode_disable_login_minute", "1");
  const int64_t now = baselib::common::Get_timestamp();
  const std::string today = baselib::common::Get_yyyyMMdd();

  // The newest wrong try of today under the name as typed; its time decides whether the earlier
  // tries still count.
  const baselib::mysql::TextResult newestRead = baselib::mysql::SingleValue2(
      "SELECT runtime FROM checklogin WHERE name = ? AND datetime = ? AND type = 'resetps' "
      "ORDER BY runtime DESC, id DESC LIMIT 1",
      {name, today});
  if (!newestRead.error.empty()) return "-1|" + newestRead.error;
  const std::string& newest = newestRead.value;
  // The wait is counted from the newest recorded try and must be exceeded: with lockMinutes 1 and
  // a newest try at 1000, the rows stay at 1060 (60 < 60 is false) and are deleted at 1061. An
  // empty value means there was no wrong try today, so there is nothing to clear.
  if (!newest.empty() && baselib::common::IsNum(newest) &&
      lockMinutes * 60 < now - baselib::common::StringToInt64(newest)) {
    baselib::mysql::ExecuteSql("DELETE FROM checklogin WHERE name = ? AND datetime = ? AND type = 'resetps'",
                               {name, today});
  }

  // Only a code sent for the reset itself may reset: the other purposes key
  // their codes by ids the sender chooses (a module id), so another
  // purpose's code could name someone else's account.
  if ((vt != "sms" && vt != "email") || va != "resetps") return "-1|Invalid verification code";
  // Keyed by the id of the account found, not by the typed name, so username, phone and email of
  // one account lead to the same code.
  const std::string key = rUser::CodeKey(vt, va, userId);
  rUser::CodeCheck check = rUser::CheckCode(w, r, key, vcode);
  if (check == rUser::CodeCheck::kWrong) {
    // The count is taken before this try is recorded. With a limit of 10, the first ten wrong
    // codes each add a row; the eleventh finds 10 >= 10, gets "Operation is too fast" and adds
    // none, so it does not move the newest time that the wait is measured from.
    const baselib::mysql::TextResult failures = baselib::mysql::SingleValue2(
        "SELECT COUNT(*) FROM checklogin WHERE name = ? AND datetime = ? AND type = 'resetps'", {name, today});
    if (!failures.error.empty()) return "-1|" + failures.error;
    if (baselib::common::StringToInt64(failures.value) >= allowed) return "-1|Operation is too fast";
    // The checklogin row is what the count above reads on the next try, so its name, type and
    // datetime must match that query. The logs row records the try under the account's id.
    std::string err = baselib::mysql::ExecuteSql_Arr({
        {"INSERT INTO checklogin (name, type, runtime, datetime) VALUES (?, 'resetps', ?, ?)", {name, now, today}},
        {"INSERT INTO logs (userid, type, status, time, remark) VALUES (?, -1, -1, ?, ?)",
         {userId, now, "用户#[" + name + "]尝试使用验证码重置密码#[" + vcode + "]不正确！"}},
    });
    return err.empty() ? "-1|Invalid verification code" : "-1|" + err;
  }
  // An expired code is not recorded as a wrong try.
  if (check == rUser::CodeCheck::kExpired) return "-1|Invalid verification expired";
  // size() counts bytes, so two characters of three bytes each already reach 6. This and the
  // comparison below return before ConsumeCode, so a rejected password does not use up the code.
  if (password.size() < 6 || password1.size() < 6) return "-1|Invalid password length";
  if (password != password1) return "-1|Password does not match";
  std::string err = baselib::mysql::ExecuteSql("UPDATE users SET password = ? WHERE id = ?",
                                               {baselib::encryption::HashPassword(password), userId});
  if (!err.empty()) return "-1|" + err;
  // Comes after the update on purpose: when the database refuses the new password, the function
  // has already returned and the code is not consumed.
  rUser::ConsumeCode(w, r, key);
  return "0";
}

// The captcha image: the client area's Actions answers "checkcode"; while no
// Actions is registered, its Imgcode_Page alone still draws it.
void CaptchaImage(ResponseWriter& w, Request& r, const ZD::entry::StringMap& map) {
  // When neither entry point is registered, nothing is written.
  if (auto actions = ZD::entry::rUser_Actions.Get()) {
    actions(w, r, "checkcode", map);
  } else if (auto imgcode = ZD::entry::rUser_Imgcode_Page.Get()) {
    imgcode(w, r, map);
  }
}

}  // namespace

// Escaping happens here, once: Fill inserts texts as they are, and the page writers use these
// values without escaping them again.
PageValues ClientPageValues(Request& r) {
  PageValues values;
  // Settings texts are shown as typed, never as markup.
  values["site_name"] = baselib::common::StoredTextAsHtml(ZD::ReadConfig("site_name"));
  values["site_url"] = baselib::common::StoredTextAsHtml(ReplaceAll(ZD::ReadConfig("site_url"), "http://", ""));
  values["site_mail"] = baselib::common::StoredTextAsHtml(ZD::ReadConfig("site_mail"));
  std::string reseller = r.FormValue("reseller");
  // An empty or non-numeric reseller becomes "0", so the pages receive a number in either case.
  values["reseller"] = !reseller.empty() && baselib::common::IsNum(reseller) ? ConvertString(reseller) : "0";
  values["rurl"] = baselib::common::HtmlEscape(r.FormValue("r"));
  return values;
}

std::string CaptchaSessionName(const std::string& t) {
  std::string purpose = "login";
  // The commas around t keep a part of a word from matching: "reg" is found as ",reg," and gives
  // "is_vcode_graph_reg_exKey", while "log" is not found and falls back to "login".
  if (t == "sendvcode" || (!t.empty() && std::string(",login,reg,ticket,").find("," + t + ",") != std::string::npos)) {
    purpose = t;
  }
  return "is_vcode_graph_" + purpose + "_exKey";
}

void ClientForm(ResponseWriter& w, Request& r) {
  std::string c = ConvertString(r.FormValue("c"));
  // Must stay ahead of the dispatch: a refused request ends here, before any branch has run, and
  // the last branch can change a password.
  if (ZD::RefuseCrossSite(w, r, c, StateChangingWords(Door::Client))) return;
  PageValues values = ClientPageValues(r);
  if (c == "reg" || c == "register") {
    RegForm(w, r, values);
  } else if (c == "imgcode") {
    CaptchaImage(w, r, {{"sessionName", CaptchaSessionName(r.FormValue("t"))}});
  } else if (c == "resetps") {
    ResetpsForm(w, r, values);
  } else if (c == "referral") {
    if (auto action = ZD::entry::rUser_Action.Get()) action("goReferralUrl", w, r);
  } else {
    // Also taken for an empty `c`, so a reset request needs only `at` and no word of its own.
    LoginForm(w, r, values);
  }
}

std::string LoginPublicMain() {
  // Only these two placeholders are settled here; the others remain in the returned text, and the
  // caller has to fill them.
  return Fill(ZD::ReadTP("client", "main"), {{"{$zerdak_year}", ""}, {"{$zerdak_version}", kProgramVersion}});
}

void LoginForm(ResponseWriter& w, Request& r, PageValues& values) {
  if (ConvertString(r.FormValue("at")) == "resetpassword") {
    // The reply text is the whole answer; without the return, the sign-in page would be written
    // after it.
    w.Write(ResetPassword(w, r));
    return;
  }
  WriteEntryPage(w, r, values, "loginform");
}

// Only shows the form; the reset itself runs in LoginForm.
void ResetpsForm(ResponseWriter& w, Request& r, PageValues& values) { WriteEntryPage(w, r, values, "resetpsform"); }

void RegForm(ResponseWriter& w, Request& r, PageValues& values) {
  std::string siteStatus = ZD::ReadConfig("site_status");
  std::string access = ZD::ReadConfig("access_control");
  std::string siteName = Value(values, "site_name");
  // This page has no fill for {$zerdak_siteStatusMsg}, so the closing message is appended to the
  // site name, set off by three hard spaces.
  if (SiteClosed(siteStatus)) siteName += "&nbsp;&nbsp;&nbsp;" + GetValue(siteStatus, "msg");
  std::string referral = ZD::GetCookieName("referral", r);
  // A missing or non-numeric referral cookie counts as "0".
  if (referral.empty() || !baselib::common::IsNum(referral)) referral = "0";
  // The three registration checks travel to the page as one JSON object, each member reduced to
  // one or zero by OneOrZero.
  baselib::json::StringMap policy{{"vcode_reg_email", OneOrZero(access, "vcode_reg_email")},
                                  {"vcode_reg_graph", OneOrZero(access, "vcode_reg_graph")},
                                  {"vcode_reg_sms", OneOrZero(access, "vcode_reg_sms")}};
  w.Write(Fill(LoginPublicMain(),
               {{"{$zerdak_content}", ZD::ReadTP("client", "regform")},
                {"{$zerdak_sitename}", siteName},
                {"{$zerdak_ufsetting}", baselib::common::JsonForPage(ZD::ReadConfig("user_extfield_setting"))},
                {"{$zerdak_ufcount}", "10"},
                {"{$zerdak_rurl}", Value(values, "rurl")},
                {"{$zerdak_siteurl}", Value(values, "site_url")},
                {"{$zerdak_referral}", referral},
                {"{$zerdak_reseller}", Value(values, "reseller")},
                {"{$zerdak_vCodePolicy}", baselib::common::JsonForPage(baselib::json::Serialize(policy).bytes)},
                {"{$zerdak_consolePath}", ConsolePathForPage()}}));
}

}  // namespace zdbilling
