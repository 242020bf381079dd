// The route table as a table of requests and the handler each reaches.
// Every named handler is registered as a stand-in that writes its name.
#include <gtest/gtest.h>

#include "baselib/http/request_fill.h"
#include "zdbilling/handler_registry.h"
#include "zdbilling/route_table.h"

namespace zdbilling {
namespace {

using baselib::http::Request;
using baselib::http::ResponseWriter;

const char* kAllNames[] = {"ApiAction", "Index301", "Index303", "Index304", "Index305", "Index306",
                           "RobotsTXT", "XMLFunc", "ICOFunc", "IndexPage", "RConsole_Page", "ClientForm",
                           "Porcess_Page", "Porcess_Page2", "ModuleProductPage", "ModulePaymentPage",
                           "ModuleSmsPage", "ModuleRealnamePage"};

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kAllNames) {
      // The pointer is captured by value and points to a string literal, so it stays valid however
      // long the registry keeps the function.
      RegisterHandler(name, [name](ResponseWriter& w, Request& r) {
        std::string vars;
        // Adds the path variables, so /news/12 gives "IndexPage products=news subkey=12". The
        // expected bodies depend on the order in which vars is walked.
        for (const auto& [k, v] : r.vars) vars += " " + k + "=" + v;
        w.Write(std::string(name) + vars);
      });
    }
  }
  void TearDown() override {
    for (const char* name : kAllNames) UnregisterHandler(name);
  }
};

struct Outcome {
  int status;
  std::string body;
  std::string location;
  Lane lane;
  size_t bodyLimit;
};

// Takes one request through the router without a network: the target is split up, matched, and the
// chosen handler writes into a local response. Targets must be well formed, but the EXPECT does
// not stop the test on a bad one.
Outcome Route(const Router& router, const std::string& host, const std::string& target,
            const std::string& method = "GET", const std::string& contentType = "") {
  Request r;
  r.method = method;
  r.host = host;
  r.target = target;
  if (!contentType.empty()) r.headers.Add("Content-Type", contentType);
  // Must come before Match, which works on what this derives from the raw target. With an absolute
  // target that includes the host.
  EXPECT_TRUE(baselib::http::FillRequestTarget(r)) << target;
  Dispatch d = router.Match(r);
  ResponseWriter w;
  d.Run(w, r);
  w.FinishHeaders();
  return {w.status(), w.body(), w.GetHeader("Location"), d.lane, d.bodyLimit};
}

// A different host for each role, so the answer tells which group of rows matched. The console
// path has a capital letter to let the table check that case matters.
RouteHosts FullHosts() {
  RouteHosts h;
  h.mainHost = "shop.example.com";
  h.secondHost = "www.example.net";
  h.redirectHost = "old.example.com";
  h.secondRedirectHost = "old.example.net";
  h.consolePath = "adminX";
  return h;
}

