/*
 * Runs the installer against a real MySQL server and checks what it leaves behind: tables, seed
 * rows and one administrator with two generated passwords. The first fixture installs once and
 * lets its cases share that database and result; the second drops the tables before each case and
 * can stop the install part way through a write hook. Together they pin down when created is true,
 * when passwords are returned, and that a run after a failure ends with the same tables and row
 * counts as an undisturbed one.
 */
#include "web/ZD/install.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "baselib/encryption/password.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"

namespace ZD {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::ExecuteSqlRs;
using baselib::mysql::SingleValue;

// The install runs once, before the first case, and later cases see rows added by earlier ones.
// Their declaration order therefore matters: RunsOnlyOnAnEmptyDatabase counts one user and must
// come before the case that inserts dup.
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
  // Argon2 hashes are salted, so the stored value can't be compared with a fresh hash; the clear
  // password from the result is verified against it.
  EXPECT_TRUE(baselib::encryption::VerifyPassword(result.adminPassword, rows[0]["password"]).ok);
  EXPECT_TRUE(baselib::encryption::VerifyPassword(result.adminSecondPassword, rows[0]["adminps"]).ok);
  EXPECT_EQ(SingleValue("SELECT uttype FROM usertype WHERE utype = 10"), "10");
  EXPECT_EQ(SingleValue("SELECT value FROM sysconfig WHERE type = 0 AND ename = 'sys_check_sql'"), "1.3.3");
}

TEST_F(InstallTest, RunsOnlyOnAnEmptyDatabase) {
  // A second run on a finished install is no error; created stays false and the user count shows
  // that no second administrator was added.
  InstallResult again = InstallFreshDatabase(zdtest::SourceDir() + "/sql");
  EXPECT_EQ(again.error, "");
  EXPECT_FALSE(again.created);
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM users"), "1");
}

TEST_F(InstallTest, NoNullAnywhereAndDefaultsHold) {
  // The query lists the nullable columns of the current schema, so a table added with a NULL
  // column fails here with the name of the first.
  auto columns = ExecuteSqlRs(
      "SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
      "AND IS_NULLABLE = 'YES'");
  ASSERT_EQ(columns.error, "");
  EXPECT_TRUE(columns.rows.empty()) << columns.rows.size() << " nullable columns, first "
                                    << (columns.rows.empty() ? "" : columns.rows[0]["TABLE_NAME"] + "." + columns.rows[0]["COLUMN_NAME"]);
  ASSERT_EQ(ExecuteSql("INSERT INTO services (userid, pid) VALUES (1, 1)"), "");
  EXPECT_EQ(SingleValue("SELECT autorenew FROM services ORDER BY id DESC LIMIT 1"), "1");
  // CONCAT returns NULL if one argument is NULL, so the expected 0.00|| also shows that the
  // balance and the two empty columns hold real values.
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
  // The first insert has to succeed, otherwise the refusal of the second could come from something
  // other than the unique key.
  for (const auto& c : cases) {
    EXPECT_EQ(ExecuteSql(c.first), "") << c.first;
    EXPECT_NE(ExecuteSql(c.second), "") << c.second;
  }
}

TEST_F(InstallTest, SeedHasTheRowsTheMigrationLooksFor) {
  for (const char* url : {"?c=usertype", "?c=user", "?c=clear", "?c=referral"}) {
    // The double quote appended to the word ends the match there; without it ?c=user would also be
    // found in ?c=usertype.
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


// Installs that stop half way, from an empty database each time.
class InterruptedInstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zdtest::InitDatabase(); }
  void SetUp() override { DropEverything(); }
  // The hook outlives the case and may hold references to its locals. Clearing it here covers an
  // ASSERT that leaves the case early.
  void TearDown() override { SetInstallWriteHook(nullptr); }

  static void DropEverything() {
    std::string drop;
    for (auto& row : ExecuteSqlRs("SELECT TABLE_NAME AS t FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()").rows) {
      drop += "DROP TABLE `" + row["t"] + "`;";
    }
    if (!drop.empty()) {
      ASSERT_EQ(zdtest::AdminExec(drop), "");
    }
  }
  // Table -> number of rows: what a complete install holds.
  static std::map<std::string, std::string> Counts() {
    std::map<std::string, std::string> out;
    for (auto& row : ExecuteSqlRs("SELECT TABLE_NAME AS t FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()").rows) {
      out[row["t"]] = SingleValue("SELECT COUNT(*) FROM `" + row["t"] + "`");
    }
    return out;
  }
  // ASSERT returns from this helper and not from the calling case, so the caller goes on after a
  // failure here. Comparing the two maps checks table names and row counts at once.
  static void ExpectComplete(const InstallResult& r, const std::map<std::string, std::string>& reference) {
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.created);
    EXPECT_EQ(Counts(), reference);
    EXPECT_EQ(SingleValue("SELECT value FROM sysconfig WHERE type = 0 AND ename = 'sys_check_sql'"), "1.3.3");
    EXPECT_EQ(SingleValue("SELECT value FROM sysconfig WHERE type = 0 AND ename = 'site_url'"), "http://shop.example:8080/");
    auto admin = ExecuteSqlRs("SELECT password FROM users WHERE username = 'admin' AND utype = 10").rows;
    ASSERT_EQ(admin.size(), 1u);
    EXPECT_TRUE(baselib::encryption::VerifyPassword(r.adminPassword, admin[0]["password"]).ok);
  }
  static InstallResult Install() {
    return InstallFreshDatabase(zdtest::SourceDir() + "/sql", "admin", "http://shop.example:8080/");
  }
};

