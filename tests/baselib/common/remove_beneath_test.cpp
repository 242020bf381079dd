/*
 * Checks that removing an entry below a root takes the whole tree but never follows a link out of
 * it, and that names which are not one plain entry are refused with an error. The fixture keeps a
 * second folder beside the root, and the tests look there after removals to see that nothing was
 * lost.
 */
#include "baselib/common/remove_beneath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace baselib::common {
namespace {

namespace fs = std::filesystem;

// Paths are relative to the working directory. Both folders are cleared before each test as well
// as after, so leftovers of an aborted run do no harm.
class RemoveBeneathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all("root");
    fs::remove_all("outside");
    fs::create_directories("root");
    fs::create_directories("outside/sub");
    std::ofstream("outside/keep.txt") << "keep";
    std::ofstream("outside/sub/keep.txt") << "keep";
  }
  void TearDown() override {
    fs::remove_all("root");
    fs::remove_all("outside");
  }
  static bool OutsideIntact() { return fs::exists("outside/keep.txt") && fs::exists("outside/sub/keep.txt"); }
};

TEST_F(RemoveBeneathTest, TreesFilesAndLinksGoTheirTargetsStay) {
  fs::create_directories("root/pkg/a/b/c");
  std::ofstream("root/pkg/a/b/c/f") << "x";
  std::ofstream("root/pkg/top") << "x";
  // The target is made absolute because a relative one would be resolved from the link's own
  // folder.
  fs::create_directory_symlink(fs::absolute("outside"), "root/pkg/a/to-outside");
  fs::create_symlink(fs::absolute("outside/keep.txt"), "root/pkg/file-link");
  // From root/pkg/a/b, three steps up is root itself, so following this link would lead back above
  // the tree being removed.
  fs::create_symlink("../../..", "root/pkg/a/b/up");
  // Opening a pipe for reading can block until a writer comes; it has to be unlinked like a file.
  ASSERT_EQ(mkfifo("root/pkg/pipe", 0644), 0);
  EXPECT_EQ(RemoveBeneath("root", "pkg"), "");
  // symlink_status looks at the entry itself; a plain exists follows links and would miss a
  // dangling one left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status("root/pkg")));
  EXPECT_TRUE(fs::exists("root"));
  EXPECT_TRUE(OutsideIntact());

  // The entry itself a link: the link goes.
  fs::create_directory_symlink(fs::absolute("outside"), "root/linked");
  EXPECT_EQ(RemoveBeneath("root", "linked"), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status("root/linked")));
  EXPECT_TRUE(OutsideIntact());

  std::ofstream("root/program") << "x";
  EXPECT_EQ(RemoveBeneath("root", "program"), "");
  EXPECT_FALSE(fs::exists("root/program"));
  // Nothing there, or no root at all: nothing to do.
  EXPECT_EQ(RemoveBeneath("root", "missing"), "");
  EXPECT_EQ(RemoveBeneath("no-such-root", "x"), "");
}

TEST_F(RemoveBeneathTest, NamesThatAreNoPlainEntryRemoveNothing) {
  fs::create_directories("root/pkg");
  // The length 5 keeps the NUL in the last name. Cut at the NUL it would be "pkg", which exists
  // here and would be removed.
  for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("../outside"),
                                  std::string("pkg/.."), std::string("/tmp"), std::string("a\\b"),
                                  std::string("pkg\0x", 5)}) {
    EXPECT_NE(RemoveBeneath("root", name), "") << name;
  }
  EXPECT_TRUE(fs::exists("root/pkg"));
  EXPECT_TRUE(OutsideIntact());
  EXPECT_NE(RemoveBeneath("root", "../outside"), "");
  EXPECT_TRUE(OutsideIntact());
}

TEST(IsPlainEntryNameTest, OneEntryOfAFolderOnly) {
  // Leading dots are fine as in "..pkg"; only the whole names "." and ".." are refused.
  const std::pair<std::string, bool> cases[] = {
      {"pkg", true},      {"..pkg", true},  {"a.b-c_d", true}, {"中文", true},
      {"", false},        {".", false},     {"..", false},     {"../outside", false},
      {"pkg/..", false},  {"/tmp", false},  {"a\\b", false},  {std::string("pkg\0x", 5), false},
      {"pkg/", false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(IsPlainEntryName(name), plain) << name;
}

}  // namespace
}  // namespace baselib::common