// Shows which row wins where several could. On old.example.com the API row still answers
// /apis/order and the theme protection still covers .html files, while /static/css/x.css counts as
// three segments and is redirected by Index306.
TEST_F(RouterTest, TableOfRequests) {
  Router router = BuildRouteTable(FullHosts());
  // body is compared as a prefix: "ApiAction" alone leaves the variables unchecked, "ApiAction
  // apiAction=order" includes them.
  struct Case {
    const char* host;
    const char* target;
    int status;
    const char* body;  // prefix of the body; "" for none
  } cases[] = {
      // main host, with and without a port; capitals match nothing
      {"shop.example.com", "/", 200, "Index301"},
      {"shop.example.com:8080", "/", 200, "Index301"},
      {"SHOP.example.com", "/", 404, "404 page not found"},
      {"shop.example.com", "/robots.txt", 200, "RobotsTXT txtName=robots"},
      {"shop.example.com", "/sitemap.xml", 200, "XMLFunc xmlName=sitemap"},
      {"shop.example.com", "/favicon.ico", 200, "ICOFunc icoName=favicon"},
      {"shop.example.com", "/a.b.html", 200, "IndexPage key=a.b"},
      {"shop.example.com", "/news/", 200, "IndexPage products=news"},
      {"shop.example.com", "/news/12", 200, "IndexPage products=news subkey=12"},
      {"shop.example.com", "/static/x.css", 200, "IndexPage products=static subkey=x.css"},
      {"shop.example.com", "/news/12/", 404, "404"},
      {"shop.example.com", "/adminX", 200, "RConsole_Page"},
      {"shop.example.com", "/adminX?c=user", 200, "RConsole_Page"},
      {"shop.example.com", "/adminx", 404, "404"},  // the console path is case-sensitive
      {"shop.example.com", "/client", 200, "ClientForm"},
      {"shop.example.com", "/process?c=version", 200, "Porcess_Page"},
      {"shop.example.com", "/process2", 200, "Porcess_Page2"},
      // the reseller API and module endpoints on any host, before redirects
      {"old.example.com", "/apis/order", 200, "ApiAction apiAction=order"},
      {"anything", "/apis/order", 200, "ApiAction"},
      {"anything", "/modules/payment/Alipay/mapi.go", 200, "ModulePaymentPage moduleName=Alipay"},
      {"anything", "/modules/product/P1/mapi.go", 200, "ModuleProductPage"},
      {"anything", "/modules/sms/S/mapi.go", 200, "ModuleSmsPage"},
      {"anything", "/modules/certification/C/mapi.go", 200, "ModuleRealnamePage"},
      {"anything", "/modules/other/C/mapi.go", 404, "404"},
      // redirect hosts: one to three segments, static addresses included
      {"old.example.com", "/", 200, "Index303"},
      {"old.example.com:81", "/a", 200, "Index304 subcontent=a"},
      {"old.example.com", "/a/b", 200, "Index305"},
      {"old.example.com", "/static/css/x.css", 200, "Index306"},
      {"old.example.com", "/templates/frontend/t/x.html", 200, "Template engine protection, [zerdak]"},
      {"old.example.net", "/a/b", 200, "Index305"},
      // the second host has no .ico and no /process2
      {"www.example.net", "/", 200, "Index301"},
      {"www.example.net", "/adminX", 200, "RConsole_Page"},
      {"www.example.net", "/process", 200, "Porcess_Page"},
      {"www.example.net", "/favicon.ico", 404, "404"},
      {"www.example.net", "/process2", 404, "404"},
      // unknown host: only the rows without a host condition
      {"other.example.org", "/", 404, "404 page not found"},
      // theme assets: .html never delivered, at either depth
      {"x", "/templates/frontend/default/index.html", 200, "Template engine protection, [zerdak]"},
      {"x", "/templates/backend/default/sub/page.html", 200, "Template engine protection, [zerdak]"},
      {"x", "/templates/backend_c/default/sub/page.html", 200, "Template engine protection, [zerdak]"},
      {"x", "/templates/frontend/default/a/b/c.html", 404, "404"},
      // static directory addresses are not listed
      {"x", "/static/css/", 404, "404 page not found"},
      {"x", "/static/css/missing.css?v=/", 404, "404 page not found"},
      {"x", "/templates/frontend/default/style.css?x/", 404, "404 page not found"},
  };
  for (const auto& c : cases) {
    Outcome o = Route(router, c.host, c.target);
    EXPECT_EQ(o.status, c.status) << c.host << " " << c.target;
    // Prints the body on failure, which names the handler that was reached instead.
    EXPECT_TRUE(o.body.starts_with(c.body)) << c.host << " " << c.target << " -> " << o.body;
  }
}

// A path that is not in its clean form is answered with a redirect and not served under the
// cleaned address.
TEST_F(RouterTest, UncleanPathsRedirectToTheirCleanForm) {
  Router router = BuildRouteTable(FullHosts());
  // Escapes are decoded before dots are resolved: /static/css/%2e%2e/%2e%2e/conf/app.conf climbs
  // two levels and becomes /conf/app.conf. A space goes back out as %20, a trailing slash stays,
  // and the query is passed on untouched, even where it contains a slash.
  struct Case {
    const char* target;
    const char* location;
  } cases[] = {
      {"//client", "/client"},
      {"/a/../client?x=1&y=/", "/client?x=1&y=/"},
      {"/static/css/./a.css", "/static/css/a.css"},
      {"/static/css/%2e%2e/%2e%2e/conf/app.conf", "/conf/app.conf"},
      {"/news//a%20b/", "/news/a%20b/"},
  };
  for (const auto& c : cases) {
    Outcome o = Route(router, "shop.example.com", c.target);
    EXPECT_EQ(o.status, 301) << c.target;
    EXPECT_EQ(o.location, c.location) << c.target;
    EXPECT_EQ(o.body, "") << c.target;
  }
}

