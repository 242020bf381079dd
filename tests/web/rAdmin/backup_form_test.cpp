// The console's database backups against the private MariaDB with the real
// dump tool and client: a backup, a change, a restore that brings the data
// back; names that are no listed backup (a climbing path, a link, a made-up
// name) are never restored or deleted; the tools' folder is used only when
// absolute and holding the tool; the settings as saved; the list's cells.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "tests/web/rAdmin/form_fixture.h"
#include "web/ZD/db_backup.h"
#include "web/rAdmin/backup_form.h"

namespace rAdmin {
namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using radmintest::Call;
using radmintest::FormResult;
using radmintest::Pairs;

// The whole reply is compared, so both the "-1|" prefix and the wording count. Only revert answers
// with it; del answers "0" for the same names, which is why the tests also look at the folder.
constexpr char kNoSuchBackup[] = "-1|no such backup file";

// The database is installed once and shared by every test here, while the backup folder and the
// settings row are reset before each one. A test that adds rows of its own has to remove them
// again.
class BackupFormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { radmintest::InstallWithThemes(); }
  void SetUp() override {
    fs::remove_all(kBackupFolder);
    fs::create_directories(kBackupFolder);
    Setting(R"({"autoclear":"30","backupmode":"24","enabled":"0","mail_address":"","mail_enabled":"0","mysqlpath":""})");
  }

  // Writes the JSON straight into the row, past the form's own checks. That is how a test can
  // store a relative path or a folder without the tool, and then see what a later backup makes of
  // it.
  static void Setting(const std::string& config) {
    ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = ? WHERE type = 10 AND ename = 'backup_setting'", {config}), "");
  }
  static std::string SavedSetting(const std::string& key) {
    return baselib::json::GetValue(
        SingleValue("SELECT config FROM sysconfig WHERE type = 10 AND ename = 'backup_setting'"), key);
  }

  // The action goes in the body and only "c" in the query, as the form posts it.
  // ActionsArePostedForms sends the same fields by GET instead.
  static FormResult Post(const Pairs& body) { return Call(BackupForm, "backup", "POST", {{"c", "backup"}}, body); }

  // Takes every entry of the folder, whatever its name. An empty set after a failed dump therefore
  // also proves that no half-written file stayed behind.
  static std::set<std::string> Backups() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(kBackupFolder)) names.insert(e.path().filename().string());
    return names;
  }

  // Makes one backup and gives its name.
  static std::string BackUp() {
    // The reply is only "0" and names no file, so the new name is found by comparing the folder
    // before and after.
    std::set<std::string> before = Backups();
    EXPECT_EQ(Post({{"at", "add"}}).written, "0");
    for (const auto& name : Backups()) {
      if (!before.count(name)) return name;
    }
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and the caller gets an empty name.
    ADD_FAILURE() << "no backup made";
    return "";
  }

  // A tool folder with a fake tool that writes its arguments and fails.
  static std::string FakeTools(const std::string& tool) {
    // The folder is the same for each call, so a second call with another tool name adds that tool
    // beside the first.
    const std::string dir = zdtest::WorkDir() + "/fake-tools";
    fs::create_directories(dir);
    // The temporary stream closes at the end of this statement. It has to, because the system
    // refuses to run a file that is still open for writing. The arguments go to stderr and the
    // status is 3, so a reply that quotes them shows that this script ran and not the real tool.
    std::ofstream(dir + "/" + tool) << "#!/bin/sh\necho \"fake $*\" >&2\nexit 3\n";
    fs::permissions(dir + "/" + tool, fs::perms::owner_all);
    return dir;
  }
};

