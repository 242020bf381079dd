#pragma once
// /client: the public entry of the client area. The sign-in, registration
// and password-reset pages (sections of the client theme's file "client"),
// the captcha images they show, the referral-link landing and the password
// reset itself.
#include <map>
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace zdbilling {

// The values every entry page may show: site_name, site_url, site_mail,
// reseller, rurl.
using PageValues = std::map<std::string, std::string>;

// The route handler of /client; dispatches on `c` and writes the reply.
void ClientForm(baselib::http::ResponseWriter& w, baselib::http::Request& r);

// The page values of a request.
PageValues ClientPageValues(baselib::http::Request& r);

// The client entry shell: section "main" of "client" with the year removed
// and the version filled.
std::string LoginPublicMain();

// The sign-in page, or the password reset when `at` is "resetpassword".
void LoginForm(baselib::http::ResponseWriter& w, baselib::http::Request& r, PageValues& values);
// The password-reset page.
void ResetpsForm(baselib::http::ResponseWriter& w, baselib::http::Request& r, PageValues& values);
// The registration page.
void RegForm(baselib::http::ResponseWriter& w, baselib::http::Request& r, PageValues& values);

// The session key under which a captcha of purpose t is kept
// ("is_vcode_graph_<purpose>_exKey"; unknown purposes count as "login").
std::string CaptchaSessionName(const std::string& t);

}  // namespace zdbilling
