#pragma once
// The server every attack sweep runs against: a fresh install on the scratch
// database with every handler the program itself registers, the default
// themes, and three signed-in parties: the administrator, a customer and a
// reseller with an API key. Each sweep then writes what a driver needs
// (addresses, cookies, credentials) as one JSON object.
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "zdbilling/local_server.h"

namespace zdsweep {

inline constexpr char kResellerKey[] = "SweepResellerKey0123456789abcdef";

struct Party {
  std::string id;
  std::string name;
  std::string type;  // users.utype: 10 administrator, 1 reseller, 0 customer
};

class SweepServer {
 public:
  // Fails the calling test on error; use it under ASSERT_NO_FATAL_FAILURE.
  void Start();
  const zdbilling::LocalServer& server() const { return *server_; }
  std::string base() const { return server_->base(); }
  // "127.0.0.1:<port>", the Host header a browser or sqlmap sends.
  std::string host() const;

  Party admin, customer, reseller;
  // The Cookie header of a party for this server's address.
  std::string CookieHeader(const Party& p) const;
  std::map<std::string, std::string> Cookies(const Party& p) const;
  // base, host, the parties' cookies and ids, the reseller's API key, the
  // checkout's folder.
  nlohmann::json Describe() const;

 private:
  std::unique_ptr<zdbilling::LocalServer> server_;
};

}  // namespace zdsweep

namespace zdsweep {

// Every request shape sweep_targets.py finds (dispatch tables and served
// pages) for the running server described by config; fails the calling test
// when the enumerator does not run.
nlohmann::json EnumerateTargets(const SweepServer& sweep);

// A checksum of every table of the scratch database, table by table.
std::map<std::string, std::string> TableChecksums();

// A query string (or form body) of values, url-encoded.
std::string Encode(const std::map<std::string, std::string>& values);

}  // namespace zdsweep
