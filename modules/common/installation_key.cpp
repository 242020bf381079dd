/*
 * Finds conf/app.conf from the working directory and hands out its [listen] enKey value as this
 * process's key. A failure along the way is logged and gives an empty key; because the result sits
 * in a function-local static, that empty key then stays for the life of the process.
 */
#include "modules/common/installation_key.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "baselib/common/log.h"
#include "baselib/common/time_forms.h"
#include "baselib/zd/ini_file.h"

namespace modules::common {

std::string AppConfPathFor(const std::string& workDir) {
  std::string dir = workDir;
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  for (size_t at = dir.find("/bin"); at != std::string::npos; at = dir.find("/bin", at)) dir.erase(at, 4);
  return dir + "/conf/app.conf";
}

std::string ReadInstallationKey(const std::string& workDir) {
  baselib::zd::IniFile ini;
  std::string error = ini.Load(AppConfPathFor(workDir));
  if (!ini.Opened()) {
    baselib::common::Log("Load app.conf Error:", error);
    return "";
  }
  // Has is asked first because a missing key gives "", while a present but empty one takes the
  // time fallback below.
  if (!ini.Has("listen", "enKey")) {
    baselib::common::Log("key-not-found: key \"enKey\" not found in section \"listen\"");
    return "";
  }
  std::string key = ini.Get("listen", "enKey");
  return key.empty() ? baselib::common::Get_time_yymmddhhssmm() : key;
}

const std::string& InstallationKey() {
  static const std::string key = [] {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) {
      baselib::common::Log("Get Pwd Error：", std::strerror(errno));
      return std::string();
    }
    return ReadInstallationKey(buf);
  }();
  return key;
}

}  // namespace modules::common
