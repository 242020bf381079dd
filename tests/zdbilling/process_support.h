#pragma once
// What the /process, upload and reseller API tests share: a scratch database
// with a fresh install, the real server with the /process routes, and
// signed-in cookies for the test client.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/http_client.h"
#include "zdbilling/local_server.h"

namespace zdtest {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Writes conf/app.conf with listenLines, installs the schema and seed rows,
// runs extraSql and registers the /process handlers. Fails the calling test
// on error.
void SetUpProcessDatabase(const std::string& listenLines, const std::string& extraSql);

// The real server with the program's route table on 127.0.0.1 (main host
// "127.0.0.1").
std::unique_ptr<zdbilling::LocalServer> StartProcessServer();

// A zduss cookie header for a user as the test client (127.0.0.1, Host
// 127.0.0.1) presents it.
std::pair<std::string, std::string> LoginCookieHeader(const std::string& id, const std::string& name,
                                                      const std::string& type = "0");

HttpReply Get(const zdbilling::LocalServer& server, const std::string& target, const HeaderList& headers = {});
HttpReply PostForm(const zdbilling::LocalServer& server, const std::string& target, const std::string& body,
                   HeaderList headers = {});

}  // namespace zdtest
