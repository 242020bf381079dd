#pragma once
// Runs a program the tests drive (node with a browser script, for instance)
// to its end and gives what it printed on standard output and its exit code.
#include <string>
#include <vector>

namespace zdtest {

struct ProgramRun {
  int exitCode = -1;   // -1: not started, or ended by a signal
  std::string output;  // standard output
};

// argv[0] is looked up in PATH; standard error stays the test's.
ProgramRun RunProgram(const std::vector<std::string>& argv);

}  // namespace zdtest
