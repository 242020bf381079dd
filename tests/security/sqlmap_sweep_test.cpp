// SQL injection over the whole server: sqlmap attacks every parameter of
// every word of /process, /client, the console (as the administrator and as a
// customer), the AJAX actions and the reseller API, as sweep_targets.py finds
// them in the dispatch tables and the served pages. No parameter may be
// injectable.
//
// Under ./test.sh this runs a small spread sample at sqlmap's lightest
// settings, without the time-based tests (a loaded CI machine answers slowly
// enough to look like a delay); tests/security/sweep.sh runs every
// parameter at level 3, risk 2 with every technique through the same binary
// (ZD_SQLMAP_LEVEL, ZD_SQLMAP_RISK, ZD_SQLMAP_TECHNIQUE=BEUSTQ,
// ZD_SQLMAP_SAMPLE=0, ZD_SQLMAP_JOBS, ZD_SQLMAP_DOORS to take some doors
// only, and ZD_SQLMAP_BUDGET to stop starting runs after so many seconds).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/security/sweep_fixture.h"
#include "tests/support/browser.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"

namespace zdsweep {
namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

TEST(SqlmapSweep, NoParameterIsInjectable) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/sqlmap")) << "sqlmap missing: run scripts/install-deps.sh test";
  SweepServer sweep;
  ASSERT_NO_FATAL_FAILURE(sweep.Start());
  const std::string config = zdtest::WorkDir() + "/sweep.json";
  zdtest::WriteFile(config, sweep.Describe().dump());
  // The logs stay in the build folder for a look after a failure.
  const std::string out = EnvOr("ZD_SQLMAP_OUT", (zdtest::BinaryDir() + "/artifacts/sqlmap-sweep").c_str());
  std::filesystem::remove_all(out);
  // -B: importing the enumerator must leave no bytecode cache in the checkout.
  zdtest::ProgramRun run = zdtest::RunProgram({"python3", "-B",
                                               zdtest::SourceDir() + "/tests/security/sqlmap_sweep.py",
                                               config, "--level", EnvOr("ZD_SQLMAP_LEVEL", "1"), "--risk",
                                               EnvOr("ZD_SQLMAP_RISK", "1"), "--jobs", EnvOr("ZD_SQLMAP_JOBS", "2"),
                                               "--sample", EnvOr("ZD_SQLMAP_SAMPLE", "2"), "--doors", EnvOr("ZD_SQLMAP_DOORS", ""),
                                               "--technique", EnvOr("ZD_SQLMAP_TECHNIQUE", "BEUS"),
                                               "--out", out});
  nlohmann::json result = zdtest::LastJsonLine(run.output);
  ASSERT_TRUE(result.is_object()) << run.output;
  std::cout << "[sqlmap sweep] level " << result["level"] << ", risk " << result["risk"] << ", techniques "
            << result["technique"].get<std::string>() << ": " << result["targets"]
            << " request shapes, " << result["parameters"] << " parameters found, " << result["tried"]
            << " attacked (" << result["words_parameters_tried"] << " of the " << result["words_parameters"]
            << " parameters of the words at least once), " << result["not_run"] << " left by the time budget, "
            << result["injectable"].size() << " injectable, " << result["failed"].size() << " runs without a verdict\n";
  EXPECT_EQ(result["injectable"].size(), 0u) << result["injectable"].dump(1);
  EXPECT_EQ(result["failed"].size(), 0u) << result["failed"].dump(1);
  EXPECT_GT(result["tried"].get<int>(), 0);
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

}  // namespace
}  // namespace zdsweep
