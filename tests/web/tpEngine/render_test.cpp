// Rendering theme files: the five passes, nesting, database rows with their
// pager, definitions, and the refusals of the database tag.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "baselib/common/log.h"
#include "baselib/common/sanitiser.h"
#include "baselib/http/url_encoding.h"
#include "tests/support/test_env.h"
#include "web/ZD/install.h"
#include "web/ZD/settings.h"
#include "web/ZD/value_cache.h"
#include "web/tpEngine/template_parser.h"

namespace tpEngine {
namespace {

namespace fs = std::filesystem;
using baselib::http::Request;
using baselib::http::ResponseWriter;

// Writes small theme files to disk, calls TemplateParser on them directly, without a server, and
// compares the returned text. WriteTheme places a file below the work directory, SetThemeFolder
// stores the folder in sysconfig and reloads the settings, and Render builds the request that the
// tags read. The fixture installs the database once with 35 news rows and one product type, and
// all tests share these rows, the files and the folder setting. A test that changes the folder or
// the configuration file therefore has to put it back before it ends.
const std::string kTheme = "templates/frontend/t/";

// Parent folders are created on demand, so a name such as sub/part.html works. An existing file of
// the same name is replaced, which lets a loop reuse one page.
void WriteTheme(const std::string& name, const std::string& content) {
  fs::path p = fs::path(zdtest::WorkDir()) / kTheme / name;
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the content is on disk before a
  // render reads it. Binary mode keeps the line ends as given.
  std::ofstream(p, std::ios::binary) << content;
}

// The folder is pasted into JSON inside an SQL literal, so it must hold no quotes or backslashes.
// A failed ASSERT leaves this helper but not the calling test.
void SetThemeFolder(const std::string& folder) {
  ASSERT_EQ(zdtest::AdminExec("UPDATE sysconfig SET value='{\"frontend\":\"" + folder +
                              "\",\"frontend_cache\":\"1\",\"frontend_theme_id\":\"702\"}' WHERE ename='tp_path'"),
            "");
  // The row alone is not enough: the settings have to be read again before the next render can use
  // the new folder.
  ZD::ReadConfig("update");
}

// The query must be passed still URL-encoded: it is kept raw and also decoded into the field map.
// The result is the returned text; whatever goes to the writer is dropped.
std::string Render(const std::string& page, const std::string& query = "") {
  Request r;
  r.rawQuery = query;
  r.remoteAddr = "127.0.0.1:5000";
  baselib::http::DecodeUrlEncoded(query, r.query);
  ResponseWriter w;
  return TemplateParser(page, w, r);
}

// A whole tag: opening part with attrs, body, closing part.
std::string T(const std::string& attrs, const std::string& body = "") {
  return "<!--zerdak_template " + attrs + "-->" + body + "<!--/zerdak_template-->";
}

class ThemeRender : public ::testing::Test {
 protected:
  // The order matters: the installer creates the tables that the inserts fill, and the sysconfig
  // row that SetThemeFolder updates must exist first.
  static void SetUpTestSuite() {
    zdtest::WorkDir();
    zdtest::InitDatabase();
    ASSERT_EQ(ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
    std::string sql = "INSERT INTO news (id, title, content, ntype, status, time) VALUES ";
    for (int i = 1; i <= 35; ++i) {
      // Odd ids get ntype 1, so ids 1, 3, ... 35 make 18 rows, the number the page "abc" expects.
      // The title is "n" and the id, so t=n3 finds one row.
      sql += (i > 1 ? "," : "") + std::string("(") + std::to_string(i) + ",'n" + std::to_string(i) + "','<b>c</b>'," +
             std::to_string(i % 2) + ",0," + std::to_string(1700000000 + i) + ")";
    }
    ASSERT_EQ(zdtest::AdminExec(sql), "");
    // The angle brackets in the name give the htmlencode format something to escape.
    ASSERT_EQ(zdtest::AdminExec("INSERT INTO producttype (id, name, ename, sort, hidden, config) VALUES "
                                "(1,'Cloud <1>','cloud',0,0,'words in time')"),
              "");
    SetThemeFolder(kTheme);
  }
  void SetUp() override { ZD::ClearIsCacheValue(""); }
};

TEST_F(ThemeRender, PassesOverTheExamples) {
  WriteTheme("404.html", "NF");
  WriteTheme("part.html", "P" + T("type=\"request\" name=\"q\"") + "P");
  WriteTheme("self.html", "x" + T("type=\"file\" name=\"self.html\""));
  struct Case {
    std::string page;
    std::string query;
    std::string expected;
  };
  // The expected texts pin the order of the passes. In nest_request_database the request tag is
  // resolved first, so t=n3 turns the inner query into title='n3' before the database tag runs. In
  // nest_wrong_order the database tag comes out with a complete request tag in its text, and that
  // tag stays as it is.
  const std::vector<Case> cases = {
      {"plain", "", "no tags {$define_x_value}"},
      {"unclosed", "", "<!--zerdak_template type=\"variable\" name=\"version\"-->v"},
      {"file", "q=7", "[P7P]"},
      {"file_in_body", "", "<PP>"},
      {"file_missing", "", "NF"},
      {"request", "a=1&b=%3Cx%3E", "1|" + baselib::common::ConvertString("<x>")},
      {"request_default", "", "d"},
      {"request_int", "n=12abc", "[0]"},
      {"request_int_no_default", "n=12abc", "[]"},
      {"request_two", "b=2", "x1/2"},
      {"variable", "", "1.6.4|(1.6.4)|Variable is not found!"},
      {"variable_caps", "", "1.6.4|" + T("type=\"variable\" Name=\"version\"", "v")},
      {"define", "", "A=1;B=2"},
      {"nest_request_database", "t=n3", "n3;"},
      {"nest_wrong_order", "", "db" + T("type=\"request\" name=\"t\"", "inner")},
      {"other_type", "", T("type=\"other\" name=\"x\"", "b")},
  };
  // A page without tags comes back unchanged, even with a placeholder in it.
  WriteTheme("plain", "no tags {$define_x_value}");
  WriteTheme("unclosed", "<!--zerdak_template type=\"variable\" name=\"version\"-->v");
  // The included file sees the request of the page: with q=7 part.html becomes P7P, and the
  // brackets around the tag stay.
  WriteTheme("file", "[" + T("type=\"file\" name='part.html'") + "]");
  // With a body, the included text goes in place of {$file_content} instead of replacing the tag
  // directly. Without q, part.html gives PP.
  WriteTheme("file_in_body", T("type=\"file\" name=\"part.html\"", "<{$file_content}>"));
  // A missing include is replaced by the theme's 404.html, which is why that file is written
  // first.
  WriteTheme("file_missing", T("type=\"file\" name=\"nothere.html\""));
  WriteTheme("file_slash", T("type=\"file\" name=\"/x.html\""));
  WriteTheme("request", T("type=\"request\" name=\"a\"") + "|" + T("type=\"request\" name=\"b\""));
  WriteTheme("request_default", T("type=\"request\" name=\"a\" default=\"d\""));
  // 12abc is not accepted as a number in part: the default 0 is used, and without a default the
  // value is empty.
  WriteTheme("request_int", T("type=\"request\" name=\"n\" value_type=\"int\" default=\"0\"", "[{$request_value}]"));
  WriteTheme("request_int_no_default", T("type=\"request\" name=\"n\" value_type=\"int\"", "[{$request_value}]"));
  // Names and defaults pair up by position. With b=2 given, a falls back to 1 and b keeps 2
  // instead of 9; the second value has the suffix _1.
  WriteTheme("request_two", T("type=\"request\" name=\"a,b\" default=\"1,9\"", "x{$request_value}/{$request_value_1}"));
  // The format applies to a variable that is found; the message for an unknown name comes out
  // without the parentheses.
  WriteTheme("variable", T("type=\"variable\" name=\"version\"") + "|" +
                             T("type=\"variable\" name=\"version\" format=\"(%s)\"") + "|" +
                             T("type=\"variable\" name=\"nope\" format=\"(%s)\""));
  // Letter case is ignored in the value of type but counts in attribute names, so the tag with
  // Name is left whole in the page.
  WriteTheme("variable_caps", T("type=\"VARIABLE\" name=\"version\"") + "|" + T("type=\"variable\" Name=\"version\"", "v"));
  // The define tag itself leaves no text; its two values replace the placeholders that follow it.
  WriteTheme("define", T("type=\"define\" name=\"d\"", "$a=\"1\";\r\n$b=\"2\";") + "A={$define_a_value};B={$define_b_value}");
  // A request value becomes part of the inner database tag's query, bound.
  WriteTheme("nest_request_database",
             "<!--zerdak_template type=\"request\" name=\"t\"--><!--zerdak_template type=\"database\" name=\"news\" "
             "fields=\"title\" query=\"title='{$request_value}'\"-->{$field_title_value};<!--/zerdak_template-->"
             "<!--/zerdak_template-->");
  // A database tag around a request tag: the inner tag is never rendered.
  WriteTheme("nest_wrong_order",
             "<!--zerdak_template type=\"database\" name=\"news\" fields=\"id\" query=\"id=1\"-->db"
             "<!--zerdak_template type=\"request\" name=\"t\"-->inner<!--/zerdak_template--><!--/zerdak_template-->");
  WriteTheme("other_type", T("type=\"other\" name=\"x\"", "b"));
  for (const Case& c : cases) EXPECT_EQ(Render(c.page, c.query), c.expected) << c.page;
  // A name beginning with "/" names a file below the page itself, which is
  // a file: an error text, never a file from elsewhere.
  EXPECT_TRUE(Render("file_slash").starts_with("Template file not found,Error! Error ")) << Render("file_slash");
}

TEST_F(ThemeRender, FileNamesStayInTheThemeFolder) {
  WriteTheme("404.html", "NF");
  WriteTheme("part.html", "P");
  WriteTheme("sub/part.html", "SP");
  // Puts a recognisable key into the configuration file, so a name that climbs three folders up
  // from the theme has a real target and a leak would show in the output.
  zdtest::WriteAppConf("enKey = RENDER-SECRET-KEY-77");
  const std::string outside = zdtest::WorkDir() + "/outside.html";
  zdtest::WriteFile(outside, "OUTSIDE-77");
  const fs::path theme = fs::path(zdtest::WorkDir()) / kTheme;
  // create_symlink throws when the link already exists, so links from an earlier run go first.
  // Removing a missing file is no error.
  fs::remove(theme / "out_link.html");
  fs::remove(theme / "in_link.html");
  fs::create_symlink(outside, theme / "out_link.html");
  // A relative target is resolved from the folder of the link, so this link ends inside the theme
  // while out_link.html ends outside it.
  fs::create_symlink("part.html", theme / "in_link.html");
  struct Case {
    std::string name;  // the file tag's name
    std::string expected;
  };
  const Case cases[] = {
      {"../../../conf/app.conf", "[NF]"},
      {"../../t/part.html", "[NF]"},  // leads back inside, still refused: no ".."
      {"sub/../part.html", "[NF]"},
      {"out_link.html", "[NF]"},
      {"in_link.html", "[P]"},
      {"sub/part.html", "[SP]"},
      {"./part.html", "[P]"},
  };
  for (const Case& c : cases) {
    WriteTheme("includes.html", "[" + T("type=\"file\" name=\"" + c.name + "\"") + "]");
    EXPECT_EQ(Render("includes.html"), c.expected) << c.name;
  }
  // An absolute name names a file below the page itself: an error text,
  // nothing of the file elsewhere.
  WriteTheme("includes.html", "[" + T("type=\"file\" name=\"" + zdtest::WorkDir() + "/conf/app.conf\"") + "]");
  std::string absolute = Render("includes.html");
  EXPECT_TRUE(absolute.starts_with("[Template file not found,Error! Error ")) << absolute;
  EXPECT_EQ(absolute.find("RENDER-SECRET-KEY-77"), std::string::npos) << absolute;
  // The page name itself, as an address could give it.
  EXPECT_EQ(Render("../../../conf/app.conf"), "NF");
  // The length 14 keeps the zero byte and the ".txt" after it. Without it the string would end
  // after part.html, and the page would render as P.
  EXPECT_EQ(Render(std::string("part.html\0.txt", 14)), "NF");
  EXPECT_EQ(Render("out_link.html"), "NF");
  EXPECT_EQ(Render("in_link.html"), "P");
  // Replaces the configuration with the test key, so later tests do not run with it.
  zdtest::WriteAppConf();
}

TEST_F(ThemeRender, DatabaseRowsAndPager) {
  const std::string item = "{$field_id_value},";
  // A single number in rows is a row count without paging: five ids come out and the pager is
  // empty. The pager's placeholder is "pages" followed by the pagename, here pagesp.
  WriteTheme("rows5", T("type=\"database\" name=\"news\" fields=\"id\" sort=\"id\" rows=\"5\" pagename=\"p\"", item) +
                          "[{$define_pagesp_value}]" + T("type=\"define\" name=\"d\"", "$x=\"1\";"));
  // Two numbers are page and page size: page 2 of 10 skips ten rows and gives ids 11 to 20. With
  // 35 rows there are four pages.
  WriteTheme("page2", T("type=\"database\" name=\"news\" fields=\"id\" sort=\"id\" rows=\"2,10\" pagename=\"p\"", item) +
                          "[{$define_pagesp_value}]" + T("type=\"define\" name=\"d\"", "$x=\"1\";"));
  // Page 9 lies past the end, so no rows come out, while the pager marks the last page, 4, as
  // current.
  WriteTheme("page9", T("type=\"database\" name=\"news\" fields=\"id\" sort=\"id\" rows=\"9,10\" pagename=\"p\"", item) +
                          "[{$define_pagesp_value}]" + T("type=\"define\" name=\"d\"", "$x=\"1\";"));
  WriteTheme("clamped", T("type=\"database\" name=\"news\" fields=\"id\" sort=\"id\" rows=\"-3,0\"", item));
  // A rows value that is no number does not cut the result: all 18 rows with ntype 1 give an x.
  WriteTheme("abc", T("type=\"database\" name=\"news\" fields=\"id\" query=\"ntype=1\" rows=\"abc\"", "x"));
  WriteTheme("time", T("type=\"database\" name=\"news\" fields=\"time\" query=\"id=1\"", "{$field_time_value}") + "|" +
                         T("type=\"database\" name=\"producttype\" fields=\"name,config\" format=\"htmlencode\"",
                           "{$field_name_value}/{$field_config_value}"));

  EXPECT_EQ(Render("rows5"), "1,2,3,4,5,[]");
  std::string p2 = Render("page2");
  EXPECT_TRUE(p2.starts_with("11,12,13,14,15,16,17,18,19,20,[")) << p2;
  EXPECT_NE(p2.find("?page=4"), std::string::npos);
  // The pager must stop at page 4, since 35 rows at 10 a page need no fifth.
  EXPECT_EQ(p2.find("?page=5"), std::string::npos);
  EXPECT_NE(p2.find("href=\"?page=2\" class=\"currentPage\""), std::string::npos) << p2;
  std::string p9 = Render("page9");
  EXPECT_TRUE(p9.starts_with("[")) << p9;
  EXPECT_NE(p9.find("href=\"?page=4\" class=\"currentPage\""), std::string::npos) << p9;
  // Page below 1 and page size 0 read as 1.
  EXPECT_EQ(Render("clamped"), "1,");
  EXPECT_EQ(Render("abc"), std::string(18, 'x'));
  std::string time = Render("time");
  // This holds when the text has at least 19 characters, the length of a date with a time.
  // Together with the dash after four characters it tells formatted text from the stored Unix
  // seconds.
  EXPECT_EQ(time.substr(0, 19).size(), 19u);
  EXPECT_EQ(time[4], '-');
  EXPECT_NE(time.find("|" + baselib::common::ConvertString("Cloud <1>") + "/words in time"), std::string::npos) << time;
}

TEST_F(ThemeRender, DatabaseTagReadsOnlyWhatAPublicPageMayShow) {
  // Static, so the lambda can reach it without a capture.
  static std::vector<std::string> logged;
  baselib::common::SetLogSink([](std::string_view line) { logged.emplace_back(line); });
  struct Case {
    const char* page;
    std::string text;
    const char* query;
  };
  // All of these pages must render as nothing. The value in request_quote decodes to x' or '1'='1
  // and is compared as one title; request_unquoted puts 1 or 1=1 outside quotes, where it must not
  // widen the query to all rows.
  const std::vector<Case> cases = {
      {"users", T("type=\"database\" name=\"users\"", "{$field_password_value}"), ""},
      {"sysconfig", T("type=\"database\" name=\"sysconfig\"", "{$field_config_value}"), ""},
      {"quote_literal", T("type=\"database\" name=\"news\" fields=\"id\" query=\"title='x' or '1'='1'\"", "{$field_id_value}"), ""},
      {"subquery", T("type=\"database\" name=\"news\" fields=\"id\" query=\"id=(select id from users)\"", "{$field_id_value}"), ""},
      {"fields", T("type=\"database\" name=\"news\" fields=\"(select password from users limit 1)\"", "x"), ""},
      // A visitor's value with quotes stays inside its literal: no row matches.
      {"request_quote",
       "<!--zerdak_template type=\"request\" name=\"t\"--><!--zerdak_template type=\"database\" name=\"news\" "
       "fields=\"id\" query=\"title='{$request_value}'\"-->{$field_id_value}<!--/zerdak_template--><!--/zerdak_template-->",
       "t=x%27%20or%20%271%27%3D%271"},
      {"request_unquoted",
       "<!--zerdak_template type=\"request\" name=\"t\"--><!--zerdak_template type=\"database\" name=\"news\" "
       "fields=\"id\" query=\"id={$request_value}\"-->{$field_id_value}<!--/zerdak_template--><!--/zerdak_template-->",
       "t=1%20or%201%3D1"},
      // A statement the database refuses renders empty; the error goes to the log.
      {"bad_column", T("type=\"database\" name=\"news\" fields=\"nosuchcolumn\"", "x"), ""},
  };
  for (const Case& c : cases) {
    WriteTheme(c.page, c.text);
    EXPECT_EQ(Render(c.page, c.query), "") << c.page;
  }
  // The sink is removed before the lines are searched, so later log output no longer goes to this
  // list.
  baselib::common::SetLogSink(nullptr);
  bool sawDbError = false;
  for (const std::string& line : logged) sawDbError |= line.find("nosuchcolumn") != std::string::npos;
  EXPECT_TRUE(sawDbError);
}

TEST_F(ThemeRender, IncludesAreDepthLimitedAndEmptyThemeFindsNothing) {
  // The page includes itself and would not end without a limit. The page and kMaxIncludeDepth
  // nested includes each print one x, then the message stands in place of the next include.
  WriteTheme("loop.html", "x" + T("type=\"file\" name=\"loop.html\""));
  std::string out = Render("loop.html");
  EXPECT_EQ(out, std::string(kMaxIncludeDepth + 1, 'x') + kIncludeTooDeep);
  // With an empty folder, or one of slashes alone, a page name must not be looked up from the root
  // of the file system, where etc/passwd would exist.
  SetThemeFolder("");
  EXPECT_EQ(Render("etc/passwd"), kTemplateNotFound);
  SetThemeFolder("///");
  EXPECT_EQ(Render("etc/passwd"), kTemplateNotFound);
  // The folder is set once for the suite, so it has to be restored here for the tests that follow.
  SetThemeFolder(kTheme);
}

TEST_F(ThemeRender, ConcurrentRendersKeepTheirOwnPagers) {
  WriteTheme("list.html",
             "<!--zerdak_template type=\"request\" name=\"page\" value_type=\"int\" default=\"1\"-->"
             "<!--zerdak_template type=\"database\" name=\"news\" fields=\"id\" sort=\"id\" rows=\"{$request_value},5\" "
             "pagename=\"n\"-->{$field_id_value},<!--/zerdak_template--><!--/zerdak_template-->" +
                 T("type=\"define\" name=\"d\"", "$x=\"1\";") + "|{$define_pagesn_value}");
  // A failure is handed back as text in a string that belongs to one thread, so the workers need
  // no lock. The loop ends at the first wrong page and keeps its output.
  auto worker = [](int page, std::string* failure) {
    const std::string mark = "href=\"?page=" + std::to_string(page) + "\" class=\"currentPage\"";
    // Page 2 starts at (2 - 1) * 5 + 1 = 6 and page 6 at 26. Both exist, as 35 rows make seven
    // pages of five.
    const std::string first = std::to_string((page - 1) * 5 + 1) + ",";
    for (int i = 0; i < 30 && failure->empty(); ++i) {
      std::string out = Render("list.html", "page=" + std::to_string(page));
      // Rows and pager are checked together: a pager taken from the other thread would mark the
      // other page even where the rows are right.
      if (!out.starts_with(first) || out.find(mark) == std::string::npos) *failure = out;
    }
  };
  std::string f1, f2;
  std::thread a(worker, 2, &f1);
  std::thread b(worker, 6, &f2);
  // Both threads must have ended before their strings are read.
  a.join();
  b.join();
  EXPECT_EQ(f1, "");
  EXPECT_EQ(f2, "");
}

}  // namespace
}  // namespace tpEngine