TEST_F(BackupFormTest, BackUpChangeRestoreFindsTheDataBack) {
  ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, name, balance) VALUES (701, 'kept', 'Kept', '12.50')"), "");
  const std::string name = BackUp();
  ASSERT_TRUE(ZD::IsBackupFileName(name)) << name;
  struct stat st{};
  ASSERT_EQ(stat((std::string(kBackupFolder) + "/" + name).c_str(), &st), 0);
  // The dump holds the whole database, so only the owner may read it. The mask drops the file type
  // bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GT(st.st_size, 1000);

  // Three kinds of change follow: a row altered, a row added and a table dropped. The restore has
  // to undo each of them.
  ASSERT_EQ(ExecuteSql("UPDATE users SET balance = '0.01', name = 'Changed' WHERE id = 701"), "");
  ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, name) VALUES (702, 'later', 'Later')"), "");
  ASSERT_EQ(ExecuteSql("DROP TABLE dellogs"), "");

  EXPECT_EQ(Post({{"at", "revert"}, {"filename", name}}).written, "0");
  EXPECT_EQ(SingleValue("SELECT CONCAT(name, '/', balance) FROM users WHERE id = 701"), "Kept/12.50");
  // The added row must be gone: a restore that merely put old rows back over the present ones
  // would leave 702 in place.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM users WHERE id = 702"), "0");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM dellogs"), "0");  // the table is back
  ASSERT_EQ(ExecuteSql("DELETE FROM users WHERE id = 701"), "");
}

// The time in a name goes down to the second only, so the 18 characters after the underscore must
// keep two quick backups apart. A count of two shows that the second did not overwrite the first.
TEST_F(BackupFormTest, TwoBackupsInOneSecondDiffer) {
  const std::string a = BackUp();
  const std::string b = BackUp();
  EXPECT_NE(a, b);
  EXPECT_EQ(Backups().size(), 2u);
}

TEST_F(BackupFormTest, NamesThatAreNoListedBackupAreRefused) {
  const std::string good = BackUp();
  // A file outside the folder, and a link inside it with a backup's name.
  zdtest::WriteFile("outside/2026-01-01-000000_abcdefghijklmnopqr.sql", "DROP TABLE users;\n");
  // The name has the exact form of a backup and stands in the right folder, so a check of the name
  // alone would let it through.
  const std::string linked = "2026-01-02-000000_abcdefghijklmnopqr.sql";
  // The target is given as an absolute path because a relative one would be resolved from the
  // link's own folder.
  ASSERT_EQ(symlink((zdtest::WorkDir() + "/outside/2026-01-01-000000_abcdefghijklmnopqr.sql").c_str(),
                    (std::string(kBackupFolder) + "/" + linked).c_str()),
            0);
  zdtest::WriteFile(std::string(kBackupFolder) + "/notes.sql", "DROP TABLE users;\n");
  // Each name fails for another reason: a path that climbs out, another spelling of the good
  // backup's path, a link, a file without the backup form, a well-formed name with no file behind
  // it. The one with a trailing zero byte keeps that byte in its length; read as a C string it
  // would equal the good name.
  const std::vector<std::string> bad = {
      "../outside/2026-01-01-000000_abcdefghijklmnopqr.sql",
      "../../" + good,
      "./" + good,
      zdtest::WorkDir() + "/" + kBackupFolder + "/" + good,
      "/etc/passwd",
      linked,
      "notes.sql",
      "2026-13-01-000000_missingmissingmiss.sql",
      good + std::string(1, '\0'),
      "..",
  };
  for (const auto& name : bad) {
    EXPECT_EQ(Post({{"at", "revert"}, {"filename", name}}).written, kNoSuchBackup) << name;
    // Deleting answers "0" even when nothing was deleted, so the proof lies in the files checked
    // after the loop.
    EXPECT_EQ(Post({{"at", "del"}, {"filename", name}}).written, "0") << name;
  }
  // The planted files hold DROP TABLE users, so this query fails to give "1" if one of them was
  // ever run.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) > 0 FROM users"), "1");
  EXPECT_TRUE(fs::exists("outside/2026-01-01-000000_abcdefghijklmnopqr.sql"));
  // is_symlink looks at the link itself, where exists would follow it to the target and miss a
  // deleted link.
  EXPECT_TRUE(fs::is_symlink(std::string(kBackupFolder) + "/" + linked));
  EXPECT_TRUE(fs::exists(std::string(kBackupFolder) + "/notes.sql"));
  EXPECT_TRUE(fs::exists(std::string(kBackupFolder) + "/" + good));

  // An empty name restores nothing; a listed backup is deleted.
  EXPECT_EQ(Post({{"at", "revert"}, {"filename", ""}}).written, "0");
  EXPECT_EQ(Post({{"at", "del"}, {"filename", good}}).written, "0");
  EXPECT_FALSE(fs::exists(std::string(kBackupFolder) + "/" + good));
}