TEST_F(RouterTest, HostConditionsAndRowGroups) {
  RouteHosts withPort;
  // A main host given with a port must match the request's host text in full, so neither a missing
  // nor a different port will do. Without a port in the setting, the request's port is ignored.
  withPort.mainHost = "shop.example.com:8080";
  Router portRouter = BuildRouteTable(withPort);
  EXPECT_EQ(Route(portRouter, "shop.example.com:8080", "/").body, "Index301");
  EXPECT_EQ(Route(portRouter, "shop.example.com", "/").status, 404);
  EXPECT_EQ(Route(portRouter, "shop.example.com:80", "/").status, 404);

  // A redirect host equal to the main host adds no redirect rows; a second
  // host without a dot adds no rows at all.
  RouteHosts same;
  same.mainHost = "a.com";
  same.redirectHost = "a.com";
  same.secondHost = "localhost";
  Router sameRouter = BuildRouteTable(same);
  // With redirect rows in place this two-segment path would have given Index305.
  EXPECT_EQ(Route(sameRouter, "a.com", "/x/y").body, "IndexPage products=x subkey=y");
  EXPECT_EQ(Route(sameRouter, "localhost", "/").status, 404);

  // A host that is both the redirect host and the second host: redirects first.
  RouteHosts both;
  both.mainHost = "a.com";
  both.redirectHost = "b.com";
  both.secondHost = "b.com";
  // Index304 is the redirect answer for one segment, so the redirect rows stand ahead of those of
  // the second host.
  EXPECT_EQ(Route(BuildRouteTable(both), "b.com", "/x").body, "Index304 subcontent=x");

  // An empty main host serves the main rows only to requests without a host.
  RouteHosts empty;
  // Nothing is filled in, so the console sits at its default path, /rConsole.
  Router emptyRouter = BuildRouteTable(empty);
  EXPECT_EQ(Route(emptyRouter, "", "/").body, "Index301");
  EXPECT_EQ(Route(emptyRouter, "a.com", "/").status, 404);
  // The console row is bound to the main host like the others, so a request that names a host does
  // not reach it.
  EXPECT_EQ(Route(emptyRouter, "a.com", "/rConsole").status, 404);
  EXPECT_EQ(Route(emptyRouter, "", "/rConsole").body, "RConsole_Page");
  // The API row has no host condition and answers even when no host is configured.
  EXPECT_EQ(Route(emptyRouter, "a.com", "/apis/x").body, "ApiAction apiAction=x");

  // An absolute target names the host.
  EXPECT_EQ(Route(BuildRouteTable(FullHosts()), "other", "http://shop.example.com/client").body, "ClientForm");
}

TEST_F(RouterTest, UnregisteredHandlersAnswerNotFound) {
  // Taken out before the table is built. The route then behaves as if it did not exist, with the
  // same text as an unknown address.
  UnregisterHandler("ClientForm");
  Outcome o = Route(BuildRouteTable(FullHosts()), "shop.example.com", "/client");
  EXPECT_EQ(o.status, 404);
  EXPECT_EQ(o.body, "404 page not found");
}

