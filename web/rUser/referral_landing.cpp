// c=goReferralUrl (the public /client?c=referral): the link a referrer hands
// out. It leaves his id in cookies for the registration form and sends the
// visitor on, only ever to a page of this site.
#include "web/rUser/referral_landing.h"

#include <algorithm>

#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_case.h"
#include "baselib/common/text_replace.h"
#include "baselib/json/json.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/settings.h"
#include "web/rUser/referral.h"
#include "web/rUser/referral_account.h"

namespace rUser {
namespace referral {
namespace {

// "http://" or "https://" at the start (any case), else 0: the length.
size_t WebSchemeLength(std::string_view text) {
  const std::string lower = baselib::common::AsciiLower(text.substr(0, 8));
  if (lower.starts_with("http://")) return 7;
  if (lower.starts_with("https://")) return 8;
  return 0;
}

// Bytes above ASCII as %XX, so that the Location header carries ASCII only.
std::string AsciiLocation(std::string_view target) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : target) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string AddressHost(std::string_view address) {
  const size_t scheme = WebSchemeLength(address);
  if (scheme == 0) return "";
  std::string_view rest = address.substr(scheme);
  return baselib::common::AsciiLower(rest.substr(0, rest.find_first_of("/?#")));
}

bool IsOwnTarget(std::string_view target, const std::vector<std::string>& ownHosts) {
  if (target.empty()) return false;
  for (unsigned char c : target) {
    if (c <= 0x20 || c == 0x7f || c == '\\') return false;
  }
  const size_t lead = target.find_first_of(":/?#");
  if (lead != std::string_view::npos && target[lead] == ':') {
    const std::string host = AddressHost(target);
    if (host.empty() || host.find('@') != std::string::npos) return false;
    return std::find(ownHosts.begin(), ownHosts.end(), host) != ownHosts.end();
  }
  return !target.starts_with("//");
}

}  // namespace referral

void goReferralUrlForm(baselib::http::ResponseWriter& w, baselib::http::Request& r) {
  const std::string u = baselib::common::ConvertString(r.QueryValue("u"));
  const bool marked = !u.empty() && baselib::common::IsNum(u);
  if (marked) {
    const std::string reseller = r.QueryValue("r");
    baselib::http::CookieSpec cookie;
    cookie.path = "/";
    cookie.maxAge = 86400;
    cookie.secure = ZD::GetSSL() == "1";
    cookie.sameSite = "Lax";
    cookie.name = "referral";
    cookie.value = u;
    w.SetCookie(cookie);
    cookie.name = "reseller";
    cookie.value = !reseller.empty() && baselib::common::IsNum(reseller) ? reseller : "0";
    w.SetCookie(cookie);
  }
  std::string target = r.QueryValue("url");
  if (target.empty() && marked) {
    target = baselib::common::ReplaceAll(baselib::json::GetValue(referral::ReferralConfig().value, "url"), "\\", "");
  }
  const std::vector<std::string> own = {ZD::GetMainHost(), ZD::GetSiteHost(),
                                        referral::AddressHost(ZD::ReadConfig("site_url"))};
  if (!referral::IsOwnTarget(target, own)) target = "/";
  w.Redirect(referral::AsciiLocation(target), 301);
}

}  // namespace rUser