TEST_F(InterruptedInstallTest, StoppedAtEachStageAndRunAgainEndsComplete) {
  int writes = 0;
  // The hook is called before a write with the number of that write. An empty string lets it go
  // ahead, a text such as power cut stops the install with an error. This first pass stops nothing
  // and counts the writes, which gives the stop points below.
  SetInstallWriteHook([&](int) {
    ++writes;
    return std::string();
  });
  InstallResult whole = Install();
  SetInstallWriteHook(nullptr);
  ASSERT_EQ(whole.error, "");
  const auto reference = Counts();
  ASSERT_EQ(reference.at("users"), "1");
  ASSERT_GT(writes, 20);  // each table, then the rows

  // The first tables, one half way, the last table, and the transaction of
  // the rows and the administrator (every table is alike; a run per table
  // would only repeat these).
  for (int stopAt : {1, 2, writes / 2, writes - 1, writes}) {
    SCOPED_TRACE("stopped before write " + std::to_string(stopAt));
    DropEverything();
    // With 41 writes the stops would be 1, 2, 20, 40 and 41. The hook answers with a text for that
    // one write and lets the earlier ones through.
    SetInstallWriteHook([stopAt](int write) { return write == stopAt ? std::string("power cut") : std::string(); });
    InstallResult cut = Install();
    SetInstallWriteHook(nullptr);
    EXPECT_NE(cut.error, "");
    EXPECT_FALSE(cut.created);
    EXPECT_EQ(cut.adminPassword, "") << "passwords of an administrator that was never stored";
    // The half install does not count as installed: the next run completes it.
    ExpectComplete(Install(), reference);
    // This run finds the install finished, so it changes nothing and has no password to show.
    InstallResult again = Install();
    EXPECT_EQ(again.error, "");
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.adminPassword, "");
    EXPECT_EQ(Counts(), reference);
  }
}

TEST_F(InterruptedInstallTest, AFailureInsideTheRowsLeavesNoneAndTheNextRunAddsThem) {
  int writes = 0;
  SetInstallWriteHook([&](int) {
    ++writes;
    return std::string();
  });
  ASSERT_EQ(Install().error, "");
  DropEverything();
  // The last write is the transaction of the rows: the tables are there.
  SetInstallWriteHook([writes](int write) { return write == writes ? std::string("stop before the rows") : std::string(); });
  ASSERT_NE(Install().error, "");
  ASSERT_EQ(SingleValue("SELECT COUNT(*) FROM sysconfig"), "0");
  SetInstallWriteHook(nullptr);
  // The database refuses the administrator, the last row of the transaction.
  ASSERT_EQ(zdtest::AdminExec("CREATE TRIGGER refuse_admin BEFORE INSERT ON users FOR EACH ROW "
                              "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'"),
            "");
  // The trigger rejects the users insert after the seed rows are in, so a count of 0 in sysconfig
  // shows that the whole transaction was rolled back. The server's own message reaches the error
  // text.
  InstallResult refused = Install();
  EXPECT_NE(refused.error.find("refused by the test"), std::string::npos) << refused.error;
  EXPECT_EQ(refused.adminPassword, "");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM sysconfig"), "0") << "seed rows without an administrator";
  ASSERT_EQ(zdtest::AdminExec("DROP TRIGGER refuse_admin"), "");
  // created is true although the tables already existed: what counts is that this run stored the
  // rows.
  InstallResult done = Install();
  ASSERT_EQ(done.error, "");
  EXPECT_TRUE(done.created);
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM users WHERE utype = 10"), "1");
}

TEST_F(InterruptedInstallTest, AnInstallWithoutAdministratorGetsOne) {
  ASSERT_EQ(Install().error, "");
  ASSERT_EQ(ExecuteSql("DELETE FROM users"), "");
  InstallResult r = Install();
  ASSERT_EQ(r.error, "");
  // created stays false because tables and seed rows were there, yet passwords are returned. A
  // caller has to look at adminPassword, not at created, to know that a new administrator exists.
  EXPECT_FALSE(r.created);
  ASSERT_EQ(r.adminPassword.size(), 16u);
  auto admin = ExecuteSqlRs("SELECT password, adminps FROM users WHERE username = 'admin' AND utype = 10").rows;
  ASSERT_EQ(admin.size(), 1u);
  EXPECT_TRUE(baselib::encryption::VerifyPassword(r.adminPassword, admin[0]["password"]).ok);
  EXPECT_TRUE(baselib::encryption::VerifyPassword(r.adminSecondPassword, admin[0]["adminps"]).ok);
  EXPECT_EQ(Install().adminPassword, "");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM users"), "1");
}

TEST_F(InterruptedInstallTest, TablesOfSomethingElseAreRefusedWithWhatToDo) {
  ASSERT_EQ(zdtest::AdminExec("CREATE TABLE wp_posts (id int NOT NULL PRIMARY KEY)"), "");
  InstallResult r = Install();
  EXPECT_NE(r.error.find("wp_posts"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("empty database"), std::string::npos) << r.error;
  // The foreign table is still there and nothing was created beside it, so the refusal comes
  // before the first table is made.
  EXPECT_EQ(Counts(), (std::map<std::string, std::string>{{"wp_posts", "0"}}));
}

}  // namespace
}  // namespace ZD
