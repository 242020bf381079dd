// The payment log and the report pages, called as the console dispatcher
// calls them: the completed journal rows with their filters, deletion by
// order number only from a posted form, and the replies of the report
// actions.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/web/rAdmin/form_fixture.h"
#include "web/rAdmin/finance_report_forms.h"

namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using radmintest::Between;
using radmintest::Call;
using radmintest::RowIds;

// Each test hands PaylogForm or ReportForm a request through Call, which acts as user 30, and
// checks what the form wrote apart from the page it returned. The install happens once for the
// suite, while the journal rows are put back before each test. Expected ids, amounts and times are
// therefore literal values taken from that seed.
class FinanceFormsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { radmintest::InstallWithThemes(); }

  // Completed rows of several kinds, a pending top-up, and two rows of one
  // order number.
  void SetUp() override {
    // Order 260301500 has three rows: 5 and 6 are completed, 7 is pending with status 0. Lists
    // therefore show it twice, while a deletion takes three rows. The dellogs table is emptied
    // too, because the deletion test counts the records written there.
    ASSERT_EQ(ExecuteSql("DELETE FROM pays; DELETE FROM dellogs;"
                         "INSERT INTO pays (id, orderid, userid, amount, remark, status, type, time, balance) VALUES "
                         "(1, '260301100', 7, 50.00, 'top-up', 1, 6, 1772294400, 50.00),"
                         "(2, '260301200', 7, -20.00, 'order web1', 1, -1, 1772294500, 30.00),"
                         "(3, '260301300', 8, -5.00, 'referral payout', 1, -3, 1772294600, 0.00),"
                         "(4, '260301400', 8, 9.00, 'pending top-up', 0, 6, 1772294700, 0.00),"
                         "(5, '260301500', 9, 3.00, 'card & more', 1, 7, 1772294800, 3.00),"
                         "(6, '260301500', 9, 1.00, 'card bonus', 1, 7, 1772294801, 4.00),"
                         "(7, '260301500', 9, 2.00, 'card pending', 0, 7, 1772294802, 4.00)"),
              "");
  }
};

// Rows come newest first, and RowIds sees order numbers, so the filter id=2 shows up as 260301200.
// The remark filter matches part of the text.
TEST_F(FinanceFormsTest, PaymentLogListsCompletedRowsByFilter) {
  struct Case {
    radmintest::Pairs query;
    std::vector<std::string> rows;  // row ids carry the order number
  };
  // For type, -10000 stands for no filter, and a value that is no number is treated the same way.
  // A plain negative number could not serve, since -3 is a real type. The last case is empty
  // because the only top-up of user 8 is pending.
  const std::vector<Case> cases = {
      {{}, {"260301500", "260301500", "260301300", "260301200", "260301100"}},
      {{{"type", "-10000"}}, {"260301500", "260301500", "260301300", "260301200", "260301100"}},
      {{{"type", "-3"}}, {"260301300"}},
      {{{"type", "abc"}}, {"260301500", "260301500", "260301300", "260301200", "260301100"}},
      {{{"userid", "7"}}, {"260301200", "260301100"}},
      {{{"orderid", "260301400"}}, {}},  // pending: not listed
      {{{"id", "2"}}, {"260301200"}},
      {{{"remark", "card"}}, {"260301500", "260301500"}},
      {{{"remark", "top-up"}, {"userid", "8"}}, {}},
  };
  for (const Case& c : cases) {
    radmintest::FormResult got = Call(rAdmin::PaylogForm, "paylog", "GET", c.query);
    EXPECT_EQ(got.written, "");
    EXPECT_EQ(RowIds(got.page), c.rows) << (c.query.empty() ? "" : c.query[0].first + "=" + c.query[0].second);
  }
  // The loop compares row ids only, so one row is compared cell by cell here. Its time 1772294500
  // is 100 seconds past midnight on the page's clock, hence 00:01:40.
  radmintest::FormResult got = Call(rAdmin::PaylogForm, "paylog", "GET", {{"userid", "7"}});
  EXPECT_NE(got.page.find("<tr id=\"tr260301200\"><td>260301200</td><td class=\"ct\" name=\"userid\">7</td>"
                          "<td class=\"ct\" name=\"amount\">-20.00</td><td class=\"ct\" name=\"balance\">30.00</td>"
                          "<td class=\"ct\" name=\"remark\">order web1</td><td>2026-03-01 00:01:40</td>"
                          "<td class=\"ct\" name=\"mbtn\"></td></tr>"),
            std::string::npos)
      << got.page;
}

