/*
 * Turns a request head into a Dispatch: an unclean path gets a redirect, otherwise the routes are
 * tried in order and the first hit supplies handler, lane and body limit. MatchFrom does the
 * template matching by backtracking and collects the variables. The Dispatch points into the
 * stored routes, so all routes must be added before matching starts and the router must stay in
 * place while answers are in use.
 */
#include "zdbilling/router.h"

#include "baselib/http/clean_path.h"
#include "baselib/http/url_encoding.h"

namespace zdbilling {
namespace {

using baselib::http::Request;
using baselib::http::ResponseWriter;

// Any method not named here, even an unknown one, counts as carrying a body and gets the route's
// own limit.
bool BodilessMethod(const std::string& m) {
  return m == "GET" || m == "HEAD" || m == "DELETE" || m == "OPTIONS" || m == "TRACE";
}

// Matches tmpl[ti..] against path[pi..]; a variable takes one or more
// characters other than "/", longest first, giving back what the rest needs.
bool MatchFrom(const std::string& tmpl, size_t ti, const std::string& path, size_t pi,
               std::map<std::string, std::string>* vars) {
  while (ti < tmpl.size()) {
    if (tmpl[ti] == '{') {
      size_t close = tmpl.find('}', ti);
      // Every "{" in a template needs its "}"; this is not checked.
      std::string name = tmpl.substr(ti + 1, close - ti - 1);
      size_t end = pi;
      while (end < path.size() && path[end] != '/') ++end;
      // For "/{key}.html" and "/a.html" the variable first takes "a.html", then shrinks to "a",
      // where ".html" fits. Stopping above pi keeps it from being empty.
      for (size_t stop = end; stop > pi; --stop) {
        if (MatchFrom(tmpl, close + 1, path, stop, vars)) {
          // Written only once the rest has matched, so failed attempts leave no values behind.
          if (vars) (*vars)[name] = path.substr(pi, stop - pi);
          return true;
        }
      }
      return false;
    }
    if (pi >= path.size() || tmpl[ti] != path[pi]) return false;
    ++ti;
    ++pi;
  }
  return pi == path.size();
}

}  // namespace

void WriteNotFound(ResponseWriter& w) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.SetStatus(404);
  w.Write("404 page not found");
}

bool Router::HostMatches(const std::string& routeHost, const std::string& requestHost) {
  if (routeHost.find(':') != std::string::npos) return routeHost == requestHost;
  std::string_view host = requestHost;
  // A bracketed address has colons of its own, so the cut comes after the bracket: "[::1]:8080"
  // gives "[::1]".
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close != std::string_view::npos) host = host.substr(0, close + 1);
  } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  return host == routeHost;
}

bool Router::TemplateMatches(const std::string& tmpl, const std::string& path,
                             std::map<std::string, std::string>* vars) {
  return MatchFrom(tmpl, 0, path, 0, vars);
}

void Router::Add(Route route) { routes_.push_back(std::move(route)); }

Dispatch Router::Match(Request& req) const {
  Dispatch d;
  d.lane = Lane::Inline;
  d.bodyLimit = smallBodyLimit;
  std::string clean = baselib::http::CleanPath(req.path);
  if (clean != req.path) {
    std::string location = baselib::http::EscapePath(clean);
    if (!req.rawQuery.empty()) location += "?" + req.rawQuery;
    // The redirect is made for this request, so the Dispatch owns it in handler; routeHandler only
    // points to a lasting one.
    d.handler = [location](ResponseWriter& w, Request&) { w.Redirect(location, 301); };
    return d;
  }
  for (const Route& route : routes_) {
    if (route.host && !HostMatches(*route.host, req.host)) continue;
    std::map<std::string, std::string> vars;
    bool hit = route.prefix ? req.path.starts_with(route.path) : TemplateMatches(route.path, req.path, &vars);
    if (!hit) continue;
    req.vars = std::move(vars);
    d.routeHandler = &route.handler;
    if (route.fromMemory) d.fromMemory = &route.fromMemory;
    d.lane = route.lane;
    if (route.laneByForm) d.laneByForm = &route.laneByForm;
    // Set before refine runs, so that refine sees the effective limit and has the last word.
    d.bodyLimit = BodilessMethod(req.method) ? smallBodyLimit : route.bodyLimit;
    if (route.refine) route.refine(req, d);
    return d;
  }
  // Static because the Dispatch keeps a pointer to it after this function returns.
  static const Handler kNotFound = [](ResponseWriter& w, Request&) { WriteNotFound(w); };
  d.routeHandler = &kNotFound;
  return d;
}

// The lambda holds this router's address, so call it on the object that will stay, not on one
// moved afterwards.
Dispatcher Router::AsDispatcher() const {
  return [this](Request& req) { return Match(req); };
}

}  // namespace zdbilling
