#pragma once
// The database backup: mysqldump into a .sql file.
#include <string>

namespace ZD {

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

}  // namespace ZD
