/*
 * Makes, opens and checks the login cookies. GetCookie_USS seals a user's id, name, type and day
 * into one text under a key derived from host, addresses and GetenKey(); GetUCS rebuilds that key
 * from the request and accepts the text only on the same day and while the account and login still
 * stand. An administrator needs a second cookie, zdugs, holding a digest of the first one's plain
 * text, and IsZdadmin checks the pair. Impersonation uses a separate cookie under a key of its
 * own.
 */
#include "web/ZD/login_cookie.h"

#include <vector>

#include "baselib/common/js_escape.h"
#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/encryption/encryption.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/http_client.h"
#include "baselib/network/remote_ip.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/sign_out.h"
#include "web/ZD/value_cache.h"

namespace ZD {
namespace {

using baselib::encryption::Decode;
using baselib::encryption::Encode;
using baselib::encryption::Md5enCode;
using baselib::http::Request;
using baselib::http::ResponseWriter;

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Matches the key of GetCookie_USS only when its map held this host as domain and this client
// address as userip, with serverip and cdn_user_key empty. A client whose address changes gets a
// different key.
std::string KeyForRequest(const Request& r) {
  return CookieKey(r.host, baselib::network::RemoteIp(r), "", GetenKey());
}

// Characters 9 to 24 of the salted digest: the administrator's zdugs text.
std::string AdminDigest(const std::string& zdussPlain, const std::string& clientAddress) {
  return Md5enCode(zdussPlain + AddressTail(clientAddress) + AddressTail("")).substr(8, 16);
}

// Suspended (2), or no user row at all ("").
bool OutByStatus(const std::string& status) { return status.empty() || status == "2"; }

// A user marked banned in the cache, suspended in the database or whose row
// is gone (a deleted account) is signed out. The account status is kept for
// a short while (a registered entry, so a cache clear drops it too) so that
// a page view costs no query as a rule; a missing row is kept as "".
bool IsSignedOutUser(const std::string& id) {
  if (Cache0("is_banned_user_id_" + id) == "yes") return true;
  std::string key = "is_userstatus_" + id;
  std::string cached = Cache0(key);
  long long now = baselib::common::Get_timestamp();
  size_t bar = cached.find('|');
  // Entries read "status|time". For a missing row the text starts with the bar, so position 0 is a
  // valid find and the empty status counts as signed out.
  if (bar != std::string::npos && now - baselib::common::StringToInt64(cached.substr(bar + 1)) < kUserStatusCacheSeconds) {
    return OutByStatus(cached.substr(0, bar));
  }
  // status is NOT NULL, so an empty answer without an error means no row.
  auto probe = baselib::mysql::SingleValue2("SELECT status FROM users WHERE id = ?", {id});
  if (!probe.error.empty()) return false;  // an unreachable database signs nobody out
  Add_Cache0(key, probe.value + "|" + std::to_string(now));
  return OutByStatus(probe.value);
}

void WriteSignInScript(ResponseWriter& w, const Request& r) {
  std::string login = LoadAppConf("listen", "loginUrl");
  if (login.empty()) login = "client";
  if (login[0] != '/') login = "/" + login;
  // Escaped twice on purpose: first as a query value, then, when written, as part of a JavaScript
  // string.
  std::string back = baselib::network::QueryEscape(r.host + r.path);
  w.Write("<script type=\"text/javascript\">window.open('" + baselib::common::JsEscape(login) + "?r=" +
          baselib::common::JsEscape(back) + "','_top');</script>\n");
}

}  // namespace

// The last two parts of a dotted address joined without a dot, so parts 2 and 17 give "217". Text
// without dots, such as an IPv6 address or "", comes back whole; any other number of parts gives
// "".
std::string AddressTail(const std::string& address) {
  if (address.find('.') == std::string::npos) return address;
  std::vector<std::string> parts = baselib::common::SplitText(address, '.');
  if (parts.size() != 4) return "";
  return parts[2] + parts[3];
}

std::string CookieKey(const std::string& host, const std::string& clientAddress, const std::string& serverAddress,
                      const std::string& enKey, const std::string& cdnUserKey) {
  std::string hostNoDots;
  for (char c : host) {
    if (c != '.') hostNoDots.push_back(c);
  }
  // cdnUserKey replaces only this leading piece; the full client address still enters the digest
  // below.
  std::string front = cdnUserKey.empty() ? AddressTail(clientAddress) : cdnUserKey;
  return front + AddressTail(serverAddress) + Md5enCode(hostNoDots + clientAddress + serverAddress + enKey) + enKey;
}

std::string GetCookie_USS(ResponseWriter& w, Request& r, const std::string& name,
                          const std::map<std::string, std::string>& map) {
  auto get = [&](const char* key) {
    auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
  };
  std::string key = CookieKey(get("domain"), get("userip"), get("serverip"), GetenKey(), get("cdn_user_key"));
  std::string type = get("cookieType");
  if (type == "user") {
    std::string plain = get("userid") + "." + get("username") + "." + get("usertype") + "." +
                        baselib::common::Get_yyyyMMdd();
    std::string sealed = Encode(plain, key);
    // GetUCS later passes this same sealed text, as the cookie's value, to EndedBySignOut.
    RecordIssuedLogin(get("userid"), sealed);
    return sealed;
  }
  if (type == "admin") {
    // The user cookie must already be in r, because the digest covers its opened text. AdminDigest
    // must build the same digest with an empty server address, or IsZdadmin refuses the result.
    std::string zduss = GetUCS(w, r, name.empty() ? "zduss" : name, 0);
    std::string digest = Md5enCode(zduss + AddressTail(get("userip")) + AddressTail(get("serverip")));
    return Encode(digest.substr(8, 16), key);
  }
  return "";
}

// For a user cookie, part 1 gives the id, 2 the name, 3 the type and other values the whole text;
// "0" means not signed in. With part -1 a failed check leaves the response untouched, while
// otherwise a failed zduss deletes both cookies and writes the sign-in script.
std::string GetUCS(ResponseWriter& w, Request& r, const std::string& name, int part) {
  std::string value = GetCookieName(name, r);
  // Only decoded here; comparing it with the user cookie is left to IsZdadmin.
  if (name == "zdugs") {
    if (value.empty()) return "0";
    return Decode(value, KeyForRequest(r));
  }
  std::string answer;
  if (!value.empty()) {
    std::string plain = Decode(value, KeyForRequest(r));
    std::vector<std::string> parts = baselib::common::SplitText(plain, '.');
    // The order matters: the id is known to be all digits before it reaches the cache key and the
    // query, and stale or malformed cookies cost no lookup. The day must be today's, so a login
    // ends when the date changes, even if the browser still holds the cookie. A user name with a
    // dot makes five parts and is refused.
    if (plain.find('.') != std::string::npos && parts.size() == 4 && baselib::common::IsNum(parts[3]) &&
        parts[3] == baselib::common::Get_yyyyMMdd() && AllDigits(parts[0]) && !IsSignedOutUser(parts[0]) &&
        !EndedBySignOut(parts[0], value)) {
      switch (part) {
        case 1: answer = parts[0]; break;
        case 2: answer = parts[1]; break;
        case 3: answer = parts[2]; break;
        default: answer = plain;
      }
      return answer;
    }
  }
  if (name == "zduss" && part != -1) {
    DeleteLoginCookie(w, "zduss");
    DeleteLoginCookie(w, "zdugs");
    WriteSignInScript(w, r);
  }
  return "0";
}

bool IsZdadmin(ResponseWriter& w, Request& r) {
  std::string u = GetUCS(w, r, "zduss", -1);
  std::string g = GetUCS(w, r, "zdugs", -1);
  if (u.empty() || u == "0" || g.empty() || g == "0") return false;
  std::vector<std::string> parts = baselib::common::SplitText(u, '.');
  if (parts.size() != 4 || parts[2] != "10") return false;
  return g.size() == 16 &&
         baselib::encryption::ConstantTimeEquals(g, AdminDigest(u, baselib::network::RemoteIp(r)));
}

// Decides from the cookies alone. Unlike IsZdadmin it asks neither IsSignedOutUser nor
// EndedBySignOut, so true does not mean that the account is still active.
bool CarriesAdminCookies(const Request& r) {
  std::string zduss = r.Cookie("zduss"), zdugs = r.Cookie("zdugs");
  if (zduss.empty() || zdugs.empty()) return false;
  std::string key = KeyForRequest(r);
  std::string u = Decode(zduss, key);
  std::vector<std::string> parts = baselib::common::SplitText(u, '.');
  if (parts.size() != 4 || !AllDigits(parts[0]) || parts[2] != "10" || parts[3] != baselib::common::Get_yyyyMMdd()) {
    return false;
  }
  std::string g = Decode(zdugs, key);
  return g.size() == 16 && baselib::encryption::ConstantTimeEquals(g, AdminDigest(u, baselib::network::RemoteIp(r)));
}

std::string GetCookieName(const std::string& name, const Request& r) {
  if (name.empty()) return "";
  return r.Cookie(name);
}

std::string UName(ResponseWriter&, Request& r) { return r.Cookie("uname"); }

std::string GetRCID(ResponseWriter&, Request&) { return "0"; }

void SetLoginCookie(ResponseWriter& w, const std::string& name, const std::string& value) {
  baselib::http::CookieSpec c;
  c.name = name;
  c.value = value;
  c.path = "/";
  c.maxAge = value.empty() ? -1 : 86400;
  c.httpOnly = true;
  c.secure = GetSSL() == "1";
  c.sameSite = (name == "zdugs" || name == "zdlus") ? "Strict" : "Lax";
  w.SetCookie(c);
}

void DeleteLoginCookie(ResponseWriter& w, const std::string& name) { SetLoginCookie(w, name, ""); }

// The target's id is part of the key, so the cookie opens only beside that user's login and from
// the same client address. A dot in adminName would make more than four parts, which
// ReadImpersonationCookie answers with an empty list.
std::string MakeImpersonationCookie(const std::string& targetUserId, const std::string& adminId,
                                    const std::string& adminName, const std::string& adminType,
                                    const std::string& clientAddress) {
  return Encode(targetUserId + "." + adminId + "." + adminName + "." + adminType,
                targetUserId + clientAddress + GetenKey());
}

std::vector<std::string> ReadImpersonationCookie(const Request& r, const std::string& currentUserId) {
  std::string value = r.Cookie("zdlus");
  if (value.empty() || currentUserId.empty()) return {};
  std::string plain = Decode(value, currentUserId + baselib::network::RemoteIp(r) + GetenKey());
  std::vector<std::string> parts = baselib::common::SplitText(plain, '.');
  // The id inside must repeat the one used for the key, which also rejects text opened with a
  // wrong key.
  if (parts.size() != 4 || parts[0] != currentUserId) return {};
  return parts;
}

}  // namespace ZD
