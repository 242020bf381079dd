#pragma once
// What a module program reads of the installation that started it: the
// installation key K it signs and checks with ([listen] enKey) and this
// panel's own listener that its callbacks go to ([listen] SelfURL), both
// from conf/app.conf. The module finds the file from its working directory,
// which it inherits from the panel.
#include <string>

namespace modules::common {

// Where conf/app.conf is for a working directory: every "\" read as "/",
// a trailing "/" dropped, and a last folder "bin" taken off (a module
// started from the bin folder reads the installation's file); a "bin"
// elsewhere in the path is part of the installation's path and stays
// (/opt/binpanel, /srv/bin/panel). Then "/conf/app.conf".
std::string AppConfPathFor(const std::string& workDir);

// The key read from that file. Present but empty: the local time as 14
// digits (a key that matches no signature). Missing file, section or key:
// empty, and the reason written to standard error.
std::string ReadInstallationKey(const std::string& workDir);

// The panel's own listener as read from that file ([listen] SelfURL, else
// http://127.0.0.1:<port>), without a trailing "/".
std::string ReadSelfAddress(const std::string& workDir);

// The key and the listener of this process, read once on first use from
// the working directory.
const std::string& InstallationKey();
const std::string& SelfAddress();

}  // namespace modules::common
