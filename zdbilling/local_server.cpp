/*
 * Builds a router, passes its dispatcher to an HttpServer and starts it; both constructors end in
 * the same Start, so they differ only in where the router comes from.
 */
#include "zdbilling/local_server.h"

namespace zdbilling {

ServerOptions LocalServerOptions() {
  ServerOptions o;
  o.address = "127.0.0.1";
  // With port 0 the system chooses a free port, so base() reads the real one back through port().
  o.port = 0;
  o.ioThreads = 2;
  o.headerTimeout = std::chrono::milliseconds(5000);
  o.bodyTimeout = std::chrono::milliseconds(5000);
  o.idleTimeout = std::chrono::milliseconds(5000);
  o.writeTimeout = std::chrono::milliseconds(5000);
  o.lingerTimeout = std::chrono::milliseconds(500);
  o.ordinary = {8, 256};
  o.moduleEndpoints = {8, 64};
  o.paymentEndpoints = {4, 32};
  o.callbacks = {8, 256};
  return o;
}

LocalServer::LocalServer(const RouteHosts& hosts, ServerOptions options, const BodyLimits& limits)
    : router_(std::make_unique<Router>(BuildRouteTable(hosts, limits))) {
  Start(std::move(options));
}

LocalServer::LocalServer(Router router, ServerOptions options) : router_(std::make_unique<Router>(std::move(router))) {
  Start(std::move(options));
}

void LocalServer::Start(ServerOptions options) {
  server_ = std::make_unique<HttpServer>(std::move(options), router_->AsDispatcher());
  // A failed start leaves its text here, so callers check error() before they use base().
  error_ = server_->Start();
}

LocalServer::~LocalServer() { server_->Stop(); }

std::string LocalServer::base() const { return "http://127.0.0.1:" + std::to_string(port()); }

}  // namespace zdbilling
