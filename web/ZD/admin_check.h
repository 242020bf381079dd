#pragma once
// Administrator rights and address block lists.
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "baselib/mysql/mysql.h"

namespace ZD {

// The right name a console page needs ("viewticket" -> "ticket",
// "modules" with mt=product -> "module_product", ...).
std::string RightForPage(const std::string& page, const baselib::http::Request& r);

// The kind (uttype: 0 customer, 1 agent, 10 administrator) of user group
// utype, from the group's first row; "" when there is no such group. A read
// that failed carries the database's error: callers refuse then, since an
// unknown kind must never pass for "no administrator".
baselib::mysql::TextResult GroupKind(const std::string& utype);

// Whether administrator uid holds the right for page; stores the rights
// document in the server session under "autconfig". The always-allowed pages
// "ctc" and "admin" are granted only to a signed-in administrator. When the
// rights cannot be read the answer is a refusal carrying the database's
// error, which the caller answers instead of "no permission".
struct AdminRight {
  bool allowed = false;
  std::string error;  // the database's error, "" when the rights were read
};
AdminRight CheckAdminRight(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& page,
                           const std::string& uid);
// CheckAdminRight's verdict alone, for callers that only narrow a view.
bool CheckAdmin(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& page,
                const std::string& uid);

// True when address may pass: list entries (joined by "|" or ",") are exact
// IPv4 addresses or prefixes ending in ".*". IPv4-mapped IPv6 addresses are
// compared as IPv4; other IPv6 addresses always pass.
bool CheckIpBlocked(const std::string& address, const std::string& list);

}  // namespace ZD
