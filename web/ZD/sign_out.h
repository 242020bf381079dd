#pragma once
// Sign-out ends the login, not only the browser's copy of it: a login cookie
// issued before the account's latest sign-out of the day is refused. The
// sign-outs and the cookies issued after one are rows of checklogin (types
// "signout" and "signin"), so every server of a cluster and a restart see
// them; an account that never signed out today costs no row and, as a rule,
// no query.
#include <string>

namespace ZD {

// Records that the account signed out now; also drops the rows of earlier days.
void RecordSignOut(const std::string& userId);
// Registers a login cookie issued now for the account, when it signed out
// earlier today (a cookie issued before any sign-out needs no row).
void RecordIssuedLogin(const std::string& userId, const std::string& cookie);
// True when the account signed out today after this cookie was issued.
bool EndedBySignOut(const std::string& userId, const std::string& cookie);

}  // namespace ZD
