#pragma once
// The program's one session manager (store "memory", cookie
// "zerdak_Sessionid", 3600 s) and the operations the rest of the program
// calls. Each may set the session cookie, so call them before writing the body.
#include <optional>
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "baselib/session/session.h"

namespace baselib::session::sessionclass {

inline constexpr char kCookieName[] = "zerdak_Sessionid";
inline constexpr int64_t kMaxLifeTime = 3600;

// The program's manager (made on first use; the collector is started by StartCollector).
Manager& GlobalManager();
// Starts the collector task (at once, then every 3600 s).
void StartCollector();
// Session cookies carry Secure when the installation's SSL flag is on.
void SetSecureCookie(bool secure);

void SetSession(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& key,
                const std::string& value);
std::optional<std::string> GetSession(baselib::http::ResponseWriter& w, baselib::http::Request& r,
                                      const std::string& key);
std::string GetSessionValue(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& key);
void DeleteSession(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& key);
// A new session id for this browser, values kept (call at sign-in).
void RenewSessionId(baselib::http::ResponseWriter& w, baselib::http::Request& r);

}  // namespace baselib::session::sessionclass
