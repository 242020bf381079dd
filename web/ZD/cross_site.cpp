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

bool ChangesState(const baselib::http::Request& r, const std::set<std::string>& actionWords) {
  if (r.method == "POST") return true;
  if (!r.FormValue("at").empty()) return true;
  return !actionWords.empty() && actionWords.count(r.FormValue("c")) > 0;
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
  if (!CarriesLoginCookie(r) || !ChangesState(r, actionWords) || !ComesFromAnotherSite(r)) return false;
  w.SetStatus(403);
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.Write(kCrossSiteRefused);
  return true;
}

}  // namespace ZD
