// The operation log and the deleted-services log pages, and the clean-up
// page, called as the console dispatcher calls them: filters, paging,
// cells, and deletions that only a posted form makes.
#include <string>
#include <vector>

#include "tests/web/rAdmin/form_fixture.h"
#include "web/rAdmin/system_log_forms.h"

namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using radmintest::Between;
using radmintest::Call;
using radmintest::RowIds;

// The tests pass requests through Call to LogForm, DellogForm and ClearForm and compare the
// written reply, the returned page and the rows left in the tables. Both log tables are rebuilt
// before each test with fixed ids and times, so page contents, counts and clock times can be
// stated exactly. Tests that run several deletions rebuild them between cases as well.
class LogFormsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { radmintest::InstallWithThemes(); }

  // 25 log rows: ids 1..25; user 7 on the odd ones; failures on every
  // fifth; "renew" inside the remark of ids 3, 13 and 23.
  void SetUp() override {
    // Emptied first because the rows below use fixed ids and because a clean-up writes a row of
    // its own into logs.
    ASSERT_EQ(ExecuteSql("DELETE FROM logs; DELETE FROM dellogs"), "");
    for (int id = 1; id <= 25; ++id) {
      std::string remark = id % 10 == 3 ? "auto-renew of service " + std::to_string(id) : "event " + std::to_string(id);
      // Time rises with the id, one second per row, so newest first and highest id first are the
      // same order. Service id equals row id, which lets a serviceid filter pick exactly one row.
      ASSERT_EQ(ExecuteSql("INSERT INTO logs (id, userid, serviceid, type, remark, status, time) VALUES "
                           "(?, ?, ?, -1, ?, ?, ?)",
                           {id, id % 2 ? 7 : 8, id, remark, id % 5 == 0 ? -1 : 1, 1774915200 + id}),
                "");
    }
    // Row 1 holds two addresses in one comma-separated field, for the test that searches by the
    // second of them.
    ASSERT_EQ(ExecuteSql("INSERT INTO dellogs (id, userid, serviceid, pid, useips, stime, etime, dtime, status) "
                         "VALUES (1, 7, 70, 5, '192.0.2.7,192.0.2.8', 1774915200, 1777593600, 1775001600, '1'),"
                         "(2, 8, 71, 5, '198.51.100.1', 1774915200, 1777593600, 1775001601, '0')"),
              "");
  }

  // Counts down and includes both ends, as the lists do: Ids(25, 16) gives the ten ids of the
  // first page.
  static std::vector<std::string> Ids(int from, int to) {
    std::vector<std::string> ids;
    for (int i = from; i >= to; --i) ids.push_back(std::to_string(i));
    return ids;
  }
};

// A page holds ten rows, so 25 rows make three pages and the last has five.
TEST_F(LogFormsTest, OperationLogPagesAndFilters) {
  struct Case {
    radmintest::Pairs query;
    std::vector<std::string> rows;
    std::string count, pages;
  };
  // A page number past the end shows the last page; one below 1 or not a whole number shows the
  // first, so 2.5 is not cut to 2. User 8 has the 12 even ids, which leaves 4 and 2 for page two.
  // The % is searched as a plain character and finds nothing, and an empty result still counts as
  // one page.
  const std::vector<Case> cases = {
      {{}, Ids(25, 16), "25", "3"},
      {{{"page", "3"}}, Ids(5, 1), "25", "3"},
      {{{"page", "9"}}, Ids(5, 1), "25", "3"},
      {{{"page", "0"}}, Ids(25, 16), "25", "3"},
      {{{"page", "-2"}}, Ids(25, 16), "25", "3"},
      {{{"page", "abc"}}, Ids(25, 16), "25", "3"},
      {{{"page", "2.5"}}, Ids(25, 16), "25", "3"},
      {{{"userid", "0"}}, Ids(25, 16), "25", "3"},  // 0 is no filter
      {{{"userid", "8"}, {"page", "2"}}, {"4", "2"}, "12", "2"},
      {{{"status", "-1"}}, {"25", "20", "15", "10", "5"}, "5", "1"},
      {{{"remark", "renew"}}, {"23", "13", "3"}, "3", "1"},
      {{{"serviceid", "13"}, {"userid", "7"}}, {"13"}, "1", "1"},
      {{{"userid", "x' OR 1=1 -- "}}, Ids(25, 16), "25", "3"},  // not a number: no filter
      {{{"remark", "%"}}, {}, "0", "1"},
  };
  for (const Case& c : cases) {
    radmintest::FormResult got = Call(rAdmin::LogForm, "log", "GET", c.query);
    std::string label = c.query.empty() ? "(none)" : c.query[0].first + "=" + c.query[0].second;
    EXPECT_EQ(got.written, "") << label;
    EXPECT_EQ(RowIds(got.page), c.rows) << label;
    // The count covers the whole result, not the page shown. Between returns an empty string when
    // the marker is missing, which equals no expected value, so a changed page fails here.
    EXPECT_EQ(Between(got.page, "id=\"zd-log-count\">", "<"), c.count) << label;
    EXPECT_EQ(Between(got.page, "条记录，<span>", "<"), c.pages) << label;
  }
}

