/*
 * Checks that a name is looked up only below its root folder, even when links or odd names point
 * elsewhere. The first test builds a small tree with files inside and outside the root, runs a
 * table of names through ReadFileBeneath and then opens one file with OpenBeneath. The second
 * removes and rebuilds a root between reads, so an answer from the old folder would show.
 */
#include "baselib/common/file_beneath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/test_env.h"

namespace baselib::common {
namespace {

namespace fs = std::filesystem;

TEST(FileBeneath, NamesThatLeaveTheFolderFindNothing) {
  const std::string root = zdtest::WorkDir() + "/beneath/root/";
  zdtest::WriteFile(root + "a.txt", "A");
  zdtest::WriteFile(root + "sub/b.txt", "B");
  zdtest::WriteFile(zdtest::WorkDir() + "/beneath/outside.txt", "OUT");
  fs::create_directories(root + "empty");
  // create_symlink fails on a name that exists, so links left in the work folder go first.
  // fs::remove acts on the link, not its target, and a missing name is no error.
  for (const char* link : {"out_abs", "out_rel", "in_rel", "in_abs", "sub_link"}) fs::remove(root + link);
  fs::create_symlink(zdtest::WorkDir() + "/beneath/outside.txt", root + "out_abs");
  fs::create_symlink("../outside.txt", root + "out_rel");
  fs::create_symlink("sub/b.txt", root + "in_rel");
  fs::create_symlink(root + "a.txt", root + "in_abs");  // absolute, but inside
  fs::create_symlink("sub", root + "sub_link");

  struct Case {
    std::string name;
    BeneathResult result;
    std::string text;
  };
  // A name that leads outside gives the same Missing as an absent one. "sub/../a.txt" is Missing
  // too, though it would end inside the root. The explicit length 10 keeps the NUL in the name;
  // cut there, it would be "a.txt" and open.
  const Case cases[] = {
      {"a.txt", BeneathResult::Opened, "A"},
      {"sub/b.txt", BeneathResult::Opened, "B"},
      {"./a.txt", BeneathResult::Opened, "A"},
      {"in_rel", BeneathResult::Opened, "B"},
      {"in_abs", BeneathResult::Opened, "A"},
      {"sub_link/b.txt", BeneathResult::Opened, "B"},
      {"nothing.txt", BeneathResult::Missing, ""},
      {"../outside.txt", BeneathResult::Missing, ""},
      {"sub/../a.txt", BeneathResult::Missing, ""},
      {"..", BeneathResult::Missing, ""},
      {zdtest::WorkDir() + "/beneath/outside.txt", BeneathResult::Missing, ""},
      {"/etc/passwd", BeneathResult::Missing, ""},
      {"out_abs", BeneathResult::Missing, ""},
      {"out_rel", BeneathResult::Missing, ""},
      {std::string("a.txt\0.css", 10), BeneathResult::Missing, ""},
      {"", BeneathResult::NotAFile, ""},
      {"empty", BeneathResult::NotAFile, ""},
      {"a.txt/x", BeneathResult::Failed, ""},
  };
  for (const Case& c : cases) {
    BeneathText read = ReadFileBeneath(root, c.name);
    EXPECT_EQ(read.result, c.result) << c.name;
    EXPECT_EQ(read.text, c.text) << c.name;
    // Error text comes with NotAFile and Failed; Missing is an ordinary answer and leaves it
    // empty.
    EXPECT_EQ(read.error.empty(), c.result == BeneathResult::Opened || c.result == BeneathResult::Missing) << c.name;
  }
  BeneathFile f = OpenBeneath(root, "a.txt");
  ASSERT_EQ(f.result, BeneathResult::Opened);
  EXPECT_EQ(f.st.st_size, 1);
  // The descriptor of an opened file is the caller's to close.
  close(f.fd);
  // A folder that is not there holds nothing.
  EXPECT_EQ(ReadFileBeneath(zdtest::WorkDir() + "/beneath/none/", "a.txt").result, BeneathResult::Missing);
  EXPECT_EQ(ReadFileBeneath("", "a.txt").result, BeneathResult::Missing);
}

// A folder removed and made again (a backup folder emptied by hand, say) has
// its files found at once, not only after the held folder's next check.
TEST(FileBeneath, AFolderMadeAgainIsReadAtOnce) {
  const std::string root = zdtest::WorkDir() + "/beneath/again/";
  for (int round = 0; round < 5; ++round) {
    fs::remove_all(root);
    const std::string name = "r" + std::to_string(round) + ".sql";
    zdtest::WriteFile(root + name, "SELECT 1;");
    // This read must come before the removal: it lets the reader meet the old folder, which the
    // reads below must not be answered from.
    EXPECT_EQ(ReadFileBeneath(root, name).result, BeneathResult::Opened) << round;
    fs::remove_all(root);
    zdtest::WriteFile(root + "new-" + name, "SELECT 2;");
    BeneathText read = ReadFileBeneath(root, "new-" + name);
    EXPECT_EQ(read.result, BeneathResult::Opened) << round;
    EXPECT_EQ(read.text, "SELECT 2;") << round;
    EXPECT_EQ(ReadFileBeneath(root, name).result, BeneathResult::Missing) << round;
  }
}

}  // namespace
}  // namespace baselib::common
