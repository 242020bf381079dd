// The console's report pages, clean-up and lists in headless Chromium
// through the real server: the charts Chart.js draws from a seeded month of
// activity (every expected figure worked out here from the seed), and an
// administrator's clean-up and deletions through the pages' own buttons.
// Screenshots are kept under <build>/artifacts/console-reports/.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "baselib/mysql/mysql.h"
#include "tests/support/browser.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_flow.h"
#include "tests/zdbilling/console_test_support.h"
#include "web/ZD/install.h"
#include "zdbilling/area_handlers.h"
#include "zdbilling/console_routes.h"
#include "zdbilling/local_server.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

// Local midnight on the 1st of the month offset months from now's.
int64_t MonthStart(int offset) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::tm first{};
  first.tm_year = tm.tm_year;
  // The month may fall outside 0 to 11, since mktime carries it over: in January an offset of -1
  // gives month -1, which becomes December of the year before.
  first.tm_mon = tm.tm_mon + offset;
  first.tm_mday = 1;
  // Leaves it to mktime to decide whether summer time holds on that day. A fixed value could put
  // the result an hour off midnight and so into the wrong month.
  first.tm_isdst = -1;
  return std::mktime(&first);
}

// Gives the label the charts use for a month, such as "2031-04", in local time like MonthStart.
// The seven characters and the terminator fit the buffer.
std::string MonthLabel(int64_t t) {
  std::time_t tt = t;
  std::tm tm{};
  localtime_r(&tt, &tm);
  char b[16];
  std::strftime(b, sizeof b, "%Y-%m", &tm);
  return b;
}

// The seed: (offset of the month, seconds into it). Offset 0 is this month.
struct Stamp {
  int month;
  int64_t seconds;
  // Worked out on demand, so the tables below can be constants while the times still follow the
  // current month.
  int64_t at() const { return MonthStart(month) + seconds; }
};

// A payment in two forms: amount is the text given to MySQL and cents the same sum as an integer
// for Sum. The two must be changed together.
struct Pay {
  Stamp when;
  int type;
  const char* amount;
  int cents;
};
// This month adds up to 3000 + 50 - 300 = 2750 cents, the 27.50 expected in the finance summary;
// last month has 12.00. The row at second 0 checks that the month's lower bound is inclusive.
const Pay kPays[] = {
    {{0, 0}, 6, "30.00", 3000},  // the month's first second
    {{0, 3600}, 7, "0.50", 50},
    {{0, 7200}, 5, "-3.00", -300},
    {{-1, 86400}, 6, "12.00", 1200},
};
// Three this month and two in the month before.
const Stamp kRegistrations[] = {{0, 0}, {0, 60}, {0, 120}, {-1, 0}, {-1, 500}};
struct Consumer {
  Stamp when;
  const char* amount;
  double value;
};
// The order counts: the chart test reads entry 0 as this month's income and entry 1 as last
// month's.
const Consumer kConsumers[] = {{{0, 10}, "20.00", 20}, {{-1, 10}, "10.00", 10}};
const Stamp kServices[] = {{0, 0}, {0, 100}, {-1, 100}};

