/*
 * Covers small helpers for replies, texts and files: messages written to a response, scripts that
 * show a message and move on, trimming and cutting of text, and file copying. The script tests
 * compare the complete output, so quoting and escaping are fixed to the character. The copy tests
 * work in the test's work folder and read the results back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "baselib/common/file_copy.h"
#include "baselib/common/js_escape.h"
#include "baselib/common/reply.h"
#include "baselib/common/text_basics.h"
#include "baselib/http/response.h"
#include "tests/support/test_env.h"

namespace baselib::common {
namespace {

TEST(Reply, ResponseMsgWritesTheTextAsIs) {
  http::ResponseWriter w;
  ResponseMsg(w, "0|");
  EXPECT_EQ(ResponseMsgReturn(w, "-1|Erorr"), "-1|Erorr");
  // Both calls append to the same body; the second also returns its text.
  EXPECT_EQ(w.body(), "0|-1|Erorr");
  EXPECT_EQ(w.status(), 200);
}

TEST(Reply, ShowMessageActions) {
  const std::string open = "<script type=\"text/javascript\">alert('Saved');";
  struct Case {
    const char* action;
    const char* tail;
  };
  // Empty, "back" and "close" are special; other actions are taken as addresses to open. Browsers
  // skip leading blanks and tabs inside a scheme, so " javascript:" and "java\tscript:" must be
  // dropped like the plain spelling.
  const Case cases[] = {
      {"", ""},
      {"back", "history.go(-1);"},
      {"close", "window.opener=null;window.open('', '_self', '');window.close();"},
      {"/client?c=index", "window.open('/client?c=index','_top')"},
      {"index.html", "window.open('index.html','_top')"},
      {"https://example.com/a?b=1", "window.open('https://example.com/a?b=1','_top')"},
      {"HTTP://example.com/", "window.open('HTTP://example.com/','_top')"},
      {"/a?x='y'", "window.open('/a?x=\\u0027y\\u0027','_top')"},
      // scripts and data addresses are dropped
      {"javascript:alert(1)", ""},
      {"JavaScript:alert(1)", ""},
      {" javascript:alert(1)", ""},
      {"java\tscript:alert(1)", ""},
      {"data:text/html,<b>", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShowMessage("Saved", c.action), open + c.tail + "</script>") << c.action;
  }
  EXPECT_EQ(std::string("<script type=\"text/javascript\">").size(), 31u);
  // Without a message the script only moves on.
  EXPECT_EQ(ShowMessage("", "/c?x=1"), "<script type=\"text/javascript\">window.open('/c?x=1','_top')</script>");
  EXPECT_EQ(ShowMessage("", ""), "<script type=\"text/javascript\"></script>");
}

TEST(Reply, ShowMessageEscapesTheMessage) {
  EXPECT_EQ(ShowMessage("it's </script><b>\"x\" & \\ \r\n\xE2\x80\xA8\xE2\x80\xA9 中", ""),
            "<script type=\"text/javascript\">alert('it\\u0027s \\u003c/script\\u003e\\u003cb\\u003e\\u0022x\\u0022 "
            "\\u0026 \\u005c \\u000d\\u000a\\u2028\\u2029 中');</script>");
}

TEST(TextBasics, TrimEmptyAndRunes) {
  EXPECT_EQ(Trim(" \t\r\n\va b\v\n "), "a b");
  EXPECT_EQ(Trim(" \t "), "");
  EXPECT_EQ(Trim("\xC2\xA0x"), "\xC2\xA0x");  // only ASCII blanks
  EXPECT_TRUE(IsEmpty(""));
  EXPECT_TRUE(IsEmpty("   "));
  // Only spaces count as empty here, so a tab makes the text non-empty although Trim would remove
  // it.
  EXPECT_FALSE(IsEmpty(" \t "));
  EXPECT_EQ(CheckRune("中文abc", 3), "中文a");
  EXPECT_EQ(CheckRune("中文", 5), "中文");
  EXPECT_EQ(CheckRune("abc", 0), "");
  EXPECT_EQ(CheckRune("😀😀", 1), "😀");
  // Each invalid byte counts as one character: two bytes plus "a" make three. The literal is split
  // because the hex escape would otherwise swallow "ab".
  EXPECT_EQ(CheckRune("\xff\xfe" "ab", 3), "\xff\xfe" "a");
  EXPECT_EQ(CheckRune("a\xE4\xB8", 2), "a\xE4");  // a cut-off sequence counts byte by byte
  EXPECT_EQ(IF(true, "yes", "no!"), std::string("yes"));
  EXPECT_EQ(IF(false, std::string("a"), "b"), "b");
  EXPECT_EQ(IF(false, 1, 2), 2);
}

// A file that cannot be opened reads as empty text.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

using zdtest::WriteFile;

TEST(CopyFile, ReplacesAndCreates) {
  const std::string dir = zdtest::WorkDir();
  WriteFile(dir + "/src", "abcd");
  // The old target is longer than the source; without truncation "abcd456789" would remain.
  WriteFile(dir + "/dst", "0123456789");
  CopyResult r = CopyFile(dir + "/src", dir + "/dst");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.bytes, 4);
  EXPECT_EQ(ReadAll(dir + "/dst"), "abcd");

  std::string big(200000, 'x');
  // A NUL in the middle shows that the copy goes by length and does not stop there.
  big[123457] = '\0';
  WriteFile(dir + "/big", big);
  // The umask is cleared so the mode checked below is the one CopyFile asks for. It belongs to the
  // whole process, so it is restored before any assertion can leave the test.
  const mode_t old = umask(0);
  r = CopyFile(dir + "/big", dir + "/fresh");
  umask(old);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.bytes, 200000);
  EXPECT_EQ(ReadAll(dir + "/fresh"), big);
  struct stat st {};
  ASSERT_EQ(stat((dir + "/fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(CopyFile, Failures) {
  const std::string dir = zdtest::WorkDir();
  CopyResult r = CopyFile(dir + "/missing", dir + "/out");
  EXPECT_EQ(r.bytes, 0);
  EXPECT_NE(r.error, "");
  EXPECT_NE(access((dir + "/out").c_str(), F_OK), 0);  // nothing created
  WriteFile(dir + "/src2", "data");
  // The source is readable here, so the failure comes from the target: missing parent folders are
  // not created.
  r = CopyFile(dir + "/src2", dir + "/no/such/dir/out");
  EXPECT_EQ(r.bytes, 0);
  EXPECT_NE(r.error, "");
}

}  // namespace
}  // namespace baselib::common
