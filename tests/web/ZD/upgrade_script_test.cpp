/*
 * Tests how upgrade packages are checked, how the scripts that unpack them are written, and what
 * those scripts do when run. MakeArchive builds real gzip tars, a start function checks one and
 * writes a script beside it, and the test compares the text or runs it in a scratch folder. An
 * empty string from a check or a start means success, and a refused package leaves no script. The
 * program upgrade is also run through the server's own starter, with hooks in place of process
 * exit and failure report; a promise carries the outcome back to the test.
 */
#include "web/ZD/upgrade_script.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"
#include "web/ZD/install.h"
#include "web/ZD/upgrade_run.h"

namespace ZD {
namespace {

namespace fs = std::filesystem;

// One archive entry. The defaults describe a plain file with mode 0644, so a case can give just a
// name and content; a folder or link names its type.
struct Member {
  Member(std::string n, std::string c = "", mode_t t = AE_IFREG, std::string link = "", mode_t p = 0644)
      : name(std::move(n)), content(std::move(c)), type(t), linkTarget(std::move(link)), perm(p) {}
  std::string name;
  std::string content;
  mode_t type;
  std::string linkTarget;
  mode_t perm;
};

// Writes a gzip tar with the given members.
void MakeArchive(const std::string& path, const std::vector<Member>& members) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, m.type);
    archive_entry_set_perm(e, m.perm);
    if (!m.linkTarget.empty()) archive_entry_set_symlink(e, m.linkTarget.c_str());
    // The size belongs to the header, which is written before the data, so it must be known here.
    // Entries other than plain files carry no data and get 0.
    archive_entry_set_size(e, m.type == AE_IFREG ? static_cast<la_int64_t>(m.content.size()) : 0);
    archive_write_header(a, e);
    if (m.type == AE_IFREG) archive_write_data(a, m.content.data(), m.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

PackageRules WithSum(const std::string& sha256) {
  PackageRules rules;
  rules.sha256 = sha256;
  return rules;
}

// A file that can't be opened reads as an empty string, so tests ask fs::exists when absence
// matters.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UpgradeScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The closing slash is needed: paths are built by plain joining, and a folder without it is
    // refused.
    dir = zdtest::WorkDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    fs::create_directories(dir);
    MakeArchive(dir + "zdbilling-1.6.5.tar.gz", {{"bin/zdbilling", "binary"}, {"templates/", "", AE_IFDIR}});
    // No such file exists, so generated scripts leave out the panel step unless a test creates its
    // own.
    options.panelStartScript = zdtest::WorkDir() + "/no-panel/scripts/zdbilling.sh";
  }
  std::string dir;
  UpgradeOptions options;
};

