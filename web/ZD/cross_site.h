#pragma once
// The cross-site guard: a request that carries a login cookie and changes
// state is refused when the browser says it comes from another site; so is a
// sign-in, registration or second sign-in from another site without one (a
// foreign page must not sign the visitor into someone else's account); and
// a state-changing GET that says nothing of its source (no Sec-Fetch-Site,
// Origin or Referer) when it carries a login cookie or names a declared
// word, except the words peers call by GET (task URLs). Other requests
// without login cookies (payment gateways, modules, the reseller API) are
// never affected.
#include <set>
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace ZD {

inline constexpr char kCrossSiteRefused[] = "-1|Cross-site request refused";

// The request carries a non-empty zduss, zdugs or zdlus.
bool CarriesLoginCookie(const baselib::http::Request& r);
// A POST, PUT, PATCH or DELETE, a request with a non-empty `at`, or one whose
// `c` is one of actionWords (the words that change data whatever the method).
bool ChangesState(const baselib::http::Request& r, const std::set<std::string>& actionWords = {});
// The same for a request a dispatcher has read its action word from: word is
// that word as the dispatcher compares it.
bool ChangesState(const baselib::http::Request& r, const std::string& word,
                  const std::set<std::string>& actionWords);
// Sec-Fetch-Site says cross-site, or Origin (else Referer) names another host.
bool ComesFromAnotherSite(const baselib::http::Request& r);

// "login", "reg" and "adminlogin": guarded whether or not a cookie is sent.
bool SignsIn(const std::string& word);
// None of Sec-Fetch-Site, Origin and Referer is sent.
bool ShowsNoSource(const baselib::http::Request& r);

// When the request must be refused, writes 403 "-1|Cross-site request refused"
// and answers true; the caller then stops.
bool RefuseCrossSite(baselib::http::ResponseWriter& w, const baselib::http::Request& r,
                     const std::set<std::string>& actionWords = {});
// The same with the dispatcher's word (see ChangesState); peerGetWords are
// declared words that peers without a browser call by GET.
bool RefuseCrossSite(baselib::http::ResponseWriter& w, const baselib::http::Request& r, const std::string& word,
                     const std::set<std::string>& actionWords, const std::set<std::string>& peerGetWords = {});

}  // namespace ZD
