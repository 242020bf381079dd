#pragma once
// Starting the scripts that web/ZD/upgrade_script.h writes, and the restart
// that ends a program upgrade.
//
// The shipped service unit runs the program as its own unprivileged user:
// it can neither stop nor start its service. So the program upgrade runs
// its script as a child of the server (inside the service), waits for it,
// and when the files are replaced exits with kRestartExitStatus, which the
// unit (RestartForceExitStatus=) answers by starting the new program.
#include <functional>
#include <string>

namespace ZD {

// The exit status that asks the service manager for a restart.
inline constexpr int kRestartExitStatus = 75;

// What the end of a script does. Tests put fakes in place of the defaults.
struct UpgradeHooks {
  // Ends the process with the status; default: _exit.
  std::function<void(int status)> exit;
  // Reports a failed program upgrade to the operators; default: a row of
  // logs that the console shows.
  std::function<void(const std::string& reason)> failed;
};
// Empty members select the defaults.
void SetUpgradeHooks(UpgradeHooks hooks);

// The default report of a failed program upgrade: a logs row (type -1,
// status -1) with the reason.
void RecordUpgradeFailure(const std::string& reason);

// Starts a written script with bash, without waiting for it: a thread of
// its own waits, logs a failure with the end of the script's output, and
// then calls done with the outcome ("" when the script succeeded).
// Returns "" or the error of the start.
std::string StartShellScript(const std::string& scriptPath,
                             std::function<void(const std::string& failure)> done = {});

// Starts dir + "upgradeStart.sh" (written by UpgradeStart). When it
// succeeds, the process exits with kRestartExitStatus; when it fails, the
// failure is logged and reported, and this program keeps serving.
// Returns "" or the error of the start.
std::string StartProgramUpgrade(const std::string& dir);

// True from a successful StartProgramUpgrade until its script has ended.
bool ProgramUpgradeRunning();

}  // namespace ZD
