// The demo module program itself: options it cannot serve end it at once
// with its complaint and status 2, before it announces or listens on
// anything (it must never sit there waiting for a host).
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace {

struct Ended {
  int status = -1;  // the exit status; 124 when it had to be stopped
  std::string output;
};

// Runs the program with args (plain words), at most 10 seconds.
Ended RunProgram(const std::string& args) {
  const std::string out = zdtest::WorkDir() + "/demo-options.out";
  const int rc = std::system(("timeout 10 " + std::string(DEMO_PRODUCT) + " " + args + " >" + out + " 2>&1").c_str());
  Ended e;
  e.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  e.output = text.str();
  return e;
}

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
    const Ended e = RunProgram(c.args);
    EXPECT_EQ(e.status, 2) << c.args << "\n" << e.output;
    EXPECT_EQ(e.output.rfind(c.complaint, 0), 0u) << c.args << "\n" << e.output;
    EXPECT_EQ(e.output.find("ready"), std::string::npos) << c.args << "\n" << e.output;
  }
}

}  // namespace
