#pragma once
// The real server as the browser tests of the payment pages need it: a fresh
// install with every handler the pages and a payment module's entry point
// reach, the default themes in the working directory, and conf/app.conf
// naming the server's own address (the module builds its return addresses
// from it).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/browser.h"
#include "tests/support/test_env.h"
#include "web/ZD/install.h"
#include "web/ZD/value_cache.h"
#include "zdbilling/area_handlers.h"
#include "zdbilling/console_routes.h"
#include "zdbilling/local_server.h"
#include "zdbilling/module_endpoints.h"
#include "zdbilling/process.h"

namespace zdtest {

// Fails the calling test on error; use it under ASSERT_NO_FATAL_FAILURE.
inline void StartPagesServer(const std::string& enKey, std::unique_ptr<zdbilling::LocalServer>* server) {
  InitDatabase();
  ASSERT_EQ(ZD::InstallFreshDatabase(SourceDir() + "/sql").error, "");
  zdbilling::RegisterModuleEndpoints();
  zdbilling::RegisterProcessHandlers();
  zdbilling::RegisterConsoleHandlers();
  zdbilling::RegisterAreaHandlers();
  CopyThemes();
  zdbilling::RouteHosts hosts;
  hosts.mainHost = "127.0.0.1";
  *server = std::make_unique<zdbilling::LocalServer>(hosts);
  ASSERT_EQ((*server)->error(), "");
  WriteAppConf("domain = 127.0.0.1\nport = " + std::to_string((*server)->port()) + "\nenKey = " + enKey +
               "\nSelfURL = " + (*server)->base());
  ZD::ClearIsCacheValue("");
}

}  // namespace zdtest
