#include "web/ZD/install.h"

#include <gtest/gtest.h>

#include "baselib/encryption/password.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"

namespace ZD {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::ExecuteSqlRs;
using baselib::mysql::SingleValue;

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::InitDatabase();
    result = InstallFreshDatabase(zdtest::SourceDir() + "/sql");
  }
  static InstallResult result;
};
InstallResult InstallTest::result;

TEST_F(InstallTest, CreatesTablesRowsAndAnAdministrator) {
  ASSERT_EQ(result.error, "");
  EXPECT_TRUE(result.created);
  EXPECT_EQ(result.adminName, "admin");
  EXPECT_EQ(result.adminPassword.size(), 16u);
  auto rows = ExecuteSqlRs("SELECT password, adminps, utype FROM users WHERE username = 'admin'").rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["utype"], "10");
  EXPECT_EQ(rows[0]["password"].rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(baselib::encryption::VerifyPassword(result.adminPassword, rows[0]["password"]).ok);
  EXPECT_TRUE(baselib::encryption::VerifyPassword(result.adminSecondPassword, rows[0]["adminps"]).ok);
  EXPECT_EQ(SingleValue("SELECT uttype FROM usertype WHERE utype = 10"), "10");
  EXPECT_EQ(SingleValue("SELECT value FROM sysconfig WHERE type = 0 AND ename = 'sys_check_sql'"), "1.3.3");
}

TEST_F(InstallTest, RunsOnlyOnAnEmptyDatabase) {
  InstallResult again = InstallFreshDatabase(zdtest::SourceDir() + "/sql");
  EXPECT_EQ(again.error, "");
  EXPECT_FALSE(again.created);
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM users"), "1");
}

TEST_F(InstallTest, NoNullAnywhereAndDefaultsHold) {
  auto columns = ExecuteSqlRs(
      "SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
      "AND IS_NULLABLE = 'YES'");
  ASSERT_EQ(columns.error, "");
  EXPECT_TRUE(columns.rows.empty()) << columns.rows.size() << " nullable columns, first "
                                    << (columns.rows.empty() ? "" : columns.rows[0]["TABLE_NAME"] + "." + columns.rows[0]["COLUMN_NAME"]);
  ASSERT_EQ(ExecuteSql("INSERT INTO services (userid, pid) VALUES (1, 1)"), "");
  EXPECT_EQ(SingleValue("SELECT autorenew FROM services ORDER BY id DESC LIMIT 1"), "1");
  EXPECT_EQ(SingleValue("SELECT CONCAT(users.balance, '|', services.config, '|', services.ssips) FROM users JOIN services ON services.userid = users.id LIMIT 1"),
            "0.00||");
}

TEST_F(InstallTest, UniqueKeysRefuseDuplicates) {
  struct Case {
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"INSERT INTO users (username) VALUES ('dup')", "INSERT INTO users (username) VALUES ('dup')"},
      {"INSERT INTO coupons (code) VALUES ('SAVE10')", "INSERT INTO coupons (code) VALUES ('SAVE10')"},
      {"INSERT INTO giftcard (cardcode) VALUES ('AAAA-BBBB')", "INSERT INTO giftcard (cardcode) VALUES ('AAAA-BBBB')"},
      {"INSERT INTO usercertifi (userid) VALUES (77)", "INSERT INTO usercertifi (userid) VALUES (77)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExecuteSql(c.first), "") << c.first;
    EXPECT_NE(ExecuteSql(c.second), "") << c.second;
  }
}

TEST_F(InstallTest, SeedHasTheRowsTheMigrationLooksFor) {
  for (const char* url : {"?c=usertype", "?c=user", "?c=clear", "?c=referral"}) {
    EXPECT_NE(SingleValue("SELECT subid FROM sysconfig WHERE type = 8 AND value LIKE CONCAT('%', ?, '%') ORDER BY id LIMIT 1",
                          {std::string(url) + "\""}),
              "")
        << url;
  }
  EXPECT_NE(SingleValue("SELECT id FROM sysconfig WHERE type = 7 AND value LIKE '%?c=transaction%'"), "");
  // Every message template the queue uses is there.
  for (const char* name : {"mail_verify", "mail_login", "mail_reg", "mail_admin_login", "mail_order_notice", "mail_renew",
                           "mail_renew_complete", "mail_renew_failed", "mail_ticket", "mail_apikey", "mail_bulk",
                           "sms_verify", "sms_login", "sms_reg", "sms_admin_login", "sms_order_notice", "sms_renew",
                           "sms_renew_complete", "sms_renew_failed", "sms_ticket"}) {
    EXPECT_NE(SingleValue("SELECT config FROM sysconfig WHERE type = 9 AND ename = ?", {name}), "") << name;
  }
}

}  // namespace
}  // namespace ZD
