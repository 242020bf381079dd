// The message task's mail half: queued mails delivered through a real MTA
// (OpenSMTPD on a loopback port) in batches, failures against a fake SMTP
// server, a reseller's own mail server, tickets turned into queued mails,
// and overlapping task calls that send every row once.
#include <fstream>
#include <future>
#include <sstream>
#include <set>
#include <vector>

#include "fake_smtp_server.h"
#include "opensmtpd.h"
#include "tests/support/run_program.h"
#include "tests/zdbilling/message_task_support.h"
#include "tests/zdbilling/unreadable_column.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/message_queue.h"

namespace zdbilling::messagetest {
namespace {

using mailertest::FakeSmtpConfig;
using mailertest::FakeSmtpServer;

// Gives the mail tests a suite name of their own; set-up and helpers are inherited.
class SendMailTest : public MessageTaskTest {};

TEST_F(SendMailTest, QueueDeliveredThroughARealMtaInBatchesOfFive) {
  if (std::string why = mailertest::OpenSmtpd::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  mailertest::OpenSmtpd mta;
  if (std::string why = mta.Start(); !why.empty()) {
    // Only this reason counts as a limit of the machine and skips the test. Any other start error
    // fails it, so that a broken set-up does not pass unnoticed.
    if (why.starts_with("no private mount namespace")) GTEST_SKIP() << "cannot run OpenSMTPD here: " << why;
    FAIL() << why;
  }
  Smtp(mta.port());  // numberofsend unset: 5 a call
  User(100, "client100@example.com", "13800000000");
  std::vector<std::string> ids;
  // Seven rows against a batch of five make the first call send five, the second two and the third
  // none.
  for (int i = 1; i <= 7; ++i) {
    ids.push_back(Queue("100", "账单 " + std::to_string(i) + " {$user_name}", "<p>余额 {$user_balance}</p>", 1, ""));
  }

  // The reply names just the last row sent in the call: ids[4] after five mails, then ids[6] after
  // the remaining two.
  EXPECT_EQ(Run(), "Message[" + ids[4] + "] send:success<br />");
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Status(ids[i]), i < 5 ? "2" : "0") << i;
  EXPECT_EQ(Run(), "Message[" + ids[6] + "] send:success<br />");
  for (const auto& id : ids) EXPECT_EQ(Status(id), "2");
  EXPECT_EQ(Run(), "");  // nothing left

  std::vector<std::string> delivered = mta.WaitForMessages(7);
  ASSERT_EQ(delivered.size(), 7u) << mta.log();
  std::set<std::string> subjects;
  for (const std::string& m : delivered) {
    EXPECT_NE(m.find("To: client100@example.com"), std::string::npos) << m;
    EXPECT_NE(m.find("billing@example.com"), std::string::npos) << m;
    EXPECT_NE(m.find("=E4=BD=99=E9=A2=9D 12.5"), std::string::npos) << m;  // 余额 + the user's balance
    EXPECT_NE(m.find("Received: "), std::string::npos) << m;              // the MTA's own trace line
    // The titles are numbered 1 to 7, so their subject lines differ. Seven messages with seven
    // different subjects mean that no row was sent twice and none was lost.
    size_t at = m.find("Subject: ");
    ASSERT_NE(at, std::string::npos);
    subjects.insert(m.substr(at, m.find('\n', at) - at));
  }
  EXPECT_EQ(subjects.size(), 7u);  // each row once
  // A successful send leaves no row in the operation log; only failures are recorded there.
  EXPECT_EQ(One("SELECT COUNT(*) FROM logs"), "0");
}

TEST_F(SendMailTest, FailuresMarkTheRowAndWriteTheOperationLog) {
  FakeSmtpConfig config;
  config.dropAtMail = 2;  // the first mail's connection and its one reconnection are cut
  FakeSmtpServer smtp(config);
  Smtp(smtp.port());
  User(100, "client100@example.com", "13800000000");

  // Order matters here. The first row uses up both cut connections, the second has neither a user
  // nor an address, and the third must still go out, which shows that a failed row does not end
  // the batch.
  const std::string dropped = Queue("100", "第一封", "hello", 1, "");
  const std::string noRecipient = Queue("0", "无收件人", "hello", 1, "");
  const std::string fine = Queue("100", "第三封", "hello", 1, "");
  const std::string reply = Run();
  EXPECT_EQ(reply, "Message[" + fine + "] send:success<br />");
  EXPECT_EQ(Status(dropped), "-1");
  EXPECT_EQ(Status(noRecipient), "-1");
  EXPECT_EQ(Status(fine), "2");

  // Sorting by id gives the log rows in the order in which the mails failed, which the checks on
  // rows[0] and rows[1] depend on.
  auto logs = baselib::mysql::ExecuteSqlRs("SELECT userid, serviceid, type, price, remark, status FROM logs ORDER BY id");
  ASSERT_EQ(logs.rows.size(), 2u);
  for (auto& row : logs.rows) {
    EXPECT_EQ(row["userid"], "0");
    EXPECT_EQ(row["type"], "-1");
    EXPECT_EQ(row["status"], "-1");
    EXPECT_TRUE(row["remark"].starts_with("Mail sender error:")) << row["remark"];
  }
  EXPECT_TRUE(logs.rows[0]["remark"].ends_with(" Mail Title [第一封]")) << logs.rows[0]["remark"];
  EXPECT_TRUE(logs.rows[1]["remark"].ends_with(" Mail Title [无收件人]")) << logs.rows[1]["remark"];

  // Nothing listening: the error is the row's own outcome.
  Smtp(mailertest::UnusedLoopbackPort());
  const std::string refused = Queue("100", "连接失败", "hello", 1, "");
  EXPECT_TRUE(Run().starts_with("Message[" + refused + "] send:error:")) << refused;
  EXPECT_EQ(Status(refused), "-1");
  EXPECT_EQ(One("SELECT COUNT(*) FROM logs"), "3");
  // A long title is cut so the remark fits.
  Queue("100", std::string(250, 'T'), "hello", 1, "");
  Run();
  // The title's 250 characters and the 18 of "Mail sender error:" already make 268, more than the
  // 255 expected. CHAR_LENGTH counts characters rather than bytes.
  EXPECT_EQ(One("SELECT CHAR_LENGTH(remark) FROM logs ORDER BY id DESC LIMIT 1"), "255");
}

TEST_F(SendMailTest, ResellersCustomersGoThroughTheResellersServer) {
  // Each route has its own server, so the session counts show which settings a mail was sent with.
  FakeSmtpServer system({}), reseller({});
  Smtp(system.port());
  Setting("notification", "{\"sms_signature\":\"系统签名\"}");
  User(200, "reseller@example.com", "0");
  // The last argument makes user 200 the reseller of this customer; user 101 has none and belongs
  // to the site.
  User(100, "customer@example.com", "0", 200);
  User(101, "direct@example.com", "0");
  // The reseller's mail server and signature sit in the same base_config value, so a mail that
  // takes this route must also carry this signature.
  nlohmann::json base = {{"smtp_server", "127.0.0.1"},
                         {"smtp_account", "agent@example.com"},
                         {"smtp_password", "agent-pass"},
                         {"smtp_port", std::to_string(reseller.port())},
                         {"smtp_enablessl", "0"},
                         {"sms_signature", "代理签名"}};
  Sql("INSERT INTO resellers (userid, type, name, value) VALUES (200, 0, 'base_config', ?)", {base.dump()});

  Queue("100", "经由代理", "签名 {$sms_signature}", 1, "");
  Queue("101", "经由系统", "签名 {$sms_signature}", 1, "");
  // A row that names its reseller in its config, without a user.
  Queue("0", "配置代理", "签名 {$sms_signature}", 1, "other@example.com", "{\"ishtml\":\"1\",\"resellerID\":\"200\"}");
  Run();
  auto viaReseller = reseller.Sessions();
  auto viaSystem = system.Sessions();
  // The reseller's server gets the customer's mail and the row that names reseller 200 in its
  // config; the site's server gets the direct customer's mail alone.
  ASSERT_EQ(viaReseller.size(), 2u);
  ASSERT_EQ(viaSystem.size(), 1u);
  EXPECT_NE(viaReseller[0].data.find("agent@example.com"), std::string::npos);
  EXPECT_NE(viaReseller[0].data.find("To: customer@example.com"), std::string::npos);
  // All three bodies hold the same placeholder. It is filled with the signature of whoever sends
  // the mail, here the reseller's and further down the site's.
  EXPECT_NE(viaReseller[0].data.find("=E4=BB=A3=E7=90=86=E7=AD=BE=E5=90=8D"), std::string::npos)
      << viaReseller[0].data;  // 代理签名
  EXPECT_NE(viaReseller[1].data.find("To: other@example.com"), std::string::npos);
  EXPECT_NE(viaSystem[0].data.find("To: direct@example.com"), std::string::npos);
  EXPECT_NE(viaSystem[0].data.find("=E7=B3=BB=E7=BB=9F=E7=AD=BE=E5=90=8D"), std::string::npos)
      << viaSystem[0].data;  // 系统签名
  EXPECT_NE(viaSystem[0].data.find("billing@example.com"), std::string::npos);
}

// A queued message whose user, reseller, service, settings or SMS module
// cannot be read is neither sent nor marked: it stays queued for the next
// run, which sends it through the right server (a reseller's customer never
// through the site's, a message never failed for good over a lost read).
TEST_F(SendMailTest, AReadThatFailsKeepsTheMessageForTheNextRun) {
  User(200, "reseller@example.com", "0");
  User(100, "customer@example.com", "13800000000", 200);
  User(101, "direct@example.com", "13800000001");
  Sql("INSERT INTO resellers (userid, type, name, value) VALUES (200, 0, 'base_config', '{}')");
  Sql("INSERT INTO services (id, userid, name, etime, price) VALUES (900, 101, 'vps-900', 1, 10)");
  moduletest::InstallModule("sms", "CounterSMS", "reply:0|120");
  Record(9502, 4, "/modules/sms/CounterSMS/mapi.go", "1", "{}");
  // kSms stands for delivery through the SMS module, in which case neither mail server may see a
  // session.
  enum Via { kSite, kReseller, kSms };
  // Each case names one column that cannot be read for the matching rows, and a message whose
  // sending depends on it. The first four are mails of type 1; the last is a text message of type
  // 102, which needs the type 4 module row.
  const struct {
    Unreadable where;
    const char* userid;
    const char* serviceid;
    int type;
    Via via;  // where it goes once it can be read
  } cases[] = {
      {{"users", "email", "id = 101"}, "101", "0", 1, kSite},
      {{"resellers", "value", "userid = 200"}, "100", "0", 1, kReseller},
      {{"services", "name", "id = 900"}, "101", "900", 1, kSite},
      {{"sysconfig", "value", "type = 0 AND ename = 'smtp'"}, "101", "0", 1, kSite},
      {{"sysconfig", "id", "type = 4"}, "101", "0", 102, kSms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.where.table) + "." + c.where.column);
    // New servers for each case start the session counts at zero. Their ports change with them, so
    // the site's setting and the reseller's row are written again every time.
    FakeSmtpServer site({}), reseller({});
    Smtp(site.port());
    nlohmann::json base = {{"smtp_server", "127.0.0.1"},    {"smtp_account", "agent@example.com"},
                           {"smtp_password", "agent-pass"}, {"smtp_port", std::to_string(reseller.port())},
                           {"smtp_enablessl", "0"}};
    Sql("UPDATE resellers SET value=? WHERE userid=200", {base.dump()});
    // With the table emptied, the row queued next is the only one a run can pick up, so the
    // replies can be compared with its id.
    Sql("DELETE FROM mails");
    const std::string id = Queue(c.userid, "账单 {$service_name}", "x", c.type, "", "{\"ishtml\":\"1\"}", c.serviceid);
    // The cache has to be emptied inside the callback, while the column is unreadable. A setting
    // cached earlier would be used without a query, and the failure under test would not happen.
    const std::string reply = WhileUnreadable(c.where, [this] {
      ZD::ClearIsCacheValue("");  // the settings are read afresh
      return Run();
    });
    ZD::ClearIsCacheValue("");
    EXPECT_TRUE(reply.starts_with("-1|execute sql error:Error 1644")) << reply;
    // This is what separates a lost read from a failed send: a failed send would leave status -1
    // and a row in logs, while here the message is still waiting and nothing is logged.
    EXPECT_EQ(Status(id), "0");
    EXPECT_EQ(One("SELECT COUNT(*) FROM logs"), "0");

    // The same row, untouched in between, is now sent, so one failed run costs a delay and not the
    // message.
    EXPECT_EQ(Run(), "Message[" + id + "] send:success<br />");
    EXPECT_EQ(Status(id), "2");
    // Sent once, through its own server.
    EXPECT_EQ(site.Sessions().size(), c.via == kSite ? 1u : 0u);
    // The reseller case expects 1 here and 0 at the site, so a customer's mail that slipped
    // through the site's server would fail both checks.
    EXPECT_EQ(reseller.Sessions().size(), c.via == kReseller ? 1u : 0u);
  }
}

TEST_F(SendMailTest, BodiesAsSent) {
  FakeSmtpServer smtp({});
  Smtp(smtp.port());
  // The four rows are sent in the order queued, so session i below belongs to the i-th row.
  Queue("0", "plain", "<p>word</p>", 1, "a@example.com", "{\"ishtml\":\"0\",\"sendername\":\"客服\"}");
  Queue("0", "html", "<p>word</p>", 1, "b@example.com", "{\"ishtml\":\"1\"}");
  Queue("0", "crlf", "\r\nline", 1, "c@example.com", "{\"ishtml\":\"0\"}");
  // Stored bodies are sanitised text: the task undoes that before sending.
  Queue("0", "stored", "&lt;b&gt;粗体&lt;/b&gt;", 1, "d@example.com", "{\"ishtml\":\"1\"}");
  Run();
  auto s = smtp.Sessions();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_NE(s[0].data.find("text/plain"), std::string::npos);
  // The first two line ends close the header block and the third is already body: in plain text
  // the opening <p> has become a line break and the closing one another.
  EXPECT_NE(s[0].data.find("\r\n\r\n\r\nword\r\n"), std::string::npos) << s[0].data;
  EXPECT_NE(s[0].data.find("=E5=AE=A2=E6=9C=8D"), std::string::npos) << s[0].data;  // sender name 客服
  EXPECT_NE(s[1].data.find("text/html"), std::string::npos);
  EXPECT_NE(s[1].data.find("<p>word</p>"), std::string::npos) << s[1].data;
  // This row names no sender in its config, so the site's name is used.
  EXPECT_NE(s[1].data.find("=E4=BA=91=E4=B8=BB=E6=9C=BA"), std::string::npos) << s[1].data;  // site_name as sender
  // The same pattern must be absent here: the line break that the queued body starts with is
  // dropped, unlike the one made from a tag above.
  EXPECT_EQ(s[2].data.find("\r\n\r\n\r\nline"), std::string::npos) << s[2].data;
  // The entities have turned back into real tags, while the Chinese text between them is encoded
  // for transport.
  EXPECT_NE(s[3].data.find("<b>=E7=B2=97=E4=BD=93</b>"), std::string::npos) << s[3].data;
}

// What a receiving server's MIME parser (Python's email package) reads of
// a sent message: a Message-ID on the site's domain, the recipient's and
// the sender's display names whole (Chinese, quotes and a comma), and no
// header line longer than 76 octets.
TEST_F(SendMailTest, AStandardMimeParserReadsTheHeadersWhole) {
  FakeSmtpServer smtp({});
  Smtp(smtp.port());
  const std::string sender = "张三的小店 \"Shop\", Inc.";
  const std::string subject = "您的订单已经开通，请登录客户中心查看服务详情以及账单明细，感谢您对本店的长期支持与信任";
  // The config is built with dump() because the sender name contains quotes, which must be escaped
  // for the JSON to stay valid.
  Queue("0", subject, "<p>hello</p>", 1, "李四 <buyer@example.com>",
        nlohmann::json{{"ishtml", "1"}, {"sendername", sender}}.dump());
  Queue("0", "second", "x", 1, "\"王五\" <wang@example.com>", "{\"ishtml\":\"1\"}");
  Run();
  auto sessions = smtp.Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_NE(sessions[0].data.find("\r\nMessage-ID: <"), std::string::npos) << sessions[0].data;
  const std::string headers = sessions[0].data.substr(0, sessions[0].data.find("\r\n\r\n"));
  // Walks the header block line by line. The last line has no line end after it, so find returns
  // npos and min falls back to the size; at then moves past the size and the loop ends.
  for (size_t at = 0; at < headers.size();) {
    const size_t end = std::min(headers.find("\r\n", at), headers.size());
    EXPECT_LE(end - at, 76u) << headers.substr(at, end - at);
    at = end + 2;
  }
  // The envelope goes to the address alone.
  bool rcpt = false;
  // The comparison is with the whole command, so a display name left in the envelope address would
  // not match.
  for (const auto& c : sessions[0].commands) rcpt = rcpt || c == "RCPT TO:<buyer@example.com>";
  EXPECT_TRUE(rcpt);

  // Each message is written to a file and parsed by Python, which prints four lines: the
  // Message-ID, name|address for From, the same for To, and the subject. The getline calls below
  // must follow that order.
  for (size_t i = 0; i < sessions.size(); ++i) {
    const std::string file = zdtest::WorkDir() + "/parsed-" + std::to_string(i) + ".eml";
    std::ofstream(file, std::ios::binary) << sessions[i].data;
    const char* script =
        "import sys, email, email.policy, email.utils\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
        "print(m['Message-ID'])\n"
        "for h in ('From', 'To'):\n"
        "    name, addr = email.utils.parseaddr(str(m[h]))\n"
        "    print(name + '|' + addr)\n"
        "print(m['Subject'])\n";
    zdtest::ProgramRun parsed = zdtest::RunProgram({"python3", "-c", script, file});
    ASSERT_EQ(parsed.exitCode, 0) << parsed.output;
    std::istringstream lines(parsed.output);
    std::string id, from, to, parsedSubject;
    std::getline(lines, id);
    std::getline(lines, from);
    std::getline(lines, to);
    std::getline(lines, parsedSubject);
    EXPECT_TRUE(id.starts_with("<") && id.ends_with("@" + ZD::GetMainHost() + ">")) << id;
    if (i == 0) {
      EXPECT_EQ(from, sender + "|billing@example.com");
      EXPECT_EQ(to, "李四|buyer@example.com");
      EXPECT_EQ(parsedSubject, subject);
    } else {
      // The quotes around the name in the queued recipient are syntax and are not part of the name
      // that is read back.
      EXPECT_EQ(to, "王五|wang@example.com");
    }
  }
}

TEST_F(SendMailTest, SecretBodiesAreBlankedOnceFinished) {
  FakeSmtpServer smtp({});
  Smtp(smtp.port());
  const std::string secret =
      ZD::SendMessages(false, "0", "0", "key", "API key 0123456789abcdef", "k@example.com", "3", "", "1", true).reply;
  // The reply "0" means the mail was queued; nothing is sent until Run().
  ASSERT_EQ(secret, "0");
  const std::string kept = Queue("0", "plain", "stays", 1, "p@example.com");
  Run();
  ASSERT_EQ(smtp.Sessions().size(), 2u);
  // The body is blanked after the send and not before: the server received the key in full, while
  // the row no longer holds it. The ordinary mail keeps its content.
  EXPECT_NE(smtp.Sessions()[0].data.find("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(One("SELECT content FROM mails WHERE title='key'"), "");
  EXPECT_EQ(One("SELECT status FROM mails WHERE title='key'"), "2");
  EXPECT_EQ(One("SELECT content FROM mails WHERE id=?", {kept}), "stays");
  // A failed send blanks it too.
  Smtp(mailertest::UnusedLoopbackPort());
  ZD::SendMessages(false, "0", "0", "key2", "API key fedcba", "k@example.com", "3", "", "1", true);
  Run();
  // Status and content are joined with a slash, so "-1/" checks both at once: the send failed and
  // nothing is left after the slash.
  EXPECT_EQ(One("SELECT CONCAT(status, '/', content) FROM mails WHERE title='key2'"), "-1/");
}

TEST_F(SendMailTest, BatchSizeFromTheSetting) {
  FakeSmtpServer smtp({});
  struct Case {
    // Rows with status 2 after a single run, out of the seven queued.
    std::string numberofsend;
    // Empty text, letters and "1e9" fall back to five. A fraction is cut, so "2.5" sends two, and
    // a plus sign is accepted. Zero, a negative number and a lone point send nothing. The 20-digit
    // value does not wrap to something small: all seven rows go out.
    int sent;
  } cases[] = {{"", 5}, {"abc", 5}, {"1e9", 5}, {"2", 2}, {"2.5", 2}, {"+1", 1}, {"0", 0}, {"-3", 0}, {".", 0}, {"99999999999999999999", 7}};
  for (const auto& c : cases) {
    Sql("DELETE FROM mails");
    Smtp(smtp.port(), c.numberofsend);
    for (int i = 0; i < 7; ++i) Queue("0", "row", "x", 1, "r@example.com");
    Run();
    EXPECT_EQ(One("SELECT COUNT(*) FROM mails WHERE status=2"), std::to_string(c.sent)) << c.numberofsend;
  }
}

// A server that accepts and then says nothing holds each send for the
// smtp setting's timeout; one call stops starting sends once its time
// budget is spent, and what it did not reach stays queued, not failed.
TEST_F(SendMailTest, ASilentServerCostsOneCallItsTimeBudgetAtMost) {
  FakeSmtpConfig config;
  config.silent = true;
  FakeSmtpServer smtp(config);
  // The batch size of 5 is larger than the four rows queued, so only the time budget can stop the
  // call. The first send waits out its timeout of 1, which uses up the budget of 1, and the other
  // three rows are not started.
  nlohmann::json setting = {{"host", "127.0.0.1"}, {"port", std::to_string(smtp.port())},
                            {"username", "billing@example.com"}, {"password", "mail-pass"},
                            {"enablessl", "0"}, {"numberofsend", "5"}, {"timeout", "1"}, {"timebudget", "1"}};
  Setting("smtp", setting.dump());
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(Queue("0", "row", "x", 1, "r@example.com"));
  Run();
  EXPECT_EQ(Status(ids[0]), "-1");  // the server never answered it
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(Status(ids[i]), "0") << i;
  // One log row for the one send that failed; the rows not reached leave no trace in the log.
  EXPECT_EQ(One("SELECT COUNT(*) FROM logs"), "1");
}

TEST_F(SendMailTest, OverlappingRunsSendEveryRowOnce) {
  FakeSmtpServer smtp({});
  // A batch of 30 lets any single call take the whole queue, so the twenty calls started below
  // compete for the same rows.
  Smtp(smtp.port(), "30");
  std::set<std::string> ids;
  for (int i = 0; i < 30; ++i) ids.insert(Queue("0", "row " + std::to_string(i), "x", 1, "r@example.com"));
  std::vector<std::future<std::string>> runs;
  for (int i = 0; i < 20; ++i) runs.push_back(std::async(std::launch::async, [this] { return Run(); }));
  // get() waits for the call and rethrows an exception from it. The replies are not checked, since
  // which call takes which row depends on timing.
  for (auto& f : runs) f.get();
  for (const auto& id : ids) EXPECT_EQ(Status(id), "2") << id;
  auto sessions = smtp.Sessions();
  EXPECT_EQ(sessions.size(), 30u);
  // A set would swallow a repeated subject; the multiset keeps it for the count below. Each
  // subject is cut at the line end, so "row 1" is not confused with "row 10".
  std::multiset<std::string> subjects;
  for (auto& s : sessions) {
    size_t at = s.data.find("Subject: ");
    subjects.insert(s.data.substr(at, s.data.find('\r', at) - at));
  }
  for (const auto& subject : subjects) EXPECT_EQ(subjects.count(subject), 1u) << subject;
}

TEST_F(SendMailTest, RepliesNeverCarryStatements) {
  const std::string id = Queue("0", "t", "x", 1, "r@example.com");
  // With the logs table renamed away, recording the failed send fails as well, which forces a
  // database error into the reply. The table is renamed back before the checks on the reply, so a
  // failing check there does not leave it missing.
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE `" + zdtest::DatabaseName() + "`.logs TO `" + zdtest::DatabaseName() +
                              "`.logs_away"),
            "");
  Smtp(mailertest::UnusedLoopbackPort());  // the failure needs its log row
  const std::string reply = Run();
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE `" + zdtest::DatabaseName() + "`.logs_away TO `" +
                              zdtest::DatabaseName() + "`.logs"),
            "");
  EXPECT_TRUE(reply.starts_with("-1|execute sqlall error:")) << reply;
  // The error text may reach the caller, but no part of the SQL statement behind it.
  for (const char* word : {"INSERT", "UPDATE", "insert", "update", "sql:"}) {
    EXPECT_EQ(reply.find(word), std::string::npos) << reply;
  }
  // The row is set to 1 before the send is tried, and the database error kept it from reaching -1.
  // Calls pick up rows with status 0, so the next run finds nothing to do.
  EXPECT_EQ(Status(id), "1");  // taken, not sent again by a later call
  EXPECT_EQ(Run(), "");
}

}  // namespace
}  // namespace zdbilling::messagetest
