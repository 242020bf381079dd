#pragma once
// The router: routes tried in the order they were added, first match wins.
// A route has an optional host condition (exact, case-sensitive; the
// request's port is cut off unless the route's host has one), a path
// template with {variables} (each one or more characters other than "/")
// or a literal prefix, and a handler. Unclean paths are redirected to their
// clean form first; nothing matching answers "404 page not found".
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zdbilling/http_server.h"

namespace zdbilling {

struct Route {
  std::optional<std::string> host;  // no value: any host
  std::string path;                 // template, or literal prefix when prefix is set
  bool prefix = false;
  Handler handler;
  Lane lane = Lane::Ordinary;
  size_t bodyLimit = 0;  // for methods that carry a body; others get Router::smallBodyLimit
  // Answers from memory on the I/O thread when it can (see MemoryAnswer).
  MemoryAnswer fromMemory;
  // Lets a route refine lane or limit from the head (e.g. by the headers).
  std::function<void(const baselib::http::Request&, Dispatch&)> refine;
  // Chooses the lane once the form is read (see Dispatch::laneByForm).
  std::function<Lane(const baselib::http::Request&)> laneByForm;
};

class Router {
 public:
  void Add(Route route);
  // Decides the handler for a request head; fills req.vars on a match.
  Dispatch Match(baselib::http::Request& req) const;
  // The Dispatcher the server takes (the router must outlive the server).
  Dispatcher AsDispatcher() const;

  size_t smallBodyLimit = 16 * 1024;  // GET, HEAD, DELETE, OPTIONS, TRACE

  // Pure matchers, for tests.
  static bool HostMatches(const std::string& routeHost, const std::string& requestHost);
  static bool TemplateMatches(const std::string& tmpl, const std::string& path,
                              std::map<std::string, std::string>* vars);

 private:
  std::vector<Route> routes_;
};

// The plain-text not-found answer of the router and the static files.
void WriteNotFound(baselib::http::ResponseWriter& w);

}  // namespace zdbilling
