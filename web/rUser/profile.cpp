// The client's profile page and the saving of its plain fields.
#include <string>
#include <vector>

#include "baselib/common/html_escape.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/text_replace.h"
#include "baselib/encryption/password.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/Ajax/ajax.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/read_tp.h"
#include "web/ZD/settings.h"
#include "web/rUser/account_pages.h"
#include "web/rUser/area_settings.h"
#include "web/rUser/profile_actions.h"
#include "web/rUser/sign_in.h"

namespace rUser {
namespace {

using baselib::common::ConvertString;
using baselib::common::ReplaceAll;
using baselib::http::Request;
using baselib::http::ResponseWriter;

// Extra fields are numbered from 1 to this value. SaveProfile turns each number into both a form
// field and a users column (extfield1 to extfield10), and the page is told the same count, so
// raising it needs the matching columns first.
constexpr int kExtraFields = 10;

std::string Flag(bool on) { return on ? "1" : "0"; }

// The group name shown: the user group's, or for a customer of a reseller
// placed in one of its price groups, that group's name.
std::string GroupName(const baselib::mysql::Row& user) {
  // Both ids must be set for the reseller lookup: a customer of reseller "7" with sutype "0" still
  // shows the name of the utype group.
  if (user.at("reseller") == "0" || user.at("sutype") == "0") {
    return baselib::mysql::SingleValue("SELECT name FROM usertype WHERE utype = ? LIMIT 1", {user.at("utype")});
  }
  // The row must match the reseller as well as the id, so a group id belonging to another reseller
  // gives no name.
  std::string value = baselib::mysql::SingleValue(
      "SELECT value FROM resellers WHERE id = ? AND userid = ? AND type = 4", {user.at("sutype"), user.at("reseller")});
  return baselib::json::GetValue(value, "gname");
}

std::string ProfilePage(ResponseWriter& w, Request& r, const std::string& userId) {
  std::string page = ZD::ReadTP("user", "userinfo");
  auto rows =
      baselib::mysql::ExecuteSqlRs("SELECT utype, apikey, reseller, sutype FROM users WHERE id = ?", {userId});
  if (!rows.error.empty()) return "-1|" + rows.error;
  // These defaults are used when no user row is found, so that GroupName has its keys and the page
  // is still filled, with the API flag off.
  baselib::mysql::Row user{{"utype", "0"}, {"apikey", ""}, {"reseller", "0"}, {"sutype", "0"}};
  if (!rows.rows.empty()) user = rows.rows.front();
  // The page's copy of the account: the column list of the user data
  // action, which leaves out every password digest and the API key.
  const bool agent = ZD::GetUCS(w, r, "zduss", 3) == "1";
  std::string userData = Ajax::GetAjax("user", userId, false, false, agent, "0", "", "", w, r);
  // A failure text becomes the reply itself, since it is not JSON that the page could take as
  // account data.
  if (userData.starts_with("-1|")) return userData;
  std::string setting = ZD::ReadConfig("user_extfield_setting");
  // Each value is prepared for the place it fills. Empty settings become an empty object and empty
  // user data an empty array, so the page gets valid JSON. Slashes in the user data are written as
  // backslash and slash, which JSON reads as a plain slash, so that a closing script tag in it
  // cannot end a script. The group name has its stored entities folded back before escaping, or
  // they would show as entities.
  const std::pair<const char*, std::string> fills[] = {
      {"{$zerdak_ufsetting}", baselib::common::JsonForPage(setting.empty() ? "{}" : setting)},
      {"{$zerdak_ufcount}", std::to_string(kExtraFields)},
      {"{$zerdak_userData}",
       ReplaceAll(baselib::common::JsonForPage(userData.empty() ? "[]" : userData), "/", "\\/")},
      {"{$zerdak_utname}", baselib::common::HtmlEscape(baselib::common::UnConvertString(GroupName(user)))},
      {"{$zerdak_apiEnabled}", Flag(!user["apikey"].empty())},
      {"{$zerdak_verification_sms}", Flag(AccessOn("verification_sms"))},
      {"{$zerdak_verification_email}", Flag(AccessOn("verification_email"))},
      {"{$zerdak_verification_manual}", Flag(AccessOn("verification_manual"))},
  };
  for (const auto& [placeholder, value] : fills) page = ReplaceAll(page, placeholder, value);
  return page;
}

}  // namespace

// Changes are collected first and written by one UPDATE at the end, so a refusal at any step
// leaves the account as it was. The current password is needed even when only the name or qq
// changes. An empty name, qq or new password means no change to it.
std::string SaveProfile(Request& r, const std::string& userId) {
  // The digest of a new password is made from the sanitised text, so the current password must
  // pass through the same conversion before it is compared.
  const std::string password = ConvertString(r.FormValue("password"));
  const std::string newPassword = ConvertString(r.FormValue("newpassword"));
  const std::string name = ConvertString(r.FormValue("name"));
  std::string qq = baselib::common::CheckRune(ConvertString(r.FormValue("qq")), 50);
  // A qq that is no number is dropped without an error, and the other fields are still saved.
  if (!baselib::common::IsNum(qq)) qq.clear();

  std::vector<std::pair<std::string, baselib::mysql::Param>> changes;
  if (!name.empty()) changes.emplace_back("name", name);
  if (!newPassword.empty()) {
    if (newPassword.size() < 6) return "-1|Invalid password length";
    std::string digest = baselib::encryption::HashPassword(newPassword);
    // An empty digest must not reach the password column, so it ends the save.
    if (digest.empty()) return "-1|Invalid password";
    changes.emplace_back("password", digest);
    // The new digest is of the current kind: no older form to remember.
    changes.emplace_back("otherfield", "");
  }
  if (!qq.empty()) changes.emplace_back("qq", qq);

  auto rows = baselib::mysql::ExecuteSqlRs("SELECT password, otherfield FROM users WHERE id = ?", {userId});
  if (!rows.error.empty()) return "-1|" + rows.error;
  if (rows.rows.empty()) return "-1|Invalid original password";
  auto& account = rows.rows.front();
  // The stored digest may be of an older kind, which otherfield remembers, so the check needs both
  // columns.
  if (!baselib::encryption::VerifyPassword(password, account["password"], StoredForm(account["otherfield"])).ok) {
    return "-1|Invalid original password";
  }

  // Unread field rules would make read-only fields writable and required
  // ones optional: the save waits for them.
  const baselib::mysql::TextResult fields = ZD::ReadConfigChecked("user_extfield_setting");
  if (!fields.error.empty()) return "-1|" + fields.error;
  const std::string& setting = fields.value;
  for (int n = 1; n <= kExtraFields; ++n) {
    const std::string field = "extfield" + std::to_string(n);
    // Read-only is tested before the posted value is read, so such a value is ignored and a field
    // that is also required cannot block the save.
    if (baselib::json::GetValue(setting, "readonly_" + std::to_string(n)) == "1") continue;
    std::string value = baselib::common::CheckRune(ConvertString(r.FormValue(field)), 255);
    // An empty value never reaches the UPDATE: with required_3 set to "1" an empty extfield3
    // answers "-1|3.Can not be empty", while an optional field keeps its stored text.
    if (value.empty()) {
      if (baselib::json::GetValue(setting, "required_" + std::to_string(n)) == "1") {
        return "-1|" + std::to_string(n) + ".Can not be empty";
      }
      continue;
    }
    changes.emplace_back(field, value);
  }
  // Without this an empty list would build an UPDATE with nothing after SET.
  if (changes.empty()) return "0";

  // Placeholders and params must keep the same order. Changes to name and qq give "UPDATE users
  // SET name = ?, qq = ? WHERE id = ?" with the name, the qq and then the user id.
  std::string sql = "UPDATE users SET ";
  baselib::mysql::Params params;
  for (size_t i = 0; i < changes.size(); ++i) {
    sql += (i ? ", " : "") + changes[i].first + " = ?";  // column names from the fixed list above
    params.push_back(changes[i].second);
  }
  sql += " WHERE id = ?";
  params.emplace_back(userId);
  std::string err = baselib::mysql::ExecuteSql(sql, params);
  return err.empty() ? "0" : "-1|" + err;
}

// The actions write their reply to w and return an empty text; only the profile page itself comes
// back as the return value.
std::string UserinfoForm(ResponseWriter& w, Request& r) {
  const std::string userId = ZD::GetUCS(w, r, "zduss", 1);
  if (userId == "0") return "";  // GetUCS has written the sign-in script
  const std::string at = r.FormValue("at");
  if (r.method == "POST") {
    if (at == "save") w.Write(SaveProfile(r, userId));
    return "";
  }
  if (at == "mailverify" || at == "mobileverify") {
    w.Write(ChangeContact(w, r, userId, at == "mobileverify"));
    return "";
  }
  if (at == "mapi") {
    w.Write(ManageApiKey(r, userId));
    return "";
  }
  return ProfilePage(w, r, userId);
}

}  // namespace rUser
