#pragma once
// Runs one browser journey of tests/browser/ (a node script built on
// tests/browser/journey.js) and gives back the JSON object it printed last.
//
//   zdtest::JourneyPlace where{server.base(), "", artifacts + "/console"};
//   nlohmann::json out = zdtest::RunJourney("console_journey.js", where, {{"aps", "..."}});
//   EXPECT_EQ(out["title"], "...");
//
// The flow gets `base`, `host` (when not empty) and `dir` beside the test's
// own parameters; dir is made first and keeps the flow's screenshots
// (<name>-desktop.png, <name>-phone.png) and its parameter file. A flow
// that prints no JSON object, or one whose `errors` list is not empty (a
// script error, a console error, a text/plain page, an error text shown, a
// failed step), fails the test; the object (or an empty one) is returned
// either way, so the test goes on to its own checks.
#include <string>

#include <nlohmann/json.hpp>

namespace zdtest {

struct JourneyPlace {
  std::string base;  // the panel's address, http://host:port
  std::string host;  // a host name the browser maps to 127.0.0.1; empty: none
  std::string dir;   // the journey's artifact folder
};

// output, when given, receives everything the flow printed.
nlohmann::json RunJourney(const std::string& flow, const JourneyPlace& where, nlohmann::json params,
                          std::string* output = nullptr);

}  // namespace zdtest
