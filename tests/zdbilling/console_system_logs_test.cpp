// The console's clean-up, logs, payment log and reports through the real
// server: the cross-site guard in front of every deletion, deletions that
// only a same-site POST makes, the rights of each word, and a concurrent
// flood of the same deletion.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "baselib/mysql/mysql.h"
#include "tests/support/http_client.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_test_support.h"
#include "web/ZD/install.h"
#include "zdbilling/console_routes.h"
#include "zdbilling/local_server.h"

namespace zdbilling {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

// Sends hand-built HTTP requests to a console server running in the test and checks both the reply
// and the rows left in the database. The suite installs the database, a second staff user and the
// templates once; SetUp then starts a new server and refills four tables, so each case begins from
// known counts. Send adds login cookies to a request and Count reads the result from the table.
// The two tests that walk kDeletions call SetUp again inside their loops, so it has to work
// repeatedly on one fixture object.
class ConsoleSystemLogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::WriteAppConf("enKey = system-logs-test-key");
    zdtest::InitDatabase();
    ZD::InstallResult installed = ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql");
    ASSERT_EQ(installed.error, "");
    adminName = installed.adminName;
    adminId = SingleValue("SELECT id FROM users WHERE username = ?", {adminName});
    // Staff whose group holds the log right alone.
    ASSERT_EQ(ExecuteSql("INSERT INTO usertype (utype, name, uttype, config) VALUES (12, 'auditor', 10, "
                         "'{\"log\":\"1\"}');"
                         "INSERT INTO users (id, username, utype) VALUES (702, 'auditor', 12)"),
              "");
    // The copy goes below the working directory. Without overwrite_existing, files left there by
    // an earlier run would make it throw.
    std::filesystem::copy(zdtest::SourceDir() + "/templates", "templates",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    RegisterConsoleHandlers();
  }

  // On a repeated call the new server is built before the assignment destroys the old one, so host
  // has to be worked out again from the new port.
  void SetUp() override {
    RouteHosts hosts;
    hosts.mainHost = "127.0.0.1";
    server = std::make_unique<LocalServer>(hosts);
    ASSERT_EQ(server->error(), "");
    host = "127.0.0.1:" + std::to_string(server->port());
    // Each pair has one row from 1970 (time 100) and one from now, so a clean-up of 30 days takes
    // exactly one of them. The ids and order numbers are fixed because the requests name them.
    ASSERT_EQ(ExecuteSql("DELETE FROM logs; DELETE FROM pays; DELETE FROM history; DELETE FROM dellogs;"
                         "INSERT INTO logs (id, remark, status, time) VALUES (1, 'old', 1, 100), (2, 'new', 1, "
                         "UNIX_TIMESTAMP());"
                         "INSERT INTO pays (id, orderid, userid, amount, status, type, time) VALUES "
                         "(1, '2603311', 7, 5, 1, 6, 100), (2, '2603312', 7, 6, 1, 6, UNIX_TIMESTAMP());"
                         "INSERT INTO dellogs (id, userid, serviceid, useips, status) VALUES (1, 7, 70, '192.0.2.1', "
                         "'1')"),
              "");
  }

  // Joins the cookies in the form "a=1; b=2". Type 10 is passed for the auditor too, so both users
  // carry the administrator cookie and differ only in the rights of their group.
  std::string Cookies(const std::string& id, const std::string& name) {
    std::string header;
    for (const auto& [k, v] : zdtest::LoginCookies(host, "127.0.0.1", id, name, "10")) {
      header += (header.empty() ? "" : "; ") + k + "=" + v;
    }
    return header;
  }

  // A console request as a browser sends it: the admin's cookies, and for a
  // POST a form body; extra headers (Origin, Sec-Fetch-Site) as given.
  zdtest::HttpReply Send(const std::string& method, const std::string& target, const std::string& body = "",
                         std::vector<std::pair<std::string, std::string>> headers = {},
                         const std::string& cookies = "") {
    // Empty cookies stand for the administrator, so this helper cannot send a request without a
    // login.
    headers.emplace_back("Cookie", cookies.empty() ? Cookies(adminId, adminName) : cookies);
    if (!body.empty()) headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return zdtest::SendHttp(server->port(), zdtest::Call(method, target, headers, body, host));
  }

  static std::string Count(const char* table) { return SingleValue(std::string("SELECT COUNT(*) FROM ") + table); }

  // Static because SetUpTestSuite fills them before any fixture object exists.
  static inline std::string adminName, adminId;
  std::unique_ptr<LocalServer> server;
  std::string host;
};

// Every deletion of these pages, with the table it deletes from and how
// many rows a successful run leaves.
struct Deletion {
  const char* what;
  // Already contains a query, so a test can append body with & to turn the same deletion into a
  // link.
  const char* target;
  const char* body;
  const char* table;
  // Counts are kept as text, the form in which SingleValue returns them.
  const char* before;
  const char* after;
};
// The clean-up names two kinds of rows through a repeated dt, but only pays is counted. The
// payment log entry is addressed by order number, the two log entries by row id.
const std::vector<Deletion> kDeletions = {
    {"clean-up", "/rConsole?c=clear", "at=del&days=30&dt=log&dt=pay", "pays", "2", "1"},
    {"operation log row", "/rConsole?c=log", "at=del&id=1", "logs", "2", "1"},
    {"deletion log row", "/rConsole?c=dellog", "at=del&id=1", "dellogs", "1", "0"},
    {"payment log order", "/rConsole?c=paylog", "at=del&id=2603311", "pays", "2", "1"},
};

