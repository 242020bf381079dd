// The shared small helpers: trimming by a chosen set of blanks, splitting with
// trimming, ASCII lower-casing and whole writes to files, pipes and sockets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "baselib/common/text_basics.h"
#include "baselib/common/text_case.h"
#include "baselib/common/write_all.h"
#include "tests/support/test_env.h"

namespace baselib::common {
namespace {

// The blanks argument alone decides what goes: a byte outside it stops the trimming at that end.
// So a UTF-8 no-break space (C2 A0) on either side stays, and a text made only of blanks comes
// back empty.
TEST(TextBasics, TrimViewKeepsWhatIsNotInItsBlanks) {
  struct Case {
    std::string text;
    std::string_view blanks;
    std::string want;
  };
  const Case cases[] = {
      {" \t\r\n\va b\v\n ", kTrimBlanks, "a b"},
      {"\fa\f", kTrimBlanks, "\fa\f"},  // form feed is no default blank
      {"\fa\f", kAsciiWhitespace, "a"},
      {" \t a=b \t ", kSpaceAndTab, "a=b"},
      {"\r\na\r\n", kSpaceAndTab, "\r\na\r\n"},  // HTTP white space is blanks and tabs only
      {"\v a\v", kSpaceAndTab, "\v a\v"},
      {" \t ", kSpaceAndTab, ""},
      {"", kTrimBlanks, ""},
      {"\xC2\xA0x\xC2\xA0", kAsciiWhitespace, "\xC2\xA0x\xC2\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimView(c.text, c.blanks), c.want) << c.text;
  EXPECT_EQ(Trim(" \v x \n"), "x");
}

// Empty parts are kept, so n separators give n + 1 parts: " a , b,,c " has three commas and gives
// four parts, the third of them empty. An empty text still gives one part.
TEST(TextBasics, SplitTrimmedKeepsEmptyParts) {
  EXPECT_EQ(SplitTrimmed(" a , b,,c ", ','), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(SplitTrimmed("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(SplitTrimmed("1.2.3.4,\t10.0.0.1 ", ',', kSpaceAndTab), (std::vector<std::string>{"1.2.3.4", "10.0.0.1"}));
  EXPECT_EQ(SplitTrimmed("a\f,b", ',', kSpaceAndTab), (std::vector<std::string>{"a\f", "b"}));
  // A trailing separator opens one more, empty part: three commas, four parts.
  EXPECT_EQ(SplitText("a,,b,", ','), (std::vector<std::string>{"a", "", "b", ""}));
}

TEST(TextCase, AsciiLowerTouchesOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLower("Content-TYPE: Text/HTML; Charset=UTF-8"), "content-type: text/html; charset=utf-8");
  EXPECT_EQ(AsciiLower("ÄÖ İ Ａ 中"), "ÄÖ İ Ａ 中");  // no UTF-8 byte changes
  // The length is passed so that the text goes on past its zero byte; built from the literal alone
  // it would be just "A".
  EXPECT_EQ(AsciiLower(std::string("A\0B", 3)), std::string("a\0b", 3));
  EXPECT_EQ(ToLowerSimple("ÄÖ Ａ"), "äö ａ");
}

// Reads until end of file or an error. On a pipe or socket the end comes only once the writing
// side is closed, so a test must close that side before it joins the reading thread.
std::string ReadFd(int fd) {
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(WriteAll, FilesPipesAndSockets) {
  const std::string big(300000, 'z');  // more than a pipe or socket buffer takes at once

  const std::string path = zdtest::WorkDir() + "/written";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(WriteAll(fd, "head "));
  EXPECT_TRUE(WriteAll(fd, big));
  ::close(fd);
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(ReadFd(fd), "head " + big);
  ::close(fd);

  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::string got;
  // The reader has to run alongside the write: with nobody draining the socket, WriteAll would
  // block once the buffer is full. The text in got is looked at only after the join, when the
  // thread no longer writes to it.
  std::thread reader([&] { got = ReadFd(sv[1]); });
  EXPECT_TRUE(WriteAll(sv[0], big));
  ::close(sv[0]);
  reader.join();
  EXPECT_EQ(got, big);
  ::close(sv[1]);

  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  std::thread pipeReader([&] { got = ReadFd(p[0]); });
  EXPECT_TRUE(WriteAll(p[1], big));
  ::close(p[1]);
  pipeReader.join();
  EXPECT_EQ(got, big);
  ::close(p[0]);
}

TEST(WriteAll, SocketWithoutPeerFailsWithoutSignal) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ::close(sv[1]);
  // Cleared so that the EPIPE checked below comes from this call.
  errno = 0;
  EXPECT_FALSE(WriteAll(sv[0], "nobody reads this"));  // SIGPIPE would end the test binary
  EXPECT_EQ(errno, EPIPE);
  ::close(sv[0]);
  EXPECT_FALSE(WriteAll(-1, "x"));
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(WriteAll(-1, ""));  // nothing to write
}

}  // namespace
}  // namespace baselib::common
