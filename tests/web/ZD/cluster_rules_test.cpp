// What running on a MariaDB Galera cluster needs of the schema and the code:
// every table InnoDB with a primary key (a fresh install, the migration's
// tables, and the texts they come from), and no table-level or named locks
// anywhere, since a cluster replicates neither.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "baselib/mysql/mysql.h"
#include "baselib/mysql/statement_text.h"
#include "tests/support/test_env.h"
#include "web/ZD/install.h"
#include "web/ZD/schema_migration.h"
#include "web/ZD/value_cache.h"

namespace ZD {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Tables of the database that are not InnoDB or have no primary key.
std::string TablesBreakingTheRules() {
  return SingleValue(
      "SELECT COALESCE(GROUP_CONCAT(t.TABLE_NAME, ':', COALESCE(t.ENGINE, '?') ORDER BY t.TABLE_NAME), '') "
      "FROM information_schema.TABLES t WHERE t.TABLE_SCHEMA = DATABASE() AND (t.ENGINE <> 'InnoDB' OR NOT EXISTS "
      "(SELECT 1 FROM information_schema.TABLE_CONSTRAINTS c WHERE c.TABLE_SCHEMA = t.TABLE_SCHEMA "
      "AND c.TABLE_NAME = t.TABLE_NAME AND c.CONSTRAINT_TYPE = 'PRIMARY KEY'))");
}

class ClusterRulesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zdtest::InitDatabase(); }
};

TEST_F(ClusterRulesTest, SchemaTextDeclaresInnoDBAndPrimaryKeys) {
  std::string schema = ReadAll(zdtest::SourceDir() + "/sql/schema.sql");
  int tables = 0;
  for (const auto& piece : baselib::mysql::SplitStatements(schema)) {
    std::string text = Upper(piece.text);
    if (text.find("CREATE TABLE") == std::string::npos) continue;
    ++tables;
    EXPECT_NE(text.find("ENGINE=INNODB"), std::string::npos) << piece.text;
    EXPECT_NE(text.find("PRIMARY KEY"), std::string::npos) << piece.text;
  }
  EXPECT_GT(tables, 20);

  // The migration's own table definitions: each with its primary key, all
  // created with the same InnoDB options.
  int migrationTables = 0;
  for (const auto& entry : std::filesystem::directory_iterator(zdtest::SourceDir() + "/web/ZD")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("schema_migration", 0) != 0) continue;
    std::string text = Upper(ReadAll(entry.path()));
    for (size_t at = text.find("CREATE TABLE"); at != std::string::npos;) {
      size_t next = text.find("CREATE TABLE", at + 1);
      std::string definition = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
      EXPECT_NE(definition.find("PRIMARY KEY"), std::string::npos) << name << ": " << definition.substr(0, 80);
      ++migrationTables;
      at = next;
    }
    for (size_t at = text.find("ENGINE="); at != std::string::npos; at = text.find("ENGINE=", at + 1)) {
      EXPECT_EQ(text.compare(at, 13, "ENGINE=INNODB"), 0) << name;
    }
  }
  EXPECT_GE(migrationTables, 5);
}

TEST_F(ClusterRulesTest, FreshAndMigratedTablesAreInnoDBWithPrimaryKeys) {
  ClearIsCacheValue("");
  ASSERT_EQ(InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
  EXPECT_EQ(TablesBreakingTheRules(), "");
  EXPECT_GT(std::stoi(SingleValue("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()")), 20);

  // The tables the migration creates, made by the migration.
  ASSERT_EQ(zdtest::AdminExec("DROP TABLE usercertifi, newtype, dellogs, giftcard, checklogin; "
                              "UPDATE sysconfig SET value = '1.0' WHERE type = 0 AND ename = 'sys_check_sql'"),
            "");
  ClearIsCacheValue("");
  ASSERT_EQ(UpgradeSqlStruct(), "");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                        "TABLE_NAME IN ('usercertifi', 'newtype', 'dellogs', 'giftcard', 'checklogin')"),
            "5");
  EXPECT_EQ(TablesBreakingTheRules(), "");
}

// Named locks and table locks are local to one node of a cluster: nothing
// may rely on them. Every text file of the program, its schema, scripts and
// themes is searched.
TEST(ClusterRules, NoTableOrNamedLocksInTheCode) {
  const std::vector<std::string> forbidden = {
      "LOCK TABLE", "GET_LOCK", "RELEASE_LOCK", "IS_FREE_LOCK", "IS_USED_LOCK", "WITH READ LOCK",
      "ENGINE=MYISAM", "ENGINE=MEMORY", "ENGINE=ARIA", "ENGINE = MYISAM",
  };
  int files = 0;
  for (const char* dir : {"baselib", "web", "zdbilling", "tevra", "modules", "sql", "scripts", "conf", "templates"}) {
    std::filesystem::path root = zdtest::SourceDir() + "/" + dir;
    if (!std::filesystem::exists(root)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file() || entry.file_size() > (4 << 20)) continue;
      std::string text = ReadAll(entry.path());
      if (text.find('\0') != std::string::npos) continue;  // not text
      ++files;
      text = Upper(text);
      // Runs of blanks count as one, so "LOCK  TABLES" is found too.
      std::string squeezed;
      for (char c : text) {
        bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (blank && !squeezed.empty() && squeezed.back() == ' ') continue;
        squeezed.push_back(blank ? ' ' : c);
      }
      for (const auto& word : forbidden) {
        EXPECT_EQ(squeezed.find(word), std::string::npos) << entry.path() << " holds " << word;
      }
    }
  }
  EXPECT_GT(files, 100);
}

}  // namespace
}  // namespace ZD
