// The news page called as the console dispatcher calls it: saving articles
// with their times, showing and hiding, deleting, the groups and their batch
// save, the list filters, stored scripts, and changes that did not come as a
// post.
#include <ctime>

#include <nlohmann/json.hpp>

#include "baselib/common/time_forms.h"
#include "tests/web/rAdmin/form_fixture.h"
#include "web/rAdmin/news_form.h"
#include "web/rAdmin/post_only.h"

namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using radmintest::Call;
using radmintest::FormResult;
using radmintest::Pairs;
using radmintest::RowIds;

// The reply text lands in written: "0" for an accepted change, "-1|" and a message for a refused
// one. The query stays empty, so all fields arrive in the body.
FormResult Post(const Pairs& body) { return Call(rAdmin::NewsForm, "news", "POST", {}, body); }
FormResult Get(const Pairs& query) { return Call(rAdmin::NewsForm, "news", "GET", query); }

// The installation is shared by the whole suite, while both tables are emptied before each test,
// so queries without a WHERE see just the test's own rows. ExecuteSql returns an error text, and
// an empty one means success.
class NewsFormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { radmintest::InstallWithThemes(); }
  void SetUp() override { ASSERT_EQ(ExecuteSql("DELETE FROM news; DELETE FROM newtype"), ""); }
};

TEST_F(NewsFormTest, SavingArticlesAndTheirTimes) {
  // Taken before the post, so the stamp can be equal or later but not earlier, however slowly the
  // test runs.
  const int64_t before = std::time(nullptr);
  FormResult got = Post({{"at", "save"}, {"title", "新版上线"}, {"content", "内容"}, {"time", "2020-01-01 00:00:00"},
                         {"status", "0"}, {"ntype", "3"}});
  EXPECT_EQ(got.written, "0");
  const std::string id = SingleValue("SELECT id FROM news");
  // A new article is stamped now, whatever time was entered.
  EXPECT_GE(std::stoll(SingleValue("SELECT time FROM news WHERE id = ?", {id})), before);
  EXPECT_EQ(SingleValue("SELECT CONCAT(title, '|', content, '|', ntype, '|', status) FROM news"), "新版上线|内容|3|0");
  // An edit stores the time entered; without a status the article is hidden.
  EXPECT_EQ(Post({{"at", "save"}, {"id", id}, {"title", "T"}, {"content", "C"}, {"time", "2020-01-01 00:00:00"}}).written,
            "0");
  EXPECT_EQ(SingleValue("SELECT time FROM news WHERE id = ?", {id}),
            std::to_string(baselib::common::ConvertStandardTimeToInt64("2020-01-01 00:00:00").value));
  // The edit sent no status field, and the stored 0 became 1: a missing status is not read as
  // "keep the old value".
  EXPECT_EQ(SingleValue("SELECT status FROM news WHERE id = ?", {id}), "1");

  struct Refusal {
    Pairs body;
    std::string reply;
  };
  // The time is checked for new articles too, although its value is then replaced by the current
  // time. Month and day need two digits, and a missing time is refused like a malformed one.
  const std::vector<Refusal> refusals = {
      {{{"title", ""}, {"content", "C"}, {"time", "2024-01-05 10:00:00"}}, "-1|Title cannot be empty"},
      {{{"title", "T"}, {"content", ""}, {"time", "2024-01-05 10:00:00"}}, "-1|Content cannot be empty"},
      {{{"title", "T"}, {"content", "C"}, {"time", "2024-1-5 10:00:00"}}, "-1|Invalid time format"},
      {{{"id", id}, {"title", "T"}, {"content", "C"}, {"time", "2024-1-5 10:00:00"}}, "-1|Invalid time format"},
      {{{"title", "T"}, {"content", "C"}}, "-1|Invalid time format"},
  };
  for (const Refusal& r : refusals) {
    Pairs body = r.body;
    body.emplace_back("at", "save");
    EXPECT_EQ(Post(body).written, r.reply);
  }
  // The one row is the article saved at the start, so no refused post inserted anything.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM news"), "1");

  // "Now" is the process's own clock, the one every other stamp is taken from.
  baselib::common::SetClockOffset(30 * 86400);
  got = Post({{"at", "save"}, {"title", "后来"}, {"content", "C"}, {"time", "2020-01-01 00:00:00"}});
  // The offset applies to the whole process, so it is put back right after the post, before later
  // checks and tests read the clock.
  baselib::common::SetClockOffset(0);
  EXPECT_EQ(got.written, "0");
  // The clock was 30 * 86400 = 2592000 seconds ahead during the post. A stamp taken from the
  // database's own clock would fall about that far short.
  EXPECT_GE(std::stoll(SingleValue("SELECT time FROM news WHERE title = '后来'")), before + 30 * 86400);
}

