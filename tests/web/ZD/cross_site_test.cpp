/*
 * Checks the guard that refuses state-changing browser requests sent from another site, using
 * requests built by hand. The tables vary method, cookie, Sec-Fetch-Site, Origin and Referer
 * against a fixed host, then the action words passed by the caller, for which sign-in words and
 * GETs that name no source have rules of their own. RefuseCrossSite returns true once it has
 * refused, and the reply is then already written.
 */
#include "web/ZD/cross_site.h"

#include <gtest/gtest.h>

#include <set>

namespace ZD {
namespace {

TEST(CrossSiteGuard, HeaderCombinations) {
  struct Case {
    const char* what;
    std::string method, at, cookie, fetchSite, origin, referer;
    bool refused;
  };
  // A GET counts as a state change here when it carries at=. The plain page view has a foreign
  // origin but no at= and passes, while the GET with a foreign referer and at=1 is refused. When
  // Origin is present the Referer is not consulted, and the port is part of the host: 9090 against
  // 8080 is another site.
  const std::vector<Case> cases = {
      {"same-site form post", "POST", "", "x", "same-origin", "http://shop.example:8080", "", false},
      {"cross-site post", "POST", "", "x", "cross-site", "", "", true},
      {"other origin", "POST", "", "x", "", "https://evil.example", "", true},
      {"origin null", "POST", "", "x", "", "null", "", true},
      {"other referer", "GET", "1", "x", "", "", "https://evil.example/page", true},
      {"own referer", "GET", "1", "x", "", "", "http://shop.example:8080/rConsole?c=user", false},
      {"origin wins over referer", "POST", "", "x", "", "http://shop.example:8080", "https://evil.example/", false},
      {"no cookie: gateways pass", "POST", "", "", "cross-site", "https://gateway.example", "", false},
      {"plain page view", "GET", "", "x", "cross-site", "https://evil.example", "", false},
      {"no hints at all", "POST", "", "x", "", "", "", false},
      {"same-site subdomain is still another host", "POST", "", "x", "same-site", "http://a.shop.example:8080", "", true},
      {"port differs", "POST", "", "x", "", "http://shop.example:9090", "", true},
      {"case of host", "POST", "", "x", "", "HTTP://SHOP.EXAMPLE:8080", "", false},
  };
  for (const auto& c : cases) {
    baselib::http::Request r;
    r.method = c.method;
    r.host = "shop.example:8080";
    // An empty field leaves the parameter, cookie or header out altogether, which is not the same
    // as sending it empty.
    if (!c.at.empty()) r.query["at"] = {c.at};
    if (!c.cookie.empty()) r.cookies["zduss"] = c.cookie;
    if (!c.fetchSite.empty()) r.headers.Add("Sec-Fetch-Site", c.fetchSite);
    if (!c.origin.empty()) r.headers.Add("Origin", c.origin);
    if (!c.referer.empty()) r.headers.Add("Referer", c.referer);
    baselib::http::ResponseWriter w;
    EXPECT_EQ(RefuseCrossSite(w, r), c.refused) << c.what;
    // The refusal has to be complete in the response, since a caller that gets true has nothing
    // more to send.
    if (c.refused) {
      EXPECT_EQ(w.status(), 403) << c.what;
      EXPECT_EQ(w.body(), "-1|Cross-site request refused");
    }
  }
}

TEST(CrossSiteGuard, ActionWordsCountAsStateChanges) {
  baselib::http::Request r;
  r.method = "GET";
  r.host = "shop.example";
  r.cookies["zduss"] = "x";
  r.query["c"] = {"renew"};
  r.headers.Add("Sec-Fetch-Site", "cross-site");
  baselib::http::ResponseWriter w;
  // The same request passes without a word list and is refused once "renew" is in it: a GET with
  // c= alone is no state change until the caller declares the word. The writer can be used again
  // because the first call refused nothing.
  EXPECT_FALSE(RefuseCrossSite(w, r));
  EXPECT_TRUE(RefuseCrossSite(w, r, {"renew", "logout"}));
  // Default ports are the same host.
  baselib::http::Request p;
  p.method = "POST";
  p.host = "shop.example";
  p.cookies["zdugs"] = "x";
  // No Sec-Fetch-Site is set on this request, so the decision rests on Origin: 443 is the default
  // port of https and matches a host written without one.
  p.headers.Add("Origin", "https://shop.example:443");
  EXPECT_FALSE(ComesFromAnotherSite(p));
}

TEST(CrossSiteGuard, SignInWordsAndSourcelessGets) {
  struct Case {
    const char* what;
    std::string method, word, cookie, fetchSite, origin;
    bool refused;
  };
  const std::set<std::string> declared = {"login", "reg", "adminlogin", "logout", "inlinesave", "runservicetask"};
  // This word is also in the declared set. Being listed here lets its GET pass without a source,
  // where inlinesave is refused.
  const std::set<std::string> peerGets = {"runservicetask"};
  // Foreign posts of login, reg and adminlogin are refused even without a cookie, while logout
  // without one passes. A GET of a declared word must name its source: "none", which browsers send
  // for a typed address or a bookmark, is enough, but no header at all is not.
  const std::vector<Case> cases = {
      {"foreign sign-in without a cookie", "POST", "login", "", "cross-site", "", true},
      {"foreign registration without a cookie", "POST", "reg", "", "", "https://evil.example", true},
      {"foreign second sign-in", "POST", "adminlogin", "", "cross-site", "", true},
      {"own sign-in without a cookie", "POST", "login", "", "same-origin", "http://shop.example", false},
      {"sign-in from a client that sends nothing", "POST", "login", "", "", "", false},
      {"foreign post of another word without a cookie", "POST", "logout", "", "cross-site", "", false},
      {"sourceless GET of a declared word", "GET", "inlinesave", "x", "", "", true},
      {"sourceless GET without a cookie", "GET", "login", "", "", "", true},
      {"sourceless HEAD", "HEAD", "logout", "x", "", "", true},
      {"GET the person asked for (typed, bookmark)", "GET", "logout", "x", "none", "", false},
      {"GET from the site's own page", "GET", "inlinesave", "x", "same-origin", "", false},
      {"sourceless GET of a task URL", "GET", "runservicetask", "", "", "", false},
      {"sourceless GET of an undeclared word", "GET", "news", "x", "", "", false},
      {"sourceless GET of an action (at=) with a cookie", "GET", "sysconfig", "x", "", "", true},
      {"sourceless GET of an action without a cookie", "GET", "sysconfig", "", "", "", false},
  };
  for (const auto& c : cases) {
    baselib::http::Request r;
    r.method = c.method;
    r.host = "shop.example";
    r.query["c"] = {c.word};
    // sysconfig is not a declared word, so its at= parameter is what makes it an action. The
    // cookie then decides a sourceless GET: refused with it, passed without.
    if (c.word == "sysconfig") r.query["at"] = {"del"};
    if (!c.cookie.empty()) r.cookies["zduss"] = c.cookie;
    if (!c.fetchSite.empty()) r.headers.Add("Sec-Fetch-Site", c.fetchSite);
    if (!c.origin.empty()) r.headers.Add("Origin", c.origin);
    baselib::http::ResponseWriter w;
    // The word is passed separately as well as in the query, together with both sets, so this form
    // of the call judges the word it is given.
    EXPECT_EQ(RefuseCrossSite(w, r, c.word, declared, peerGets), c.refused) << c.what;
  }
}

}  // namespace
}  // namespace ZD