TEST_F(BackupFormTest, ActionsArePostedForms) {
  for (const char* at : {"add", "revert", "del", "setting"}) {
    // One set of fields serves all four actions: "add" needs none, "revert" and "del" read the
    // filename, "setting" reads the path.
    FormResult got = Call(BackupForm, "backup", "GET", {{"c", "backup"}, {"at", at}, {"filename", "x"},
                                                        {"mysqlpath", "/nowhere"}});
    EXPECT_TRUE(got.written.starts_with("-1|")) << at;
  }
  EXPECT_TRUE(Backups().empty());
  EXPECT_EQ(SavedSetting("mysqlpath"), "");
  // An unknown action writes nothing.
  EXPECT_EQ(Post({{"at", "other"}}).written, "");
}

TEST_F(BackupFormTest, ToolFolderOnlyWhenAbsoluteWithTheTool) {
  const std::string tools = FakeTools("mysqldump");
  // The restore below runs the client and not the dump tool, so the folder needs a fake of both.
  FakeTools("mysql");
  // Absolute and holding the tool: that tool runs (and fails here).
  Setting(R"({"mysqlpath":")" + tools + R"("})");
  FormResult failed = Post({{"at", "add"}});
  EXPECT_TRUE(failed.written.starts_with("-1|错误")) << failed.written;
  // The number is the fake script's own exit status, which proves that the tool from the
  // configured folder was started.
  EXPECT_NE(failed.written.find("exit status 3"), std::string::npos) << failed.written;
  EXPECT_TRUE(Backups().empty());
  // The name must have the backup form and the file must exist, or the restore would be refused
  // before any tool is started.
  zdtest::WriteFile(std::string(kBackupFolder) + "/2026-01-01-000000_abcdefghijklmnopqr.sql", "SELECT 1;\n");
  FormResult restore = Post({{"at", "revert"}, {"filename", "2026-01-01-000000_abcdefghijklmnopqr.sql"}});
  EXPECT_TRUE(restore.written.starts_with("-1|exit status 3")) << restore.written;
  // The password never reaches the command line (as an option: the scratch
  // folder's random name may hold "-p").
  EXPECT_EQ(restore.written.find(" -p"), std::string::npos) << restore.written;
  EXPECT_EQ(restore.written.find("--password"), std::string::npos) << restore.written;

  // Relative, or without the tool, or naming the tool itself: the system's tool.
  for (const std::string& path : {std::string("fake-tools"), zdtest::WorkDir(), tools + "/mysqldump"}) {
    Setting(R"({"mysqlpath":")" + path + R"("})");
    // The fake tool can only fail, so "0" means that another tool made the dump.
    EXPECT_EQ(Post({{"at", "add"}}).written, "0") << path;
  }
  // A usable folder comes back with exactly one "/" at its end, ready for the tool's name to be
  // appended; an unusable one comes back empty, which leaves the lookup to the system.
  EXPECT_EQ(ZD::DatabaseToolDir(tools, "mysqldump"), tools + "/");
  EXPECT_EQ(ZD::DatabaseToolDir(tools + "/", "mysqldump"), tools + "/");
  EXPECT_EQ(ZD::DatabaseToolDir("fake-tools", "mysqldump"), "");
  EXPECT_EQ(ZD::DatabaseToolDir("", "mysqldump"), "");
  EXPECT_EQ(ZD::DatabaseToolDir(zdtest::WorkDir(), "fake-tools"), "");  // a folder is no tool
}