// Twelve matching rows are enough to need a second page, whose link must repeat the filters.
TEST_F(FinanceFormsTest, PaymentLogPagerCarriesEveryFilter) {
  // Stored texts are sanitised, as the filter is.
  for (int i = 0; i < 12; ++i) {
    // The remark is stored in its sanitised form, a&amp;b. No seeded row contains it, so the count
    // is exactly these twelve.
    ASSERT_EQ(ExecuteSql("INSERT INTO pays (orderid, userid, amount, remark, status, type, time) "
                         "VALUES (?, 7, 1, 'a&amp;b', 1, 6, 1772294900)",
                         {"2603019" + std::to_string(i)}),
              "");
  }
  // The filter is typed as a&b and finds the rows only because the form sanitises it to a&amp;b
  // before searching.
  radmintest::FormResult got = Call(rAdmin::PaylogForm, "paylog", "GET", {{"remark", "a&b"}, {"userid", "7"}});
  EXPECT_EQ(Between(got.page, "id=\"zd-paylog-count\">", "<"), "12");
  // The link carries the sanitised filter, percent-encoded: & becomes %26 and ; becomes %3B.
  // Filters that were not given appear with their neutral values, 0 for id and orderid and -10000
  // for type.
  EXPECT_NE(got.page.find("href=\"?c=paylog&amp;id=0&amp;orderid=0&amp;userid=7&amp;type=-10000&amp;remark=a%26amp%3Bb&amp;page=2\""),
            std::string::npos)
      << got.page;
}

// The id sent here is an order number, not the row id that the list's id filter takes.
TEST_F(FinanceFormsTest, DeletingAnOrderTakesAllItsRowsFromAPostOnly) {
  struct Case {
    std::string method;
    radmintest::Pairs query, body;
    // "0" is also the reply when the id is missing, zero or no number and nothing is deleted, so
    // the reply alone does not prove a deletion. The remaining ids do.
    std::string reply;
    std::string left;  // ids left, in order
  };
  const std::vector<Case> cases = {
      {"GET", {{"at", "del"}, {"id", "260301500"}}, {}, "-1|Deletions must be posted", "1,2,3,4,5,6,7"},
      {"POST", {}, {{"at", "del"}, {"id", "0"}}, "0", "1,2,3,4,5,6,7"},
      {"POST", {}, {{"at", "del"}, {"id", "abc"}}, "0", "1,2,3,4,5,6,7"},
      {"POST", {}, {{"at", "del"}}, "0", "1,2,3,4,5,6,7"},
      {"POST", {}, {{"at", "del"}, {"id", "260301500"}}, "0", "1,2,3,4"},  // its pending row too
      {"POST", {}, {{"at", "del"}, {"id", "260301400"}}, "0", "1,2,3,5,6,7"},
  };
  for (const Case& c : cases) {
    // The framework runs SetUp once per test, so each case calls it again to get the seven rows
    // and an empty dellogs back.
    SetUp();
    radmintest::FormResult got = Call(rAdmin::PaylogForm, "paylog", c.method, c.query, c.body);
    EXPECT_EQ(got.written, c.reply) << c.method;
    // One string shows both which rows are left and how many.
    EXPECT_EQ(SingleValue("SELECT GROUP_CONCAT(id ORDER BY id) FROM pays"), c.left) << c.method;
    const bool deleted = c.left != "1,2,3,4,5,6,7";
    // A deletion leaves one record per request, not per row: order 260301500 loses rows 5, 6 and 7
    // and still counts 1. The pattern ends with 30, the administrator id that Call passes.
    EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM dellogs WHERE useips LIKE '支付记录%管理员 30'"), deleted ? "1" : "0");
  }
}

