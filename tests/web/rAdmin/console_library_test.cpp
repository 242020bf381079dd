// The shared console library: replies, scripts, the error box, request
// values, the list condition, paging and the pager, and a list read from
// the database with pages of 10.
#include "web/rAdmin/console.h"

#include <gtest/gtest.h>

#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"

namespace rAdmin {
namespace {

// A body makes the request a POST, and the query is kept beside it, so one request can carry the
// same name in both. Each name gets a single value.
Request Form(const std::map<std::string, std::string>& query, const std::map<std::string, std::string>& body = {}) {
  Request r;
  r.method = body.empty() ? "GET" : "POST";
  r.path = "/rConsole";
  r.host = "127.0.0.1";
  r.remoteAddr = "127.0.0.1:40000";
  for (const auto& [k, v] : query) r.query[k] = {v};
  for (const auto& [k, v] : body) r.postForm[k] = {v};
  return r;
}

TEST(ConsoleLibrary, RepliesConcatenateInOrder) {
  ResponseWriter w;
  // Both helpers append to the response and also return what they wrote. Nothing is put between
  // two replies, so a handler that replies twice sends them run together.
  EXPECT_EQ(Reply(w, "0|12"), "0|12");
  EXPECT_EQ(ReplyError(w, "Invalid ID"), "-1|Invalid ID");
  EXPECT_EQ(w.body(), "0|12-1|Invalid ID");
  EXPECT_TRUE(IsPost(Form({}, {{"a", "1"}})));
  Request lower = Form({});
  lower.method = "post";
  // The method is compared exactly; "post" in small letters does not count.
  EXPECT_FALSE(IsPost(lower));
}

TEST(ConsoleLibrary, RefusalScript) {
  EXPECT_EQ(RefusalScript(),
            "<script type=\"text/javascript\">alert('No administrative privileges!');history.go(-1);</script>");
  EXPECT_EQ(std::string(kNoRights), "-1|No administrative privileges!");
}

TEST(ConsoleLibrary, ErrorBox) {
  // The markup stands inside a quoted script string, so angle brackets and double quotes are
  // written as unicode escapes.
  const std::string open = "$('#mbox').html('\\u003cp style=\\u0022color:#ff0000;padding-top:20px;\\u0022\\u003e";
  const std::string close = "\\u003c/p\\u003e');";
  // With backquotes an apostrophe becomes "`"; without, it is escaped for HTML and then its
  // ampersand for the script string. Only one leading "-1|" is removed, so a reply that carries it
  // twice shows the second.
  struct Case {
    const char* reply;
    bool backquotes;
    const char* shown;
  } cases[] = {
      {"-1|Module timed out", false, "Module timed out"},
      {"Module timed out", false, "Module timed out"},  // no prefix to remove
      {"-1|it's down", true, "it`s down"},
      {"-1|it's down", false, "it\\u0026#39;s down"},  // HTML-escaped, then for the string
      {"-1|</script><b>x</b>", false, "\\u0026lt;/script\\u0026gt;\\u0026lt;b\\u0026gt;x\\u0026lt;/b\\u0026gt;"},
      {"-1|-1|twice", false, "-1|twice"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorBox("mbox", c.reply, c.backquotes), open + c.shown + close) << c.reply;
  }
  EXPECT_EQ(ErrorBox("a'b", "-1|x").substr(0, 14), "$('#a\\u0027b')");
}

TEST(ConsoleLibrary, RequestValuesTakeTheBodyFirst) {
  // "id" is in the query and the body, and the body's 9 must win; "name" and "n" are only in the
  // query and are found there.
  Request r = Form({{"id", "7"}, {"name", "q"}, {"n", "1.5"}}, {{"id", "9"}});
  EXPECT_EQ(Id(r, "id"), "9");
  EXPECT_EQ(Text(r, "name"), "q");
  EXPECT_EQ(Number(r, "n"), "1.5");

  // Number() takes a sign and a fraction but no exponent, blank or trailing text. Id() takes
  // digits only, so "-1" and "0.001" fall back to "0". An accepted value is returned as written:
  // "0012" keeps its zeros.
  struct Case {
    const char* raw;
    const char* number;  // Number(), fallback "0"
    const char* id;      // Id(), fallback "0"
  } cases[] = {
      {"12", "12", "12"},   {"-1", "-1", "0"},    {"+.5", "+.5", "0"}, {"1e9", "0", "0"},
      {"0.001", "0.001", "0"}, {"", "0", "0"},     {"1 ", "0", "0"},    {"1;drop", "0", "0"},
      {"0012", "0012", "0012"},
  };
  for (const auto& c : cases) {
    Request q = Form({{"v", c.raw}});
    EXPECT_EQ(Number(q, "v"), c.number) << c.raw;
    EXPECT_EQ(Id(q, "v"), c.id) << c.raw;
  }
  // A caller may give its own fallback, for lists where "0" is a real value.
  EXPECT_EQ(Id(Form({{"v", "x"}}), "v", "-100"), "-100");
  EXPECT_EQ(Text(Form({{"v", "<b>"}}), "v"), "&lt;b&gt;");
  // The limit counts characters, not bytes: four of the six are kept, although each takes three
  // bytes in UTF-8.
  EXPECT_EQ(Text(Form({{"v", "名字名字名字"}}), "v", 4), "名字名字");
  // Text that is already escaped must come through unchanged; escaping it again would show the
  // entities to the reader.
  EXPECT_EQ(Shown("&lt;b&gt; &#39;x&#39;"), "&lt;b&gt; &#39;x&#39;");
}

TEST(ConsoleLibrary, TimesAndDays) {
  // Midnight of that day in UTC would be 1779667200; the expected value is 28800 less, so the zone
  // is eight hours ahead of UTC.
  EXPECT_EQ(TimeSeconds("2026-05-25 00:00:00"), "1779638400");  // TZ is pinned by CTest
  EXPECT_EQ(TimeSeconds("2026-05-25"), "");
  // A day that does not exist gives an empty text and is not rolled over into March.
  EXPECT_EQ(TimeSeconds("2026-02-30 00:00:00"), "");
  EXPECT_EQ(DaySeconds("2026-05-25"), "1779638400");
  // The second argument is added in seconds, so 86400 gives the start of the next day.
  EXPECT_EQ(DaySeconds("2026-05-25", 86400), "1779724800");
  EXPECT_EQ(DaySeconds("2026-5-25"), "");
  EXPECT_EQ(DaySeconds("x"), "");
}

TEST(ConsoleLibrary, ConditionBindsEveryValue) {
  // Numeric() leaves out its test when the value equals the "any" value, "0" unless a third
  // argument says otherwise, or is no number. Like() and Equal() leave theirs out for an empty
  // value.
  Condition c;
  c.Numeric("userid", "12")
      .Numeric("pid", "0")               // "any" of an id
      .Numeric("status", "-1", "-1")     // a form's own "any"
      .Numeric("status2", "0", "-1")     // 0 is meaningful there
      .Numeric("ptid", "1 or 1=1")       // no number: no test
      .Like("name", "a%_b")
      .Like("remark", "")
      .Equal("code", "X1")
      .Equal("email", "")
      .Test("time > ?", {100});
  // The text starts with "1=1" so that each test can be joined with "and", and a condition without
  // tests is still valid SQL.
  EXPECT_EQ(c.sql(),
            "1=1 and userid = ? and status2 = ? and INSTR(name, ?) > 0 and code = ? and time > ?");
  // Parameters stand in the order of the question marks, and skipped tests leave no gap: index 2
  // is the name. Its "%" and "_" need no escaping because INSTR looks for the plain text.
  ASSERT_EQ(c.params().size(), 5u);
  EXPECT_EQ(c.params()[0].text(), "12");
  EXPECT_EQ(c.params()[2].text(), "a%_b");
  EXPECT_EQ(c.params()[4].asInt(), 100);
  EXPECT_EQ(Condition().sql(), "1=1");
}

TEST(ConsoleLibrary, Paging) {
  // There is at least one page, even with no rows. A page past the end becomes the last one; one
  // below 1, or text that is no whole number, becomes the first. A number too large to read counts
  // as unreadable, so it gives page 1 and not 3. The offset is (page - 1) * 10.
  struct Case {
    const char* page;
    int64_t count;
    int64_t pages;
    int64_t shown;
    int64_t offset;
  } cases[] = {
      {"", 0, 1, 1, 0},      {"3", 0, 1, 1, 0},     {"1", 10, 1, 1, 0},   {"2", 11, 2, 2, 10},
      {"3", 25, 3, 3, 20},   {"9", 25, 3, 3, 20},   {"0", 25, 3, 1, 0},   {"-2", 25, 3, 1, 0},
      {"abc", 25, 3, 1, 0},  {"2.5", 25, 3, 1, 0},  {"+2", 25, 3, 2, 10}, {"1e1", 25, 3, 1, 0},
      {"99999999999999999999", 25, 3, 1, 0},
  };
  for (const auto& c : cases) {
    Paging p = PageOf(Form({{"page", c.page}}), c.count);
    EXPECT_EQ(p.pages, c.pages) << c.page << " " << c.count;
    EXPECT_EQ(p.page, c.shown) << c.page << " " << c.count;
    EXPECT_EQ(p.offset(), c.offset) << c.page << " " << c.count;
  }
}

TEST(ConsoleLibrary, PagerUrlKeepsEveryFilter) {
  // The values are encoded for an address, but "$page" stays as it is, since the pager puts the
  // page number there later.
  EXPECT_EQ(PagerUrl("service", {{"userid", "0"}, {"status", "-100"}, {"name", "a b&c"}}),
            "?c=service&userid=0&status=-100&name=a+b%26c&page=$page");
  EXPECT_EQ(PagerUrl("log", {}), "?c=log&page=$page");
}

TEST(ConsoleLibrary, CellsRowsAndFill) {
  EXPECT_EQ(Cell("name", "x"), "<td class=\"ct\" name=\"name\">x</td>");
  EXPECT_EQ(PlainCell("y"), "<td>y</td>");
  EXPECT_EQ(TableRow("5", "<td>y</td>"), "<tr id=\"tr5\"><td>y</td></tr>");
  // Filling is done in one pass: the value of b looks like a placeholder and stays as text, so
  // data from a row cannot pull in other values.
  EXPECT_EQ(Fill("{$zerdak_a}/{$zerdak_b}/{$zerdak_a}", {{"a", "1"}, {"b", "{$zerdak_a}"}}), "1/{$zerdak_a}/1");
}

class ConsoleListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::WriteAppConf();
    zdtest::InitDatabase();
    ASSERT_EQ(baselib::mysql::ExecuteSql("CREATE TABLE IF NOT EXISTS listrows (id INT PRIMARY KEY, kind INT NOT NULL, "
                                         "name VARCHAR(50) NOT NULL DEFAULT '') ENGINE=InnoDB"),
              "");
  }
  void SetUp() override { ASSERT_EQ(baselib::mysql::ExecuteSql("DELETE FROM listrows"), ""); }

