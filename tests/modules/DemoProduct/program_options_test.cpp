// The demo module program itself: options it cannot serve end it at once
// with its complaint and status 2, before it announces or listens on
// anything (it must never sit there waiting for a host).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"

namespace {

TEST(DemoProductProgram, OptionsItCannotServeEndItWithAnError) {
  const struct {
    std::string args;
    std::string complaint;
  } cases[] = {
      {"-tevra:prefix=x -tevra:proto=bogus", "invalid value \"bogus\" for flag -tevra:proto"},
      {"-tevra:proto=udp", "invalid value \"udp\" for flag -tevra:proto"},
      {"-tevra:prefix= -tevra:proto=tcp", "invalid value \"\" for flag -tevra:prefix"},
      {"-tevra:nope=1", "flag provided but not defined: -tevra:nope"},
  };
  for (const auto& c : cases) {
    // At most 10 seconds (timeout answers 124): a program that stays is a failure, not a hang.
    const zdtest::ProgramRun run =
        zdtest::RunProgram({"sh", "-c", "exec timeout 10 " + std::string(DEMO_PRODUCT) + " " + c.args + " 2>&1"});
    EXPECT_EQ(run.exitCode, 2) << c.args << "\n" << run.output;
    EXPECT_EQ(run.output.rfind(c.complaint, 0), 0u) << c.args << "\n" << run.output;
    EXPECT_EQ(run.output.find("ready"), std::string::npos) << c.args << "\n" << run.output;
  }
}

}  // namespace
