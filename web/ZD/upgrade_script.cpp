#include "web/ZD/upgrade_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <re2/re2.h>

#include "baselib/common/write_all.h"

namespace ZD {
namespace {

enum class Form { Windows, Shell };

// A word for the shell, single-quoted.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

std::string WinQuote(const std::string& text) { return "\"" + text + "\""; }

std::string CheckInputs(Form form, const std::string& dir, const std::string& package, bool allowEmptyPackage) {
  if (!(package.empty() && allowEmptyPackage) && !IsValidPackageName(package)) {
    return "invalid package name: " + package;
  }
  if (dir.empty() || dir.back() != '/') return "the program folder must end in \"/\"";
  bool absolute = form == Form::Shell ? dir[0] == '/'
                                      : (dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) &&
                                         dir[1] == ':' && dir[2] == '/');
  if (!absolute) return "the program folder must be absolute";
  if (dir.find('"') != std::string::npos || dir.find('\n') != std::string::npos ||
      dir.find('\r') != std::string::npos || dir.find("/../") != std::string::npos) {
    return "invalid program folder";
  }
  return "";
}

// Replaces the file with exactly these lines, mode 0700.
std::string WriteScript(const std::string& path, const std::vector<std::string>& lines, const char* eol) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return "remove " + path + ": " + std::strerror(errno);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return "open " + path + ": " + std::strerror(errno);
  fchmod(fd, 0700);
  std::string text;
  for (const auto& line : lines) text += line + eol;
  if (!baselib::common::WriteAll(fd, text)) {
    std::string err = "write " + path + ": " + std::strerror(errno);
    close(fd);
    unlink(path.c_str());
    return err;
  }
  if (close(fd) != 0) {
    std::string err = "close " + path + ": " + std::strerror(errno);
    unlink(path.c_str());
    return err;
  }
  return "";
}

std::string WindowsDir(const std::string& dir) {
  std::string d = dir;
  for (char& c : d) {
    if (c == '/') c = '\\';
  }
  return d;
}

std::string Write(bool program, const std::string& os, const std::string& dir, const std::string& package,
                  const UpgradeOptions& options) {
  Form form = os == "windows" ? Form::Windows : Form::Shell;
  if (std::string err = CheckInputs(form, dir, package, !program); !err.empty()) return err;
  if (!package.empty()) {
    // The archive lies in the program folder; nothing may unpack it unchecked.
    if (std::string err = CheckPackageArchive(dir + package, options.rules); !err.empty()) return err;
  }
  std::vector<std::string> lines;
  std::string scriptPath;
  if (form == Form::Windows) {
    std::string d = WindowsDir(dir);
    std::string archive = WinQuote(d + package);
    scriptPath = dir + (program ? "upgradeStart.bat" : "moduleupgradeStart.bat");
    if (program) {
      lines = {"net stop zdbilling",
               "taskkill /f /t /im \"zdbilling.exe\"",
               std::string(1, d[0]) + ":",
               "cd " + WinQuote(d),
               "tar zxvf " + archive + " -C " + WinQuote(d),
               "net start zdbilling",
               "start zdbilling",
               "del/f/s/q " + archive,
               "del %0",
               "exit"};
    } else if (!package.empty()) {
      lines = {"tar zxvf " + archive + " -C " + WinQuote(d), "del/f/s/q " + archive, "del %0", "exit"};
    }
    return WriteScript(scriptPath, lines, "\r\n");
  }
  std::string archive = ShellQuote(dir + package);
  std::string d = ShellQuote(dir);
  // Existing folders keep their mode and owner whatever a folder entry of
  // the package says; new files belong to the program's user.
  std::string untar = "tar --no-same-owner --no-overwrite-dir -zxf " + archive + " -C ";
  scriptPath = dir + (program ? "upgradeStart.sh" : "moduleupgradeStart.sh");
  if (program) {
    // The program's user cannot stop or start its service, and the script
    // runs inside it: the script only replaces the files, and the server
    // waits for it and then exits to be started again on the new program.
    // The package is unpacked into a private folder first, so that a bad
    // package changes nothing; each file then replaces its old copy with a
    // rename (a running program file stays intact until the restart).
    std::string stage = ShellQuote(dir + kUpgradeStageFolder + "/");
    lines = {"set -euo pipefail",
             "cd " + d,
             "rm -rf -- " + stage,
             "mkdir -m 0700 -- " + stage,
             untar + stage,
             "cd " + stage,
             // A loop, not find -exec: a failed step must stop the script.
             "find . -mindepth 1 -type d -print0 | while IFS= read -r -d '' f; do mkdir -p -- " + d + "\"$f\"; done",
             "find . ! -type d -print0 | while IFS= read -r -d '' f; do mv -fT -- \"$f\" " + d + "\"$f\"; done",
             "cd " + d,
             "rm -rf -- " + stage,
             // What follows tidies up: a failure there leaves the new files in place.
             "set +e",
             "chmod +x " + d + "bin/*",
             "chmod +x " + d + "*"};
    struct stat st{};
    if (!options.panelStartScript.empty() && stat(options.panelStartScript.c_str(), &st) == 0) {
      lines.push_back("sh " + ShellQuote(options.panelStartScript));
    }
    lines.push_back("rm -f -- " + archive);
    lines.push_back("rm -- \"$0\"");
    lines.push_back("exit 0");
  } else if (!package.empty()) {
    lines = {untar + d, "chmod +x " + d + "bin/*", "chmod +x " + d + "*", "rm -rf " + archive, "rm -- \"$0\""};
  }
  return WriteScript(scriptPath, lines, "\n");
}

}  // namespace

bool IsValidPackageName(const std::string& package) {
  static const RE2 pattern(R"([A-Za-z0-9][A-Za-z0-9._-]*\.tar\.gz)");
  return RE2::FullMatch(package, pattern);
}

std::string PackageNameOfUrl(const std::string& url) {
  const size_t slash = url.rfind('/');
  const std::string name = url.substr(slash == std::string::npos ? 0 : slash + 1);
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '-' || c == '_';
    if (!plain) return "";
  }
  return IsValidPackageName(name) ? name : "";
}

std::string UpgradeStart(const std::string& os, const std::string& dir, const std::string& package,
                         const UpgradeOptions& options) {
  return Write(true, os, dir, package, options);
}

std::string Upgrade_Module_Start(const std::string& os, const std::string& dir, const std::string& package,
                                 const UpgradeOptions& options) {
  return Write(false, os, dir, package, options);
}

}  // namespace ZD
