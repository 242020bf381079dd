// The texts of the connection: the header block, announcement lines, ready
// values and the output line splitter.
#include <gtest/gtest.h>

#include <vector>

#include "tevra/header_block.h"
#include "tevra/line_splitter.h"
#include "tevra/listen.h"
#include "tevra/meta_line.h"

namespace tevra {
namespace {

// A line counts only with a non-empty key before a colon and a blank. Keys keep their case, and a
// repeated key takes its last value, so "X: 3" replaces "1: 2".
TEST(HeaderBlock, ParsesAsTheModuleExpects) {
  auto h = ParseHeaderBlock("Auth-Token: abc\nX: 1: 2\r\nnocolon\n: empty\nNoBlank:x\nX: 3\n\n");
  EXPECT_EQ(h["Auth-Token"], "abc");
  EXPECT_EQ(h["X"], "3");
  EXPECT_EQ(h.count("nocolon"), 0u);
  EXPECT_EQ(h.count(""), 0u);
  EXPECT_EQ(h.count("NoBlank"), 0u);
  // The split is at the first colon and blank; later ones belong to the value.
  EXPECT_EQ(ParseHeaderBlock("X: 1: 2\n")["X"], "1: 2");
  EXPECT_EQ(ParseHeaderBlock("auth-token: abc\n\n").count("Auth-Token"), 0u);
  // A line beyond 64 KiB ends the parsing.
  auto cut = ParseHeaderBlock("A: 1\nB: " + std::string(70000, 'x') + "\nC: 3\n");
  // Line B is 70003 bytes, over the 65536 limit. What was parsed before it is kept, and C behind
  // it is never reached.
  EXPECT_EQ(cut.count("A"), 1u);
  EXPECT_EQ(cut.count("C"), 0u);
  EXPECT_EQ(HeaderBlockFor("tok"), "Auth-Token: tok\n\n");
}

// An empty token matches nothing, not even another empty one, so a missing token cannot admit a
// connection.
TEST(HeaderBlock, TokenComparison) {
  EXPECT_TRUE(TokenMatches("abc", "abc"));
  EXPECT_FALSE(TokenMatches("", ""));
  EXPECT_FALSE(TokenMatches("ab", "abc"));
  EXPECT_FALSE(TokenMatches("abd", "abc"));
}

// The key runs from behind the prefix to the next colon, and the value starts two characters after
// that colon. "k:x" therefore yields an empty value, because the x sits where the blank is
// expected, while "a: b: c" stays whole.
TEST(MetaLine, Table) {
  struct Case {
    std::string line;
    bool meta;
    std::string key, value;
  } cases[] = {
      {"tevraAB123: ready: proto=tcp addr=127.0.0.1:1024", true, "ready", "proto=tcp addr=127.0.0.1:1024"},
      {"tevraAB123: error: EOF", true, "error", "EOF"},
      {"tevraAB123: fatal: a: b: c", true, "fatal", "a: b: c"},
      {"tevraAB123: novalue:", false, "", ""},      // ends right after the colon
      {"tevraAB123: nocolon", false, "", ""},       // no colon behind the prefix
      {"tevraAB123: k:x", true, "k", ""},           // one character after the colon
      {"tevraXXXXX: ready: proto=tcp addr=", false, "", ""},  // another plug-in's prefix
      {"plain output", false, "", ""},
  };
  for (const auto& c : cases) {
    auto m = ParseMetaLine(c.line, "tevraAB123");
    // Stops the test on a mismatch, so the fields are compared only where a result was expected.
    ASSERT_EQ(m.has_value(), c.meta) << c.line;
    if (m) {
      EXPECT_EQ(m->key, c.key) << c.line;
      EXPECT_EQ(m->value, c.value) << c.line;
    }
  }
}

// The order is fixed: proto, then addr. The address is the rest of the text, so it may hold blanks
// or be empty; a protocol other than tcp or unix is refused.
TEST(ReadyValue, Table) {
  struct Case {
    std::string value;
    bool ok;
    std::string proto, addr;
  } cases[] = {
      {"proto=tcp addr=127.0.0.1:1024", true, "tcp", "127.0.0.1:1024"},
      {"proto=unix addr=/tmp/a b", true, "unix", "/tmp/a b"},
      {"proto=tcp addr=", true, "tcp", ""},
      {"proto=udp addr=x", false, "", ""},
      {"proto=tcp", false, "", ""},
      {"proto=tcp address=x", false, "", ""},
      {"addr=x proto=tcp", false, "", ""},
  };
  for (const auto& c : cases) {
    auto r = ParseReadyValue(c.value);
    ASSERT_EQ(r.has_value(), c.ok) << c.value;
    if (r) {
      EXPECT_EQ(r->proto, c.proto);
      EXPECT_EQ(r->addr, c.addr);
    }
  }
  // A leading word with its colon and blank is dropped, but only when something stands before the
  // colon.
  EXPECT_EQ(ErrorTextOfValue("err-http-serve: accept failed"), "accept failed");
  EXPECT_EQ(ErrorTextOfValue(": whole"), ": whole");
  EXPECT_EQ(ErrorTextOfValue("EOF"), "EOF");
}

TEST(LineSplitter, CutsLongLinesAndKeepsDraining) {
  std::vector<std::string> lines;
  LineSplitter s([&](std::string l) { lines.push_back(std::move(l)); });
  // The carriage return before a line feed is removed, and "b" waits for the next Feed to become
  // "bc".
  s.Feed("a\r\nb");
  s.Feed("c\n");
  std::string longLine(kMaxOutputLine + 5000, 'x');
  // Fed in pieces of 1000 so that the limit is passed in the middle of a line; the surplus 5000
  // bytes must vanish without forming a line of their own.
  for (size_t i = 0; i < longLine.size(); i += 1000) s.Feed(std::string_view(longLine).substr(i, 1000));
  s.Feed("\nexact");
  // "exact" is 5 bytes, so this line has exactly kMaxOutputLine bytes and must come through uncut.
  s.Feed(std::string(kMaxOutputLine - 5, 'y') + "\nlast");
  // Delivers "last", which has no line feed to end it.
  s.Finish();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], "bc");
  EXPECT_EQ(lines[2], std::string(kMaxOutputLine, 'x'));
  EXPECT_EQ(lines[3], "exact" + std::string(kMaxOutputLine - 5, 'y'));
  EXPECT_EQ(lines[4], "last");
}

// Each TCP call moves one port up from 1024, leaving the caller to retry when a port is taken.
TEST(ListenStrategy, Addresses) {
  TcpStrategy tcp;
  EXPECT_EQ(tcp.NextAddr(), "127.0.0.1:1024");
  EXPECT_EQ(tcp.NextAddr(), "127.0.0.1:1025");
  EXPECT_EQ(tcp.Retries(), 500);
  UnixStrategy bare("");
  EXPECT_EQ(bare.NextAddr().size(), 8u);
  UnixStrategy dir("/tmp//x/../");
  std::string a = dir.NextAddr();
  EXPECT_EQ(a.substr(0, 5), "/tmp/");
  // The directory normalises to "/tmp/", 5 characters, followed by an 8-character name: 13.
  EXPECT_EQ(a.size(), 13u);
  EXPECT_EQ(dir.Retries(), 4);
}

}  // namespace
}  // namespace tevra
