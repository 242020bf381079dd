#include "web/ZD/cross_site.h"

#include "baselib/common/text_case.h"

namespace ZD {
namespace {

using baselib::common::AsciiLower;

// "host[:port]" of an absolute URL, with the scheme's default port dropped;
// "" when the text is not an absolute http(s) URL.
std::string Authority(const std::string& url) {
  std::string lower = AsciiLower(url);
  std::string scheme;
  if (lower.rfind("http://", 0) == 0) {
    scheme = "http";
  } else if (lower.rfind("https://", 0) == 0) {
    scheme = "https";
  } else {
    return "";
  }
  size_t start = scheme.size() + 3;
  size_t end = lower.find_first_of("/?#", start);
  std::string authority = lower.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string defaultPort = scheme == "http" ? ":80" : ":443";
  if (authority.size() > defaultPort.size() &&
      authority.compare(authority.size() - defaultPort.size(), defaultPort.size(), defaultPort) == 0) {
    authority.resize(authority.size() - defaultPort.size());
  }
  return authority;
}

std::string OwnAuthority(const std::string& host) {
  std::string h = AsciiLower(host);
  for (const char* port : {":80", ":443"}) {
    std::string p = port;
    if (h.size() > p.size() && h.compare(h.size() - p.size(), p.size(), p) == 0) h.resize(h.size() - p.size());
  }
  return h;
}

}  // namespace

bool CarriesLoginCookie(const baselib::http::Request& r) {
  for (const char* name : {"zduss", "zdugs", "zdlus"}) {
    if (!r.Cookie(name).empty()) return true;
  }
  return false;
}

bool ChangesState(const baselib::http::Request& r, const std::string& word,
                  const std::set<std::string>& actionWords) {
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    if (r.method == method) return true;
  }
  if (!r.FormValue("at").empty()) return true;
  return actionWords.count(word) > 0;
}

bool ChangesState(const baselib::http::Request& r, const std::set<std::string>& actionWords) {
  return ChangesState(r, r.FormValue("c"), actionWords);
}

bool ComesFromAnotherSite(const baselib::http::Request& r) {
  if (AsciiLower(r.Header("Sec-Fetch-Site")) == "cross-site") return true;
  std::string origin = r.Header("Origin");
  std::string source = origin.empty() ? r.Header("Referer") : origin;
  if (source.empty()) return false;
  std::string authority = Authority(source);
  // "Origin: null" and unparsable sources are not this site either.
  return authority.empty() || authority != OwnAuthority(r.host);
}

bool RefuseCrossSite(baselib::http::ResponseWriter& w, const baselib::http::Request& r,
                     const std::set<std::string>& actionWords) {
  return RefuseCrossSite(w, r, r.FormValue("c"), actionWords, {});
}

bool SignsIn(const std::string& word) { return word == "login" || word == "reg" || word == "adminlogin"; }

bool ShowsNoSource(const baselib::http::Request& r) {
  return r.Header("Sec-Fetch-Site").empty() && r.Header("Origin").empty() && r.Header("Referer").empty();
}

bool RefuseCrossSite(baselib::http::ResponseWriter& w, const baselib::http::Request& r, const std::string& word,
                     const std::set<std::string>& actionWords, const std::set<std::string>& peerGetWords) {
  const bool readMethod = r.method == "GET" || r.method == "HEAD";
  bool refuse = false;
  if (ChangesState(r, word, actionWords)) {
    // A foreign page must not sign a visitor into the attacker's account:
    // the sign-in words are guarded without a login cookie too.
    if ((CarriesLoginCookie(r) || SignsIn(word)) && ComesFromAnotherSite(r)) refuse = true;
    // A link followed in a browser that tells nothing of where it came from
    // cannot be told from a stranger's: a GET that changes state needs a
    // source when it carries a login cookie or names a declared word (only
    // the words peers call by GET go without).
    const bool declared = actionWords.count(word) > 0;
    if (readMethod && (CarriesLoginCookie(r) || declared) && peerGetWords.count(word) == 0 && ShowsNoSource(r)) {
      refuse = true;
    }
  }
  if (!refuse) return false;
  w.SetStatus(403);
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.Write(kCrossSiteRefused);
  return true;
}

}  // namespace ZD