TEST_F(NewsFormTest, StoredScriptsStayText) {
  ASSERT_EQ(Post({{"at", "save"}, {"title", "<script>alert(1)</script>"}, {"content", "<img src=x onerror=alert(1)>"},
                  {"time", "2024-01-05 10:00:00"}, {"status", "0"}})
                .written,
            "0");
  ASSERT_EQ(Post({{"at", "ntedit"}, {"id", "0"}, {"name", "<svg onload=alert(1)>"}, {"sort", "1"}, {"status", "0"}})
                .written,
            "0");
  // INSTR gives 0 when the character is absent, so the markup was already escaped when stored, not
  // just when shown.
  EXPECT_EQ(SingleValue("SELECT INSTR(CONCAT(title, content), '<') FROM news"), "0");
  EXPECT_EQ(SingleValue("SELECT INSTR(name, '<') FROM newtype"), "0");
  FormResult page = Get({});
  // The searches name the posted payloads, because the page has script elements of its own, such
  // as the one holding the group data.
  EXPECT_EQ(page.page.find("<script>alert"), std::string::npos);
  EXPECT_EQ(page.page.find("<svg"), std::string::npos);
  EXPECT_EQ(page.page.find("<img src=x"), std::string::npos);
}

TEST_F(NewsFormTest, ShowingHidingAndDeleting) {
  ASSERT_EQ(ExecuteSql("INSERT INTO news (id, title, content, ntype, status, time) VALUES (1, 'a', 'a', 5, 0, 1), "
                       "(2, 'b', 'b', 0, 1, 2)"),
            "");
  ASSERT_EQ(ExecuteSql("INSERT INTO newtype (id, name, sort) VALUES (5, 'g', 1)"), "");
  struct Case {
    Pairs body;
    std::string reply;
    std::string state;  // id:status of the articles after, and the groups
  };
  // The cases run in order on the same rows, each starting from the state the one before left.
  // Status 2 and id 0 change nothing yet still answer "0". Group 5 cannot be deleted while article
  // 1 belongs to it; once that article is gone, the same request succeeds.
  const std::vector<Case> cases = {
      {{{"at", "savestatus"}, {"id", "1"}, {"status", "2"}}, "0", "1:0,2:1|5"},
      {{{"at", "savestatus"}, {"id", "0"}, {"status", "1"}}, "0", "1:0,2:1|5"},
      {{{"at", "savestatus"}, {"id", "1"}, {"status", "1"}}, "0", "1:1,2:1|5"},
      {{{"at", "delnt"}, {"id", "5"}}, "-1|Group existing data", "1:1,2:1|5"},
      {{{"at", "delnt"}, {"id", "0"}}, "-1|Invalid ID", "1:1,2:1|5"},
      {{{"at", "delnt"}, {"id", "abc"}}, "-1|Invalid ID", "1:1,2:1|5"},
      {{{"at", "del"}, {"id", "x"}}, "0", "1:1,2:1|5"},
      {{{"at", "del"}, {"id", "1"}}, "0", "2:1|5"},
      {{{"at", "delnt"}, {"id", "5"}}, "0", "2:1|"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Post(c.body).written, c.reply) << c.body[0].second;
    // With no groups left GROUP_CONCAT gives NULL, which reads back as an empty string, hence the
    // last state "2:1|".
    std::string state = SingleValue("SELECT GROUP_CONCAT(CONCAT(id, ':', status) ORDER BY id) FROM news") + "|" +
                        SingleValue("SELECT GROUP_CONCAT(id ORDER BY id) FROM newtype");
    EXPECT_EQ(state, c.state) << c.body[0].second;
  }
}

