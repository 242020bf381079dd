/*
 * Checks the text work done before statements reach the server. SplitStatements cuts a text at
 * semicolons and counts the marks of each piece; BindParams then writes values in place of such
 * marks. Both must ignore marks inside quotes.
 */
#include "baselib/mysql/statement_text.h"

#include <gtest/gtest.h>

namespace baselib::mysql {
namespace {

TEST(SplitStatements, SkipsQuotesCommentsAndBlankPieces) {
  struct Case {
    std::string sql;
    std::vector<std::string> texts;
    std::vector<size_t> counts;
  };
  // Blank pieces vanish, other blanks are kept. In "a=1--2;b" no space follows the dashes, so they
  // start no comment and the semicolon still splits.
  const std::vector<Case> cases = {
      {"select 1", {"select 1"}, {0}},
      {"a=?;b=?,?; ", {"a=?", "b=?,?"}, {1, 2}},
      {"x='a;b?' ; y=?", {"x='a;b?' ", " y=?"}, {0, 1}},
      {"x=\"q\\\";?\";z", {"x=\"q\\\";?\"", "z"}, {0, 0}},
      {"x='it''s;?';y", {"x='it''s;?'", "y"}, {0, 0}},
      {"select `a;?` from t", {"select `a;?` from t"}, {0}},
      {"a -- c;?\n;b", {"a -- c;?\n", "b"}, {0, 0}},
      {"a # c;?\n;b /* ;? */ ?", {"a # c;?\n", "b /* ;? */ ?"}, {0, 1}},
      {"a=1--2;b", {"a=1--2", "b"}, {0, 0}},
      {";;", {}, {}},
  };
  for (const auto& c : cases) {
    auto pieces = SplitStatements(c.sql);
    ASSERT_EQ(pieces.size(), c.texts.size()) << c.sql;
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].text, c.texts[i]) << c.sql;
      EXPECT_EQ(pieces[i].placeholders, c.counts[i]) << c.sql;
    }
  }
}

TEST(BindParams, WritesEachKindAndChecksTheCount) {
  auto quote = [](const std::string& s) { return "'" + s + "'"; };
  std::string out;
  // Five values meet five marks; the quoted one is not counted. Only the string goes through
  // quote.
  EXPECT_EQ(BindParams("a=? b=? c=? d=? e=? f='?'", {"x", 5, -7LL, nullptr, 2.5}, quote, out), "");
  EXPECT_EQ(out, "a='x' b=5 c=-7 d=NULL e=2.5 f='?'");
  EXPECT_NE(BindParams("a=?", {}, quote, out), "");
  EXPECT_NE(BindParams("a", {1}, quote, out), "");
}

}  // namespace
}  // namespace baselib::mysql