  // Ids are kind * 1000 + i, so row 21 of kind 1 has the id 1021, and rows of different kinds
  // never collide for counts below 1000.
  static void AddRows(int n, int kind) {
    for (int i = 1; i <= n; ++i) {
      ASSERT_EQ(baselib::mysql::ExecuteSql("INSERT INTO listrows (id, kind, name) VALUES (?, ?, ?)",
                                           {kind * 1000 + i, kind, "row" + std::to_string(i)}),
                "");
    }
  }

  // Filters go two ways: into the condition as bound values, and into the pager's address as
  // posted, so that the next page keeps them. The cells callback gives only the inner cells;
  // ListPage adds the row and the closing "mbtn" cell.
  static ListSpec Spec(const Request& r) {
    ListSpec spec;
    spec.table = "listrows";
    spec.columns = "id, kind, name";
    spec.order = "id asc";
    spec.where.Numeric("kind", Number(r, "kind"));
    spec.where.Like("name", Text(r, "name"));
    spec.cells = [](baselib::mysql::Row& row) { return Cell("name", Shown(row["name"])); };
    spec.pagerUrl = PagerUrl("demo", {{"kind", Text(r, "kind")}, {"name", Text(r, "name")}});
    return spec;
  }

  // The template shows the record count and the page count in brackets, then the rows, then the
  // pager after "|", so each test can read one part by its place.
  static std::string Page(const std::map<std::string, std::string>& query) {
    Request r = Form(query);
    return ListPage("[{$zerdak_rc}/{$zerdak_pc}]{$zerdak_list}|{$zerdak_pages}", Spec(r), r);
  }
};

