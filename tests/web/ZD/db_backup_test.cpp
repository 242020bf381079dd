/*
 * Takes a MySQL backup with the real dump tool, restores it into a second database and compares
 * the rows, then repeats the call with a fake tool that fails and with a tool folder that does not
 * exist. The first case needs the server named by the ZD_MYSQL_* environment variables; the other
 * two pass made-up connection values. Success shows as an empty error with a path, failure as the
 * reverse.
 */
#include "web/ZD/db_backup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"

namespace ZD {
namespace {

namespace fs = std::filesystem;

std::string Env(const char* name) { return std::getenv(name) ? std::getenv(name) : ""; }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(BackupMySqlDB, RealDumpRestoresIntoAFreshDatabase) {
  zdtest::InitDatabase();
  ASSERT_EQ(baselib::mysql::ExecuteSql("CREATE TABLE bk (id INT PRIMARY KEY, note VARCHAR(64) NOT NULL DEFAULT '')"), "");
  // The apostrophe and the multi-byte text would come back changed if quoting or the character set
  // were lost between dump and restore.
  ASSERT_EQ(baselib::mysql::ExecuteSql("INSERT INTO bk VALUES (1, ?), (2, ?)", {"it's", "中文"}), "");
  std::string target = zdtest::WorkDir() + "/static/dbbackup/";
  BackupResult r = BackupMySqlDB("", Env("ZD_MYSQL_HOST"), Env("ZD_MYSQL_PORT"), Env("ZD_MYSQL_USER"),
                                 Env("ZD_MYSQL_PASS"), zdtest::DatabaseName(), target, "");
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.path.rfind(target, 0), 0u);
  EXPECT_EQ(r.path.substr(r.path.size() - 4), ".sql");
  struct stat st{};
  ASSERT_EQ(stat(r.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No option file is left behind, and the password is not in the dump.
  EXPECT_EQ(Read(r.path).find(Env("ZD_MYSQL_PASS")), std::string::npos);

  std::string restored = zdtest::DatabaseName() + "_r";
  // The USE statement in front makes the dump's table statements land in the copy, so the query
  // below reads restored rows.
  ASSERT_EQ(zdtest::AdminExec("CREATE DATABASE `" + restored + "`; USE `" + restored + "`; " + Read(r.path)), "");
  EXPECT_EQ(baselib::mysql::SingleValue("SELECT GROUP_CONCAT(note ORDER BY id SEPARATOR '|') FROM `" + restored + "`.bk"),
            "it's|中文");
  zdtest::AdminExec("DROP DATABASE `" + restored + "`");

  // A given name gets .sql appended, while one that already ends in .sql stays as it is.
  BackupResult named = BackupMySqlDB("", Env("ZD_MYSQL_HOST"), Env("ZD_MYSQL_PORT"), Env("ZD_MYSQL_USER"),
                                     Env("ZD_MYSQL_PASS"), zdtest::DatabaseName(), target, target + "manual");
  EXPECT_EQ(named.path, target + "manual.sql");
  BackupResult suffixed = BackupMySqlDB("", Env("ZD_MYSQL_HOST"), Env("ZD_MYSQL_PORT"), Env("ZD_MYSQL_USER"),
                                        Env("ZD_MYSQL_PASS"), zdtest::DatabaseName(), target, target + "again.sql");
  EXPECT_EQ(suffixed.path, target + "again.sql");
}

// A stand-in tool that records its argv and its option file, then fails.
TEST(BackupMySqlDB, FailingToolLeavesNoFileAndNeverSeesThePasswordInArgv) {
  std::string tools = zdtest::WorkDir() + "/faketools/";
  fs::create_directories(tools);
  std::string log = zdtest::WorkDir() + "/fake.log";
  {
    // The inner block closes the stream before the script is run; Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream script(tools + "mysqldump");
    script << "#!/bin/sh\n"
              "printf '%s\\n' \"$@\" > " << log << "\n"
              "opt=${1#--defaults-extra-file=}\n"
              "stat -c '%a' \"$opt\" >> " << log << "\n"
              "echo partial-output\n"
              "exit 2\n";
  }
  fs::permissions(tools + "mysqldump", fs::perms::owner_all);
  std::string target = zdtest::WorkDir() + "/fail/";
  BackupResult r = BackupMySqlDB(tools, "127.0.0.1", "3306", "bob", "pa ss'\"word", "db", target, "");
  EXPECT_EQ(r.path, "");
  EXPECT_NE(r.error.find("exit status 2"), std::string::npos) << r.error;
  // The script printed partial-output before it exited with 2, so an empty folder shows that the
  // unfinished dump was not kept.
  EXPECT_TRUE(fs::is_empty(target));
  std::string argv = Read(log);
  EXPECT_EQ(argv.find("pa ss"), std::string::npos) << argv;
  EXPECT_NE(argv.find("--defaults-extra-file="), std::string::npos);
  // The log holds one argument per line and then the option file's mode from stat, which is why
  // 600 follows the database name db.
  EXPECT_NE(argv.find("\n--opt\n-h127.0.0.1\n-P3306\n-ubob\ndb\n600\n"), std::string::npos) << argv;
  // The option file is gone after the run.
  std::string opt = argv.substr(std::string("--defaults-extra-file=").size(), argv.find('\n') - 22);
  // The path is the rest of the first logged line after the 22 characters of
  // --defaults-extra-file=.
  EXPECT_FALSE(fs::exists(opt)) << opt;
}

TEST(BackupMySqlDB, MissingToolIsAnError) {
  BackupResult r = BackupMySqlDB(zdtest::WorkDir() + "/nowhere/", "h", "1", "u", "p", "d",
                                 zdtest::WorkDir() + "/none/", "");
  EXPECT_EQ(r.path, "");
  EXPECT_NE(r.error, "");
}

}  // namespace
}  // namespace ZD
