#pragma once
// What every test binary gets (tests/support provides main()):
// - a temporary working directory holding its own conf/app.conf, made the
//   current directory before the first test and removed after the last;
// - a scratch database on the private MariaDB that ./test.sh starts
//   (ZD_MYSQL_* in the environment), created at start and dropped at the end.
// Fakes of outside services on 127.0.0.1 live beside this file:
// fake_http_server.h (http and https), test_ca.h (a throw-away certificate
// authority), fake_ntp_server.h (SNTP).
#include <string>

namespace zdtest {

// The temporary working directory (absolute).
const std::string& WorkDir();
// The checkout (ZD_SOURCE_DIR, set by CTest).
std::string SourceDir();
// The build folder (ZD_BINARY_DIR, set by CTest).
std::string BinaryDir();
// The scratch database's name.
const std::string& DatabaseName();
// True when the private MariaDB is reachable (ZD_MYSQL_PORT is set).
bool HasDatabase();
// Opens the pool of baselib::mysql on the scratch database once; fails the
// calling test when there is no database.
void InitDatabase();
// Writes conf/app.conf anew: [mysql] for the scratch database, [listen] with
// the given extra lines (each "key = value"), and any further sections text.
void WriteAppConf(const std::string& listenLines = "", const std::string& moreSections = "");
// Runs SQL as the database's administrator outside the pool (for setting up
// fixtures such as dropping a table); returns the error text.
std::string AdminExec(const std::string& sql);
// An empty sysconfig table alone, for tests of the settings that need no
// other table; returns the error text.
std::string EmptySysconfigTable();
// Writes text as the whole file at path, making the folders on the way.
void WriteFile(const std::string& path, const std::string& text);

// Points the pool of baselib::mysql at another port of the database's host
// (conf/app.conf's dbport changed, the pool opened again); returns the file
// as it was, for RestorePool.
std::string PointPoolAtPort(int port);
void RestorePool(const std::string& conf);

// While it lives, the pool of baselib::mysql points at a port where no
// database listens (conf/app.conf's dbport changed, the pool opened again):
// every statement fails as on a database outage. The destructor puts the
// file back and opens the pool on the scratch database again.
class DatabaseOutage {
 public:
  DatabaseOutage();
  ~DatabaseOutage();
  DatabaseOutage(const DatabaseOutage&) = delete;
  DatabaseOutage& operator=(const DatabaseOutage&) = delete;

 private:
  std::string conf_;
};

}  // namespace zdtest
