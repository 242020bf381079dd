#pragma once
// The proofs kept in the browser's server session: captcha texts and
// verification codes, how they are stored and how a checker finds them.
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "web/rUser/area_settings.h"

namespace rUser {

// A verification code allows this many wrong answers; the last one removes it.
inline constexpr int kCodeTries = 5;

// The session key of the captcha of kind (login, reg, ticket, sendvcode).
std::string CaptchaKey(const std::string& kind);

// Checks a captcha answer (compared in lower case) against the text stored
// for kind. The stored text is removed whatever the outcome, so that one
// drawn image answers at most one attempt. An empty answer or an empty
// stored text fails.
bool CheckCaptcha(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& kind,
                  const std::string& answer);

// "is_vcode_" + vt + "_" + va + "_" + suffix.
std::string CodeKey(const std::string& vt, const std::string& va, const std::string& suffix);

// The eight characters at positions 9 to 16 of the salted digest of the
// address and the installation key: the key suffix of codes sent to it.
std::string AddressDigest(const std::string& address);

// Stores a code with its end time (now + lifetime seconds) and a fresh try count.
void StoreCode(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& key,
               const std::string& code, long long lifetimeSeconds);

enum class CodeCheck { kOk, kWrong, kExpired };

// Checks a submitted code against the one stored under key. A missing or
// different code is kWrong; each wrong answer to a stored code counts, and
// the kCodeTries-th removes the code. A right code whose end time is
// missing, not a number or past is kExpired (and removed). A right code is
// kept: the caller removes it with ConsumeCode once its action has succeeded.
CodeCheck CheckCode(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& key,
                    const std::string& submitted);
void ConsumeCode(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& key);

// The lifetime of a new code: vcode_session_timeout seconds, 300 when it is
// missing or not a number, at least 30.
long long CodeLifetime(const AccessControl& access);

}  // namespace rUser
