/*
 * Builds the router's rows from the host names, the console path and the body limits. Since the
 * router takes the first match, the order of the Add calls decides which handler a path gets: the
 * reseller API first, then the redirect hosts, the site hosts, static files and module endpoints.
 * Named ties a row to a handler looked up by name, while StaticPrefix and StaticTemplate make rows
 * that serve files themselves. A row can also adjust its body limit from the request head, or its
 * lane once the form is read.
 */
#include "zdbilling/route_table.h"

#include "baselib/http/header_params.h"
#include "baselib/http/url_encoding.h"
#include "web/ZD/login_cookie.h"
#include "zdbilling/handler_registry.h"
#include "zdbilling/process.h"
#include "zdbilling/static_files.h"

namespace zdbilling {
namespace {

using baselib::http::Request;
using baselib::http::ResponseWriter;
namespace names = handler_names;

// A directory address is never listed: a raw target ending in "/" is not found.
bool TargetEndsInSlash(const Request& r) { return !r.target.empty() && r.target.back() == '/'; }

Route StaticPrefix(const std::string& prefix, const std::string& dir, const BodyLimits& limits) {
  Route route;
  route.path = prefix;
  route.prefix = true;
  route.lane = Lane::Inline;
  route.bodyLimit = limits.small;
  auto where = std::make_shared<const std::pair<std::string, std::string>>(prefix, dir);
  // The route has matched, so the path is at least as long as the prefix and the cut is valid:
  // "/static/css/a/b.css" leaves "a/b.css", looked up under "static/css".
  route.handler = [where](ResponseWriter& w, Request& r) {
    if (TargetEndsInSlash(r)) return WriteNotFound(w);
    ServeFile(w, r, where->second, std::string_view(r.path).substr(where->first.size()));
  };
  return route;
}

// Theme withholds .html templates, PaymentFile fixes the content type of .png files, and Plain
// does neither.
enum class AssetKind { Plain, Theme, PaymentFile };

// A file named by template variables: root is the fixed folder; rest is built
// from the variables in order, joined by the literal segments of restParts.
Route StaticTemplate(const std::string& tmpl, const std::string& root, std::vector<std::string> restVars,
                     const std::string& between, AssetKind kind, const BodyLimits& limits) {
  Route route;
  route.path = tmpl;
  route.lane = Lane::Inline;
  route.bodyLimit = limits.small;
  route.handler = [root, restVars, between, kind](ResponseWriter& w, Request& r) {
    if (TargetEndsInSlash(r)) return WriteNotFound(w);
    // A template names its file either jss or png; the lookup of the absent one gives an empty
    // string.
    const std::string& file = r.vars["jss"].empty() ? r.vars["png"] : r.vars["jss"];
    if (kind == AssetKind::Theme && file.ends_with(".html")) {
      w.SetStatus(200);
      w.Write(kTemplateProtectionText);
      return;
    }
    std::string rest;
    for (size_t i = 0; i < restVars.size(); ++i) {
      // The literal segment goes only between the first and second variable: "demo" and "a.js"
      // with "public" give "demo/public/a.js". Without it the values are joined by single slashes.
      if (i) rest += (i == 1 && !between.empty()) ? "/" + between + "/" : "/";
      rest += r.vars[restVars[i]];
    }
    std::string forced = kind == AssetKind::PaymentFile && file.ends_with(".png") ? "image/png" : "";
    ServeFile(w, r, root, rest, forced);
  };
  return route;
}

// A host without a value makes the row answer on any host.
Route Named(std::optional<std::string> host, const std::string& path, const char* name, Lane lane, size_t limit) {
  Route route;
  route.host = std::move(host);
  route.path = path;
  route.handler = NamedHandler(name);
  route.fromMemory = NamedMemoryAnswer(name);
  route.lane = lane;
  route.bodyLimit = limit;
  return route;
}

// /process: a multipart post is the image upload and may be larger than a
// form. Module callbacks get their own pool, chosen by the word the
// dispatcher reads once the body is in (processLane).
void RefineProcess(const Request& r, Dispatch& d, const BodyLimits& limits) {
  // Only the media type is compared, so the boundary parameter does not matter. Being limited to
  // POST, this never raises the small limit of methods without a body.
  if (r.method == "POST" &&
      baselib::http::ParseHeaderParams(r.headers.Get("Content-Type")).value == "multipart/form-data") {
    d.bodyLimit = limits.upload;
  }
}

// One row for each depth from none to three segments. As a variable cannot hold a slash, deeper
// paths pass on to later rows, so the module endpoints answer on a redirect host too, while
// "/static/css/a.css" is redirected.
void AddRedirectRows(Router& router, const std::string& host, const BodyLimits& limits) {
  router.Add(Named(host, "/", names::kIndex303, Lane::Ordinary, limits.form));
  router.Add(Named(host, "/{subcontent}", names::kIndex304, Lane::Ordinary, limits.form));
  router.Add(Named(host, "/{subcontent}/{subcontent2}", names::kIndex305, Lane::Ordinary, limits.form));
  router.Add(Named(host, "/{subcontent}/{subcontent2}/{subcontent3}", names::kIndex306, Lane::Ordinary, limits.form));
}

// The site rows of a host; the second host has no .ico and no /process2.
void AddSiteRows(Router& router, const std::string& host, const std::string& consolePath, bool mainHost,
                 const BodyLimits& limits) {
  router.Add(Named(host, "/", names::kIndex301, Lane::Ordinary, limits.form));
  router.Add(Named(host, "/{txtName}.txt", names::kRobotsTXT, Lane::Ordinary, limits.form));
  router.Add(Named(host, "/{xmlName}.xml", names::kXMLFunc, Lane::Ordinary, limits.form));
  if (mainHost) router.Add(Named(host, "/{icoName}.ico", names::kICOFunc, Lane::Ordinary, limits.form));
  router.Add(Named(host, "/{key}.html", names::kIndexPage, Lane::Ordinary, limits.form));
  router.Add(Named(host, "/{products}/", names::kIndexPage, Lane::Ordinary, limits.form));
  // This takes any two-segment path of the host, so rows added later are reached only by paths of
  // another depth. A console path with a slash inside would end up here.
  router.Add(Named(host, "/{products}/{subkey}", names::kIndexPage, Lane::Ordinary, limits.form));
  // The console's large bodies are the administrator's saves; anyone else
  // gets a form's limit, so that a crowd of visitors cannot hold 8 MiB each.
  Route console = Named(host, "/" + consolePath, names::kRConsolePage, Lane::Ordinary, limits.console);
  console.refine = [limits](const Request& r, Dispatch& d) {
    // The first test keeps a limit that is already lower: a GET arrives with the small one, which
    // must not rise to the form's.
    if (d.bodyLimit > limits.form && !ZD::CarriesAdminCookies(r)) d.bodyLimit = limits.form;
  };
  router.Add(console);
  router.Add(Named(host, "/client", names::kClientForm, Lane::Ordinary, limits.form));
  Route process = Named(host, "/process", names::kPorcessPage, Lane::Ordinary, limits.form);
  process.refine = [limits](const Request& r, Dispatch& d) { RefineProcess(r, d, limits); };
  // The word is in the form, which has not been read when the route is matched, so the lane is
  // settled in this later step.
  process.laneByForm = [](const Request& r) { return ProcessWord(r) == kCallbackWord ? Lane::Callback : Lane::Ordinary; };
  router.Add(process);
  if (mainHost) router.Add(Named(host, "/process2", names::kPorcessPage2, Lane::Ordinary, limits.form));
}

}  // namespace

Router BuildRouteTable(const RouteHosts& hosts, const BodyLimits& limits) {
  Router router;
  router.smallBodyLimit = limits.small;

  // Must stay ahead of the host rows: "/apis/x" has two segments and would otherwise match the
  // site's or the redirect host's two-segment row.
  router.Add(Named(std::nullopt, "/apis/{apiAction}", names::kApiAction, Lane::Ordinary, limits.form));
  // If both names were equal, the redirect rows, added first, would hide the site's own pages.
  if (!hosts.redirectHost.empty() && hosts.redirectHost != hosts.mainHost) {
    AddRedirectRows(router, hosts.redirectHost, limits);
  }
  AddSiteRows(router, hosts.mainHost, hosts.consolePath, true, limits);
  // A second host counts only when its name has a dot, so an empty setting adds no rows.
  if (hosts.secondHost.find('.') != std::string::npos) {
    if (!hosts.secondRedirectHost.empty() && hosts.secondRedirectHost != hosts.secondHost) {
      AddRedirectRows(router, hosts.secondRedirectHost, limits);
    }
    AddSiteRows(router, hosts.secondHost, hosts.consolePath, false, limits);
  }

  for (const char* dir : {"css", "images", "js", "fonts", "style"}) {
    router.Add(StaticPrefix(std::string("/static/") + dir + "/", std::string("static/") + dir, limits));
  }
  router.Add(StaticTemplate("/static/modules/product/{moduleName}/public/{jss}", "static/modules/product",
                            {"moduleName", "jss"}, "public", AssetKind::Plain, limits));
  router.Add(StaticTemplate("/static/modules/payment/{moduleName}/public/{jss}", "static/modules/payment",
                            {"moduleName", "jss"}, "public", AssetKind::Plain, limits));
  // This cannot clash with the public row above, because a variable never spans a slash and the
  // two paths differ in depth.
  router.Add(StaticTemplate("/static/modules/payment/{moduleName}/{png}", "static/modules/payment",
                            {"moduleName", "png"}, "", AssetKind::PaymentFile, limits));
  // Each theme folder gets two rows, for files one and two levels below its first variable
  // segment; deeper files have no row.
  for (const char* theme : {"backend", "backend_c", "frontend"}) {
    std::string base = std::string("/templates/") + theme;
    std::string root = std::string("templates/") + theme;
    router.Add(StaticTemplate(base + "/{moduleName}/{jsname}/{jss}", root, {"moduleName", "jsname", "jss"}, "",
                              AssetKind::Theme, limits));
    router.Add(StaticTemplate(base + "/{moduleName}/{jss}", root, {"moduleName", "jss"}, "", AssetKind::Theme, limits));
  }
  router.Add(Named(std::nullopt, "/modules/product/{moduleName}/mapi.go", names::kModuleProductPage,
                   Lane::ModuleEndpoint, limits.moduleEndpoint));
  // Payment notifications run in a lane apart from the other module endpoints.
  router.Add(Named(std::nullopt, "/modules/payment/{moduleName}/mapi.go", names::kModulePaymentPage,
                   Lane::PaymentEndpoint, limits.moduleEndpoint));
  router.Add(Named(std::nullopt, "/modules/sms/{moduleName}/mapi.go", names::kModuleSmsPage, Lane::ModuleEndpoint,
                   limits.moduleEndpoint));
  router.Add(Named(std::nullopt, "/modules/certification/{moduleName}/mapi.go", names::kModuleRealnamePage,
                   Lane::ModuleEndpoint, limits.moduleEndpoint));
  return router;
}

}  // namespace zdbilling
