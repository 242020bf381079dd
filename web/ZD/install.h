#pragma once
// The installation of a fresh database: the tables of sql/schema.sql, the
// initial rows of sql/seed.sql and the first administrator.
//
// The tables come first, each created only when missing. The initial rows,
// the first administrator and the site address are then added in one
// transaction, the install's last act: a database that holds the initial
// rows is completely installed, and one that holds only (some of) the
// tables is an install that stopped half way, which the next run completes.
#include <functional>
#include <string>

namespace ZD {

struct InstallResult {
  std::string error;
  bool created = false;          // this run made the installation complete (from empty or half way)
  std::string adminName;         // the administrator made by this run, if any
  std::string adminPassword;     // sign-in password, shown once, never stored in the clear
  std::string adminSecondPassword;  // the console's second password, likewise
};

// Runs every statement of a .sql file (statements end with ";").
std::string RunSqlFile(const std::string& path);

// Brings the database to a complete installation:
// - no tables: creates them from sqlDir/schema.sql, adds sqlDir/seed.sql,
//   an administrator adminName with random passwords (Argon2id) and, when
//   siteUrl is not empty, the site address;
// - only tables of schema.sql and no initial rows (an install that stopped
//   half way): completes it the same way;
// - installed: changes nothing, except that an installation without any
//   administrator gets one, so that someone can sign in;
// - tables of something else: refuses with a text that says what to do.
// The pool of baselib/mysql must be open on the target database.
InstallResult InstallFreshDatabase(const std::string& sqlDir, const std::string& adminName = "admin",
                                   const std::string& siteUrl = "");

// Called before each write of the install (write 1, 2, ...: each table,
// then the transaction of the rows). A non-empty answer stops the install
// with that text before the write, as a failure would. For tests; nullptr
// removes it.
using InstallWriteHook = std::function<std::string(int write)>;
void SetInstallWriteHook(InstallWriteHook hook);

}  // namespace ZD
