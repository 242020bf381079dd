/*
 * Keeps captcha texts and verification codes in the server session and checks answers against
 * them. A code uses up to three entries, its text, its end time and its count of wrong answers,
 * which ConsumeCode removes together. A captcha is spent by a single check, while a right code
 * stays until the caller consumes it. Both checks share one mutex because they read the session
 * and then change it.
 */
#include "web/rUser/proofs.h"

#include <mutex>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/text_case.h"
#include "baselib/common/time_forms.h"
#include "baselib/encryption/encryption.h"
#include "baselib/session/sessionclass.h"
#include "web/ZD/app_conf.h"
#include "web/rUser/area_settings.h"

namespace rUser {
namespace {

namespace session = baselib::session::sessionclass;

// A check reads a proof and then removes it or counts a try: one check at a
// time, so that parallel copies of one request cannot all read the same
// captcha or the same try count.
std::mutex g_checkMu;

std::string EndKey(const std::string& key) { return key + "_endtime"; }
std::string TriesKey(const std::string& key) { return key + "_tries"; }

}  // namespace

std::string CaptchaKey(const std::string& kind) { return "is_vcode_graph_" + kind + "_exKey"; }

bool CheckCaptcha(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& kind,
                  const std::string& answer) {
  std::lock_guard<std::mutex> lock(g_checkMu);
  std::string stored = session::GetSessionValue(w, r, CaptchaKey(kind));
  session::DeleteSession(w, r, CaptchaKey(kind));
  // Only the answer is lowered here, so the text must have been stored in lower case to match.
  std::string given = baselib::common::ToLowerSimple(answer);
  return !stored.empty() && !given.empty() && baselib::encryption::ConstantTimeEquals(stored, given);
}

std::string CodeKey(const std::string& vt, const std::string& va, const std::string& suffix) {
  return "is_vcode_" + vt + "_" + va + "_" + suffix;
}

// As the suffix depends on the address, a code sent to one address is not found under the key of
// another.
std::string AddressDigest(const std::string& address) {
  return baselib::encryption::Md5enCode(address + ZD::GetenKey()).substr(8, 8);
}

void StoreCode(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& key,
               const std::string& code, long long lifetimeSeconds) {
  session::SetSession(w, r, key, code);
  session::SetSession(w, r, EndKey(key), std::to_string(baselib::common::Get_timestamp() + lifetimeSeconds));
  // A count left by an earlier code under this key would shorten the new one's allowance: after
  // four wrong answers, the next would already remove it.
  session::DeleteSession(w, r, TriesKey(key));
}

void ConsumeCode(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& key) {
  session::DeleteSession(w, r, key);
  session::DeleteSession(w, r, EndKey(key));
  session::DeleteSession(w, r, TriesKey(key));
}

CodeCheck CheckCode(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& key,
                    const std::string& submitted) {
  std::lock_guard<std::mutex> lock(g_checkMu);
  std::string stored = session::GetSessionValue(w, r, key);
  if (stored.empty()) return CodeCheck::kWrong;
  if (submitted.empty() || !baselib::encryption::ConstantTimeEquals(stored, submitted)) {
    // An empty answer counts as well. The first four wrong answers store 1 to 4; the fifth reaches
    // kCodeTries and removes the code with its end time and count.
    long long tries = baselib::common::StringToInt64(session::GetSessionValue(w, r, TriesKey(key))) + 1;
    if (tries >= kCodeTries) {
      ConsumeCode(w, r, key);
    } else {
      session::SetSession(w, r, TriesKey(key), std::to_string(tries));
    }
    return CodeCheck::kWrong;
  }
  // The end time is looked at only after a right answer, so a wrong answer to an expired code is
  // still kWrong and counted. A code ending in the current second passes.
  std::string end = session::GetSessionValue(w, r, EndKey(key));
  if (!baselib::common::IsNumber(end) || baselib::common::StringToInt64(end) < baselib::common::Get_timestamp()) {
    ConsumeCode(w, r, key);
    return CodeCheck::kExpired;
  }
  return CodeCheck::kOk;
}

long long CodeLifetime(const AccessControl& access) {
  const long long seconds = access.Number("vcode_session_timeout", 300);
  return seconds < 30 ? 30 : seconds;
}

}  // namespace rUser
