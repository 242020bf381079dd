/*
 * Answers the console address: the word c picks the AJAX endpoints, the administration or the
 * client area, and the page body that comes back is set into the theme's main section.
 * RConsole_Page dispatches, and method_0 builds the frame by replacing placeholders in the text,
 * with the user's own data filled last. Menus come from sysconfig rows: smethod_1 writes one level
 * and MenuItem one entry, each calling the other to go deeper. Finished menus are kept in the
 * value cache under keys made of the user type and the flags, so whatever differs between users of
 * one type must be filled in after the cache.
 */
#include "zdbilling/rconsole.h"

#include "baselib/common/html_escape.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_replace.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/session/sessionclass.h"
#include "web/ZD/cross_site.h"
#include "web/ZD/entry_points.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/read_tp.h"
#include "web/ZD/settings.h"
#include "web/ZD/value_cache.h"
#include "zdbilling/state_changing_words.h"

namespace zdbilling {
namespace {

using baselib::common::HtmlEscape;
using baselib::common::JsonForPage;
using baselib::common::ReplaceAll;
using baselib::http::Request;
using baselib::http::ResponseWriter;
using baselib::json::GetValue;
using baselib::json::OneOrZero;

// The administration's words, as one list searched for ",c," (so two words
// standing side by side, such as "user,usertype", also count as one).
constexpr std::string_view kAdminWords =
    ",referral,admin,ticket,user,usertype,usercertifi,history,menu,modules,sysconfig,products,log,dellog,clear,"
    "ctc,service,news,notice,coupon,giftcard,ticket,viewticket,paylog,report,backup,btheme,ftheme,vupdate,market,";

const char* Flag(bool b) { return b ? "true" : "false"; }

// The key holds every argument the menu HTML varies by; a new condition in MenuItem needs a new
// part here, or one kind of user would get another's menu. Type 10 in the administration gives
// "is_menu_zd_left_10_true_false_false".
std::string MenuKey(const char* prefix, const std::string& userType, bool adminOn, bool agent, bool resellerMode) {
  return std::string(prefix) + userType + "_" + Flag(adminOn) + "_" + Flag(agent) + "_" + Flag(resellerMode);
}

// The status rule of a menu entry for the signed-in user type.
bool HiddenByStatus(const std::string& status, const std::string& userType, bool resellerMode) {
  // Only a one-character status can hide an entry; an empty or longer one leaves it shown.
  if (status.size() != 1) return false;
  // Status 1 keeps the entry for types 10 and 1, status 2 for type 10 alone, and status 3 drops it
  // in reseller mode.
  if (status == "1") return userType != "10" && userType != "1";
  if (status == "2") return userType != "10";
  if (status == "3") return resellerMode;
  return false;
}

// One entry of a menu level (nothing when it is hidden), children included.
std::string MenuItem(baselib::mysql::Row& row, const std::string& menuType, const std::string& userType, bool adminOn,
                     bool agent, bool resellerMode) {
  const std::string& value = row["value"];
  std::string area = GetValue(value, "area");
  // Area 1 entries are left out of the administration and area 2 entries out of the client area;
  // any other value shows in both.
  if ((area == "1" && adminOn) || (area == "2" && !adminOn)) return "";
  if (HiddenByStatus(row["status"], userType, resellerMode)) return "";
  std::string cls = row["ename"] == "none" ? "" : row["ename"];
  // The class list grows in steps: ename "none" with active 1 gives "menu_active", and the item's
  // class becomes "lis lis2 menu_active".
  if (GetValue(value, "active") == "1") cls += cls.empty() ? "menu_active" : " menu_active";
  // The address is stored sanitised; restored, it is escaped again for the attribute.
  std::string url = ReplaceAll(baselib::common::UnConvertString(GetValue(value, "url")), "\\", "");
  std::string target = GetValue(value, "target");
  std::string html = "<li class=\"" + (cls.empty() ? std::string("lis lis2") : "lis lis2 " + cls) + "\" >";
  html += "<a class=\"as as2\" href=\"" + HtmlEscape(url) + "\" target=\"" + HtmlEscape(target) + "\">" + row["name"] +
          "</a>";
  const std::string& main = row["main"];
  // The recursion ends at entries whose main is empty, not a number or 0, so the rows must form a
  // tree through subid.
  if (!main.empty() && baselib::common::IsNum(main) && main != "0") {
    html += smethod_1(menuType, row["id"], userType, adminOn, agent, resellerMode);
  }
  return html + "</li>\r\n";
}

// The left-menu section with its per-request placeholders filled.
std::string LeftMenu(const std::string& userId, const std::string& userType, bool adminOn, bool agent,
                     ResponseWriter& w, Request& r) {
  const bool resellerMode = false;
  std::string key = MenuKey("is_menu_zd_left_", userType, adminOn, agent, resellerMode);
  std::string section;
  // The setting governs only the reading; a freshly built section is stored below either way. An
  // empty cached text counts as a miss.
  if (GetValue(ZD::ReadConfig("tp_path"), "backend_cache") == "1") section = ZD::Cache0(key);
  if (section.empty()) {
    section = adminOn ? ZD::ReadTP("zerdak", "adminleftmenu") : ZD::ReadTP("zerdak_c", "userleftmenu");
    section = ReplaceAll(section, "{$zerdak_menuList}",
                         smethod_1(adminOn ? "8" : "7", "0", userType, adminOn, agent, resellerMode));
    // Stored before the remaining placeholders are filled: the cached text is shared by all users
    // with the same key, and the rights and switches below belong to one request.
    ZD::Add_Cache0(key, section);
  }
  if (adminOn) {
    std::string rights = baselib::session::sessionclass::GetSessionValue(w, r, "autconfig");
    return ReplaceAll(section, "{$zerdak_utConfig}", JsonForPage(rights));
  }
  section = ReplaceAll(section, "{$zerdak_lus}", r.Cookie("zdlus").empty() ? "false" : "true");
  std::string group = baselib::mysql::SingleValue(
      "SELECT t.config FROM usertype t JOIN users u ON t.utype = u.utype WHERE u.id = ?", {userId});
  // Only these three switches of the group's configuration go to the page, not the whole text.
  baselib::json::StringMap utConfig{{"allow_referral", OneOrZero(group, "allow_referral")},
                                    {"allow_trial", OneOrZero(group, "allow_trial")},
                                    {"tk_checkcode", OneOrZero(group, "tk_checkcode")}};
  return ReplaceAll(section, "{$zerdak_utConfig}", JsonForPage(baselib::json::Serialize(utConfig).bytes));
}

// Unlike the left menu, this one is read from the cache whatever backend_cache says, and it has no
// per-request placeholders to fill afterwards.
std::string TopMenu(const std::string& userType, bool adminOn, bool agent) {
  std::string key = MenuKey("is_menu_zd_top_", userType, adminOn, agent, false);
  std::string menu = ZD::Cache0(key);
  if (menu.empty()) {
    menu = smethod_1("6", "0", userType, adminOn, agent, false);
    ZD::Add_Cache0(key, menu);
  }
  return menu;
}

std::string FillUserData(std::string text, const std::string& userId) {
  auto rows = baselib::mysql::ExecuteSqlRs(
      "SELECT username, name, email, vcount, balance, total, currency, phone, qq, certifi_status, logintime, "
      "regtime, config FROM users WHERE id = ?",
      {userId});
  // Without exactly one row the text goes back unchanged, its user placeholders still in it.
  if (!rows.error.empty() || rows.rows.size() != 1) return text;
  auto& u = rows.rows.front();
  const std::pair<const char*, std::string> fills[] = {
      {"{$zerdak_userid}", userId},
      {"{$zerdak_name}", u["name"]},
      {"{$zerdak_email}", u["email"]},
      {"{$zerdak_vcount}", u["vcount"]},
      {"{$zerdak_balance}", u["balance"]},
      {"{$zerdak_total}", u["total"]},
      {"{$zerdak_currency}", u["currency"]},
      {"{$zerdak_phone}", u["phone"]},
      {"{$zerdak_qq}", u["qq"]},
      {"{$zerdak_certifi_status}", u["certifi_status"]},
      {"{$zerdak_mail_verified}", OneOrZero(u["config"], "mail_verified")},
      {"{$zerdak_mobile_verified}", OneOrZero(u["config"], "mobile_verified")},
      {"{$zerdak_logintime}", u["logintime"]},
      {"{$zerdak_regtime}", u["regtime"]},
  };
  for (const auto& [placeholder, value] : fills) text = ReplaceAll(text, placeholder, value);
  return text;
}

}  // namespace

// The commas on both sides make whole words match: "admin" is found as ",admin,", while "admi" is
// not. Case counts.
bool IsAdminWord(const std::string& c) {
  return !c.empty() && kAdminWords.find("," + c + ",") != std::string_view::npos;
}

// The order matters: the cross-site check comes before anything is dispatched, and the forend,
// ajax and inlinesave branches end the reply without a frame.
void RConsole_Page(ResponseWriter& w, Request& r) {
  std::string c = r.FormValue("c");
  if (ZD::RefuseCrossSite(w, r, c, StateChangingWords(Door::Console))) return;
  std::string userId = ZD::GetUCS(w, r, "zduss", 1);
  std::string at = r.FormValue("at");
  std::string show = r.FormValue("show");
  if (r.FormValue("forend") == "1") {
    w.Write(HtmlEscape(r.FormValue("msg")));
    return;
  }
  if (c == "ajax") {
    // An entry point that is not set is skipped; here that leaves nothing written, while further
    // down it leaves an empty body inside the frame.
    if (auto ajax = ZD::entry::Ajax_Action.Get()) ajax("", w, r);
    return;
  }
  if (c == "inlinesave") {
    if (auto save = ZD::entry::Ajax_InlineSave.Get()) save(w, r);
    return;
  }
  // This tells which console the word belongs to, and nothing about the user's rights.
  const bool adminOn = IsAdminWord(c);
  std::string body;
  if (adminOn) {
    if (auto action = ZD::entry::rAdmin_Action.Get()) body = action(c, w, r);
  } else {
    // The default is set after adminOn is decided, so an address without a word opens the client
    // area's index.
    if (c.empty()) c = "index";
    if (auto action = ZD::entry::rUser_Action.Get()) body = action(c, w, r);
  }
  // The returned body is dropped here, so such a request gets only what the action wrote itself.
  if (!at.empty() || show == "text") return;
  w.SetHeader("Content-Type", "text/html");
  method_0(c, userId, adminOn, body, w, r);
}

// The name the frame's header greets with: the account's name, else its
// user name; the sign-in cookie's text (which may be the e-mail address the
// user signed in with) only when the account cannot be read.
std::string HeaderName(const std::string& userId, ResponseWriter& w, Request& r) {
  // Id "0" is a visitor, for whom no account is looked up.
  if (userId != "0") {
    auto rs = baselib::mysql::ExecuteSqlRs("SELECT name, username FROM users WHERE id=?", {userId});
    if (rs.rows.size() == 1) {
      const std::string& name = rs.rows.front()["name"];
      return name.empty() ? rs.rows.front()["username"] : name;
    }
  }
  return ZD::UName(w, r);
}

void method_0(const std::string& c, const std::string& userId, bool adminOn, const std::string& body,
              ResponseWriter& w, Request& r) {
  (void)c;  // every word shares the one frame; the page body carries what differs
  std::string text = adminOn ? ZD::ReadTP("zerdak", "main") : ZD::ReadTP("zerdak_c", "main");
  std::string username = HtmlEscape(HeaderName(userId, w, r));
  // Settings texts are shown as typed, never as markup.
  std::string siteName = baselib::common::StoredTextAsHtml(ZD::ReadConfig("site_name"));
  std::string siteMail = baselib::common::StoredTextAsHtml(ZD::ReadConfig("site_mail"));
  std::string siteUrl = baselib::common::StoredTextAsHtml(ZD::ReadConfig("site_url"));
  const bool isAdmin = ZD::IsZdadmin(w, r);
  // A visitor's cookie check has already written the sign-in script once.
  std::string userType = userId == "0" ? "0" : ZD::GetUCS(w, r, "zduss", 3);
  // Type 1 is the agent; the flag follows from the type and is passed on beside it to the menus
  // and their keys.
  const bool agent = userType == "1";

  std::string leftMenu = LeftMenu(userId, userType, adminOn, agent, w, r);
  std::string ptData = baselib::json::SqlDataReaderToJson("SELECT * FROM producttype ORDER BY sort ASC");
  // An empty result becomes an empty array, so that the placeholder still yields valid JSON.
  if (ptData.empty()) ptData = "[]";
  std::string topMenu = TopMenu(userType, adminOn, agent);
  std::string newMsg = ZD::Cache0("is_msg_" + userId);
  if (newMsg.empty()) newMsg = "0";

  // The order is part of the result. Placeholders listed after the content entry are also filled
  // inside the page body, such as the site name; those listed before it, such as the menus or the
  // user type, are not.
  const std::pair<const char*, std::string> fills[] = {
      {"{$zerdak_newMsg}", newMsg},
      {"{$zerdak_topMenu}", topMenu},
      {"{$zerdak_leftMenu}", leftMenu},
      {"{$zerdak_resellerMode}", "false"},
      {"{$zerdak_uttype}", userType},
      {"{$zerdak_isAdmin}", Flag(isAdmin)},
      {"{$zerdak_adminOn}", Flag(adminOn)},
      {"{$zerdak_content}", body},
      {"{$zerdak_username}", username},
      {"{$zerdak_ptData}", JsonForPage(ptData)},
      {"{$zerdak_site_name}", siteName},
      {"{$zerdak_sitename}", siteName},
      {"{$zerdak_site_mail}", siteMail},
      {"{$zerdak_site_url}", siteUrl},
      {"{$zerdak_version}", kProgramVersion},
      {"{$zerdak_year}", "2022"},
  };
  for (const auto& [placeholder, value] : fills) text = ReplaceAll(text, placeholder, value);
  // This runs over the finished frame, so the user placeholders in the menus and the page body are
  // filled too.
  w.Write(FillUserData(std::move(text), userId));
}

// Parent "0" is the top level; for a child level MenuItem passes the entry's own id. Each level
// costs one query, which is why callers cache the result.
std::string smethod_1(const std::string& menuType, const std::string& parentId, const std::string& userType,
                      bool adminOn, bool agent, bool resellerMode) {
  std::string html = "\r\n<ul class=\"uls uls2\">\r\n";
  auto rows = baselib::mysql::ExecuteSqlRs(
      "SELECT id, name, ename, value, status, main FROM sysconfig WHERE type = ? AND subid = ? ORDER BY sort ASC",
      {menuType, parentId});
  // A failed query yields an empty list, the same as a level without rows.
  if (rows.error.empty()) {
    for (auto& row : rows.rows) html += MenuItem(row, menuType, userType, adminOn, agent, resellerMode);
  }
  return html + "</ul>\r\n";
}

}  // namespace zdbilling