TEST_F(NewsFormTest, ChangesMustBePosted) {
  ASSERT_EQ(ExecuteSql("INSERT INTO news (id, title, content, status, time) VALUES (1, 'a', 'a', 0, 1)"), "");
  for (const char* at : {"del", "savestatus", "delnt", "ntedit", "save"}) {
    // The query carries the fields these actions use, with values that would alter the row, so the
    // unchanged "a0" below shows the method alone stopped them.
    FormResult got = Get({{"at", at}, {"id", "1"}, {"status", "1"}, {"title", "x"}, {"content", "y"},
                          {"time", "2024-01-05 10:00:00"}, {"name", "n"}});
    EXPECT_EQ(got.written, rAdmin::kChangeNeedsPost) << at;
  }
  EXPECT_EQ(SingleValue("SELECT CONCAT(title, status) FROM news WHERE id = 1"), "a0");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM newtype"), "0");
  EXPECT_EQ(Post({}).written, "");  // a post without an action does nothing
}

// Repeated fields form parallel lists: the first id, name, sort and status make one row, the
// second ones the next. The lists must have equal lengths, or the whole batch is refused.
TEST_F(NewsFormTest, GroupBatches) {
  struct Case {
    Pairs body;
    std::string reply;
    std::string groups;  // name:sort:status by id after
  };
  // Groups carry over from case to case. In the first, sort "x" becomes 1 and the row with an
  // empty name is skipped, giving A:1:1. The next two have too few names and no status. In the
  // last, the row with id "x" is skipped and an empty status becomes 0, giving B:3:0.
  const std::vector<Case> cases = {
      {{{"id", "0"}, {"id", "0"}, {"name", "A"}, {"name", ""}, {"sort", "x"}, {"sort", "2"}, {"status", "1"},
        {"status", "0"}},
       "0", "A:1:1"},
      {{{"id", "0"}, {"id", "0"}, {"id", "0"}, {"name", "B"}, {"name", "C"}, {"sort", "1"}, {"sort", "1"},
        {"sort", "1"}, {"status", "0"}, {"status", "0"}, {"status", "0"}},
       "-1|Array length error", "A:1:1"},
      {{{"id", "0"}, {"name", "B"}, {"sort", "3"}}, "-1|Array length error", "A:1:1"},
      {{{"id", "x"}, {"id", "0"}, {"name", "skipped"}, {"name", "B"}, {"sort", "1"}, {"sort", "3"}, {"status", "0"},
        {"status", ""}},
       "0", "A:1:1,B:3:0"},
  };
  for (const Case& c : cases) {
    Pairs body = c.body;
    body.emplace_back("at", "ntedit");
    EXPECT_EQ(Post(body).written, c.reply);
    EXPECT_EQ(SingleValue("SELECT GROUP_CONCAT(CONCAT(name, ':', sort, ':', status) ORDER BY id) FROM newtype"),
              c.groups);
  }
  // An update of an existing group, and a failing row: the batch is all or nothing.
  const std::string a = SingleValue("SELECT id FROM newtype WHERE name = 'A'");
  // The first row is a valid rename of A; the second has a number too large for its sort column.
  // Unlike "x", it is not replaced by a default but fails the batch. Just the prefix of the reply
  // is checked.
  EXPECT_TRUE(Post({{"at", "ntedit"}, {"id", a}, {"id", "0"}, {"name", "A2"}, {"name", "D"}, {"sort", "5"},
                    {"sort", "99999999999999999999"}, {"status", "0"}, {"status", "0"}})
                  .written.starts_with("-1|"));
  // Still A, not A2: the rename that came before the failing row was undone with it.
  EXPECT_EQ(SingleValue("SELECT GROUP_CONCAT(name ORDER BY id) FROM newtype"), "A,B");
  EXPECT_EQ(Post({{"at", "ntedit"}, {"id", a}, {"name", "A2"}, {"sort", "5"}, {"status", "1"}}).written, "0");
  EXPECT_EQ(SingleValue("SELECT CONCAT(name, sort, status) FROM newtype WHERE id = ?", {a}), "A251");
  // Markup near the limit lengthens as it is escaped: the name still fits its column.
  EXPECT_EQ(Post({{"at", "ntedit"}, {"id", a}, {"name", std::string(250, 'g') + "<\"&'>"}, {"sort", "5"},
                  {"status", "1"}})
                .written,
            "0");
  // 250 letters and 5 markup characters are exactly 255 as typed. Escaping makes them longer, so
  // the name is cut after escaping, not before.
  EXPECT_EQ(SingleValue("SELECT CHAR_LENGTH(name) FROM newtype WHERE id = ?", {a}), "255");
  EXPECT_EQ(SingleValue("SELECT INSTR(name, '<') FROM newtype WHERE id = ?", {a}), "0");
}