// Covers the choice of report by r and of its action by at. Unknown reports write nothing, and
// unknown actions differ: finance writes nothing for 9, service writes "0".
TEST_F(FinanceFormsTest, ReportPagesAndActionReplies) {
  struct Case {
    radmintest::Pairs query;
    std::string written;      // exact, or a prefix when it ends with "*"
    std::string pageHas;      // "" when the page does not matter
  };
  const std::vector<Case> cases = {
      {{{"r", "user"}}, "", "用户报表"},
      {{{"r", "finance"}}, "", "财务报表"},
      {{{"r", "service"}}, "", "服务报表"},
      {{{"r", "user"}, {"at", "2"}}, "0", ""},
      {{{"r", "finance"}, {"at", "1"}}, "0", ""},
      {{{"r", "finance"}, {"at", "9"}}, "", ""},
      {{{"r", "finance"}, {"at", "0"}}, "{\"income_month\":*", ""},
      {{{"r", "service"}, {"at", "9"}}, "0", ""},
      {{{"r", "service"}, {"at", "3"}}, "0", ""},
      {{{"r", "service"}, {"at", "4"}}, "0", ""},
      {{{"r", "nothing"}, {"at", "1"}}, "", ""},
      {{{"r", "nothing"}}, "", ""},
      // The menu's entry names no report: the finance report opens; without
      // a product the product report opens for one to be chosen.
      {{}, "", "财务报表"},
      {{{"at", "1"}}, "", ""},
      {{{"r", "product"}}, "", "id=\"zd-rp-product\">[]<"},
      {{{"r", "product"}, {"id", "999"}}, "<script type=\"text/javascript\">alert('Product not found!');history.go(-1);</script>", "alert('Product not found!')"},
      {{{"r", "product"}, {"id", "-1"}}, "<script type=\"text/javascript\">alert('Product not found!');history.go(-1);</script>", ""},
      {{{"r", "product"}, {"id", "abc"}}, "<script type=\"text/javascript\">alert('Product not found!');history.go(-1);</script>", ""},
      {{{"r", "product"}, {"id", "999"}, {"at", "0"}}, ";*", ""},
  };
  for (const Case& c : cases) {
    radmintest::FormResult got = Call(rAdmin::ReportForm, "report", "GET", c.query);
    std::string label;
    for (const auto& [k, v] : c.query) label += k + "=" + v + " ";
    // The star marks replies whose figures are not fixed. For ";*" the star is cut off and the
    // reply must start with ";". The empty check comes first because back() must not be called on
    // an empty string.
    if (!c.written.empty() && c.written.back() == '*') {
      EXPECT_EQ(got.written.rfind(c.written.substr(0, c.written.size() - 1), 0), 0u) << label << got.written;
    } else {
      EXPECT_EQ(got.written, c.written) << label;
    }
    if (!c.pageHas.empty()) {
      EXPECT_NE(got.page.find(c.pageHas), std::string::npos) << label;
    }
  }
  // An unknown product's series: twelve months of nothing.
  std::string series = Call(rAdmin::ReportForm, "report", "GET", {{"r", "product"}, {"id", "999"}, {"at", "0"}}).written;
  // The reply starts with a semicolon, as the last case above requires, so the twelve are one per
  // month.
  EXPECT_EQ(std::count(series.begin(), series.end(), ';'), 12);
  EXPECT_EQ(series.find("|1|"), std::string::npos);
}

// With a known product the form writes nothing and puts the product and its figures into the
// returned page.
TEST_F(FinanceFormsTest, ProductDetailFillsTheProductAndItsFigures) {
  // Rows from the install are removed so that only these three services count. SetUp does not
  // restore the two tables, so other tests must not rely on their contents.
  ASSERT_EQ(ExecuteSql("DELETE FROM products; DELETE FROM services;"
                       "INSERT INTO products (id, pgid, name, config) VALUES (41, 1, '<b>VPS</b>', '{}');"
                       "INSERT INTO services (userid, pid, status) VALUES (7, 41, 0), (7, 41, 4), (8, 41, 4)"),
            "");
  radmintest::FormResult got = Call(rAdmin::ReportForm, "report", "GET", {{"r", "product"}, {"id", "41"}});
  EXPECT_EQ(got.written, "");
  // The product is a JSON list inside the element, the same place that holds [] when no product is
  // chosen.
  EXPECT_NE(got.page.find("id=\"zd-rp-product\">[{\"id\":\"41\""), std::string::npos) << got.page;
  EXPECT_NE(got.page.find("\\u003cb\\u003eVPS"), std::string::npos);  // no markup of its own in the page
  // One service has status 0 and two have status 4; one in three gives 33.33.
  EXPECT_NE(got.page.find("\"keeprate\":\"33.33\""), std::string::npos) << got.page;
  // Only the start of the template tag is searched, so any unfilled tag beginning this way fails
  // the test.
  EXPECT_EQ(got.page.find("{$zerdak_pinfo"), std::string::npos);
}

}  // namespace
