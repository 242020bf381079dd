/*
 * Hands a flow its parameters in a JSON file, runs it under node to its end and takes the last
 * JSON object it printed as the result.
 */
#include "tests/support/journey.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/browser.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"

namespace zdtest {

nlohmann::json RunJourney(const std::string& flow, const JourneyPlace& where, nlohmann::json params,
                          std::string* output) {
  std::filesystem::create_directories(where.dir);
  params["base"] = where.base;
  params["dir"] = where.dir;
  if (!where.host.empty()) params["host"] = where.host;
  const std::string file = where.dir + "/" + flow + ".json";
  // The file is named after the whole flow, so console_journey.js reads console_journey.js.json.
  WriteFile(file, params.dump());
  ProgramRun run = RunProgram({"node", SourceDir() + "/tests/browser/" + flow, file});
  if (output != nullptr) *output = run.output;
  nlohmann::json out = LastJsonLine(run.output);
  EXPECT_TRUE(out.is_object()) << flow << ": " << run.output;
  if (!out.is_object()) return nlohmann::json::object();
  // Indexing a missing "errors" adds a null, which counts as empty, so a flow that reports no such
  // list passes.
  EXPECT_TRUE(out["errors"].empty()) << flow << ": " << out["errors"].dump(1);
  return out;
}

}  // namespace zdtest