TEST_F(NewsFormTest, ListFilters) {
  // Group is id % 3, status is id % 2, and time rises with id, so newest first and highest id
  // first are the same order here.
  for (int id = 1; id <= 12; ++id) {
    ASSERT_EQ(ExecuteSql("INSERT INTO news (id, title, content, ntype, status, time) VALUES (?, ?, 'body', ?, ?, ?)",
                         {id, "title " + std::to_string(id), id % 3, id % 2, 1700000000 + id}),
              "");
  }
  ASSERT_EQ(ExecuteSql("INSERT INTO newtype (id, name, sort) VALUES (1, 'g1', 2), (2, 'g2', 1)"), "");
  struct Case {
    Pairs query;
    std::vector<std::string> rows;
  };
  // Ten rows fill a page, so page 2 holds 2 and 1. ntype 0 means no group filter, otherwise just
  // 12, 9, 6 and 3 would match, but id 0 does filter and finds nothing. Status 0 with ntype 2
  // leaves the even ids with remainder 2, which are 8 and 2. The title matches as a part, so
  // "title 1" also finds 10, 11 and 12.
  const std::vector<Case> cases = {
      {{}, {"12", "11", "10", "9", "8", "7", "6", "5", "4", "3"}},
      {{{"page", "2"}}, {"2", "1"}},
      {{{"ntype", "0"}, {"page", "2"}}, {"2", "1"}},
      {{{"status", "1"}}, {"11", "9", "7", "5", "3", "1"}},
      {{{"status", "0"}, {"ntype", "2"}}, {"8", "2"}},
      {{{"id", "0"}}, {}},
      {{{"id", "7"}}, {"7"}},
      {{{"title", "title 1"}}, {"12", "11", "10", "1"}},
      {{{"content", "nothing"}}, {}},
  };
  for (const Case& c : cases) {
    FormResult got = Get(c.query);
    EXPECT_EQ(RowIds(got.page), c.rows) << (c.query.empty() ? "" : c.query[0].first);
  }
  FormResult page = Get({{"status", "1"}});
  // Article 11 heads the list for status 1, and its group cell is 11 % 3 = 2.
  EXPECT_NE(page.page.find("<tr id=\"tr11\"><td class=\"ct\" name=\"id\">11</td><td class=\"ct\" name=\"ntype\">2</td>"
                           "<td class=\"ct\" name=\"title\">title 11</td><td>"),
            std::string::npos);
  EXPECT_NE(page.page.find("<td class=\"ct\" name=\"status\">1</td><td class=\"ct\" name=\"mbtn\"></td></tr>"),
            std::string::npos);
  std::string groups = radmintest::Between(page.page, "id=\"zd-newtype-data\">", "</script>");
  // Parsing with exceptions off yields a discarded value on bad text, so the assertion below can
  // print that text and stop before list[0] is read.
  nlohmann::json list = nlohmann::json::parse(groups, nullptr, false);
  ASSERT_TRUE(list.is_array()) << groups;
  // g2 has the higher id but sort 1 against 2 for g1, so id order would fail here.
  EXPECT_EQ(list[0]["name"], "g2");  // by sort
  FormResult paged = Get({{"ntype", "0"}});
  // The link to the next page repeats every filter, empty ones included, with & written as &amp;
  // for the attribute. It exists because ntype 0 leaves all 12 articles, more than one page.
  EXPECT_NE(paged.page.find("?c=news&amp;id=&amp;ntype=0&amp;title=&amp;content=&amp;status=&amp;page=2"),
            std::string::npos)
      << paged.page.substr(0, 200);
}

}  // namespace
