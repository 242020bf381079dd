/*
 * Turns the process's working directory into the path of conf/app.conf and reads from it the key
 * that signatures are made with and the address that callbacks go to. InstallationKey and
 * SelfAddress each do this once, in a function-local static, and keep the result, even that of a
 * failed read, until the process ends.
 */
#include "modules/common/installation.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "baselib/common/log.h"
#include "baselib/common/time_forms.h"
#include "baselib/zd/ini_file.h"
#include "baselib/zd/self_url.h"

namespace modules::common {
namespace {

// The working directory; empty (and the reason logged) when unreadable.
std::string WorkDir() {
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) {
    baselib::common::Log("Get Pwd Error：", std::strerror(errno));
    return "";
  }
  return buf;
}

}  // namespace

std::string AppConfPathFor(const std::string& workDir) {
  std::string dir = workDir;
  // "C:\panel\bin\" becomes "C:/panel/bin", then "C:/panel". The slashes are turned first, since
  // the tests for a trailing "/" and for "/bin" look only for "/".
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  while (dir.size() > 1 && dir.ends_with("/")) dir.pop_back();
  if (dir == "bin") {
    dir = ".";
  } else if (dir.ends_with("/bin")) {
    dir.erase(dir.size() - 4);
  }
  return dir + "/conf/app.conf";
}

std::string ReadInstallationKey(const std::string& workDir) {
  baselib::zd::IniFile ini;
  std::string error = ini.Load(AppConfPathFor(workDir));
  if (!ini.Opened()) {
    baselib::common::Log("Load app.conf Error:", error);
    return "";
  }
  if (!ini.Has("listen", "enKey")) {
    baselib::common::Log("key-not-found: key \"enKey\" not found in section \"listen\"");
    return "";
  }
  std::string key = ini.Get("listen", "enKey");
  return key.empty() ? baselib::common::Get_time_yymmddhhssmm() : key;
}

std::string ReadSelfAddress(const std::string& workDir) {
  baselib::zd::IniFile ini;
  ini.Load(AppConfPathFor(workDir));  // a missing file: the defaults
  return baselib::zd::SelfURLFrom(ini.Get("listen", "SelfURL"), ini.Get("listen", "port"));
}

const std::string& InstallationKey() {
  static const std::string key = [] {
    std::string dir = WorkDir();
    // An empty directory must not reach AppConfPathFor: it would yield "/conf/app.conf" at the
    // root of the file system.
    return dir.empty() ? std::string() : ReadInstallationKey(dir);
  }();
  return key;
}

const std::string& SelfAddress() {
  static const std::string address = [] {
    std::string dir = WorkDir();
    return dir.empty() ? baselib::zd::SelfURLFrom("", "") : ReadSelfAddress(dir);
  }();
  return address;
}

}  // namespace modules::common
