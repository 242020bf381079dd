#include "web/ZD/upgrade_script.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/test_env.h"

namespace ZD {
namespace {

namespace fs = std::filesystem;

struct Member {
  Member(std::string n, std::string c = "", mode_t t = AE_IFREG, std::string link = "")
      : name(std::move(n)), content(std::move(c)), type(t), linkTarget(std::move(link)) {}
  std::string name;
  std::string content;
  mode_t type;
  std::string linkTarget;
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
    archive_entry_set_perm(e, 0644);
    if (!m.linkTarget.empty()) archive_entry_set_symlink(e, m.linkTarget.c_str());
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

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UpgradeScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = zdtest::WorkDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    fs::create_directories(dir);
    MakeArchive(dir + "zdbilling-1.6.5.tar.gz", {{"bin/zdbilling", "binary"}, {"templates/", "", AE_IFDIR}});
    options.panelStartScript = zdtest::WorkDir() + "/no-panel/scripts/zdbilling.sh";
  }
  std::string dir;
  UpgradeOptions options;
};

TEST_F(UpgradeScriptTest, ShellProgramScript) {
  ASSERT_EQ(UpgradeStart("linux", dir, "zdbilling-1.6.5.tar.gz", options), "");
  std::string q = "'" + dir + "'";
  EXPECT_EQ(Read(dir + "upgradeStart.sh"),
            "cd " + q + "\n"
            "systemctl stop 'zdbilling.service'\n"
            "tar zxvf '" + dir + "zdbilling-1.6.5.tar.gz' -C " + q + "\n"
            "chmod +x " + q + "bin/*\n"
            "chmod +x " + q + "*\n"
            "systemctl start 'zdbilling.service'\n"
            "rm -rf '" + dir + "zdbilling-1.6.5.tar.gz'\n"
            "rm -- \"$0\"\n");
  struct stat st{};
  ASSERT_EQ(stat((dir + "upgradeStart.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UpgradeScriptTest, ShellProgramScriptRunsThePanelScriptWhenPresent) {
  fs::create_directories(zdtest::WorkDir() + "/panel/scripts");
  options.panelStartScript = zdtest::WorkDir() + "/panel/scripts/zdbilling.sh";
  std::ofstream(options.panelStartScript) << "#!/bin/sh\n";
  ASSERT_EQ(UpgradeStart("linux", dir, "zdbilling-1.6.5.tar.gz", options), "");
  EXPECT_NE(Read(dir + "upgradeStart.sh").find("\nsh '" + options.panelStartScript + "'\nsystemctl start"),
            std::string::npos);
}

TEST_F(UpgradeScriptTest, WindowsProgramScriptIsTextOnly) {
  // Windows paths are checked as text only; the archive sits at the same place.
  std::string winDir = "C:/zd/";
  fs::create_directories("C:/zd");
  MakeArchive("C:/zd/p.tar.gz", {{"bin/zdbilling.exe", "x"}});
  ASSERT_EQ(UpgradeStart("windows", winDir, "p.tar.gz", options), "");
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
  EXPECT_EQ(Read(dir + "moduleupgradeStart.sh"), "tar zxvf '" + dir + "Alipay.tar.gz' -C " + q + "\nchmod +x " + q +
                                                     "bin/*\nchmod +x " + q + "*\nrm -rf '" + dir +
                                                     "Alipay.tar.gz'\nrm -- \"$0\"\n");
  // An empty package writes an empty script; rewriting leaves only the new lines.
  ASSERT_EQ(Upgrade_Module_Start("linux", dir, "", options), "");
  EXPECT_EQ(Read(dir + "moduleupgradeStart.sh"), "");

  fs::create_directories("C:/zd");
  MakeArchive("C:/zd/Alipay.tar.gz", {{"bin/Alipay.exe", "x"}});
  options.rules.allowedPrefixes = {"bin/Alipay"};
  ASSERT_EQ(Upgrade_Module_Start("windows", "C:/zd/", "Alipay.tar.gz", options), "");
  EXPECT_EQ(Read("C:/zd/moduleupgradeStart.bat"),
            "tar zxvf \"C:\\zd\\Alipay.tar.gz\" -C \"C:\\zd\\\"\r\ndel/f/s/q \"C:\\zd\\Alipay.tar.gz\"\r\ndel %0\r\nexit\r\n");
}

TEST_F(UpgradeScriptTest, RefusesBadNamesAndFolders) {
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
  const std::vector<Case> cases = {
      {"good add-on", {{"bin/Mod", "x"}, {"static/modules/sms/Mod/", "", AE_IFDIR}}, {"bin/Mod", "static/modules/sms/Mod/"}, true},
      {"parent folder", {{"../etc/passwd", "x"}}, {}, false},
      {"inner parent folder", {{"bin/../../conf/app.conf", "x"}}, {}, false},
      {"absolute", {{"/etc/passwd", "x"}}, {}, false},
      {"symlink", {{"bin/link", "", AE_IFLNK, "/etc/passwd"}}, {}, false},
      {"device", {{"dev/null", "", AE_IFCHR}}, {}, false},
      {"outside the add-on", {{"bin/Mod", "x"}, {"conf/app.conf", "y"}}, {"bin/Mod", "static/modules/sms/Mod/"}, false},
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

}  // namespace
}  // namespace ZD
