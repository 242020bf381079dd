#include "tests/zdbilling/process_support.h"

#include <gtest/gtest.h>

#include <map>

#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"
#include "web/ZD/install.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/value_cache.h"
#include "zdbilling/process.h"

namespace zdtest {

void SetUpProcessDatabase(const std::string& listenLines, const std::string& extraSql) {
  WriteAppConf(listenLines);
  InitDatabase();
  ASSERT_EQ(ZD::InstallFreshDatabase(SourceDir() + "/sql").error, "");
  if (!extraSql.empty()) {
    ASSERT_EQ(baselib::mysql::ExecuteSql(extraSql), "");
  }
  ZD::ClearIsCacheValue("");
  zdbilling::RegisterProcessHandlers();
}

std::unique_ptr<zdbilling::LocalServer> StartProcessServer() {
  zdbilling::RouteHosts hosts;
  hosts.mainHost = "127.0.0.1";
  auto server = std::make_unique<zdbilling::LocalServer>(hosts);
  // EXPECT and not ASSERT, because a fatal assertion needs a void function; the server is returned
  // even when this check fails.
  EXPECT_EQ(server->error(), "");
  return server;
}

std::pair<std::string, std::string> LoginCookieHeader(const std::string& id, const std::string& name,
                                                      const std::string& type) {
  baselib::http::Request r;
  r.host = "127.0.0.1";
  r.remoteAddr = "127.0.0.1:40000";
  baselib::http::ResponseWriter w;
  std::map<std::string, std::string> m = {{"cookieType", "user"}, {"userid", id},        {"username", name},
                                          {"usertype", type},     {"domain", "127.0.0.1"}, {"userip", "127.0.0.1"}};
  return {"Cookie", "zduss=" + ZD::GetCookie_USS(w, r, "", m)};
}

HttpReply Get(const zdbilling::LocalServer& server, const std::string& target, const HeaderList& headers) {
  return SendHttp(server.port(), Call("GET", target, headers));
}

HttpReply PostForm(const zdbilling::LocalServer& server, const std::string& target, const std::string& body,
                   HeaderList headers) {
  // The list is a copy, so the caller's headers stay as they were.
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  return SendHttp(server.port(), Call("POST", target, headers, body));
}

}  // namespace zdtest
