#pragma once
// The scripts that replace the program with a downloaded package
// (UpgradeStart) or unpack an add-on over the program folder
// (Upgrade_Module_Start). They are written here and started by the caller.
#include <string>

#include "web/ZD/package_check.h"

namespace ZD {

struct UpgradeOptions {
  // The service manager's unit that runs the program (shell form).
  std::string serviceUnit = "zdbilling.service";
  // The start script a server-management panel may keep for the program.
  std::string panelStartScript = "/usr/local/zdpanel/scripts/zdbilling.sh";
  // What the archive may hold; checked before any script is written.
  PackageRules rules;
};

// Package names are bare archive names: ^[A-Za-z0-9][A-Za-z0-9._-]*\.tar\.gz$
bool IsValidPackageName(const std::string& package);

// Writes upgradeStart.bat ("windows") or upgradeStart.sh into dir (absolute,
// ending in "/"). Returns "" or the error.
std::string UpgradeStart(const std::string& os, const std::string& dir, const std::string& package,
                         const UpgradeOptions& options = {});
// Writes moduleupgradeStart.bat / moduleupgradeStart.sh likewise.
std::string Upgrade_Module_Start(const std::string& os, const std::string& dir, const std::string& package,
                                 const UpgradeOptions& options = {});

// Starts a written shell script without waiting for it, outside the
// service's own control group when systemd is there (so stopping the
// service does not end the script). Returns "" or the error.
std::string StartShellScript(const std::string& scriptPath);

}  // namespace ZD