TEST_F(BackupFormTest, SettingsAsSaved) {
  const std::string tools = FakeTools("mysqldump");
  // The cases run in order on one row, and each posts a single field. Values that do not fit are
  // replaced, not refused: a mode of "x" is saved as "1", a switch other than "1" as "0", an
  // address without an at sign as empty, and blanks inside an address are dropped.
  struct Case {
    Pairs body;
    const char* key;
    std::string saved;
  } cases[] = {
      {{{"mail_address", "no-at-sign"}}, "mail_address", ""},
      {{{"mail_address", " ops @ example.com "}}, "mail_address", "ops@example.com"},
      {{{"backupmode", "x"}}, "backupmode", "1"},
      {{{"backupmode", "24"}}, "backupmode", "24"},
      {{{"autoclear", ""}}, "autoclear", "0"},
      {{{"autoclear", "7"}}, "autoclear", "7"},
      {{{"enabled", "1"}}, "enabled", "1"},
      {{{"enabled", "yes"}}, "enabled", "0"},
      {{{"mail_enabled", "1"}}, "mail_enabled", "1"},
      {{{"mysqlpath", ""}}, "mysqlpath", ""},
      {{{"mysqlpath", tools}}, "mysqlpath", tools},
  };
  for (const auto& c : cases) {
    Pairs body = c.body;
    body.emplace_back("at", "setting");
    EXPECT_EQ(Post(body).written, "0") << c.key;
    EXPECT_EQ(SavedSetting(c.key), c.saved) << c.key;
  }
  // Backslashes become "/"; a path that does not exist saves nothing.
  EXPECT_EQ(Post({{"at", "setting"}, {"mysqlpath", "C:\\mysql\\bin"}}).written, "-1|Database path does not exist");
  // The refused post left the row alone, so the path from the last case is still there.
  EXPECT_EQ(SavedSetting("mysqlpath"), tools);
  const std::string slashed = tools;
  std::string backslashed = slashed;
  for (char& ch : backslashed) {
    if (ch == '/') ch = '\\';
  }
  EXPECT_EQ(Post({{"at", "setting"}, {"mysqlpath", backslashed}}).written, "0");
  EXPECT_EQ(SavedSetting("mysqlpath"), slashed);
  // Saving replaces the whole row: the fields this post left out have fallen to their defaults,
  // and the "7" and "1" saved by earlier cases are gone. The comparison is on text, so key order
  // and the quoting of numbers count too.
  EXPECT_EQ(SingleValue("SELECT config FROM sysconfig WHERE type = 10 AND ename = 'backup_setting'"),
            R"({"autoclear":"0","backupmode":"1","enabled":"0","mail_address":"","mail_enabled":"0","mysqlpath":")" +
                slashed + R"("})");
}

