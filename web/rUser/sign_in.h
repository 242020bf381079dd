#pragma once
// Sign-in, sign-out and the administrator's second sign-in of the client area.
#include <string>

#include "baselib/encryption/password.h"
#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rUser {

// Values of users.otherfield that mark an account carried over from an older
// system, with its password stored as that system did.
inline constexpr char kPlainMd5Marker[] = "md5p";        // the plain MD5 digest
inline constexpr char kPrefixedMd5Marker[] = "md5pfx7";  // MD5 of the fixed prefix and the password

// How the password of an account with this otherfield is stored.
baselib::encryption::LegacyForm StoredForm(const std::string& marker);

// Form username, password, vcode_graph. Writes "0|" + console path + "?c="
// when signed in, else "-1|" and the reason.
void LoginForm(baselib::http::ResponseWriter& w, baselib::http::Request& r);
// Deletes the login cookies and writes the script that opens the sign-in page.
void LogoutForm(baselib::http::ResponseWriter& w, baselib::http::Request& r);
// Form aps: the administrator's second password, or at=lus: back from
// signing in as one of the users.
void AdminLoginForm(baselib::http::ResponseWriter& w, baselib::http::Request& r);

}  // namespace rUser
