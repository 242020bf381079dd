// zdinstall [sql folder] [administrator name]
// The first-run install: on an empty database (conf/app.conf [mysql] in the
// working directory) creates the tables and initial rows and the first
// administrator, and prints its passwords once. They are stored only as
// Argon2id digests and never logged. An installed database is left alone.
#include <iostream>
#include <string>

#include "baselib/encryption/encryption.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/install.h"

int main(int argc, char** argv) {
  std::string sqlDir = argc > 1 ? argv[1] : "sql";
  std::string adminName = argc > 2 ? argv[2] : "admin";
  baselib::encryption::SetSecrets({ZD::GetPasswordSalt(), ZD::GetKeySalt()});
  if (std::string err = baselib::mysql::InitDB(); !err.empty()) {
    std::cerr << "zdinstall: " << err << std::endl;
    return 1;
  }
  ZD::InstallResult result = ZD::InstallFreshDatabase(sqlDir, adminName);
  if (!result.error.empty()) {
    std::cerr << "zdinstall: " << result.error << std::endl;
    return 1;
  }
  if (!result.created) {
    std::cout << "The database is already installed; nothing was changed." << std::endl;
    return 0;
  }
  std::string domain = ZD::LoadAppConf("listen", "domain");
  std::string port = ZD::LoadAppConf("listen", "port");
  if (!domain.empty()) {
    std::string url = "http://" + domain + (port.empty() || port == "80" ? "" : ":" + port) + "/";
    baselib::mysql::ExecuteSql("UPDATE sysconfig SET value = ? WHERE type = 0 AND ename = 'site_url'", {url});
  }
  std::cout << "First administrator created (shown once, keep it safe):\n"
            << "  user name:        " << result.adminName << "\n"
            << "  password:         " << result.adminPassword << "\n"
            << "  second password:  " << result.adminSecondPassword << " (for the console)" << std::endl;
  return 0;
}