TEST_F(ConsoleSystemLogsTest, CrossSiteRequestsNeverDelete) {
  // Each header is sent alone, so any one of them must be enough for a refusal. The
  // administrator's cookies are valid, which leaves the header as the reason for the 403.
  const std::vector<std::vector<std::pair<std::string, std::string>>> foreign = {
      {{"Sec-Fetch-Site", "cross-site"}},
      {{"Origin", "http://evil.example"}},
      {{"Referer", "http://evil.example/page"}},
  };
  for (const Deletion& d : kDeletions) {
    for (const auto& headers : foreign) {
      // Fresh rows for each of the twelve combinations keep one unwanted deletion from upsetting
      // the counts of the next.
      SetUp();
      zdtest::HttpReply reply = Send("POST", d.target, d.body, headers);
      EXPECT_EQ(reply.status, 403) << d.what << " " << headers[0].first;
      EXPECT_EQ(reply.body, "-1|Cross-site request refused") << d.what;
      EXPECT_EQ(Count(d.table), d.before) << d.what << " " << headers[0].first;
    }
  }
}

TEST_F(ConsoleSystemLogsTest, OnlyASameSitePostDeletes) {
  for (const Deletion& d : kDeletions) {
    SetUp();
    // The same request as a followed link: the query holds everything.
    zdtest::HttpReply link = Send("GET", std::string(d.target) + "&" + d.body);
    EXPECT_EQ(Count(d.table), d.before) << d.what;
    // Refused outright, or (the clean-up page) dropped with the shell's frame.
    EXPECT_TRUE(link.body == "-1|Deletions must be posted" || link.body.empty()) << d.what << ": " << link.body;
    // Runs on the rows the link left behind, without another SetUp, so the after count holds only
    // if the GET deleted nothing. The Origin includes the port, matching the Host header.
    zdtest::HttpReply post = Send("POST", d.target, d.body, {{"Origin", "http://" + host}, {"Sec-Fetch-Site", "same-origin"}});
    EXPECT_EQ(post.status, 200) << d.what;
    EXPECT_EQ(post.body, "0") << d.what;
    EXPECT_EQ(Count(d.table), d.after) << d.what;
  }
  // The order deletion left its row in the deletion log, which lists it.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM dellogs WHERE useips LIKE '支付记录 订单号 2603311：%'"), "1");
  zdtest::HttpReply dellog = Send("GET", "/rConsole?c=dellog&useips=" "%E6%94%AF%E4%BB%98%E8%AE%B0%E5%BD%95");
  // The trace sums up the deleted order in the useips column: one row with amount 5 gives 1 条 and
  // 合计 5.00, followed by the administrator's id.
  EXPECT_NE(dellog.body.find("name=\"useips\">支付记录 订单号 2603311：1 条，合计 5.00，管理员 " + adminId + "</td>"),
            std::string::npos)
      << dellog.body;
}

TEST_F(ConsoleSystemLogsTest, EachWordNeedsItsOwnRight) {
  const std::string auditor = Cookies("702", "auditor");
  zdtest::HttpReply log = Send("GET", "/rConsole?c=log", "", {}, auditor);
  EXPECT_EQ(log.status, 200);
  EXPECT_NE(log.body.find("操作日志"), std::string::npos);
  for (const char* word : {"clear", "dellog", "paylog", "report"}) {
    zdtest::HttpReply page = Send("GET", std::string("/rConsole?c=") + word, "", {}, auditor);
    EXPECT_NE(page.body.find("alert('No administrative privileges!')"), std::string::npos) << word;
  }
  // Had the right not been checked, days=1 would have removed the payment from 1970 and left one
  // row instead of two.
  zdtest::HttpReply post = Send("POST", "/rConsole?c=clear", "at=del&days=1&dt=pay", {}, auditor);
  EXPECT_EQ(post.body, "<script type=\"text/javascript\">alert('No administrative privileges!');history.go(-1);</script>");
  EXPECT_EQ(Count("pays"), "2");
}

TEST_F(ConsoleSystemLogsTest, TwentyCopiesOfOneOrderDeletionLeaveOneTrace) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element without a lock and none of them
  // moves. The index is captured by value because the loop goes on changing it.
  std::vector<std::string> replies(20);
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] { replies[i] = Send("POST", "/rConsole?c=paylog", "at=del&id=2603312").body; });
  }
  for (auto& t : threads) t.join();
  // Copies that arrive after the order is gone are answered like the one that removed it.
  for (const std::string& reply : replies) EXPECT_EQ(reply, "0");
  // Listing ids instead of counting proves that the other order is the survivor.
  EXPECT_EQ(SingleValue("SELECT GROUP_CONCAT(id) FROM pays"), "1");
  // The seeded deletion row holds an address and does not match the pattern, so the single hit is
  // the trace of this order.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM dellogs WHERE useips LIKE '支付记录%'"), "1");
}

TEST_F(ConsoleSystemLogsTest, ListPagesComeFramedAndReportActionsAnswerAlone) {
  zdtest::HttpReply page = Send("GET", "/rConsole?c=dellog&useips=192.0.2");
  EXPECT_NE(page.body.find("<title>管理后台"), std::string::npos);
  EXPECT_NE(page.body.find("<td class=\"ct\" name=\"useips\">192.0.2.1</td>"), std::string::npos);
  // The action's at=3 comes back as type 3 in reports, and the reply is the bare result without
  // the page frame.
  zdtest::HttpReply refresh = Send("POST", "/rConsole?c=report&r=service", "at=3");
  EXPECT_EQ(refresh.body, "0");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM reports WHERE type = 3 AND subtype = 0"), "1");
}

}  // namespace
}  // namespace zdbilling
