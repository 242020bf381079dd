#pragma once
// The database backup: mysqldump into a .sql file.
#include <cstdint>
#include <string>

namespace ZD {

// The backups' folder below the working directory.
inline constexpr char kBackupFolder[] = "static/dbbackup";

// Makes the backups' folder (0700, owned by this process's user) when it is
// missing, so a fresh install, a start-up and an automatic backup find it;
// an existing folder is left as it is. "" or the failure.
std::string EnsureBackupFolder();

struct BackupResult {
  std::string path;   // the written file, empty on failure
  std::string error;
};

// Runs toolDir + "mysqldump" (a PATH lookup when toolDir is empty) without a
// shell; the password reaches it in a private option file, never on the
// command line. The dump goes to a temporary file that becomes the backup
// only when the tool exited 0. Backups are 0600 in a 0700 folder.
// An empty fileName makes one from the local time and a random part.
BackupResult BackupMySqlDB(const std::string& toolDir, const std::string& host, const std::string& port,
                           const std::string& user, const std::string& password, const std::string& dbName,
                           const std::string& targetDir, const std::string& fileName);

// The name a backup started at now (Unix seconds) gets: local time
// YYYY-MM-DD-hhmmss, "_", 18 random letters and digits, ".sql". Two
// backups in one second differ by the random part.
std::string BackupFileName(int64_t now);
// True for the names BackupFileName gives. Nothing else in the backup
// folder is ever restored or deleted by name.
bool IsBackupFileName(const std::string& name);

// The folder of the database tools that the setting mysqlpath names, ending
// in "/", when it is absolute and holds tool as a regular executable file;
// otherwise "" (the tool is looked up on the search path). A relative or
// made-up folder never decides which program runs with the database password.
std::string DatabaseToolDir(const std::string& mysqlpath, const std::string& tool);

// Feeds the backup open on sqlFd to toolDir + "mysql" (a PATH lookup when
// toolDir is empty) without a shell, connecting to host and port; the
// password reaches it in a private option file. "" when the client ended
// with status 0, else the failure ("exit status N" and the client's last
// error lines).
std::string RestoreMySqlDB(const std::string& toolDir, const std::string& host, const std::string& port,
                           const std::string& user, const std::string& password, const std::string& dbName,
                           int sqlFd);

}  // namespace ZD