TEST_F(LogFormsTest, OperationLogCellsAndPagerKeepTheFilters) {
  radmintest::FormResult got = Call(rAdmin::LogForm, "log", "GET", {{"remark", "renew"}, {"status", "1"}});
  // Row 23 was stored with the base time plus 23 seconds, hence 08:00:23. The base 1774915200 is
  // midnight UTC, so the expected text holds for a page clock at UTC+8.
  EXPECT_NE(got.page.find("<tr id=\"tr23\"><td class=\"ct\" name=\"id\">23</td><td class=\"ct\" name=\"userid\">7</td>"
                          "<td class=\"ct\" name=\"serviceid\">23</td><td class=\"ct\" name=\"remark\">auto-renew of "
                          "service 23</td><td class=\"ct\" name=\"status\">1</td><td>2026-03-31 08:00:23</td>"
                          "<td class=\"ct\" name=\"mbtn\"></td></tr>"),
            std::string::npos)
      << got.page;
  // 20 rows with status 1 hold an "e": two pages, whose links keep the filters.
  got = Call(rAdmin::LogForm, "log", "GET", {{"remark", "e"}, {"status", "1"}, {"userid", "0"}});
  // serviceid was not in the request and goes into the link as 0. The separators are written as
  // &amp; because the link stands in an HTML attribute.
  EXPECT_NE(got.page.find("href=\"?c=log&amp;userid=0&amp;serviceid=0&amp;status=1&amp;remark=e&amp;page=2\""), std::string::npos)
      << got.page;
}

TEST_F(LogFormsTest, DeletionLogRowsShowTheirTimesAndAddresses) {
  // Finds the row by the second address of its list, so the filter matches inside the field.
  radmintest::FormResult got = Call(rAdmin::DellogForm, "dellog", "GET", {{"useips", "192.0.2.8"}});
  EXPECT_EQ(RowIds(got.page), std::vector<std::string>{"1"});
  // The three times stand in the order stime, etime, dtime. Here dtime is one day after stime,
  // 1775001600 against 1774915200, and etime is 31 days after it.
  EXPECT_NE(got.page.find("<tr id=\"tr1\"><td class=\"ct\" name=\"id\">1</td><td class=\"ct\" name=\"userid\">7</td>"
                          "<td class=\"ct\" name=\"serviceid\">70</td><td class=\"ct\" name=\"pid\">5</td>"
                          "<td class=\"ct\" name=\"useips\">192.0.2.7,192.0.2.8</td><td>2026-03-31 08:00:00</td>"
                          "<td>2026-05-01 08:00:00</td><td>2026-04-01 08:00:00</td>"
                          "<td class=\"ct\" name=\"status\">1</td><td class=\"ct\" name=\"mbtn\"></td></tr>"),
            std::string::npos)
      << got.page;
  // For status, 0 is a real value to filter by, unlike userid in the operation log, where 0 means
  // no filter.
  EXPECT_EQ(RowIds(Call(rAdmin::DellogForm, "dellog", "GET", {{"status", "0"}}).page), std::vector<std::string>{"2"});
  // The parentheses around the vector keep the macro from taking the comma between the two ids as
  // an argument separator.
  EXPECT_EQ(RowIds(Call(rAdmin::DellogForm, "dellog", "GET", {}).page), (std::vector<std::string>{"2", "1"}));
}

// Runs the same rules against both log pages. An id such as "4 OR 1=1" deletes nothing: it is not
// cut down to 4.
TEST_F(LogFormsTest, OnlyAPostedFormDeletesARow) {
  struct Case {
    const char* form;
    std::string method;
    radmintest::Pairs query, body;
    std::string reply;
    const char* gone;  // the row that must be gone, or nullptr
  };
  const std::vector<Case> cases = {
      {"log", "GET", {{"at", "del"}, {"id", "4"}}, {}, "-1|Deletions must be posted", nullptr},
      {"dellog", "GET", {{"at", "del"}, {"id", "1"}}, {}, "-1|Deletions must be posted", nullptr},
      {"log", "POST", {}, {{"at", "del"}}, "0", nullptr},
      {"log", "POST", {}, {{"at", "del"}, {"id", "abc"}}, "0", nullptr},
      {"log", "POST", {}, {{"at", "del"}, {"id", "4 OR 1=1"}}, "0", nullptr},
      {"log", "POST", {{"id", "5"}}, {{"at", "del"}, {"id", "4"}}, "0", "4"},  // the body's id counts
      {"dellog", "POST", {}, {{"at", "del"}, {"id", "2"}}, "0", "2"},
  };
  for (const Case& c : cases) {
    // Puts the deleted rows back, since SetUp otherwise runs only once for the whole test.
    SetUp();
    // Choosing between the two this way needs both forms to keep the same signature.
    auto form = std::string(c.form) == "log" ? rAdmin::LogForm : rAdmin::DellogForm;
    radmintest::FormResult got = Call(form, c.form, c.method, c.query, c.body);
    EXPECT_EQ(got.written, c.reply) << c.form << " " << c.method;
    const std::string table = std::string(c.form) == "log" ? "logs" : "dellogs";
    const std::string total = table == "logs" ? "25" : "2";
    // Exactly one row fewer also means that the deletion adds no record to the table it deletes
    // from.
    EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM " + table), c.gone ? std::to_string(std::stoi(total) - 1) : total);
    if (c.gone) {
      // The total alone would also fit if another row had gone, so the named id is looked up too.
      EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM " + table + " WHERE id = ?", {c.gone}), "0");
    }
  }
}

