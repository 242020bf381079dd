// The console's database backups through the real server: the page in the
// console frame, a backup and a restore by same-site POSTs, cross-site and
// GET requests refused before anything runs, and a file name with "../"
// never restored or deleted.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "baselib/mysql/mysql.h"
#include "tests/support/browser.h"
#include "tests/support/http_client.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_test_support.h"
#include "web/ZD/install.h"
#include "zdbilling/console_routes.h"
#include "zdbilling/local_server.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The database is installed once for the suite, so rows written by one test are still there for
// the next; that is why the tests use separate news ids, 801 and 802. The backup folder and the
// server are made anew for each test.
class ConsoleBackupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::WriteAppConf("enKey = backup-test-key");
    zdtest::InitDatabase();
    ZD::InstallResult installed = ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql");
    ASSERT_EQ(installed.error, "");
    adminName = installed.adminName;
    // Send() needs the id as well as the name to make the login cookies, so the id is looked up by
    // the name the installation reported.
    adminId = SingleValue("SELECT id FROM users WHERE username = ?", {adminName});
    zdtest::CopyThemes();
    RegisterConsoleHandlers();
  }
  void SetUp() override {
    // Starts each test with no backup files. Without this Backups() would count files of an
    // earlier test and OnlyBackup() could return one of them.
    fs::remove_all("static/dbbackup");
    fs::create_directories("static/dbbackup");
    RouteHosts hosts;
    hosts.mainHost = "127.0.0.1";
    server = std::make_unique<LocalServer>(hosts);
    ASSERT_EQ(server->error(), "");
  }

  // Signs in every request as the administrator, so a refusal in these tests comes from the
  // request's method, origin or file name and not from a missing login. The headers are taken by
  // value; the cookie is added to a copy.
  zdtest::HttpReply Send(const std::string& method, const std::string& query, const std::string& body = "",
                         Headers headers = {}) {
    std::string header;
    for (const auto& [name, value] : zdtest::LoginCookies("127.0.0.1", "127.0.0.1", adminId, adminName, "10")) {
      header += (header.empty() ? "" : "; ") + name + "=" + value;
    }
    headers.emplace_back("Cookie", header);
    if (!body.empty()) headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return zdtest::SendHttp(server->port(), zdtest::Call(method, "/rConsole?" + query, headers, body));
  }

  static size_t Backups() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator("static/dbbackup")) n += e.is_regular_file();
    return n;
  }
  // Returns the first entry met, and directory order is not fixed, so the name is certain only
  // while the folder holds one file. An empty folder gives "".
  static std::string OnlyBackup() {
    for (const auto& e : fs::directory_iterator("static/dbbackup")) return e.path().filename().string();
    return "";
  }

  static inline std::string adminName, adminId;
  std::unique_ptr<LocalServer> server;
};

TEST_F(ConsoleBackupTest, BackUpChangeRestoreThroughTheConsole) {
  // The row has to exist before the backup is made, or the restore could not bring its title back.
  ASSERT_EQ(ExecuteSql("INSERT INTO news (id, title, content) VALUES (801, 'kept', 'kept')"), "");
  EXPECT_EQ(Send("POST", "c=backup", "at=add").body, "0");
  ASSERT_EQ(Backups(), 1u);
  const std::string name = OnlyBackup();
  zdtest::HttpReply page = Send("GET", "c=backup");
  EXPECT_NE(page.body.find("<td class=\"ct\" name=\"name\">" + name + "</td>"), std::string::npos);
  EXPECT_NE(page.body.find("id=\"zd-backup\""), std::string::npos);

  // Changes the row after the backup. Without this step the last check would find "kept" even if
  // the restore did nothing.
  ASSERT_EQ(ExecuteSql("UPDATE news SET title = 'changed' WHERE id = 801"), "");
  EXPECT_EQ(Send("POST", "c=backup", "at=revert&filename=" + name).body, "0");
  EXPECT_EQ(SingleValue("SELECT title FROM news WHERE id = 801"), "kept");
}

// Two things are watched through all the refused requests: the folder, which must still hold one
// file, and row 802, which must still exist.
TEST_F(ConsoleBackupTest, RefusedRequestsRunNothing) {
  EXPECT_EQ(Send("POST", "c=backup", "at=add").body, "0");
  const std::string name = OnlyBackup();
  // Added after the backup, so the file does not contain it. If the row is still there at the end,
  // no restore ran.
  ASSERT_EQ(ExecuteSql("INSERT INTO news (id, title, content) VALUES (802, 'after', 'after')"), "");

  // Each header is sent alone, so each has to be enough for a refusal. With the three bodies below
  // this makes nine requests.
  const Headers crossSite[] = {{{"Sec-Fetch-Site", "cross-site"}},
                               {{"Origin", "https://evil.example"}},
                               {{"Referer", "https://evil.example/page"}}};
  for (const auto& headers : crossSite) {
    for (const std::string& body : std::vector<std::string>{"at=add", "at=revert&filename=" + name, "at=del&filename=" + name}) {
      zdtest::HttpReply reply = Send("POST", "c=backup", body, headers);
      EXPECT_EQ(reply.status, 403) << body;
      EXPECT_EQ(reply.body, "-1|Cross-site request refused");
    }
  }
  for (const std::string& query : std::vector<std::string>{"c=backup&at=add", "c=backup&at=revert&filename=" + name,
                                   "c=backup&at=del&filename=" + name}) {
    EXPECT_TRUE(Send("GET", query).body.starts_with("-1|")) << query;
  }
  // Names with "../", and the query's name under the body's.
  zdtest::WriteFile("elsewhere/" + name, "DROP TABLE news;\n");
  for (const std::string& bad : std::vector<std::string>{"../elsewhere/" + name, "..%2Felsewhere%2F" + name, "../../" + name,
                                 "%2Fetc%2Fpasswd"}) {
    EXPECT_EQ(Send("POST", "c=backup", "at=revert&filename=" + bad).body, "-1|no such backup file") << bad;
    // Deleting answers "0" even when the name leads to no backup, so the reply proves nothing by
    // itself; the file checks after the loop do.
    EXPECT_EQ(Send("POST", "c=backup", "at=del&filename=" + bad).body, "0") << bad;
  }
  EXPECT_EQ(Send("POST", "c=backup&filename=../elsewhere/" + name, "at=del&filename=nothing").body, "0");
  EXPECT_EQ(Backups(), 1u);
  EXPECT_TRUE(fs::exists("elsewhere/" + name));
  EXPECT_EQ(SingleValue("SELECT title FROM news WHERE id = 802"), "after");
}

}  // namespace
}  // namespace zdbilling
