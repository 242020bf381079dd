/*
 * Builds small folder trees under static/ in the working directory, calls ModulePathList with a
 * folder relative to static/, and compares the returned JSON text as a whole. The match is exact,
 * so entry order, key order and escaping all count. A folder that cannot be listed gives {}, while
 * an entry without a readable details.go still appears under its own name, with version 1.0 and no
 * tag.
 */
#include "web/rAdmin/module_path_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/test_env.h"

namespace rAdmin {
namespace {

namespace fs = std::filesystem;

// Each test builds its own static/ in the working directory.
class ModulePathListTest : public ::testing::Test {
 protected:
  // A file left by an aborted run would show up in the exact comparisons. Only static/ is cleared,
  // so tests that write elsewhere remove those folders themselves.
  void SetUp() override { fs::remove_all("static"); }
  void TearDown() override { fs::remove_all("static"); }
};

TEST_F(ModulePathListTest, MissingOrEmptyFolderGivesEmptyObject) {
  EXPECT_EQ(ModulePathList("modules/sms"), "{}");
  fs::create_directories("static/modules/sms");
  EXPECT_EQ(ModulePathList("modules/sms"), "{}");
  // A plain file where the folder should be.
  zdtest::WriteFile("static/modules/certification", "x");
  EXPECT_EQ(ModulePathList("modules/certification"), "{}");
}

TEST_F(ModulePathListTest, PackagesInNameOrderWithOrWithoutDescription) {
  // Made out of order: the list comes in name order whatever the disk says.
  zdtest::WriteFile("static/modules/payment/Zeta/details.go", R"({"name":"Z 付","tag":"zeta-1","version":"2.1"})");
  fs::create_directories("static/modules/payment/Alipay/js");
  zdtest::WriteFile("static/modules/payment/Mid/details.go", R"({"tag":"only-tag"})");
  zdtest::WriteFile("static/modules/payment/logo.png", "png");
  zdtest::WriteFile("static/modules/payment/Empty/details.go", "");
  zdtest::WriteFile("static/modules/payment/Garbage/details.go", "\x01not json at all<>&");
  // Garbage has a non-empty details.go, so it counts as described and its missing fields come out
  // empty; Mid keeps just its tag. Empty, Alipay and the plain file logo.png take the fallback.
  // Capitals sort before small letters, which puts logo.png last.
  EXPECT_EQ(ModulePathList("modules/payment"),
            R"({"Alipay":{"name":"Alipay","path":"/modules/payment/Alipay/","version":"1.0"},)"
            R"("Empty":{"name":"Empty","path":"/modules/payment/Empty/","version":"1.0"},)"
            R"("Garbage":{"name":"","path":"/modules/payment/Garbage/","tag":"","version":""},)"
            R"("Mid":{"name":"","path":"/modules/payment/Mid/","tag":"only-tag","version":""},)"
            R"("Zeta":{"name":"Z 付","path":"/modules/payment/Zeta/","tag":"zeta-1","version":"2.1"},)"
            R"("logo.png":{"name":"logo.png","path":"/modules/payment/logo.png/","version":"1.0"}})");
}

TEST_F(ModulePathListTest, DescriptionTextIsEscapedForThePage) {
  zdtest::WriteFile("static/modules/product/Demo/details.go",
                    R"({"name":"</script><script>alert(1)</script>","tag":"a&b","version":"1\"2"})");
  EXPECT_EQ(ModulePathList("modules/product"),
            R"({"Demo":{"name":"\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e",)"
            R"("path":"/modules/product/Demo/","tag":"a\u0026b","version":"1\\"}})");
}

TEST_F(ModulePathListTest, LinksAreListedButNeverFollowed) {
  // A description outside the package folder, reached through links.
  zdtest::WriteFile("outside/details.go", R"({"name":"secret","tag":"outside","version":"9"})");
  fs::create_directories("static/modules/sms/Real");
  zdtest::WriteFile("static/modules/sms/Real/details.go.target", R"({"name":"linked","tag":"t","version":"9"})");
  // The target is absolute because a relative one would be resolved from the link's own folder, as
  // the next link's is.
  fs::create_symlink(fs::absolute("outside"), "static/modules/sms/LinkedFolder");
  fs::create_symlink("details.go.target", "static/modules/sms/Real/details.go");
  const std::string list = ModulePathList("modules/sms");
  EXPECT_EQ(list,
            R"({"LinkedFolder":{"name":"LinkedFolder","path":"/modules/sms/LinkedFolder/","version":"1.0"},)"
            R"("Real":{"name":"Real","path":"/modules/sms/Real/","version":"1.0"}})");
  fs::remove_all("outside");
}

TEST_F(ModulePathListTest, OddDescriptionsReadAsNone) {
  // A folder named details.go, a pipe, and a description far too long.
  fs::create_directories("static/modules/sms/Folder/details.go");
  fs::create_directories("static/modules/sms/Pipe");
  // Opening a pipe that has no writer blocks, so code that opened it like a plain file would hang
  // here.
  ASSERT_EQ(mkfifo("static/modules/sms/Pipe/details.go", 0644), 0);
  zdtest::WriteFile("static/modules/sms/Huge/details.go", R"({"tag":"big","x":")" + std::string(100000, 'a') + "\"}");
  EXPECT_EQ(ModulePathList("modules/sms"),
            R"({"Folder":{"name":"Folder","path":"/modules/sms/Folder/","version":"1.0"},)"
            R"("Huge":{"name":"Huge","path":"/modules/sms/Huge/","version":"1.0"},)"
            R"("Pipe":{"name":"Pipe","path":"/modules/sms/Pipe/","version":"1.0"}})");
}

// Both packages exist on disk, so {} for names such as ../conf or modules//sms comes from refusing
// the name, not from a missing folder.
TEST_F(ModulePathListTest, FolderNamesThatLeaveStaticGiveNothing) {
  zdtest::WriteFile("static/modules/sms/A/details.go", R"({"tag":"a"})");
  zdtest::WriteFile("conf/x/details.go", R"({"tag":"conf"})");
  // The length is given because construction from a plain literal would stop at the NUL: 11
  // characters, the NUL and x make 13.
  const std::string withNul("modules/sms\0x", 13);
  for (const std::string& folder : {std::string("../conf"), std::string("modules/../../conf"), std::string("/etc"),
                                   std::string(""), std::string("modules//sms"), std::string("./modules/sms"),
                                   withNul}) {
    EXPECT_EQ(ModulePathList(folder), "{}") << folder;
  }
  fs::remove_all("conf/x");
}

}  // namespace
}  // namespace rAdmin