// Goes through the clean-up page step by step on one set of rows; the steps that must delete
// nothing come first, so the count of 25 still holds for them.
TEST_F(LogFormsTest, ClearPageAndItsPostedCleanup) {
  radmintest::FormResult page = Call(rAdmin::ClearForm, "clear", "GET", {});
  EXPECT_EQ(page.written, "");
  EXPECT_NE(page.page.find("数据清理"), std::string::npos);
  EXPECT_NE(page.page.find("name=\"dt\" value=\"ticket\""), std::string::npos);

  // A followed link deletes nothing (the shell drops the page of an at= request).
  radmintest::FormResult link =
      Call(rAdmin::ClearForm, "clear", "GET", {{"at", "del"}, {"days", "1"}, {"dt", "log"}});
  // Unlike the two log pages, which answer a followed deletion link with an error, this form
  // writes nothing.
  EXPECT_EQ(link.written, "");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM logs"), "25");
  // A post without at=del writes nothing.
  radmintest::FormResult other = Call(rAdmin::ClearForm, "clear", "POST", {}, {{"days", "1"}, {"dt", "log"}});
  EXPECT_EQ(other.written, "");
  EXPECT_EQ(other.page, "");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM logs"), "25");
  // Every dt value counts, the body's and the query's.
  ASSERT_EQ(ExecuteSql("INSERT INTO history (userid, ip, time) VALUES (7, '10.0.0.1', 100)"), "");
  // dt is given twice, history in the query and log in the body, and both tables are cleaned. With
  // days=1 the seeded rows go because their times lie more than a day back.
  radmintest::FormResult run = Call(rAdmin::ClearForm, "clear", "POST", {{"dt", "history"}},
                                    {{"at", "del"}, {"days", "1"}, {"dt", "log"}});
  EXPECT_EQ(run.written, "0");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM history"), "0");
  // No WHERE is needed, as the clean-up's own record is expected to be the one row left. It names
  // the body's table before the query's.
  EXPECT_EQ(SingleValue("SELECT remark FROM logs"), "清理系统数据：log,history");
  // 30 is the administrator id that Call hands to the form.
  EXPECT_EQ(SingleValue("SELECT userid FROM logs"), "30");
  radmintest::FormResult refused =
      Call(rAdmin::ClearForm, "clear", "POST", {}, {{"at", "del"}, {"days", "0"}, {"dt", "log"}});
  // One day was accepted above, so 0 is the first value below the limit.
  EXPECT_EQ(refused.written, "-1|The number of days for data cleaning up can not be less than 1");
}

}  // namespace

namespace {

// A remark that system code stored as a module answered it shows as text;
// a sanitised one keeps its entities as they are.
TEST_F(LogFormsTest, StoredMarkupShowsAsText) {
  // Replaces the 25 seeded rows with one remark in raw markup and one that already holds entities.
  ASSERT_EQ(ExecuteSql("DELETE FROM logs; INSERT INTO logs (id, remark, status, time) VALUES "
                       "(1, 'module said <script>alert(1)</script> \"x\"', -1, 1), (2, 'typed &lt;b&gt; &amp; more', 1, 2)"),
            "");
  std::string page = Call(rAdmin::LogForm, "log", "GET", {}).page;
  EXPECT_EQ(page.find("<script>alert(1)"), std::string::npos);
  // Quotes are turned into entities along with the angle brackets.
  EXPECT_NE(page.find("name=\"remark\">module said &lt;script&gt;alert(1)&lt;/script&gt; &quot;x&quot;</td>"),
            std::string::npos)
      << page;
  // The & of an existing entity is not escaped again, otherwise &lt; would become &amp;lt; and
  // show as code to the reader.
  EXPECT_NE(page.find("name=\"remark\">typed &lt;b&gt; &amp; more</td>"), std::string::npos) << page;
}

}  // namespace
