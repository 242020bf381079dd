#pragma once
// Runs one Chromium flow of tests/browser/ against the console, signed in as
// the administrator: the flow gets `base`, `dir` (where it keeps its
// screenshots) and the administrator's cookies beside its own parameters, and
// prints a JSON object with an `errors` list as its last line.
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/browser.h"
#include "tests/support/journey.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_test_support.h"
#include "zdbilling/local_server.h"

namespace zdtest {

inline nlohmann::json RunConsoleFlow(const zdbilling::LocalServer& server, const std::string& adminId,
                                     const std::string& adminName, const std::string& artifacts, const char* flow,
                                     nlohmann::json params) {
  auto cookies =
      LoginCookies("127.0.0.1:" + std::to_string(server.port()), "127.0.0.1", adminId, adminName, "10");
  params["cookies"] = PlaywrightCookies(cookies);
  return RunJourney(flow, {server.base(), "", artifacts}, std::move(params));
}

}  // namespace zdtest
