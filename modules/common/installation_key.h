#pragma once
// The installation key K that a module signs and checks with: [listen]
// enKey of conf/app.conf, which the module finds from its working
// directory (inherited from the panel).
#include <string>

namespace modules::common {

// Where conf/app.conf is for a working directory: every "\" read as "/",
// every "/bin" taken out (a module started from the bin folder reads the
// installation's file), then "/conf/app.conf".
std::string AppConfPathFor(const std::string& workDir);

// The key read from that file. Present but empty: the local time as 14
// digits (a key that matches no signature). Missing file, section or key:
// empty, and the reason written to standard error.
std::string ReadInstallationKey(const std::string& workDir);

// The key of this process, read once on first use from the working directory.
const std::string& InstallationKey();

}  // namespace modules::common
