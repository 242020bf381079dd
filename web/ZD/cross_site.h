#pragma once
// The cross-site guard: a request that carries a login cookie and changes
// state is refused when the browser says it comes from another site.
// Requests without login cookies (payment gateways, modules, the reseller
// API, task URLs) are never affected.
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

// When the request must be refused, writes 403 "-1|Cross-site request refused"
// and answers true; the caller then stops.
bool RefuseCrossSite(baselib::http::ResponseWriter& w, const baselib::http::Request& r,
                     const std::set<std::string>& actionWords = {});
// The same with the dispatcher's word (see ChangesState).
bool RefuseCrossSite(baselib::http::ResponseWriter& w, const baselib::http::Request& r, const std::string& word,
                     const std::set<std::string>& actionWords);

}  // namespace ZD
