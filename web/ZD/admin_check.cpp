/*
 * Answers whether an administrator may open a console page and whether an address passes a list of
 * blocked ones. For a page, its name is mapped to a right, the rights document of the user's group
 * is read from the database and copied to the session, and the right is looked up in it.
 */
#include "web/ZD/admin_check.h"

#include <vector>

#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/session/sessionclass.h"
#include "web/ZD/login_cookie.h"

namespace ZD {

std::string RightForPage(const std::string& page, const baselib::http::Request& r) {
  if (page == "viewticket") return "ticket";
  if (page == "modules") {
    static const std::vector<std::pair<std::string, std::string>> kinds = {
        {"product", "module_product"}, {"payment", "module_payment"}, {"jsplugin", "module_jsplugin"},
        {"sms", "module_sms"},         {"realname", "module_realname"}};
    std::string mt = r.FormValue("mt");
    for (const auto& [word, right] : kinds) {
      if (mt == word) return right;
    }
  }
  // Other pages use their own name as the right; "modules" with an unlisted mt ends here too and
  // needs a right called "modules".
  return page;
}

baselib::mysql::TextResult GroupKind(const std::string& utype) {
  return baselib::mysql::SingleValue2("SELECT uttype FROM usertype WHERE utype = ? ORDER BY id ASC LIMIT 1", {utype});
}

AdminRight CheckAdminRight(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& page,
                           const std::string& uid) {
  std::string right = RightForPage(page, r);
  // The rights are read anew on each call, so an edited group takes effect at once. The join
  // accepts only groups of kind 10; a user of another kind yields no row.
  baselib::mysql::TextResult rights = baselib::mysql::SingleValue2(
      "SELECT usertype.config FROM usertype JOIN users ON users.utype = usertype.utype "
      "WHERE users.id = ? AND usertype.uttype = 10",
      {uid});
  // The session keeps the rights it had: a failed read says nothing about them.
  if (!rights.error.empty()) return {false, rights.error};
  baselib::session::sessionclass::SetSession(w, r, "autconfig", rights.value);
  if (right == "ctc" || right == "admin") return {IsZdadmin(w, r), ""};
  // "mall" set to "1" grants every page that reaches this line; otherwise the page's own right
  // must be "1".
  return {baselib::json::GetValue(rights.value, "mall") == "1" || baselib::json::GetValue(rights.value, right) == "1",
          ""};
}

bool CheckAdmin(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& page,
                const std::string& uid) {
  // The error is dropped, so a failed read looks the same as a missing right.
  return CheckAdminRight(w, r, page, uid).allowed;
}

bool CheckIpBlocked(const std::string& address, const std::string& list) {
  std::string compact;
  for (char c : list) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact.push_back(c);
  }
  // A list of nothing but whitespace blocks nobody.
  if (compact.empty() || address.empty()) return true;
  std::string a = address;
  // A dual-stack listener reports IPv4 clients as ::ffff:a.b.c.d.
  for (const char* prefix : {"::ffff:", "::FFFF:"}) {
    if (a.rfind(prefix, 0) == 0 && a.find('.') != std::string::npos) a = a.substr(7);
  }
  std::string l = "," + list + ",";
  for (char& c : l) {
    if (c == '|') c = ',';
  }
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = a.find('.', start);
    parts.push_back(a.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // Anything without exactly four dot-separated parts, such as "::1", passes.
  if (parts.size() != 4) return true;
  const std::string& p1 = parts[0];
  std::string p2 = p1 + "." + parts[1];
  std::string p3 = p2 + "." + parts[2];
  for (const std::string& entry : {p1 + ".*.*.*", p2 + ".*.*", p3 + ".*", a}) {
    if (l.find("," + entry + ",") != std::string::npos) return false;
  }
  return true;
}

}  // namespace ZD
