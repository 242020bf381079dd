#pragma once
// This server's own listener for self-calls (the module bridge, the module
// callbacks), as both the panel and its module programs work it out from
// [listen] of conf/app.conf.
#include <string>

namespace baselib::zd {

// selfUrl: [listen] SelfURL as written; port: [listen] port as written.
// The setting without its trailing "/"; when empty, "http://127.0.0.1:" and
// the port (80 when the port is not digits).
std::string SelfURLFrom(const std::string& selfUrl, const std::string& port);

}  // namespace baselib::zd