// Checks two decisions made at different times: the body limit is known from Match, before there
// is a body, while the lane can depend on the c that the form contains.
TEST_F(RouterTest, LanesAndBodyLimits) {
  // Handed to the table and also used for the expected values, so the rows compare by name and
  // hold for other sizes too.
  BodyLimits limits;
  Router router = BuildRouteTable(FullHosts(), limits);
  struct Case {
    const char* target;
    const char* method;
    const char* contentType;
    Lane lane;
    size_t limit;
    // Left out in most rows. Those that set it also send the form content type.
    const char* body = "";
  } cases[] = {
      {"/client", "GET", "", Lane::Ordinary, limits.small},
      {"/client", "POST", "", Lane::Ordinary, limits.form},
      {"/adminX", "POST", "", Lane::Ordinary, limits.form},  // without the administrator's cookies
      {"/process?c=modules", "POST", "", Lane::Callback, limits.form},
      {"/process?c=modules", "GET", "", Lane::Callback, limits.small},
      // The lane follows the word the dispatcher reads: the body's c wins.
      {"/process", "POST", "application/x-www-form-urlencoded", Lane::Callback, limits.form, "c=modules"},
      {"/process?c=login", "POST", "application/x-www-form-urlencoded", Lane::Callback, limits.form, "c=modules"},
      {"/process?c=modules", "POST", "application/x-www-form-urlencoded", Lane::Ordinary, limits.form, "c=login"},
      {"/process?c=upload", "POST", "multipart/form-data; boundary=x", Lane::Ordinary, limits.upload},
      {"/modules/product/A/mapi.go", "POST", "", Lane::ModuleEndpoint, limits.moduleEndpoint},
      {"/modules/sms/A/mapi.go", "POST", "", Lane::ModuleEndpoint, limits.moduleEndpoint},
      {"/modules/payment/A/mapi.go", "POST", "", Lane::PaymentEndpoint, limits.moduleEndpoint},
      {"/static/css/a.css", "GET", "", Lane::Inline, limits.small},
      {"/nowhere/at/all", "POST", "", Lane::Inline, limits.small},
      {"//client", "POST", "", Lane::Inline, limits.small},
  };
  for (const auto& c : cases) {
    Request r;
    r.method = c.method;
    r.host = "shop.example.com";
    r.target = c.target;
    // Tests the first character: an empty text means no header is added.
    if (*c.contentType) r.headers.Add("Content-Type", c.contentType);
    ASSERT_TRUE(baselib::http::FillRequestTarget(r));
    Dispatch d = router.Match(r);
    // Set after Match on purpose, in the order in which a request arrives. The limit therefore
    // cannot depend on the body.
    r.body = c.body;
    baselib::http::FillRequestForm(r);
    // Asked after the form has been filled in. For /process?c=login with the body c=modules the
    // lane is Callback, because the body's word wins; with the two words swapped it is Ordinary.
    EXPECT_EQ(d.LaneFor(r), c.lane) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(d.bodyLimit, c.limit) << c.method << " " << c.target;
  }
}

TEST(RouterMatchers, TemplatesAndHosts) {
  std::map<std::string, std::string> vars;
  // The variable takes as much as it can and leaves the last .html to the template, so key is
  // "a.html".
  EXPECT_TRUE(Router::TemplateMatches("/{key}.html", "/a.html.html", &vars));
  EXPECT_EQ(vars["key"], "a.html");
  // A variable needs at least one character, here and for the empty second segment below. A null
  // map is accepted when the values are not wanted.
  EXPECT_FALSE(Router::TemplateMatches("/{key}.html", "/.html", nullptr));
  EXPECT_FALSE(Router::TemplateMatches("/{a}/{b}", "/x/", nullptr));
  // A variable stays within one segment and does not run across a slash.
  EXPECT_FALSE(Router::TemplateMatches("/{a}", "/x/y", nullptr));
  EXPECT_TRUE(Router::HostMatches("::1", "::1"));
  EXPECT_FALSE(Router::HostMatches("[::1]", "[::1]:80"));  // a ":" in the route's host keeps the port
  // A route host without a colon ignores the request's port, even an empty one as in "a.com:".
  EXPECT_TRUE(Router::HostMatches("a.com", "a.com:8080"));
  EXPECT_TRUE(Router::HostMatches("a.com", "a.com:"));
  // Hosts are compared by exact case, which is why SHOP.example.com gets a 404 in the table above.
  EXPECT_FALSE(Router::HostMatches("a.com", "A.com"));
}

}  // namespace
}  // namespace zdbilling
