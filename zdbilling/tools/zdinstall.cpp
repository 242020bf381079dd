// zdinstall [sql folder] [administrator name]
// The first-run install: on an empty database (conf/app.conf [mysql] in the
// working directory) creates the tables and initial rows and the first
// administrator, and prints its passwords once. They are stored only as
// Argon2id digests and never logged. An install that stopped half way is
// completed; an installed database is left alone, except that one without
// any administrator gets one. The backups' folder is made when missing.
#include <iostream>
#include <string>

#include "baselib/encryption/encryption.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/db_backup.h"
#include "web/ZD/install.h"

int main(int argc, char** argv) {
  std::string sqlDir = argc > 1 ? argv[1] : "sql";
  std::string adminName = argc > 2 ? argv[2] : "admin";
  baselib::encryption::SetSecrets({ZD::GetPasswordSalt(), ZD::GetKeySalt()});
  if (std::string err = baselib::mysql::InitDB(); !err.empty()) {
    std::cerr << "zdinstall: " << err << std::endl;
    return 1;
  }
  std::string domain = ZD::LoadAppConf("listen", "domain");
  std::string port = ZD::LoadAppConf("listen", "port");
  std::string siteUrl;
  if (!domain.empty()) siteUrl = "http://" + domain + (port.empty() || port == "80" ? "" : ":" + port) + "/";

  ZD::InstallResult result = ZD::InstallFreshDatabase(sqlDir, adminName, siteUrl);
  if (!result.error.empty()) {
    std::cerr << "zdinstall: " << result.error << "\n"
              << "zdinstall: the installation is not complete; run zdinstall again once the cause is mended"
              << std::endl;
    return 1;
  }
  // The backup page and the automatic backups write into this folder.
  if (std::string err = ZD::EnsureBackupFolder(); !err.empty()) {
    std::cerr << "zdinstall: the backup folder: " << err << std::endl;
    return 1;
  }
  if (result.created) {
    std::cout << "The database is installed." << std::endl;
  } else if (result.adminPassword.empty()) {
    std::cout << "The database is already installed; nothing was changed." << std::endl;
  } else {
    std::cout << "The database is installed but had no administrator; one was created." << std::endl;
  }
  if (!result.adminPassword.empty()) {
    std::cout << "First administrator created (shown once, keep it safe):\n"
              << "  user name:        " << result.adminName << "\n"
              << "  password:         " << result.adminPassword << "\n"
              << "  second password:  " << result.adminSecondPassword << " (for the console)" << std::endl;
  }
  return 0;
}