TEST_F(UpgradeScriptTest, ShellProgramScript) {
  ASSERT_EQ(UpgradeStart("linux", dir, "zdbilling-1.6.5.tar.gz", options), "");
  std::string q = "'" + dir + "'";
  std::string stage = "'" + dir + ".upgrade-stage/'";
  // Unpacking goes to a private stage first, and set -e with pipefail ends the script on an error,
  // so a broken archive stops before any installed file is touched. Folders are made with mkdir
  // -p, which leaves existing ones as they are, then files are moved over. find prints ./bin/x, so
  // with the folder /d/ the target is /d/./bin/x. Null-ended names survive spaces and line breaks.
  // After set +e a failing chmod or rm no longer turns a finished swap into a failed one.
  EXPECT_EQ(Read(dir + "upgradeStart.sh"),
            "set -euo pipefail\n"
            "cd " + q + "\n"
            "rm -rf -- " + stage + "\n"
            "mkdir -m 0700 -- " + stage + "\n"
            "tar --no-same-owner --no-overwrite-dir -zxf '" + dir + "zdbilling-1.6.5.tar.gz' -C " + stage + "\n"
            "cd " + stage + "\n"
            "find . -mindepth 1 -type d -print0 | while IFS= read -r -d '' f; do mkdir -p -- " + q + "\"$f\"; done\n"
            "find . ! -type d -print0 | while IFS= read -r -d '' f; do mv -fT -- \"$f\" " + q + "\"$f\"; done\n"
            "cd " + q + "\n"
            "rm -rf -- " + stage + "\n"
            "set +e\n"
            "chmod +x " + q + "bin/*\n"
            "chmod +x " + q + "*\n"
            "rm -f -- '" + dir + "zdbilling-1.6.5.tar.gz'\n"
            "rm -- \"$0\"\n"
            "exit 0\n");
  // Nothing in it needs root: no service manager, no other user.
  EXPECT_EQ(Read(dir + "upgradeStart.sh").find("systemctl"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(stat((dir + "upgradeStart.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UpgradeScriptTest, ShellProgramScriptRunsThePanelScriptWhenPresent) {
  fs::create_directories(zdtest::WorkDir() + "/panel/scripts");
  options.panelStartScript = zdtest::WorkDir() + "/panel/scripts/zdbilling.sh";
  std::ofstream(options.panelStartScript) << "#!/bin/sh\n";
  ASSERT_EQ(UpgradeStart("linux", dir, "zdbilling-1.6.5.tar.gz", options), "");
  // The leading line break and the following rm pin the place as well: the panel script runs after
  // the swap, directly before the package is deleted.
  EXPECT_NE(Read(dir + "upgradeStart.sh").find("\nsh '" + options.panelStartScript + "'\nrm -f -- "),
            std::string::npos);
}

TEST_F(UpgradeScriptTest, WindowsProgramScriptIsTextOnly) {
  // Windows paths are checked as text only; the archive sits at the same place.
  std::string winDir = "C:/zd/";
  fs::create_directories("C:/zd");
  MakeArchive("C:/zd/p.tar.gz", {{"bin/zdbilling.exe", "x"}});
  ASSERT_EQ(UpgradeStart("windows", winDir, "p.tar.gz", options), "");
  // Slashes become backslashes and lines end in CR LF, as batch files expect. The bare C: line is
  // needed because cd alone does not change the current drive. The program is stopped before
  // unpacking and started after it, since Windows keeps a running program's file locked.
  EXPECT_EQ(Read("C:/zd/upgradeStart.bat"),
            "net stop zdbilling\r\n"
            "taskkill /f /t /im \"zdbilling.exe\"\r\n"
            "C:\r\n"
            "cd \"C:\\zd\\\"\r\n"
            "tar zxvf \"C:\\zd\\p.tar.gz\" -C \"C:\\zd\\\"\r\n"
            "net start zdbilling\r\n"
            "start zdbilling\r\n"
            "del/f/s/q \"C:\\zd\\p.tar.gz\"\r\n"
            "del %0\r\n"
            "exit\r\n");
}

TEST_F(UpgradeScriptTest, AddOnScriptsBothForms) {
  MakeArchive(dir + "Alipay.tar.gz", {{"bin/Alipay", "x"}, {"static/modules/payment/Alipay/a.png", "p"}});
  options.rules.allowedPrefixes = {"bin/Alipay", "static/modules/payment/Alipay/"};
  ASSERT_EQ(Upgrade_Module_Start("linux", dir, "Alipay.tar.gz", options), "");
  std::string q = "'" + dir + "'";
  // An add-on is unpacked straight into the live folder, without a stage. The option
  // --no-overwrite-dir keeps the modes of folders that other modules share, and the script removes
  // itself last.
  EXPECT_EQ(Read(dir + "moduleupgradeStart.sh"), "tar --no-same-owner --no-overwrite-dir -zxf '" + dir +
                                                     "Alipay.tar.gz' -C " + q + "\nchmod +x " + q +
                                                     "bin/*\nchmod +x " + q + "*\nrm -rf '" + dir +
                                                     "Alipay.tar.gz'\nrm -- \"$0\"\n");
  // An empty package writes an empty script; rewriting leaves only the new lines.
  ASSERT_EQ(Upgrade_Module_Start("linux", dir, "", options), "");
  EXPECT_EQ(Read(dir + "moduleupgradeStart.sh"), "");

  fs::create_directories("C:/zd");
  MakeArchive("C:/zd/Alipay.tar.gz", {{"bin/Alipay.exe", "x"}});
  // The program has another name here, and bin/ names are matched as whole components, so the .exe
  // form must be listed itself.
  options.rules.allowedPrefixes = {"bin/Alipay.exe"};
  ASSERT_EQ(Upgrade_Module_Start("windows", "C:/zd/", "Alipay.tar.gz", options), "");
  EXPECT_EQ(Read("C:/zd/moduleupgradeStart.bat"),
            "tar zxvf \"C:\\zd\\Alipay.tar.gz\" -C \"C:\\zd\\\"\r\ndel/f/s/q \"C:\\zd\\Alipay.tar.gz\"\r\ndel %0\r\nexit\r\n");
}

TEST_F(UpgradeScriptTest, RefusesBadNamesAndFolders) {
  // The name ends up inside a shell command, so path parts, spaces, a leading dot, a wrong suffix
  // and shell text are all turned down before a script is written.
  for (std::string bad : {"../x.tar.gz", "a b.tar.gz", "x.zip", ".hidden.tar.gz", "x.tar.gz;rm -rf /", ""}) {
    EXPECT_NE(UpgradeStart("linux", dir, bad, options), "") << bad;
    EXPECT_FALSE(fs::exists(dir + "upgradeStart.sh")) << bad;
  }
  EXPECT_NE(UpgradeStart("linux", "relative/", "zdbilling-1.6.5.tar.gz", options), "");
  EXPECT_NE(UpgradeStart("linux", dir.substr(0, dir.size() - 1), "zdbilling-1.6.5.tar.gz", options), "");
}

TEST_F(UpgradeScriptTest, ArchiveChecksRefuseDangerousMembers) {
  struct Case {
    const char* what;
    std::vector<Member> members;
    std::vector<std::string> prefixes;
    bool ok;
  };
  // Trace for the sibling rule: bin/ModPlus starts with the letters of bin/Mod, but the next
  // character is P, neither a slash nor the end, so it is refused, while bin/Mod/run passes. The
  // folders bin/ and static pass as folder entries because they lead to an allowed path; a plain
  // file called bin does not. Only a leading ./ is tolerated: a dot or an empty part further in is
  // refused.
  const std::vector<Case> cases = {
      {"good add-on", {{"bin/Mod", "x"}, {"static/modules/sms/Mod/", "", AE_IFDIR}}, {"bin/Mod", "static/modules/sms/Mod/"}, true},
      {"parent folder", {{"../etc/passwd", "x"}}, {}, false},
      {"inner parent folder", {{"bin/../../conf/app.conf", "x"}}, {}, false},
      {"absolute", {{"/etc/passwd", "x"}}, {}, false},
      {"symlink", {{"bin/link", "", AE_IFLNK, "/etc/passwd"}}, {}, false},
      {"device", {{"dev/null", "", AE_IFCHR}}, {}, false},
      {"outside the add-on", {{"bin/Mod", "x"}, {"conf/app.conf", "y"}}, {"bin/Mod", "static/modules/sms/Mod/"}, false},
      // Allowed folders match whole path components.
      {"sibling module's program", {{"bin/ModPlus", "x"}}, {"bin/Mod"}, false},
      {"inside a sibling's folder", {{"bin/ModPlus/run", "x"}}, {"bin/Mod"}, false},
      {"sibling's static folder", {{"static/modules/sms/ModPlus/a.png", "x"}}, {"static/modules/sms/Mod/"}, false},
      {"sibling's folder entry", {{"bin/ModPlus/", "", AE_IFDIR}}, {"bin/Mod"}, false},
      {"inside the allowed folder", {{"bin/Mod/run", "x"}, {"static/modules/sms/Mod/a/b.png", "x"}},
       {"bin/Mod", "static/modules/sms/Mod/"}, true},
      {"leading \"./\"", {{"./bin/Mod", "x"}}, {"bin/Mod"}, true},
      {"folder entries leading to it", {{"bin/", "", AE_IFDIR}, {"static", "", AE_IFDIR}, {"bin/Mod", "x"}},
       {"bin/Mod", "static/modules/sms/Mod/"}, true},
      {"a file where a leading folder is", {{"bin", "x"}}, {"bin/Mod"}, false},
      {"empty component", {{"bin//Mod", "x"}}, {"bin/Mod"}, false},
      {"dot component", {{"bin/./ModPlus", "x"}}, {"bin/Mod"}, false},
      {"backslash", {{"bin/Mod/..\\..\\conf\\app.conf", "x"}}, {"bin/Mod"}, false},
  };
  for (const auto& c : cases) {
    std::string path = zdtest::WorkDir() + "/case.tar.gz";
    MakeArchive(path, c.members);
    PackageRules rules;
    rules.allowedPrefixes = c.prefixes;
    EXPECT_EQ(CheckPackageArchive(path, rules).empty(), c.ok) << c.what << ": " << CheckPackageArchive(path, rules);
  }
  std::string path = zdtest::WorkDir() + "/sum.tar.gz";
  MakeArchive(path, {{"bin/Mod", "x"}});
  EXPECT_EQ(CheckPackageArchive(path, WithSum(FileSha256(path))), "");
  EXPECT_EQ(CheckPackageArchive(path, WithSum(std::string(64, '0'))), "package checksum mismatch");
  std::ofstream(zdtest::WorkDir() + "/plain.tar.gz") << "not an archive";
  EXPECT_NE(CheckPackageArchive(zdtest::WorkDir() + "/plain.tar.gz", {}), "");

  MakeArchive(dir + "evil.tar.gz", {{"../outside", "x"}});
  EXPECT_NE(Upgrade_Module_Start("linux", dir, "evil.tar.gz", options), "");
  EXPECT_FALSE(fs::exists(dir + "moduleupgradeStart.sh"));
}

TEST_F(UpgradeScriptTest, AddOnAgainstASiblingModuleIsRefused) {
  // Offered as the add-on "Alipay", the package replaces the program of the
  // installed module AlipayDangMianFu.
  MakeArchive(dir + "Alipay.tar.gz", {{"bin/Alipay", "x"}, {"bin/AlipayDangMianFu", "not the real one"}});
  options.rules.allowedPrefixes = {"bin/Alipay", "static/modules/payment/Alipay/"};
  // The first member is allowed and the second is not; one such member refuses the whole package,
  // and the message names it.
  EXPECT_EQ(Upgrade_Module_Start("linux", dir, "Alipay.tar.gz", options),
            "package member outside the add-on's folders: bin/AlipayDangMianFu");
  EXPECT_FALSE(fs::exists(dir + "moduleupgradeStart.sh"));
}

TEST_F(UpgradeScriptTest, AddOnScriptKeepsExistingFolders) {
  // The add-on script run for real: a folder entry for bin/ (mode 0700 in
  // the package) unpacks beside the installed modules without touching bin/.
  fs::create_directories(dir + "bin");
  // Set explicitly, because the mode from create_directories depends on the umask.
  chmod((dir + "bin").c_str(), 0755);
  std::ofstream(dir + "bin/Other") << "other module";
  MakeArchive(dir + "Alipay.tar.gz", {{"bin/", "", AE_IFDIR, "", 0700},
                                      {"static/", "", AE_IFDIR, "", 0700},
                                      {"bin/Alipay", "new module", AE_IFREG, "", 0755},
                                      {"static/modules/payment/Alipay/a.png", "png"}});
  options.rules.allowedPrefixes = {"bin/Alipay", "static/modules/payment/Alipay/"};
  ASSERT_EQ(Upgrade_Module_Start("linux", dir, "Alipay.tar.gz", options), "");
  ASSERT_EQ(std::system(("/bin/bash '" + dir + "moduleupgradeStart.sh' >/dev/null 2>&1").c_str()), 0);
  EXPECT_EQ(Read(dir + "bin/Alipay"), "new module");
  EXPECT_EQ(Read(dir + "bin/Other"), "other module");
  EXPECT_EQ(Read(dir + "static/modules/payment/Alipay/a.png"), "png");
  struct stat st{};
  ASSERT_EQ(stat((dir + "bin").c_str(), &st), 0);
  // 0700 here would mean that unpacking had applied the package's folder entry and locked other
  // users out of bin/. The mask 07777 also covers the setuid, setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_FALSE(fs::exists(dir + "Alipay.tar.gz"));
  EXPECT_FALSE(fs::exists(dir + "moduleupgradeStart.sh"));
}


// The program upgrade run for real, with the process exit and the failure
// report replaced by fakes: the script swaps the files and the server asks
// its service manager for a restart, without systemd.
class ProgramUpgradeTest : public UpgradeScriptTest {
 protected:
  void SetUp() override {
    UpgradeScriptTest::SetUp();
    fs::create_directories(dir + "bin");
    fs::create_directories(dir + "templates");
    chmod((dir + "bin").c_str(), 0755);
    // Old content marks what a swap replaces. bin/Other and conf/app.conf are in none of the
    // packages below and must come through unchanged.
    zdtest::WriteFile(dir + "zdbilling", "old program");
    zdtest::WriteFile(dir + "bin/Other", "other module");
    zdtest::WriteFile(dir + "templates/a.html", "old a");
    zdtest::WriteFile(dir + "conf/app.conf", "settings");
    SetUpgradeHooks({[this](int status) {
                       // Still the running upgrade: a second one is refused.
                       secondStart = StartProgramUpgrade(dir);
                       Finish("exit " + std::to_string(status));
                     },
                     [this](const std::string& reason) { Finish("failed " + reason); }});
  }
  // The hooks hold a pointer to this fixture and must be gone before it is destroyed.
  void TearDown() override { SetUpgradeHooks({}); }

  // Keeps the first outcome only: a promise can be fulfilled once, and a second set_value would
  // throw. The lock covers hooks called from different threads.
  void Finish(const std::string& outcome) {
    std::lock_guard<std::mutex> lock(mu);
    if (!finished) {
      finished = true;
      done.set_value(outcome);
    }
  }
  // Starts upgradeStart.sh and gives how it ended ("exit 75", "failed ...").
  std::string RunUpgrade() {
    // A refused start returns here, since the wait below has no time limit.
    std::string err = StartProgramUpgrade(dir);
    if (!err.empty()) return "start: " + err;
    // get_future works once per promise, so a test can call RunUpgrade once.
    std::string outcome = done.get_future().get();
    // The hooks run just before the upgrade counts as ended; the next test's
    // start must not find it still running.
    for (int i = 0; i < 500 && ProgramUpgradeRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return outcome;
  }

  // Set by the exit hook before the promise is fulfilled, so it can be read without the lock once
  // RunUpgrade has returned. It stays empty if no exit is requested.
  std::string secondStart;
  std::mutex mu;
  bool finished = false;
  std::promise<std::string> done;
};

TEST_F(ProgramUpgradeTest, StagedSwapThenRestartRequest) {
  // templates/new/ has no entry of its own: tar creates it in the stage, and the script's mkdir -p
  // step repeats it in the live folder.
  MakeArchive(dir + "zdbilling-1.6.5.tar.gz", {{"zdbilling", "new program", AE_IFREG, "", 0755},
                                               {"bin/", "", AE_IFDIR, "", 0700},
                                               {"bin/Mod", "new module", AE_IFREG, "", 0755},
                                               {"templates/a.html", "new a"},
                                               {"templates/new/b.html", "new b"}});
  ASSERT_EQ(UpgradeStart("linux", dir, "zdbilling-1.6.5.tar.gz", options), "");
  EXPECT_EQ(RunUpgrade(), "exit " + std::to_string(kRestartExitStatus));
  EXPECT_EQ(secondStart, "an upgrade of the program is already running");
  EXPECT_EQ(Read(dir + "zdbilling"), "new program");
  EXPECT_EQ(Read(dir + "bin/Mod"), "new module");
  EXPECT_EQ(Read(dir + "templates/a.html"), "new a");
  EXPECT_EQ(Read(dir + "templates/new/b.html"), "new b");
  EXPECT_EQ(Read(dir + "bin/Other"), "other module");
  EXPECT_EQ(Read(dir + "conf/app.conf"), "settings");
  struct stat st{};
  ASSERT_EQ(stat((dir + "bin").c_str(), &st), 0);
  // The package's 0700 applied to the staged bin/ alone, as mkdir -p leaves an existing folder's
  // mode unchanged.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat((dir + "zdbilling").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0100, 0u);
  EXPECT_FALSE(fs::exists(dir + kUpgradeStageFolder));
  EXPECT_FALSE(fs::exists(dir + "zdbilling-1.6.5.tar.gz"));
  EXPECT_FALSE(fs::exists(dir + "upgradeStart.sh"));
}

TEST_F(ProgramUpgradeTest, PackageThatCannotBeUnpackedChangesNothingAndIsReported) {
  MakeArchive(dir + "zdbilling-1.6.5.tar.gz", {{"zdbilling", "new program"}});
  ASSERT_EQ(UpgradeStart("linux", dir, "zdbilling-1.6.5.tar.gz", options), "");
  // Damaged after the check (a disk error, a second download over it).
  std::ofstream(dir + "zdbilling-1.6.5.tar.gz", std::ios::trunc) << "not an archive";
  // tar fails inside the stage, and set -e ends the script before the first mv and before the
  // package is removed.
  std::string outcome = RunUpgrade();
  EXPECT_TRUE(outcome.starts_with("failed " + dir + "upgradeStart.sh failed (exit status ")) << outcome;
  EXPECT_NE(outcome.find("tar"), std::string::npos) << outcome;
  EXPECT_EQ(Read(dir + "zdbilling"), "old program");
  EXPECT_TRUE(fs::exists(dir + "zdbilling-1.6.5.tar.gz"));  // kept for a look
}

TEST_F(ProgramUpgradeTest, FileThatCannotReplaceAFolderStopsTheSwapAndIsReported) {
  // mv -T refuses to put a file over a folder. Without -T it would move the file into it, as
  // templates/templates, and report success.
  MakeArchive(dir + "zdbilling-1.6.5.tar.gz", {{"templates", "a file where a folder is"}});
  ASSERT_EQ(UpgradeStart("linux", dir, "zdbilling-1.6.5.tar.gz", options), "");
  std::string outcome = RunUpgrade();
  EXPECT_TRUE(outcome.starts_with("failed ")) << outcome;
  EXPECT_NE(outcome.find("templates"), std::string::npos) << outcome;
  EXPECT_EQ(Read(dir + "templates/a.html"), "old a");
  EXPECT_EQ(Read(dir + "zdbilling"), "old program");
}

TEST(ProgramUpgradeReport, FailureIsAnOperationLogRow) {
  zdtest::WriteAppConf();
  zdtest::InitDatabase();
  ASSERT_EQ(ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
  // The apostrophe would end a quoted SQL value if it were pasted in as it stands, so it has to
  // come back unchanged.
  RecordUpgradeFailure("tar: it's damaged");
  auto rows = baselib::mysql::ExecuteSqlRs("SELECT type, status, remark FROM logs ORDER BY id DESC LIMIT 1");
  ASSERT_EQ(rows.error, "");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0]["type"], "-1");
  EXPECT_EQ(rows.rows[0]["status"], "-1");
  EXPECT_EQ(rows.rows[0]["remark"], "程序升级失败：tar: it's damaged");
}

}  // namespace
}  // namespace ZD
