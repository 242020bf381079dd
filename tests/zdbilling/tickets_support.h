#pragma once
// What the ticket tests share: users made without a password check, the
// customer as a signed-in browser, staff posts handed to the store as the
// console's ticket pages hand them, and texts that try to become markup.
#include <map>
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "baselib/mysql/mysql.h"
#include "tests/zdbilling/client_area_support.h"
#include "tests/zdbilling/console_test_support.h"
#include "web/rUser/action.h"

namespace zdtest {

// A user of group utype (0 customer, 10 administrator) with display name; its id.
inline std::string AddTicketUser(const std::string& username, const std::string& name, const std::string& utype) {
  EXPECT_EQ(baselib::mysql::ExecuteSql("INSERT INTO users (username, name, utype) VALUES (?, ?, ?)",
                                       {username, name, utype}),
            "");
  return baselib::mysql::SingleValue("SELECT id FROM users WHERE username = ?", {username});
}

// The customer's browser, signed in (cookies as the sign-in sets them for host).
inline Visitor SignedInVisitor(const zdbilling::LocalServer& server, const std::string& id,
                               const std::string& username) {
  Visitor v(server);
  for (const auto& [name, value] : LoginCookies("127.0.0.1", "127.0.0.1", id, username, "0")) v.SetCookie(name, value);
  return v;
}

// A staff post as the console's ticket pages make it: Actions "saveticket"
// with the staff map. fields adds to or replaces the map's members.
inline std::string StaffPost(const std::string& staffId, const std::string& staffName,
                             const std::map<std::string, std::string>& fields) {
  std::map<std::string, std::string> map{{"isadmin", "true"},  {"adminuserid", staffId}, {"username", staffName},
                                         {"ticketid", "0"},    {"serviceid", "0"},       {"department", "0"},
                                         {"subid", "0"},       {"title", ""},            {"content", ""},
                                         {"email", "0"},       {"status", ""},           {"type", ""},
                                         {"submittername", ""}, {"vcode_graph", ""}};
  for (const auto& [k, v] : fields) map[k] = v;
  baselib::http::Request r = MakeRequest("/rConsole", {{"c", "viewticket"}});
  r.method = "POST";
  baselib::http::ResponseWriter w;
  return rUser::Actions(w, r, "saveticket", map);
}

// Texts that would run script or break out of their place if a page put
// them into markup unescaped (or un-sanitised them back into markup).
inline constexpr const char* kScriptTag = "<script>window.top.zdPwned='script';alert('script')</script>";
inline constexpr const char* kImgHandler = "<img src=x onerror=\"window.top.zdPwned='img';alert('img')\">";
inline constexpr const char* kQuoteBreakout = "\"'><svg onload=alert('svg')>";
inline constexpr const char* kJsLink = "<a id=\"zd-evil\" href=\"javascript:alert('link')\">click</a>";
inline constexpr const char* kPlaceholder = "{$zerdak_list}{$zerdak_name}";

}  // namespace zdtest
