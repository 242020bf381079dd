#include "web/rAdmin/action.h"

#include <map>
#include <set>

#include "baselib/common/js_escape.h"
#include "baselib/common/reply.h"
#include "web/ZD/admin_check.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/login_cookie.h"
#include "web/rAdmin/finance_report_forms.h"
#include "web/rAdmin/system_log_forms.h"

namespace rAdmin {
namespace {

constexpr const char* kNotAdmin = "-1|not isAdmin";
constexpr const char* kNoRight = "-1|No administrative privileges!";

// Opens target in the whole window, with no message (the console's sign-in
// takes the caller back to target's adminurl afterwards).
std::string NavigationScript(const std::string& target) {
  return "<script type=\"text/javascript\">window.open('" + baselib::common::JsEscape(target) +
         "','_top')</script>";
}

}  // namespace

bool IsConsoleWord(const std::string& c) {
  static const std::set<std::string> words = {
      "admin",   "service", "products", "user",   "usertype", "usercertifi", "history", "report",    "paylog",
      "referral", "giftcard", "coupon", "market", "vupdate",  "backup",      "ticket",  "viewticket", "notice",
      "ftheme",  "btheme",  "news",     "sysconfig", "modules", "ctc",       "clear",   "dellog",    "log",
      "menu"};
  return words.count(c) > 0;
}

std::string Action(const std::string& c, baselib::http::ResponseWriter& w, baselib::http::Request& r) {
  if (!IsConsoleWord(c)) return "";
  // The session is checked before its user id is read: the shell has read
  // it already, and a second reading of a bad cookie would write the
  // sign-in script again.
  if (!ZD::IsZdadmin(w, r)) {
    w.Write(NavigationScript(ZD::GetConsoleFilePath() + "?adminurl=" + r.path));
    return kNotAdmin;
  }
  const std::string userId = ZD::GetUCS(w, r, "zduss", 1);
  if (!ZD::CheckAdmin(w, r, c, userId)) {
    w.Write(baselib::common::ShowMessage("No administrative privileges!", "back"));
    return kNoRight;
  }
  using Form = std::string (*)(const std::string&, const std::string&, baselib::http::ResponseWriter&,
                               baselib::http::Request&);
  static const std::map<std::string, Form> forms = {
      {"clear", ClearForm}, {"dellog", DellogForm}, {"log", LogForm}, {"report", ReportForm}, {"paylog", PaylogForm},
  };
  auto form = forms.find(c);
  // The pages of the other words come with their forms; until then a word
  // that passed both checks has an empty page.
  return form == forms.end() ? "" : form->second(c, userId, w, r);
}

}  // namespace rAdmin
