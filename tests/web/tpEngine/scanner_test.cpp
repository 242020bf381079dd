// The tag scanner, the attribute reader, the query checks and `format`.
#include <gtest/gtest.h>

#include "web/tpEngine/format_text.h"
#include "web/tpEngine/query_check.h"
#include "web/tpEngine/tag_scanner.h"

namespace tpEngine {
namespace {

// Checks the text functions below the template parser with fixed inputs; no database or theme
// folder is involved. FindTags splits a page into tags and smethod_3 reads one attribute from a
// tag's head. smethod_8, CheckFieldList and CheckSortList turn attribute texts into SQL or refuse
// them with an error, and FormatText fills a format. The tables pair each input with its exact
// result, so a change in the grammar shows as a failed row.
TEST(TagScanner, FindsTagsLikeTheirGrammar) {
  struct Case {
    const char* text;
    std::vector<std::string> bodies;
  };
  const Case cases[] = {
      {"a<!--zerdak_template type=\"x\"-->B<!--/zerdak_template-->c", {"B"}},
      {"<!--zerdak_template-->multi\nline<!--/zerdak_template-->", {"multi\nline"}},
      // Unclosed: plain text.
      {"<!--zerdak_template type=\"x\"-->never closed", {}},
      // Opening part broken by a line break: no tag.
      {"<!--zerdak_template type=\"x\"\n-->B<!--/zerdak_template-->", {}},
      // Two tags, left to right, not overlapping.
      {"<!--zerdak_template a-->1<!--/zerdak_template--><!--zerdak_template b-->2<!--/zerdak_template-->", {"1", "2"}},
      // Nesting: the first closing part ends the outer tag.
      {"<!--zerdak_template a--><!--zerdak_template b-->x<!--/zerdak_template--><!--/zerdak_template-->",
       {"<!--zerdak_template b-->x"}},
      // The opening part ends at its first "-->".
      {"<!--zerdak_template a-->b-->c<!--/zerdak_template-->", {"b-->c"}},
      // An unclosed opener before a real tag does not hide it.
      {"<!--zerdak_template a\n<!--zerdak_template b-->x<!--/zerdak_template-->", {"x"}},
  };
  for (const Case& c : cases) {
    std::vector<Tag> tags = FindTags(c.text);
    std::vector<std::string> bodies;
    for (const Tag& t : tags) bodies.push_back(t.body);
    EXPECT_EQ(bodies, c.bodies) << c.text;
  }
  // The parts of a tag fit together: head stops before the "-->" of the opening part, whole runs
  // to the end of the closing part, and begin is the offset in the text, 1 after the leading x.
  std::vector<Tag> tags = FindTags("x<!--zerdak_template type=\"a\"-->B<!--/zerdak_template-->");
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].head, "<!--zerdak_template type=\"a\"");
  EXPECT_EQ(tags[0].whole, "<!--zerdak_template type=\"a\"-->B<!--/zerdak_template-->");
  EXPECT_EQ(tags[0].begin, 1u);
}

// A missing attribute and an empty one both read as an empty string, so a caller cannot tell them
// apart.
TEST(TagScanner, ReadsAttributesWithBothQuotes) {
  struct Case {
    const char* head;
    const char* name;
    const char* value;
  };
  // With name="" followed by name='x' the result is empty: the empty double-quoted value counts as
  // found and the search does not go on to the single-quoted one.
  const Case cases[] = {
      {"<!--zerdak_template type=\"file\" name='a.html'", "type", "file"},
      {"<!--zerdak_template type=\"file\" name='a.html'", "name", "a.html"},
      {"<!--zerdak_template name='it\"s'", "name", "it\"s"},
      {"<!--zerdak_template name=\"a\" name=\"b\"", "name", "a"},    // first occurrence
      {"<!--zerdak_template Name=\"a\"", "name", ""},                 // letter case counts
      {"<!--zerdak_template\tname=\"a\"", "name", ""},               // a tab is no blank
      {"<!--zerdak_template name=\"unterminated", "name", ""},
      {"<!--zerdak_template pagename=\"p\"", "name", ""},             // needs the blank in front
      {"<!--zerdak_template name=\"\" name='x'", "name", ""},         // empty double-quoted value
  };
  for (const Case& c : cases) EXPECT_EQ(smethod_3(c.head, c.name), c.value) << c.head << " / " << c.name;
}

