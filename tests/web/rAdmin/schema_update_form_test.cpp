// The console's structure update on request: the start-up migration run
// again, every step whatever version is stored, with the console's replies
// and the version written last; only a POST runs it.
#include "tests/web/rAdmin/form_fixture.h"
#include "web/ZD/schema_migration.h"
#include "web/ZD/settings.h"
#include "web/rAdmin/schema_update_form.h"

namespace rAdmin {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

class SchemaUpdateFormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { radmintest::InstallWithThemes(); }
  // The hook outlives a test, and an assertion may leave the test early. Clearing it here keeps a
  // forced stop out of the next test.
  void TearDown() override { ZD::SetMigrationStepHook(nullptr); }

  // Returns both the page the handler hands back and the text it wrote to the response, since a
  // GET fills only the former.
  static radmintest::FormResult Run(const std::string& method = "POST") {
    baselib::http::Request r = radmintest::FormRequest(method, {{"c", "vupdate"}, {"show", "text"}});
    baselib::http::ResponseWriter w;
    radmintest::FormResult result;
    result.page = vupdates(w, r);
    result.written = w.body();
    return result;
  }
  // Reads the table directly, so the result does not depend on settings already loaded.
  static std::string Version() {
    return SingleValue("SELECT value FROM sysconfig WHERE type = 0 AND ename = 'sys_check_sql'");
  }
  static bool HasColumn(const std::string& table, const std::string& column) {
    return SingleValue("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                       "AND TABLE_NAME = ? AND COLUMN_NAME = ?",
                       {table, column}) == "1";
  }
};

TEST_F(SchemaUpdateFormTest, CurrentDatabaseAnswersDone) {
  ASSERT_EQ(Version(), ZD::kSchemaVersion);
  radmintest::FormResult got = Run();
  EXPECT_EQ(got.written, "0|更新结构完成！");
  // A POST gives the same text back as the page.
  EXPECT_EQ(got.page, got.written);
  EXPECT_EQ(Version(), ZD::kSchemaVersion);
}

TEST_F(SchemaUpdateFormTest, EveryStepRunsEvenAtTheCurrentVersion) {
  // A column lost while the version says current: the start-up check would
  // skip it, the console's run restores it.
  ASSERT_EQ(ExecuteSql("ALTER TABLE services DROP COLUMN ssos"), "");
  ASSERT_EQ(ExecuteSql("DROP TABLE dellogs"), "");
  EXPECT_EQ(Run().written, "0|更新结构完成！");
  EXPECT_TRUE(HasColumn("services", "ssos"));
  // A count of 0 shows that the dropped table exists again, without rows.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM dellogs"), "0");

  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value = '1.0' WHERE type = 0 AND ename = 'sys_check_sql'"), "");
  ZD::ReadConfig("update");
  EXPECT_EQ(Run().written, "0|更新结构完成！");
  // The version is checked twice, in the table here and through the settings on the next line.
  EXPECT_EQ(Version(), ZD::kSchemaVersion);
  EXPECT_EQ(ZD::ReadConfig("sys_check_sql"), ZD::kSchemaVersion);  // settings reloaded
}

TEST_F(SchemaUpdateFormTest, FailureRepliesAndLeavesTheOldVersion) {
  // The reply depends on the step that fails: 2 and 7 put their own words before the message, 11
  // and 26 pass it on bare.
  struct Case {
    int step;
    std::string reply;
  } cases[] = {
      {2, "-1|更新通用模块JSON错误：stopped"},
      {7, "-1|升级失败：stopped"},
      {11, "-1|stopped"},
      {26, "-1|stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // Each round ends at the current version, so the old one has to be set again.
    ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value = '1.3.2' WHERE type = 0 AND ename = 'sys_check_sql'"), "");
    // A text returned by the hook stops the migration with that message, and an empty one lets it
    // go on. Here the chosen step stops at its write 0.
    ZD::SetMigrationStepHook([&](int step, int write) { return step == c.step && write == 0 ? "stopped" : ""; });
    EXPECT_EQ(Run().written, c.reply);
    // The version is written after the last step only.
    EXPECT_EQ(Version(), "1.3.2");
    ZD::SetMigrationStepHook(nullptr);
    // With the hook gone, a second run completes from wherever the failed one stopped.
    EXPECT_EQ(Run().written, "0|更新结构完成！");
    EXPECT_EQ(Version(), ZD::kSchemaVersion);
  }
}

TEST_F(SchemaUpdateFormTest, OnlyAPostRunsIt) {
  ASSERT_EQ(ExecuteSql("ALTER TABLE services DROP COLUMN ssos"), "");
  radmintest::FormResult page = Run("GET");
  EXPECT_EQ(page.written, "");
  EXPECT_NE(page.page.find("method=\"post\""), std::string::npos) << page.page;
  // The column is still gone, so the GET changed nothing. The POST that follows proves the run
  // would have restored it, and leaves the table whole for other tests.
  EXPECT_FALSE(HasColumn("services", "ssos"));
  EXPECT_EQ(Run().written, "0|更新结构完成！");
  EXPECT_TRUE(HasColumn("services", "ssos"));
}

TEST_F(SchemaUpdateFormTest, ForeignDatabaseIsRefused) {
  // The id is kept because the row can no longer be found by its name once it is renamed.
  const std::string id = SingleValue("SELECT id FROM sysconfig WHERE ename = 'site_name'");
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET ename = 'site_name_moved' WHERE id = ?", {id}), "");
  EXPECT_EQ(Run().written, "-1|数据库结构升级错误，可能非Zerdak财务的对应数据库！");
  // The row gets its name back, because the suite shares one database.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET ename = 'site_name' WHERE id = ?", {id}), "");
}

}  // namespace
}  // namespace rAdmin
