/*
 * Gives a test binary its surroundings: main registers an environment whose SetUp makes the
 * working directory, the configuration file and the scratch database before the first test, and
 * whose TearDown removes them. The directory and database names live in two globals that SetUp
 * fills, so the helpers depend on running after it. Administrative SQL uses a short-lived
 * connection of its own, while the pool is steered by rewriting conf/app.conf and calling InitDB
 * again.
 */
#include "tests/support/test_env.h"

#include <mysql.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <gtest/gtest.h>

#include "baselib/mysql/mysql.h"

namespace zdtest {
namespace {

// Stays empty until mkdtemp has succeeded, which TearDown takes to mean that there is no directory
// to remove.
std::string g_workDir;
std::string g_dbName;

// An unset variable and an empty one look the same to callers; std::string must not be built from
// a null pointer.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Returns an empty string on success. useDb is false for CREATE and DROP DATABASE, which must work
// without the scratch database being there.
std::string RunAdmin(const std::string& sql, bool useDb) {
  MYSQL* h = mysql_init(nullptr);
  std::string port = Env("ZD_MYSQL_PORT");
  mysql_options(h, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // CLIENT_MULTI_STATEMENTS lets one string carry several statements split by semicolons, as
  // EmptySysconfigTable sends.
  if (!mysql_real_connect(h, Env("ZD_MYSQL_HOST").c_str(), Env("ZD_MYSQL_USER").c_str(),
                          Env("ZD_MYSQL_PASS").c_str(), useDb ? g_dbName.c_str() : nullptr,
                          static_cast<unsigned>(std::atoi(port.c_str())), nullptr, CLIENT_MULTI_STATEMENTS)) {
    // The text is copied first because mysql_close frees the handle that owns it.
    std::string e = mysql_error(h);
    mysql_close(h);
    return e;
  }
  std::string err;
  if (mysql_real_query(h, sql.data(), sql.size()) != 0) {
    err = mysql_error(h);
  } else {
    // Results must be taken one by one before the connection can go on. mysql_next_result gives 0
    // for another result, -1 at the end and a positive number on error, so the errno check after
    // the loop catches a failure in a later statement.
    do {
      if (MYSQL_RES* r = mysql_store_result(h)) mysql_free_result(r);
    } while (mysql_next_result(h) == 0);
    if (mysql_errno(h)) err = mysql_error(h);
  }
  mysql_close(h);
  return err;
}

class ScratchEnvironment : public ::testing::Environment {
 public:
  explicit ScratchEnvironment(std::string name) : name_(std::move(name)) {}

  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, hence the writable, null-terminated copy.
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/zdtest-" + name_ + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      FAIL() << "cannot make a temporary working directory";
    }
    g_workDir = buf.data();
    std::filesystem::create_directories(g_workDir + "/conf");
    if (chdir(g_workDir.c_str()) != 0) FAIL() << "cannot enter " << g_workDir;
    // The process id keeps binaries running side by side apart. A binary "my-test" with id 42 gets
    // "zdtest_my_test_42".
    g_dbName = "zdtest_" + name_ + "_" + std::to_string(getpid());
    for (char& c : g_dbName) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    // Must follow the naming above, since the file records g_dbName.
    WriteAppConf();
    if (HasDatabase()) {
      std::string err = RunAdmin("CREATE DATABASE `" + g_dbName + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci", false);
      if (!err.empty()) FAIL() << "cannot create the scratch database: " << err;
    }
  }

  void TearDown() override {
    // ZD_KEEP_TEST_DATABASE keeps it, for a benchmark that audits it afterwards.
    if (HasDatabase() && Env("ZD_KEEP_TEST_DATABASE").empty()) {
      RunAdmin("DROP DATABASE IF EXISTS `" + g_dbName + "`", false);
    }
    if (!g_workDir.empty() && Env("ZD_KEEP_TEST_DIRS").empty()) {
      // Leaves the directory before deleting it; the error_code overload keeps a failed removal
      // from throwing.
      if (chdir("/") == 0) {
        std::error_code ec;
        std::filesystem::remove_all(g_workDir, ec);
      }
    }
  }

 private:
  std::string name_;
};

}  // namespace

const std::string& WorkDir() { return g_workDir; }
std::string SourceDir() { return Env("ZD_SOURCE_DIR"); }
std::string BinaryDir() { return Env("ZD_BINARY_DIR"); }
const std::string& DatabaseName() { return g_dbName; }
bool HasDatabase() { return !Env("ZD_MYSQL_PORT").empty(); }

// Replaces the whole file, so earlier extra lines are lost. A missing final newline is added to
// listenLines to keep "[mysql]" on its own line.
void WriteAppConf(const std::string& listenLines, const std::string& moreSections) {
  std::ofstream out(g_workDir + "/conf/app.conf", std::ios::trunc);
  out << "[listen]\n" << listenLines << (listenLines.empty() || listenLines.back() == '\n' ? "" : "\n");
  out << "[mysql]\n"
      << "dbhost = " << Env("ZD_MYSQL_HOST") << "\n"
      << "dbport = " << Env("ZD_MYSQL_PORT") << "\n"
      << "dbuser = " << Env("ZD_MYSQL_USER") << "\n"
      << "dbpass = " << Env("ZD_MYSQL_PASS") << "\n"
      << "dbname = " << g_dbName << "\n"
      << "charset = utf8mb4\n"
      << "db_max_conn = 40\n"
      << "db_max_idle = 10\n";
  out << moreSections;
}

void InitDatabase() {
  ASSERT_TRUE(HasDatabase()) << "no private MariaDB: run the tests through ./test.sh";
  // The static runs InitDB on the first call only; later calls check that same stored result, even
  // a failure.
  static std::string result = baselib::mysql::InitDB();
  ASSERT_EQ(result, "");
}

std::string AdminExec(const std::string& sql) { return RunAdmin(sql, true); }

std::string EmptySysconfigTable() {
  return AdminExec(
      "CREATE TABLE IF NOT EXISTS sysconfig (id int NOT NULL AUTO_INCREMENT PRIMARY KEY,"
      " name varchar(255) NOT NULL DEFAULT '', ename varchar(255) NOT NULL DEFAULT '',"
      " value mediumtext NOT NULL DEFAULT '', type int NOT NULL DEFAULT 0,"
      " config mediumtext NOT NULL DEFAULT '');"
      "DELETE FROM sysconfig");
}

// The temporary stream closes at the end of its statement, so the text is in the file before a
// caller reopens the pool.
void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string PointPoolAtPort(int port) {
  const std::string path = g_workDir + "/conf/app.conf";
  std::ifstream in(path, std::ios::binary);
  std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string moved;
  std::istringstream lines(before);
  for (std::string line; std::getline(lines, line);) {
    // Lines beginning with "dbport" are replaced and others copied: for port 1, "dbport = 3306"
    // becomes "dbport = 1".
    moved += (line.rfind("dbport", 0) == 0 ? "dbport = " + std::to_string(port) : line) + "\n";
  }
  WriteFile(path, moved);
  baselib::mysql::InitDB();
  return before;
}

void RestorePool(const std::string& conf) {
  WriteFile(g_workDir + "/conf/app.conf", conf);
  baselib::mysql::InitDB();
}

// Nested outages unwind correctly, as each puts back the file it found.
DatabaseOutage::DatabaseOutage() : conf_(PointPoolAtPort(1)) {}

DatabaseOutage::~DatabaseOutage() { RestorePool(conf_); }

}  // namespace zdtest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The file name alone is used, since slashes would break the mkdtemp template.
  std::string name = std::filesystem::path(argv[0]).filename().string();
  ::testing::AddGlobalTestEnvironment(new zdtest::ScratchEnvironment(name));
  return RUN_ALL_TESTS();
}
