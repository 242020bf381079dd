#include "web/ZD/db_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <re2/re2.h>

#include "baselib/common/log.h"
#include "baselib/common/random.h"
#include "baselib/common/random_texts.h"
#include "baselib/common/spawn.h"
#include "baselib/common/time_forms.h"

namespace ZD {
namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes the option file that carries the password; 0600, in a fresh 0700 folder.
std::string WriteOptionFile(const std::string& password, std::string& dir, std::string& file) {
  char tmpl[] = "/tmp/zdbackup-XXXXXX";
  if (!mkdtemp(tmpl)) return Errno("mkdtemp");
  dir = tmpl;
  file = dir + "/my.cnf";
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Errno("open option file");
  // Option-file values are quoted; backslash and quote are escaped.
  std::string quoted;
  for (char c : password) {
    if (c == '\\' || c == '"') quoted.push_back('\\');
    quoted.push_back(c);
  }
  std::string text = "[client]\npassword=\"" + quoted + "\"\n";
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok ? "" : "write option file failed";
}

void RemoveOptionFile(const std::string& dir, const std::string& file) {
  if (!file.empty()) unlink(file.c_str());
  if (!dir.empty()) rmdir(dir.c_str());
}

std::string BackupName(const std::string& targetDir, const std::string& fileName) {
  if (!fileName.empty()) {
    if (fileName.size() >= 4 && fileName.compare(fileName.size() - 4, 4, ".sql") == 0) return fileName;
    return fileName + ".sql";
  }
  return targetDir + BackupFileName(baselib::common::Get_timestamp());
}

// The end of the client's messages kept for the reply (its last error lines).
constexpr size_t kMessageTail = 1024;

std::string ReadToEnd(int fd) {
  std::string tail;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    tail.append(buf, static_cast<size_t>(n));
    if (tail.size() > kMessageTail) tail.erase(0, tail.size() - kMessageTail);
  }
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
  return tail;
}

}  // namespace

std::string BackupFileName(int64_t now) {
  using baselib::common::TimeForm;
  const std::string stamp = baselib::common::FormatLocalTime(now, TimeForm::kFull);  // YYYY-MM-DD hh:mm:ss
  return stamp.substr(0, 10) + "-" + stamp.substr(11, 2) + stamp.substr(14, 2) + stamp.substr(17, 2) + "_" +
         baselib::common::GetRandomString(18) + ".sql";
}

bool IsBackupFileName(const std::string& name) {
  static const RE2 pattern(R"([0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}_[A-Za-z0-9]{18}\.sql)");
  return RE2::FullMatch(name, pattern);
}

std::string DatabaseToolDir(const std::string& mysqlpath, const std::string& tool) {
  if (mysqlpath.empty() || mysqlpath[0] != '/' || mysqlpath.find('\0') != std::string::npos) return "";
  std::string dir = mysqlpath.ends_with("/") ? mysqlpath : mysqlpath + "/";
  struct stat st{};
  // stat follows links: /usr/bin/mysql is itself a link on Debian.
  if (stat((dir + tool).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  if (access((dir + tool).c_str(), X_OK) != 0) return "";
  return dir;
}

std::string RestoreMySqlDB(const std::string& toolDir, const std::string& host, const std::string& port,
                           const std::string& user, const std::string& password, const std::string& dbName,
                           int sqlFd) {
  std::string optDir, optFile;
  if (std::string err = WriteOptionFile(password, optDir, optFile); !err.empty()) {
    RemoveOptionFile(optDir, optFile);
    return err;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    std::string err = Errno("pipe");
    RemoveOptionFile(optDir, optFile);
    return err;
  }
  std::string tool = toolDir + "mysql";
  std::vector<std::string> args = {tool, "--defaults-extra-file=" + optFile, "-h" + host, "-P" + port, "-u" + user,
                                   dbName};
  baselib::common::SpawnOptions options;
  options.stdinFd = sqlFd;
  options.stdoutFd = fds[1];
  options.stderrFd = fds[1];
  options.searchPath = toolDir.empty();
  pid_t pid = 0;
  int rc = baselib::common::SpawnProgram(args, options, pid);
  close(fds[1]);
  std::string messages;
  int status = 0;
  if (rc == 0) {
    messages = ReadToEnd(fds[0]);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close(fds[0]);
  RemoveOptionFile(optDir, optFile);
  if (rc != 0) return "start " + tool + ": " + std::strerror(rc);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  std::string failure =
      WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status)) : std::string("killed");
  // The client's messages may quote the dump's rows: they go to the
  // administrator who asked, not into the log.
  baselib::common::Log("RestoreMySqlDB: ", tool, " failed: ", failure);
  if (!messages.empty()) failure += ": " + messages;
  return failure;
}

std::string EnsureBackupFolder() {
  struct stat st{};
  if (lstat(kBackupFolder, &st) == 0) return "";
  if (errno != ENOENT) return Errno(std::string("stat ") + kBackupFolder);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(kBackupFolder).parent_path(), ec);
  if (ec) return std::string("mkdir ") + kBackupFolder + ": " + ec.message();
  // Backups hold every account's data: only the program's user may enter.
  if (mkdir(kBackupFolder, 0700) != 0 && errno != EEXIST) return Errno(std::string("mkdir ") + kBackupFolder);
  if (chmod(kBackupFolder, 0700) != 0) return Errno(std::string("chmod ") + kBackupFolder);
  return "";
}

BackupResult BackupMySqlDB(const std::string& toolDir, const std::string& host, const std::string& port,
                           const std::string& user, const std::string& password, const std::string& dbName,
                           const std::string& targetDir, const std::string& fileName) {
  BackupResult result;
  auto fail = [&](std::string err) {
    baselib::common::Log("BackupMySqlDB: ", err);
    result.path.clear();
    result.error = std::move(err);
    return result;
  };
  std::string target = BackupName(targetDir, fileName);
  std::string folder = target.substr(0, target.find_last_of('/') + 1);
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("mkdir " + folder + ": " + ec.message());
    // Backups hold every account's data: only the program's user may enter.
    if (chmod(folder.c_str(), 0700) != 0) return fail(Errno("chmod " + folder));
  }
  std::string optDir, optFile;
  if (std::string err = WriteOptionFile(password, optDir, optFile); !err.empty()) {
    RemoveOptionFile(optDir, optFile);
    return fail(err);
  }
  std::string temp = target + ".part-" + baselib::common::RandomFromAlphabet("abcdefghijklmnopqrstuvwxyz0123456789", 8);
  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    RemoveOptionFile(optDir, optFile);
    return fail(Errno("open " + temp));
  }
  std::string tool = toolDir + "mysqldump";
  std::vector<std::string> args = {tool, "--defaults-extra-file=" + optFile, "--opt", "-h" + host, "-P" + port,
                                   "-u" + user, dbName};
  baselib::common::SpawnOptions options;
  options.stdoutFd = out;
  options.searchPath = toolDir.empty();
  pid_t pid = 0;
  int rc = baselib::common::SpawnProgram(args, options, pid);
  close(out);
  int status = 0;
  if (rc == 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  RemoveOptionFile(optDir, optFile);
  if (rc != 0) {
    unlink(temp.c_str());
    return fail("start " + tool + ": " + std::strerror(rc));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    unlink(temp.c_str());
    return fail(tool + " failed: " +
                (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status)) : std::string("killed")));
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    std::string err = Errno("rename " + target);
    unlink(temp.c_str());
    return fail(err);
  }
  result.path = target;
  return result;
}

}  // namespace ZD
