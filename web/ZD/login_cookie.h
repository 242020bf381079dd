#pragma once
// The login cookies: zduss (the signed-in user), zdugs (the administrator's
// second sign-in, bound to zduss) and zdlus (an administrator signed in as
// one of the users). Their plain fields are sealed by Encode under a key
// bound to the host, the client address and the installation key.
#include <map>
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace ZD {

// Of an address without ".", the whole address; of a four-part dotted
// address, its third and fourth parts joined (192.168.1.25 -> "125"); else "".
std::string AddressTail(const std::string& address);

// The cookie key K for host, client address, server address (always empty
// here) and installation key; a non-empty cdnUserKey stands in for tail(client).
std::string CookieKey(const std::string& host, const std::string& clientAddress, const std::string& serverAddress,
                      const std::string& enKey, const std::string& cdnUserKey = "");

// A cookie value from map's cookieType ("user": zduss, "admin": zdugs for the
// zduss the request carries under name), userid, username, usertype, domain,
// userip, serverip, cdn_user_key. Sets no cookie.
std::string GetCookie_USS(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& name,
                          const std::map<std::string, std::string>& map);

// Reads and checks cookie `name`. zduss: part 1 id, 2 name, 3 type, other
// the whole plain text; "0" when absent or invalid (an invalid zduss with a
// part other than -1 also deletes the login cookies and writes the sign-in
// script). zdugs: the decoded text, "0" when absent.
std::string GetUCS(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& name, int part);

// The request carries a valid administrator pair (zduss of type 10 and its zdugs).
bool IsZdadmin(baselib::http::ResponseWriter& w, baselib::http::Request& r);
// The same without asking the database (a suspended account still passes)
// and without side effects: for decisions taken from a request's head on an
// I/O thread, such as the console's body limit.
bool CarriesAdminCookies(const baselib::http::Request& r);

// The first cookie of that name; "" when none or the name is empty.
std::string GetCookieName(const std::string& name, const baselib::http::Request& r);
// The plain cookie uname.
std::string UName(baselib::http::ResponseWriter& w, baselib::http::Request& r);
// The reseller configuration id: always "0".
std::string GetRCID(baselib::http::ResponseWriter& w, baselib::http::Request& r);

// Sets a login cookie (zduss, zdugs, zdlus, uname) for 86400 s with the
// attributes that name needs: HttpOnly; SameSite Lax for zduss and uname,
// Strict for zdugs and zdlus; Secure when the SSL flag is "1".
void SetLoginCookie(baselib::http::ResponseWriter& w, const std::string& name, const std::string& value);
// Deletes it (empty value, Max-Age 0).
void DeleteLoginCookie(baselib::http::ResponseWriter& w, const std::string& name);

// zdlus: target user id "." admin id "." admin name "." admin type, sealed
// with target id + client address + installation key.
std::string MakeImpersonationCookie(const std::string& targetUserId, const std::string& adminId,
                                    const std::string& adminName, const std::string& adminType,
                                    const std::string& clientAddress);
// The four parts of the request's zdlus when it decodes for the signed-in
// user currentUserId and its first part equals that id; empty otherwise.
std::vector<std::string> ReadImpersonationCookie(const baselib::http::Request& r, const std::string& currentUserId);

// How long the database's account status is trusted before it is read again.
inline constexpr long long kUserStatusCacheSeconds = 30;

}  // namespace ZD
