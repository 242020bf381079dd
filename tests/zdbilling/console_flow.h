#pragma once
// Runs one Chromium flow of tests/browser/ against the console, signed in as
// the administrator: the flow gets `base`, `dir` (where it keeps its
// screenshots) and the administrator's cookies beside its own parameters, and
// prints a JSON object with an `errors` list as its last line.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/browser.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_test_support.h"
#include "zdbilling/local_server.h"

namespace zdtest {

inline nlohmann::json RunConsoleFlow(const zdbilling::LocalServer& server, const std::string& adminId,
                                     const std::string& adminName, const std::string& artifacts, const char* flow,
                                     nlohmann::json params) {
  auto cookies =
      LoginCookies("127.0.0.1:" + std::to_string(server.port()), "127.0.0.1", adminId, adminName, "10");
  params["base"] = server.base();
  params["dir"] = artifacts;
  params["cookies"] = PlaywrightCookies(cookies);
  const std::string file = artifacts + "/" + flow + ".json";
  WriteFile(file, params.dump());
  auto run = RunProgram({"node", SourceDir() + "/tests/browser/" + flow, file});
  nlohmann::json out = LastJsonLine(run.output);
  EXPECT_TRUE(out.is_object()) << run.output;
  if (out.is_object()) {
    EXPECT_TRUE(out["errors"].empty()) << run.output;
  }
  return out.is_object() ? out : nlohmann::json::object();
}

}  // namespace zdtest