// The database is installed and seeded once for both tests. The clean-up test adds rows of its own
// and deletes only through the pages, so the seeded months behind the charts stay as they were.
class ConsoleReportsBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::WriteAppConf("enKey = reports-browser-test-key");
    zdtest::InitDatabase();
    ZD::InstallResult installed = ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql");
    ASSERT_EQ(installed.error, "");
    adminName = installed.adminName;
    adminId = SingleValue("SELECT id FROM users WHERE username = ?", {adminName});
    // The administrator joined long ago: the seeded users are the window's only ones.
    ASSERT_EQ(ExecuteSql("UPDATE users SET regtime = 1500000000 WHERE id = ?", {adminId}), "");
    // The ids are given explicitly because the payments and services below refer to user 801 by
    // number.
    int id = 801;
    for (const Stamp& s : kRegistrations) {
      ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, regtime, vcount) VALUES (?, ?, ?, 1)",
                           {id, "u" + std::to_string(id), s.at()}),
                "");
      ++id;
    }
    for (const Pay& p : kPays) {
      // The order number is built from the payment's time, so it stays unique only as long as no
      // two entries share a moment.
      ASSERT_EQ(ExecuteSql("INSERT INTO pays (orderid, userid, amount, status, type, time) VALUES (?, 801, ?, 1, ?, ?)",
                           {"26" + std::to_string(p.when.at()), p.amount, p.type, p.when.at()}),
                "");
    }
    // The fixed ids tie the seed together: consumers and services name product 41 and type 60, and
    // the chart flow opens product 41.
    ASSERT_EQ(ExecuteSql("INSERT INTO producttype (id, name, sort) VALUES (60, '云服务器', 1);"
                         "INSERT INTO productgroup (id, name, ptid) VALUES (50, '香港', 60);"
                         "INSERT INTO products (id, ptid, pgid, name) VALUES (41, 60, 50, '香港 VPS')"),
              "");
    for (const Consumer& c : kConsumers) {
      ASSERT_EQ(ExecuteSql("INSERT INTO consumers (pid, ptid, amount, time, stime, etime) VALUES (41, 60, ?, ?, 1, 2)",
                           {c.amount, c.when.at()}),
                "");
    }
    // Alternates between 0 and 4, so the three services get 0, 4, 0. That gives the service chart
    // its 2 and 1, and the product page its 2 / 3 = 66.67 percent.
    int status = 0;
    for (const Stamp& s : kServices) {
      ASSERT_EQ(ExecuteSql("INSERT INTO services (userid, pid, ptid, status, time) VALUES (801, 41, 60, ?, ?)",
                           {status, s.at()}),
                "");
      status = status == 0 ? 4 : 0;
    }
    zdtest::CopyThemes();
    artifacts = zdtest::BinaryDir() + "/artifacts/console-reports";
    fs::create_directories(artifacts);
    RegisterConsoleHandlers();
    RegisterAreaHandlers();  // the report pages read their records through ?c=ajax
  }

  void SetUp() override {
    // Skipping here also keeps the test body from running, so a machine without the browser
    // reports a skip and not a failure.
    if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
    RouteHosts hosts;
    hosts.mainHost = "127.0.0.1";
    server = std::make_unique<LocalServer>(hosts);
    ASSERT_EQ(server->error(), "");
  }

  // Runs a named browser script as the installed administrator and returns what it collected as
  // JSON; screenshots go to the artifacts directory.
  nlohmann::json Run(const char* flow, nlohmann::json params) {
    return zdtest::RunConsoleFlow(*server, adminId, adminName, artifacts, flow, std::move(params));
  }

  // Static because SetUpTestSuite fills them once, while each test runs in a new fixture object.
  static inline std::string adminName, adminId, artifacts;
  std::unique_ptr<LocalServer> server;
};

// Adds in whole cents and divides once at the end, so no rounding error builds up: 2750 becomes
// 27.5. By default only types from 5 upwards count.
double Sum(int month, bool prepaidOnly = true) {
  int cents = 0;
  for (const Pay& p : kPays) {
    if (p.when.month == month && (!prepaidOnly || p.type >= 5)) cents += p.cents;
  }
  return cents / 100.0;
}

// The value of a chart's dataset at the label, null when absent.
nlohmann::json At(const nlohmann::json& chart, const std::string& dataset, const std::string& label) {
  // Labels and each dataset's data run in parallel, so the position of the label is the index of
  // the value.
  const auto& labels = chart["labels"];
  for (const auto& d : chart["datasets"]) {
    if (d["label"] != dataset) continue;
    for (size_t i = 0; i < labels.size(); ++i) {
      if (labels[i] == label) return d["data"][i];
    }
  }
  // A null never equals an expected number, and reading it as a double throws, so a missing month
  // or dataset cannot pass as a zero.
  return nullptr;
}

TEST_F(ConsoleReportsBrowserTest, ChartsShowTheSeededMonths) {
  nlohmann::json out = Run("report_flow.js", {{"productId", "41"}});
  const std::string thisMonth = MonthLabel(MonthStart(0)), lastMonth = MonthLabel(MonthStart(-1));
  for (const char* page : {"user", "finance", "service", "product"}) {
    // Checked before indexing, because operator[] on a missing key would quietly insert a null.
    ASSERT_TRUE(out["pages"].contains(page)) << out.dump();
    for (const auto& chart : out["pages"][page]["charts"]) {
      // A chart without an inked figure counts as 0 and fails as well.
      EXPECT_GT(chart.value("inked", 0), 0) << page << " " << chart.dump();  // something was drawn
      EXPECT_TRUE(chart["datasets"].is_array()) << page << " " << chart.dump();
    }
  }

  const nlohmann::json& users = out["pages"]["user"]["charts"][0];
  int registeredNow = 0, registeredBefore = 0;
  // The conditional picks which counter to increment, giving 3 for this month and 2 for the last.
  for (const Stamp& s : kRegistrations) (s.month == 0 ? registeredNow : registeredBefore)++;
  EXPECT_EQ(At(users, "新注册", thisMonth), registeredNow) << users.dump();
  EXPECT_EQ(At(users, "新注册", lastMonth), registeredBefore) << users.dump();

  const nlohmann::json& finance = out["pages"]["finance"]["charts"][0];
  // Exactly the two seeded months, the older first; a month without payments or income would not
  // belong here.
  EXPECT_EQ(finance["labels"], nlohmann::json::array({lastMonth, thisMonth})) << finance.dump();
  EXPECT_DOUBLE_EQ(At(finance, "充值", thisMonth).get<double>(), Sum(0));
  EXPECT_DOUBLE_EQ(At(finance, "充值", lastMonth).get<double>(), Sum(-1));
  EXPECT_DOUBLE_EQ(At(finance, "收入", thisMonth).get<double>(), kConsumers[0].value);
  EXPECT_DOUBLE_EQ(At(finance, "收入", lastMonth).get<double>(), kConsumers[1].value);
  // Summary: this month's top-ups (small and negative rows included).
  EXPECT_EQ(out["pages"]["finance"]["summary"][1], "27.50") << out["pages"]["finance"].dump();

  const nlohmann::json& status = out["pages"]["service"]["charts"][0];
  // The two services of status 0 are in the first place and the one of status 4 in the third.
  EXPECT_EQ(status["datasets"][0]["data"], nlohmann::json::array({2, 0, 1, 0})) << status.dump();

  const nlohmann::json& product = out["pages"]["product"]["charts"][0];
  // Twelve labels are required before the last is read at index 11, where the current month must
  // stand.
  ASSERT_EQ(product["labels"].size(), 12u) << product.dump();
  EXPECT_EQ(product["labels"][11], thisMonth);
  int servicesNow = 0;
  // The comparison adds 1 for each service of this month, 2 in all.
  for (const Stamp& s : kServices) servicesNow += s.month == 0;
  EXPECT_EQ(At(product, "新开服务", thisMonth), servicesNow);
  EXPECT_DOUBLE_EQ(At(product, "收入", thisMonth).get<double>(), kConsumers[0].value);
  EXPECT_EQ(out["pages"]["product"]["stats"][0], "66.67");  // three services, one expired
  for (const char* shot : {"report-user.png", "report-finance.png", "report-service.png", "report-product.png"}) {
    EXPECT_TRUE(fs::exists(artifacts + "/" + shot)) << shot;
  }
}

