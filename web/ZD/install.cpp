#include "web/ZD/install.h"

#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "baselib/common/random.h"
#include "baselib/common/sanitiser.h"
#include "baselib/encryption/password.h"
#include "baselib/mysql/mysql.h"
#include "baselib/mysql/statement_text.h"

namespace ZD {
namespace {

using baselib::mysql::Tx;

// Letters and digits without the look-alikes 0/O and 1/l/I, easy to type once.
constexpr char kPasswordAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
constexpr char kCreateTable[] = "CREATE TABLE IF NOT EXISTS `";

std::mutex g_hookMu;
InstallWriteHook g_hook;

std::string RunHook(int write) {
  std::lock_guard lock(g_hookMu);
  return g_hook ? g_hook(write) : "";
}

std::string ReadStatements(const std::string& path, std::vector<std::string>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path;
  std::stringstream text;
  text << in.rdbuf();
  for (auto& piece : baselib::mysql::SplitStatements(text.str())) out.push_back(std::move(piece.text));
  return "";
}

// The table a schema statement creates; "" for any other statement.
std::string CreatedTable(const std::string& statement) {
  size_t at = statement.find(kCreateTable);
  if (at == std::string::npos) return "";
  size_t start = at + sizeof kCreateTable - 1;
  size_t end = statement.find('`', start);
  return end == std::string::npos ? "" : statement.substr(start, end - start);
}

// What the database holds now.
struct Found {
  std::string error;
  std::vector<std::string> tables;
  bool seeded = false;  // the initial rows are there: the install was completed
  bool hasAdmin = false;
};

Found Inspect() {
  Found f;
  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT TABLE_NAME AS t FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()");
  if (!rs.error.empty()) {
    f.error = rs.error;
    return f;
  }
  bool hasSettings = false, hasUsers = false;
  for (auto& row : rs.rows) {
    hasSettings |= row["t"] == "sysconfig";
    hasUsers |= row["t"] == "users";
    f.tables.push_back(row["t"]);
  }
  if (hasSettings) {
    auto seeded = baselib::mysql::SingleValue2("SELECT COUNT(*) FROM sysconfig WHERE ename = 'site_name'");
    if (!seeded.error.empty()) f.error = seeded.error;
    f.seeded = seeded.value != "0" && !seeded.value.empty();
  }
  if (f.seeded && hasUsers) {
    auto admins = baselib::mysql::SingleValue2("SELECT COUNT(*) FROM users WHERE utype = 10");
    if (!admins.error.empty()) f.error = admins.error;
    f.hasAdmin = admins.value != "0" && !admins.value.empty();
  }
  return f;
}

// Adds the administrator inside tx and fills result with its passwords.
std::string AddAdministrator(Tx& tx, const std::string& adminName, InstallResult& result) {
  std::string password = baselib::common::RandomFromAlphabet(kPasswordAlphabet, 16);
  std::string second = baselib::common::RandomFromAlphabet(kPasswordAlphabet, 16);
  // Typed passwords pass the input sanitiser before they are hashed or
  // checked; the stored digests are made from the same form.
  std::string hash = baselib::encryption::HashPassword(baselib::common::ConvertString(password));
  std::string secondHash = baselib::encryption::HashPassword(baselib::common::ConvertString(second));
  if (hash.empty() || secondHash.empty()) return "password hashing failed";
  auto now = static_cast<long long>(std::time(nullptr));
  auto r = tx.Exec(
      "INSERT INTO users (username, name, password, adminps, utype, status, config, regtime) "
      "VALUES (?, ?, ?, ?, 10, 0, ?, ?)",
      {adminName, adminName, hash, secondHash, R"({"mail_verified":"0","mobile_verified":"0"})", now});
  if (!r.error.empty()) return r.error;
  result.adminName = adminName;
  result.adminPassword = password;
  result.adminSecondPassword = second;
  return "";
}

// Keeps the passwords only when the transaction that stored them committed.
void ForgetPasswordsOnFailure(InstallResult& result) {
  if (result.error.empty()) return;
  result.adminName.clear();
  result.adminPassword.clear();
  result.adminSecondPassword.clear();
}

}  // namespace

std::string RunSqlFile(const std::string& path) {
  std::vector<std::string> statements;
  if (std::string err = ReadStatements(path, statements); !err.empty()) return err;
  for (const auto& sql : statements) {
    if (std::string err = baselib::mysql::ExecuteSql(sql); !err.empty()) return path + ": " + err;
  }
  return "";
}

void SetInstallWriteHook(InstallWriteHook hook) {
  std::lock_guard lock(g_hookMu);
  g_hook = std::move(hook);
}

InstallResult InstallFreshDatabase(const std::string& sqlDir, const std::string& adminName,
                                   const std::string& siteUrl) {
  InstallResult result;
  Found found = Inspect();
  if (!found.error.empty()) {
    result.error = found.error;
    return result;
  }
  if (found.seeded) {
    if (found.hasAdmin) return result;  // an installed database is left alone
    result.error = baselib::mysql::WithTransaction([&](Tx& tx) { return AddAdministrator(tx, adminName, result); });
    ForgetPasswordsOnFailure(result);
    return result;
  }

  std::vector<std::string> schema, seed;
  if ((result.error = ReadStatements(sqlDir + "/schema.sql", schema)).empty()) {
    result.error = ReadStatements(sqlDir + "/seed.sql", seed);
  }
  if (!result.error.empty()) return result;
  // Tables without the initial rows: an install that stopped half way, as
  // long as every table is one of ours. Anything else is not ours to change.
  std::set<std::string> ours;
  for (const auto& sql : schema) ours.insert(CreatedTable(sql));
  for (const auto& table : found.tables) {
    if (!ours.count(table)) {
      result.error = "the database holds the table `" + table +
                     "`, which is not zdbilling's, and no zdbilling installation: install into an empty database "
                     "([mysql] dbname of conf/app.conf)";
      return result;
    }
  }

  int write = 0;
  for (const auto& sql : schema) {
    if ((result.error = RunHook(++write)).empty()) result.error = baselib::mysql::ExecuteSql(sql);
    if (!result.error.empty()) {
      result.error = sqlDir + "/schema.sql: " + result.error;
      return result;
    }
  }
  // The initial rows, the administrator and the site address together, last.
  if (!(result.error = RunHook(++write)).empty()) return result;
  result.error = baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    for (const auto& sql : seed) {
      if (auto r = tx.Exec(sql); !r.error.empty()) return sqlDir + "/seed.sql: " + r.error;
    }
    if (!siteUrl.empty()) {
      auto r = tx.Exec("UPDATE sysconfig SET value = ? WHERE type = 0 AND ename = 'site_url'", {siteUrl});
      if (!r.error.empty()) return r.error;
    }
    return AddAdministrator(tx, adminName, result);
  });
  ForgetPasswordsOnFailure(result);
  result.created = result.error.empty();
  return result;
}

}  // namespace ZD
