#include "web/rAdmin/action.h"

#include <array>

#include "baselib/common/reply.h"
#include "web/ZD/admin_check.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/login_cookie.h"
#include "web/rAdmin/backup_form.h"
#include "web/rAdmin/cache_clear.h"
#include "web/rAdmin/coupon_form.h"
#include "web/rAdmin/dashboard.h"
#include "web/rAdmin/finance_report_forms.h"
#include "web/rAdmin/giftcard_form.h"
#include "web/rAdmin/market_form.h"
#include "web/rAdmin/menu_form.h"
#include "web/rAdmin/module_form.h"
#include "web/rAdmin/news_form.h"
#include "web/rAdmin/notice_form.h"
#include "web/rAdmin/products_form.h"
#include "web/rAdmin/referral_form.h"
#include "web/rAdmin/schema_update_form.h"
#include "web/rAdmin/service_form.h"
#include "web/rAdmin/sysconfig_form.h"
#include "web/rAdmin/system_log_forms.h"
#include "web/rAdmin/theme_forms.h"
#include "web/rAdmin/ticket_forms.h"
#include "web/rAdmin/user_form.h"
#include "web/rAdmin/usercertifi_form.h"
#include "web/rAdmin/usertype_form.h"

namespace rAdmin {
namespace {

constexpr const char* kNotAdmin = "-1|not isAdmin";

// A form that takes neither the word nor the user id.
template <std::string (*fn)(ResponseWriter&, Request&)>
std::string WithoutWord(const std::string&, const std::string&, ResponseWriter& w, Request& r) {
  return fn(w, r);
}

// A form that takes the word but not the user id.
template <std::string (*fn)(const std::string&, ResponseWriter&, Request&)>
std::string WithoutUser(const std::string& c, const std::string&, ResponseWriter& w, Request& r) {
  return fn(c, w, r);
}

// The console's words. A page joins by putting its form in its row (wrapped
// with WithoutWord or WithoutUser when it takes fewer arguments).
constexpr std::array<ConsoleWord, 28> kWords{{
    {"admin", adminForm, "admin"},
    {"service", ServiceForm, "service"},
    {"products", ProductsForm, "products"},
    {"user", UserForm, "user"},
    {"usertype", UserTypeForm, "usertype"},
    {"usercertifi", UsercertifiForm, "usercertifi"},
    {"history", HistoryForm, "history"},
    {"report", ReportForm, "report"},
    {"paylog", PaylogForm, "paylog"},
    {"referral", ReferralForm, "referral"},
    {"giftcard", GiftcardForm, "giftcard"},
    {"coupon", CouponForm, "coupon"},
    {"market", WithoutWord<marketForm>, "market"},
    {"vupdate", WithoutWord<vupdates>, "vupdate"},
    {"backup", BackupForm, "backup"},
    {"ticket", TicketForm, "ticket"},
    {"viewticket", ViewTicket, "ticket"},
    {"notice", NoticeForm, "notice"},
    {"ftheme", WithoutUser<frontendthemeForm>, "ftheme"},
    {"btheme", WithoutUser<backendthemeForm>, "btheme"},
    {"news", NewsForm, "news"},
    {"sysconfig", SysConfigForm, "sysconfig"},
    {"modules", ModuleForm, "modules"},
    {"ctc", WithoutWord<ClearCTC>, "ctc"},
    {"clear", ClearForm, "clear"},
    {"dellog", DellogForm, "dellog"},
    {"log", LogForm, "log"},
    {"menu", WithoutUser<MenuForm>, "menu"},
}};

}  // namespace

const ConsoleWord* FindConsoleWord(std::string_view c) {
  for (const auto& row : kWords) {
    if (row.word == c) return &row;
  }
  return nullptr;
}

bool IsConsoleWord(const std::string& c) { return FindConsoleWord(c) != nullptr; }

std::string Action(const std::string& c, ResponseWriter& w, Request& r) {
  const ConsoleWord* row = FindConsoleWord(c);
  if (row == nullptr) return "";
  // The session is checked before its user id is read: the shell has read
  // it already, and a second reading of a bad cookie would write the
  // sign-in script again.
  if (!ZD::IsZdadmin(w, r)) {
    // The path is the client's: the script escapes it whole.
    w.Write(baselib::common::ShowMessage("", ZD::GetConsoleFilePath() + "?adminurl=" + r.path));
    return kNotAdmin;
  }
  const std::string uid = ZD::GetUCS(w, r, "zduss", 1);
  const ZD::AdminRight right = ZD::CheckAdminRight(w, r, std::string(row->right), uid);
  if (!right.error.empty()) {
    w.Write(baselib::common::ShowMessage(right.error, "back"));
    return "-1|" + right.error;
  }
  if (!right.allowed) {
    w.Write(RefusalScript());
    return kNoRights;
  }
  if (row->form == nullptr) return "";
  return row->form(c, uid, w, r);
}

}  // namespace rAdmin