TEST_F(ConsoleListTest, EmptyListHasOnePageAndNoPager) {
  EXPECT_EQ(Page({}), "[0/1]|");
}

TEST_F(ConsoleListTest, PagesOfTen) {
  AddRows(25, 1);
  AddRows(3, 2);
  const std::string third = Page({{"kind", "1"}, {"page", "3"}});
  EXPECT_EQ(third.substr(0, 6), "[25/3]");
  // The third page starts at offset 20, so its first row is number 21 and its last is 1025.
  EXPECT_NE(third.find("<tr id=\"tr1021\"><td class=\"ct\" name=\"name\">row21</td><td class=\"ct\" name=\"mbtn\"></td></tr>"),
            std::string::npos);
  EXPECT_EQ(third.find("tr1020\""), std::string::npos);
  EXPECT_NE(third.find("tr1025\""), std::string::npos);
  EXPECT_NE(third.find("href=\"?c=demo&amp;kind=1&amp;name=&amp;page=2\""), std::string::npos) << third;
  // Page 9 does not exist and must give the very same page as 3, links included.
  EXPECT_EQ(Page({{"kind", "1"}, {"page", "9"}}), third);
  // kind 0 is "any": every row, the filter still in the pager's address
  const std::string any = Page({{"kind", "0"}});
  // 25 rows of kind 1 and 3 of kind 2 make 28, so three pages.
  EXPECT_EQ(any.substr(0, 6), "[28/3]");
  EXPECT_NE(any.find("kind=0&amp;name=&amp;page=2"), std::string::npos);
  // exactly ten rows: one page, no pager
  ASSERT_EQ(baselib::mysql::ExecuteSql("DELETE FROM listrows WHERE id > 1010 OR kind = 2"), "");
  const std::string ten = Page({});
  EXPECT_EQ(ten.substr(0, 6), "[10/1]");
  // The template ends with the pager, so a last character of "|" means that the pager is empty.
  EXPECT_EQ(ten.back(), '|');
  // The eleventh row is what makes a second page.
  AddRows(1, 3);
  EXPECT_EQ(Page({}).substr(0, 6), "[11/2]");
}