TEST_F(BackupFormTest, ListCells) {
  // An existing but empty folder is a valid list with no rows, unlike the missing folder at the
  // end of this test.
  EXPECT_EQ(radmintest::Between(Call(BackupForm, "backup", "GET", {{"c", "backup"}}).page, "<tbody>", "</tbody>"), "");
  zdtest::WriteFile(std::string(kBackupFolder) + "/2026-03-04-050607_abcdefghijklmnopqr.sql", std::string(13631, 'x'));
  zdtest::WriteFile(std::string(kBackupFolder) + "/2025-01-01-000000_abcdefghijklmnopqr.sql", "");
  // Files without the backup form are listed as well. The date cell is the first ten characters of
  // the name, and this name has only five, so the cut must cope with less.
  zdtest::WriteFile(std::string(kBackupFolder) + "/short", "x");
  // The first ten characters are "<b>longer-". The cut has to come before the escaping, or it
  // could split an entity such as "&lt;".
  zdtest::WriteFile(std::string(kBackupFolder) + "/<b>longer-name-without", "x");
  const std::string page = Call(BackupForm, "backup", "GET", {{"c", "backup"}}).page;
  const std::string rows = radmintest::Between(page, "<tbody>", "</tbody>");
  // Oldest first, by name.
  EXPECT_LT(rows.find("2025-01-01-000000"), rows.find("2026-03-04-050607"));
  EXPECT_NE(rows.find(R"(<tr><td class="ct" name="name">2026-03-04-050607_abcdefghijklmnopqr.sql</td>)"
                      R"(<td class="ct" name="date">2026-03-04</td><td class="ct" name="time">)"),
            std::string::npos)
      << rows;
  // 13631 bytes are 0.0129995 MiB, which rounds to 0.013; cutting off the digits would give 0.012.
  EXPECT_NE(rows.find(R"(<td class="ct" name="size">0.013</td><td class="ct" name="mbtn"></td></tr>)"),
            std::string::npos);
  EXPECT_NE(rows.find(R"(<td class="ct" name="date">short</td>)"), std::string::npos);
  EXPECT_NE(rows.find(R"(name="name">&lt;b&gt;longer-name-without</td><td class="ct" name="date">&lt;b&gt;longer-</td>)"),
            std::string::npos)
      << rows;
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  // A placeholder left in the page would mean that the form did not fill it.
  EXPECT_EQ(page.find("{$zerdak_"), std::string::npos);

  // The stored settings go with the page for its form, as JSON that cannot
  // end the script element it stands in.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = ? WHERE type = 10 AND ename = 'backup_setting'",
                       {R"({"enabled":"1","mail_address":"a</script><b>@x"})"}),
            "");
  const std::string stored = Call(BackupForm, "backup", "GET", {{"c", "backup"}}).page;
  EXPECT_NE(stored.find(R"(id="zd-backup-stored">{"enabled":"1",)"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("</script><b>"), std::string::npos);

  // SetUp creates the folder again, so removing it here does not disturb the next test.
  fs::remove_all(kBackupFolder);
  FormResult missing = Call(BackupForm, "backup", "GET", {{"c", "backup"}});
  EXPECT_TRUE(missing.page.starts_with("-1|")) << missing.page;
  // Nothing is written ahead of the console's frame: the failure stands in
  // the framed HTML page, never as a text/plain reply.
  EXPECT_EQ(missing.written, "");
}

TEST(MebibytesTextTest, ThreeDecimalsWithoutTrailingZeros) {
  // The pair 524 and 525 sits on either side of the rounding border: 0.0004997 MiB becomes "0" and
  // 0.0005007 becomes "0.001". Whole numbers lose the point as well, but the zero of "10" stays.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"}, {13631, "0.013"}, {1572864, "1.5"}, {2097152, "2"}, {524, "0"}, {525, "0.001"}, {1048576 * 10, "10"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(MebibytesText(bytes), text) << bytes;
}

TEST(BackupNameTest, OnlyTheBackupsOwnForm) {
  // The part after the underscore must be 18 letters or digits. The second name has 17; the ones
  // with "/" and "." inside keep the length at 18, so only the character test can refuse them.
  // Anything before or after the form is refused too.
  const std::pair<const char*, bool> cases[] = {
      {"2026-12-17-141500_029abcCD7EF3defghi.sql", true},
      {"2026-12-17-141500_029abcCD7EF3defgh.sql", false},
      {"2026-12-17-141500_029abcCD7EF3defghi.sql.part-x", false},
      {"../2026-12-17-141500_029abcCD7EF3defghi.sql", false},
      {"2026-12-17-141500_029abcCD7EF3def/hi.sql", false},
      {"2026-12-17-141500_029abcCD7EF3def.hi.sql", false},
      {"", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(ZD::IsBackupFileName(name), ok) << name;
}

TEST(BackupNameTest, MadeFromTheLocalStartTime) {
  const int64_t now = baselib::common::Get_timestamp();
  // The compact form is 14 digits; with its three dashes it makes up the first 17 characters of
  // the name.
  const std::string stamp = baselib::common::FormatLocalTime(now, baselib::common::TimeForm::kCompact);
  const std::string name = ZD::BackupFileName(now);
  EXPECT_TRUE(ZD::IsBackupFileName(name)) << name;
  // YYYYMMDDhhmmss as YYYY-MM-DD-hhmmss.
  EXPECT_EQ(name.substr(0, 17), stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + "-" +
                                    stamp.substr(8, 6))
      << name;
  // The same start time gives a different name, so the part after the underscore cannot depend on
  // the time alone.
  EXPECT_NE(ZD::BackupFileName(now), name);
}

}  // namespace
}  // namespace rAdmin
