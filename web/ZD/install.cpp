#include "web/ZD/install.h"

#include <ctime>
#include <fstream>
#include <sstream>

#include "baselib/common/random.h"
#include "baselib/common/sanitiser.h"
#include "baselib/encryption/password.h"
#include "baselib/mysql/mysql.h"
#include "baselib/mysql/statement_text.h"

namespace ZD {
namespace {

// Letters and digits without the look-alikes 0/O and 1/l/I, easy to type once.
constexpr char kPasswordAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";

}  // namespace

std::string RunSqlFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path;
  std::stringstream text;
  text << in.rdbuf();
  for (const auto& piece : baselib::mysql::SplitStatements(text.str())) {
    if (std::string err = baselib::mysql::ExecuteSql(piece.text); !err.empty()) return path + ": " + err;
  }
  return "";
}

InstallResult InstallFreshDatabase(const std::string& sqlDir, const std::string& adminName) {
  InstallResult result;
  auto tables = baselib::mysql::SingleValue2(
      "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()");
  if (!tables.error.empty()) {
    result.error = tables.error;
    return result;
  }
  if (tables.value != "0") return result;  // an existing installation is never touched
  if ((result.error = RunSqlFile(sqlDir + "/schema.sql")).empty()) result.error = RunSqlFile(sqlDir + "/seed.sql");
  if (!result.error.empty()) return result;

  result.adminName = adminName;
  result.adminPassword = baselib::common::RandomFromAlphabet(kPasswordAlphabet, 16);
  result.adminSecondPassword = baselib::common::RandomFromAlphabet(kPasswordAlphabet, 16);
  // Typed passwords pass the input sanitiser before they are hashed or
  // checked; the stored digests are made from the same form.
  std::string hash = baselib::encryption::HashPassword(baselib::common::ConvertString(result.adminPassword));
  std::string secondHash =
      baselib::encryption::HashPassword(baselib::common::ConvertString(result.adminSecondPassword));
  if (hash.empty() || secondHash.empty()) {
    result.error = "password hashing failed";
    return result;
  }
  auto now = static_cast<long long>(std::time(nullptr));
  result.error = baselib::mysql::ExecuteSql(
      "INSERT INTO users (username, name, password, adminps, utype, status, config, regtime) "
      "VALUES (?, ?, ?, ?, 10, 0, ?, ?)",
      {adminName, adminName, hash, secondHash, R"({"mail_verified":"0","mobile_verified":"0"})", now});
  result.created = result.error.empty();
  return result;
}

}  // namespace ZD
