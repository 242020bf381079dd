#pragma once
// The installation of a fresh database: the tables of sql/schema.sql, the
// initial rows of sql/seed.sql and the first administrator.
#include <string>

namespace ZD {

struct InstallResult {
  std::string error;
  bool created = false;          // false: the database already had its tables; nothing changed
  std::string adminName;         // the first administrator (when created)
  std::string adminPassword;     // sign-in password, shown once, never stored in the clear
  std::string adminSecondPassword;  // the console's second password, likewise
};

// Runs every statement of a .sql file (statements end with ";").
std::string RunSqlFile(const std::string& path);

// On a database without tables: creates them from sqlDir/schema.sql, adds
// sqlDir/seed.sql and an administrator with random passwords (Argon2id).
// The pool of baselib/mysql must be open on the target database.
InstallResult InstallFreshDatabase(const std::string& sqlDir, const std::string& adminName = "admin");

}  // namespace ZD
