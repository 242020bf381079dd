#pragma once
// The scripts that replace the program with a downloaded package
// (UpgradeStart) or unpack an add-on over the program folder
// (Upgrade_Module_Start). They are written here; web/ZD/upgrade_run.h
// starts them.
#include <string>

#include "web/ZD/package_check.h"

namespace ZD {

// The folder of the program folder into which the program upgrade unpacks
// the package before its files replace the old ones.
inline constexpr const char* kUpgradeStageFolder = ".upgrade-stage";

struct UpgradeOptions {
  // The start script a server-management panel may keep for the program.
  std::string panelStartScript = "/usr/local/zdpanel/scripts/zdbilling.sh";
  // What the archive may hold; checked before any script is written.
  PackageRules rules;
};

// Package names are bare archive names: ^[A-Za-z0-9][A-Za-z0-9._-]*\.tar\.gz$
bool IsValidPackageName(const std::string& package);

// The package name a download address ends in: the part behind its last
// "/" (the whole address without one) when it is a plain file name of
// letters, digits, ".", "-" and "_" and a valid package name; else "".
std::string PackageNameOfUrl(const std::string& url);

// Writes upgradeStart.bat ("windows") or upgradeStart.sh into dir (absolute,
// ending in "/"). Returns "" or the error. The shell form only replaces the
// files (staged, then moved into place) and exits non-zero on any failure
// before the swap is done; StartProgramUpgrade runs it and restarts.
std::string UpgradeStart(const std::string& os, const std::string& dir, const std::string& package,
                         const UpgradeOptions& options = {});
// Writes moduleupgradeStart.bat / moduleupgradeStart.sh likewise.
std::string Upgrade_Module_Start(const std::string& os, const std::string& dir, const std::string& package,
                                 const UpgradeOptions& options = {});

}  // namespace ZD