TEST_F(ConsoleListTest, FreeTextIsBoundAndLiteral) {
  AddRows(3, 1);
  EXPECT_EQ(Page({{"name", "row2"}}).substr(0, 6), "[1/1]<");
  EXPECT_EQ(Page({{"name", "row_"}}).substr(0, 5), "[0/1]");  // "_" is no wildcard
  EXPECT_EQ(Page({{"name", "' or '1'='1"}}).substr(0, 5), "[0/1]");
  // A value that is no number drops the filter, so all three rows are shown; it is not an empty
  // result.
  EXPECT_EQ(Page({{"kind", "1 or 1=1"}}).substr(0, 5), "[3/1]");  // no number: no filter
}

TEST_F(ConsoleListTest, FailingRowsQueryShowsTheError) {
  AddRows(2, 1);
  Request r = Form({});
  ListSpec spec = Spec(r);
  // The count does not use the column list, so only the query for the rows fails.
  spec.columns = "id, nosuchcolumn";
  std::string page = ListPage("{$zerdak_list}", spec, r);
  EXPECT_TRUE(page.starts_with("-1|")) << page;
  // a failing count reads as no records
  spec.table = "nosuchtable";
  EXPECT_EQ(ListPage("[{$zerdak_rc}/{$zerdak_pc}]", spec, r), "[0/1]");
}

}  // namespace
}  // namespace rAdmin
