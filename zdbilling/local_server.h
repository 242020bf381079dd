#pragma once
// The real server on 127.0.0.1 with a port the system picks, for tests:
// started by the constructor, stopped by the destructor.
#include <memory>
#include <string>

#include "zdbilling/http_server.h"
#include "zdbilling/route_table.h"
#include "zdbilling/router.h"

namespace zdbilling {

// Options for tests: short deadlines, small pools.
ServerOptions LocalServerOptions();

class LocalServer {
 public:
  // The program's route table for these hosts (handlers from RegisterHandler).
  explicit LocalServer(const RouteHosts& hosts, ServerOptions options = LocalServerOptions(),
                       const BodyLimits& limits = {});
  // Any router (the server keeps it).
  explicit LocalServer(Router router, ServerOptions options = LocalServerOptions());
  ~LocalServer();

  // "" when the server runs, else why it could not start.
  const std::string& error() const { return error_; }
  unsigned short port() const { return server_->port(); }
  // "http://127.0.0.1:<port>"
  std::string base() const;
  HttpServer& server() { return *server_; }

 private:
  void Start(ServerOptions options);

  std::unique_ptr<Router> router_;
  std::unique_ptr<HttpServer> server_;
  std::string error_;
};

}  // namespace zdbilling