TEST_F(ConsoleReportsBrowserTest, CleanupAndDeletionsThroughThePages) {
  // Rows with time 100 lie far outside the 30 days kept, and those with UNIX_TIMESTAMP() inside.
  // The three log tables are emptied first so that their sizes can be checked exactly; payments
  // keep their seed and are compared relatively.
  ASSERT_EQ(ExecuteSql("DELETE FROM logs; DELETE FROM history; DELETE FROM dellogs;"
                       "INSERT INTO logs (remark, status, time) VALUES ('old event', 1, 100), ('recent event', 1, "
                       "UNIX_TIMESTAMP());"
                       "INSERT INTO history (userid, ip, time) VALUES (801, '10.0.0.1', 100);"
                       "INSERT INTO pays (orderid, userid, amount, status, type, time) VALUES ('2001', 801, 1, 1, 6, 100);"
                       "INSERT INTO dellogs (userid, serviceid, pid, useips, dtime, status) VALUES "
                       "(801, 9, 41, '192.0.2.9', UNIX_TIMESTAMP(), '1')"),
            "");
  // Read after order 2001 was inserted, so the count includes the payment that the page is going
  // to delete.
  const std::string paysBefore = SingleValue("SELECT COUNT(*) FROM pays");
  // Only log and history are chosen. The old payment is past the limit too and must survive the
  // clean-up, or the page would have nothing to delete.
  nlohmann::json out = Run("system_log_flow.js", {{"days", 30}, {"items", {"log", "history"}}});
  EXPECT_EQ(out.value("clearMessage", ""), "清理完成") << out.dump();
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM history"), "0");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM logs WHERE remark = 'old event'"), "0");
  // The clean-up kept the money journal (not chosen) and wrote its row; the
  // log page then deleted its newest row, the clean-up's own.
  EXPECT_EQ(out["log"]["before"].size(), 2u) << out.dump();
  // What is left of the two is the recent event.
  EXPECT_EQ(out["log"]["after"].size(), 1u) << out.dump();
  // The single row seeded above, which the page's own button then removes.
  EXPECT_EQ(out["dellog"]["before"].size(), 1u) << out.dump();
  EXPECT_EQ(out["dellog"]["after"].size(), 0u) << out.dump();
  // The page's deletion of order 2001 is what the deletion log holds now.
  EXPECT_EQ(SingleValue("SELECT GROUP_CONCAT(useips) FROM dellogs"), "支付记录 订单号 2001：1 条，合计 1.00，管理员 " + adminId);
  // Adding 1 to the smaller side avoids subtracting from an unsigned size, which would wrap round
  // at 0.
  EXPECT_EQ(out["paylog"]["after"].size() + 1, out["paylog"]["before"].size()) << out.dump();
  // Checks the table itself as well: exactly one payment fewer than before the flow.
  EXPECT_EQ(std::to_string(std::stoi(paysBefore) - 1), SingleValue("SELECT COUNT(*) FROM pays"));
  for (const char* shot : {"clear.png", "log.png", "dellog.png", "paylog.png"}) {
    EXPECT_TRUE(fs::exists(artifacts + "/" + shot)) << shot;
  }
}

}  // namespace
}  // namespace zdbilling