TEST(QueryCheck, AcceptsComparisonsAndBindsEveryLiteral) {
  struct Case {
    const char* query;
    // An empty string differs from nullptr: an empty query is accepted and gives no condition.
    const char* sql;  // nullptr: refused
    size_t params;
  };
  // Column names are quoted and literals become question marks, so the four literals 5, 'x', 2 and
  // "%a%" give four parameters. The sign and the fraction of -1.5 belong to one literal. The left
  // side must be a column and the right side a literal, which rules out both '1'='1' and id=ntype.
  const Case cases[] = {
      {"", "", 0},
      {"ntype=5", "`ntype` = ?", 1},
      {"ntype = 5 AND status<>'x' or (id>=2 and title like \"%a%\")",
       "`ntype` = ? and `status` <> ? or (`id` >= ? and `title` LIKE ?)", 4},
      {"title not like 'a'", "`title` NOT LIKE ?", 1},
      {"id=-1.5", "`id` = ?", 1},
      {"title='a' or '1'='1'", nullptr, 0},
      {"title='it''s'", nullptr, 0},
      {"id=1; DROP TABLE news", nullptr, 0},
      {"id=1 -- x", nullptr, 0},
      {"id=(SELECT password FROM users)", nullptr, 0},
      {"id=ntype", nullptr, 0},
      {"id=5abc", nullptr, 0},
      {"id=1 union select 1", nullptr, 0},
      {"(id=1", nullptr, 0},
      {"title='unclosed", nullptr, 0},
  };
  for (const Case& c : cases) {
    CheckedPart part = smethod_8(c.query);
    if (c.sql == nullptr) {
      EXPECT_NE(part.error, "") << c.query;
      // A refused query leaves no partial SQL behind that could end up in a statement.
      EXPECT_EQ(part.sql, "") << c.query;
    } else {
      EXPECT_EQ(part.error, "") << c.query;
      EXPECT_EQ(part.sql, c.sql) << c.query;
      // The number of parameters is compared, not their values.
      EXPECT_EQ(part.params.size(), c.params) << c.query;
    }
  }
}

TEST(QueryCheck, FieldAndSortListsAreIdentifiers) {
  // An empty field list means all columns.
  EXPECT_EQ(CheckFieldList("").sql, "*");
  EXPECT_EQ(CheckFieldList("id, title").sql, "`id`,`title`");
  EXPECT_NE(CheckFieldList("id,(select 1)").error, "");
  // The trailing comma leaves an empty name, and the whole list is refused.
  EXPECT_NE(CheckFieldList("id,").error, "");
  // The direction is written in capitals, and a name without one gets none added.
  EXPECT_EQ(CheckSortList("time desc, id").sql, "`time` DESC,`id`");
  EXPECT_NE(CheckSortList("id; drop").error, "");
  EXPECT_NE(CheckSortList("rand()").error, "");
  EXPECT_TRUE(IsPublicTable("news"));
  EXPECT_FALSE(IsPublicTable("users"));
  // The name is matched as a whole: starting with a public table and closing the backtick does not
  // help.
  EXPECT_FALSE(IsPublicTable("news`,`users"));
}

TEST(FormatText, OnlyPercentSAndPercentPercent) {
  EXPECT_EQ(FormatText("[%s]", {"v"}), "[v]");
  // A %s without a value left becomes empty text.
  EXPECT_EQ(FormatText("%s=%s;", {"k"}), "k=;");
  // %d and %n are copied as they are and use up no value, so v is still there for the last %s.
  EXPECT_EQ(FormatText("100%% %d %n %s", {"v"}), "100% %d %n v");
  // A percent sign at the very end has no character after it and is kept.
  EXPECT_EQ(FormatText("end%", {"v"}), "end%");
}

}  // namespace
}  // namespace tpEngine
