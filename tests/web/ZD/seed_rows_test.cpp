// The rows a fresh install seeds are the ones the rest of the system reads:
// every named setting is there and readable through the getters, every JSON
// document is compact with sorted keys (as the encoder writes), and every
// column of every table is NOT NULL with a default.
#include <gtest/gtest.h>

#include <string>

#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"
#include "web/ZD/install.h"
#include "web/ZD/settings.h"
#include "web/ZD/value_cache.h"

namespace ZD {
namespace {

using baselib::json::GetValue;
using baselib::mysql::ExecuteSqlRs;
using baselib::mysql::SingleValue;

class SeedRowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::InitDatabase();
    ASSERT_EQ(InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
    ClearIsCacheValue("");
  }
};

// A JSON object of strings, written exactly as the encoder would write it.
void ExpectCanonicalObject(const std::string& text, const std::string& what) {
  auto [members, err] = baselib::json::Deserialize2(text);
  ASSERT_EQ(err, "") << what << ": " << text;
  EXPECT_FALSE(members.empty()) << what;
  EXPECT_EQ(baselib::json::Serialize(members).bytes, text) << what;
}

enum class Shape { Text, Json, Empty };

TEST_F(SeedRowsTest, SystemSettingsReadThroughTheGetter) {
  struct Case {
    const char* ename;
    Shape shape;
  };
  const Case cases[] = {
      {"site_name", Shape::Text},       {"site_url", Shape::Text},
      {"site_mail", Shape::Text},       {"site_mobile", Shape::Empty},
      {"site_status", Shape::Json},     {"site_url_mode", Shape::Json},
      {"tp_path", Shape::Json},         {"access_control", Shape::Json},
      {"user_extfield_setting", Shape::Json}, {"notification", Shape::Json},
      {"ntp_setting", Shape::Json},     {"smtp", Shape::Json},
      {"appid", Shape::Empty},          {"appkey", Shape::Empty},
      {"apikey", Shape::Empty},         {"is_realname", Shape::Text},
      {"sys_check_sql", Shape::Text},   {"sms", Shape::Text},
      {"username_blacklist", Shape::Empty}, {"referral", Shape::Empty},
      {"sys_check_update", Shape::Empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ename);
    auto rows = ExecuteSqlRs("SELECT value FROM sysconfig WHERE type = 0 AND ename = ?", {c.ename}).rows;
    ASSERT_EQ(rows.size(), 1u);
    std::string value = ReadConfig(c.ename);
    EXPECT_EQ(value, rows[0]["value"]);
    if (c.shape == Shape::Text) {
      EXPECT_NE(value, "");
    } else if (c.shape == Shape::Json) {
      ExpectCanonicalObject(value, c.ename);
    }
  }
  EXPECT_EQ(ReadConfig("sys_check_sql"), "1.3.3");
  EXPECT_EQ(GetValue(ReadConfig("ntp_setting"), "enabled"), "0");  // off until the operator sets a server
  EXPECT_EQ(GetValue(ReadConfig("site_status"), "status"), "0");   // the site is open
  EXPECT_EQ(GetValue(ReadConfig("access_control"), "vcode_session_timeout"), "300");
}

TEST_F(SeedRowsTest, SettingsKeptInTheSecondDocument) {
  auto config = [](const char* ename) {
    return SingleValue("SELECT config FROM sysconfig WHERE type = 0 AND ename = ?", {ename});
  };
  EXPECT_NE(config("username_blacklist"), "");
  EXPECT_EQ(config("sys_check_update"), "{}");
  ExpectCanonicalObject(config("referral"), "referral");
  EXPECT_EQ(GetValue(config("referral"), "min_pay"), "100");
  ExpectCanonicalObject(config("access_control"), "access_control config");
}

TEST_F(SeedRowsTest, ThemeSettingsPointAtActiveThemeRecords) {
  std::string tp = ReadConfig("tp_path");
  struct Case {
    const char* idKey;
    const char* pathKey;
    int type;
  };
  for (const Case& c : {Case{"backend_c_theme_id", "backend_c", 11}, Case{"frontend_theme_id", "frontend", 12}}) {
    SCOPED_TRACE(c.idKey);
    auto rows = ExecuteSqlRs("SELECT value, status FROM sysconfig WHERE type = ? AND id = ?", {c.type, GetValue(tp, c.idKey)}).rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status"], "1");
    EXPECT_EQ(GetValue(rows[0]["value"], "path"), GetValue(tp, c.pathKey));
    EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM sysconfig WHERE type = ? AND status = 1", {c.type}), "1");
  }
}

TEST_F(SeedRowsTest, FeatureSettingsAndTemplatesAreWellFormed) {
  for (const char* ename : {"backup_setting", "support_ticket_setting", "support_department", "support_quickreply"}) {
    auto rows = ExecuteSqlRs("SELECT config FROM sysconfig WHERE type = 10 AND ename = ?", {ename}).rows;
    ASSERT_EQ(rows.size(), 1u) << ename;
    ExpectCanonicalObject(rows[0]["config"], ename);
  }
  EXPECT_EQ(GetValue(SingleValue("SELECT config FROM sysconfig WHERE type = 10 AND ename = 'backup_setting'"), "enabled"), "0");
  // The presence of each template is the install test's; here: their shape.
  auto templates = ExecuteSqlRs("SELECT ename, name, value FROM sysconfig WHERE type = 9").rows;
  EXPECT_EQ(templates.size(), 20u);
  for (auto& t : templates) {
    SCOPED_TRACE(t["ename"]);
    ExpectCanonicalObject(t["value"], t["ename"]);
    EXPECT_NE(GetValue(t["value"], "sendername"), "");
    bool mail = t["ename"].rfind("mail_", 0) == 0;
    EXPECT_EQ(GetValue(t["value"], "ishtml"), mail ? "1" : "0");
    if (mail) {
      EXPECT_NE(t["name"], "");  // the subject
    }
  }
}

TEST_F(SeedRowsTest, EveryColumnIsNotNullWithADefault) {
  // Nullability of the fresh schema is the install test's; every column but
  // the row id must also carry a default, so inserts naming some columns work.
  auto rs = ExecuteSqlRs(
      "SELECT TABLE_NAME AS t, COLUMN_NAME AS c FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
      "AND COLUMN_DEFAULT IS NULL AND EXTRA NOT LIKE '%auto_increment%'");
  ASSERT_EQ(rs.error, "");
  for (auto& row : rs.rows) ADD_FAILURE() << row["t"] << "." << row["c"] << " has no default";
  // Every table has its id primary key.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM information_schema.TABLES t WHERE t.TABLE_SCHEMA = DATABASE() AND NOT EXISTS "
                        "(SELECT 1 FROM information_schema.COLUMNS c WHERE c.TABLE_SCHEMA = t.TABLE_SCHEMA "
                        "AND c.TABLE_NAME = t.TABLE_NAME AND c.COLUMN_NAME = 'id' AND c.COLUMN_KEY = 'PRI')"),
            "0");
}

}  // namespace
}  // namespace ZD
