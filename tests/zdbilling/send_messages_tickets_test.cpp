// The message task's ticket half: unmailed tickets become queued mails to
// staff or to the customer and ticket SMS, each ticket once, with links to
// the configured site address.
#include <future>
#include <vector>

#include "tests/zdbilling/message_task_support.h"

namespace zdbilling::messagetest {
namespace {

class TicketMailTest : public MessageTaskTest {
 protected:
  void SetUp() override {
    MessageTaskTest::SetUp();
    Setting("smtp", "{\"numberofsend\":\"0\"}");  // queue only: nothing is sent in these tests
    Sql("UPDATE sysconfig SET config=? WHERE type=10 AND ename='support_department'",
        {"{\"dpsend_1\":\"0\",\"dpmember_1\":\"103,x,105\",\"dpsend_2\":\"0\",\"dpmember_2\":\"\","
         "\"dpsend_4\":\"1\",\"dpmember_4\":\"103\"}"});
    User(100, "client@example.com", "13800000000");
  }

  static void Ticket(int id, int subid, int status, int department, const std::string& title,
                     const std::string& content) {
    Sql("INSERT INTO tickets (id, subid, userid, serviceid, title, content, status, department, email) "
        "VALUES (?, ?, 100, 0, ?, ?, ?, ?, 0)",
        {id, subid, title, content, status, department});
  }

  static baselib::mysql::Rows Queued() {
    return baselib::mysql::ExecuteSqlRs("SELECT userid, title, content, type, sendto, status FROM mails ORDER BY id")
        .rows;
  }
};

TEST_F(TicketMailTest, StaffReplyMailsTheCustomerAndQueuesTheSms) {
  Setting("notification",
          "{\"mail_ticket_notice\":\"1\",\"sms_ticket_notice\":\"1\",\"sms_signature\":\"商店\"}");
  Ticket(7, 0, 5, 1, "无法登录", "head");
  Sql("UPDATE tickets SET email=1 WHERE id=7");
  Ticket(9, 7, 5, 1, "回复", "第一行\r\n第二行 ％");
  EXPECT_EQ(RunDirect("evil.example.net"), "");

  auto rows = Queued();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["type"], "2");
  EXPECT_EQ(rows[0]["userid"], "100");
  EXPECT_EQ(rows[0]["sendto"], "");
  EXPECT_EQ(rows[0]["status"], "0");
  EXPECT_EQ(rows[0]["title"], "【{$site_name}】工单回复：Re:[#7]无法登录");
  const std::string& body = rows[0]["content"];
  EXPECT_NE(body.find("您的工单 #7「{$ticket_title}」"), std::string::npos) << body;
  EXPECT_NE(body.find("第一行<br />第二行 %"), std::string::npos) << body;
  // The link names the configured site, never the request's Host.
  EXPECT_NE(body.find("href=\"http://shop.example.com:8080/rConsole?c=viewticket&id=7\""), std::string::npos)
      << body;
  EXPECT_EQ(body.find("evil"), std::string::npos) << body;
  EXPECT_EQ(rows[1]["type"], "102");
  EXPECT_EQ(rows[1]["title"], "SMS Sender");
  EXPECT_EQ(rows[1]["sendto"], "13800000000");
  // The signature tag is filled when the row is sent.
  EXPECT_EQ(rows[1]["content"], "【{$sms_signature}】您的工单#9有新的回复，请登录查看。");
  EXPECT_EQ(One("SELECT email FROM tickets WHERE id=9"), "1");

  EXPECT_EQ(RunDirect("shop.example.com"), "");  // marked: not queued again
  EXPECT_EQ(Queued().size(), 2u);
}

TEST_F(TicketMailTest, CustomerTicketsMailTheDepartmentsStaff) {
  User(103, "staff3@example.com", "0");
  User(105, "staff5@example.com", "0");
  Ticket(20, 0, 0, 1, "新工单", "<script>alert(1)</script> myviewticket");
  Ticket(21, 0, 2, 2, "空名单", "x");       // dpmember_2 is empty: none
  Ticket(22, 0, 0, 4, "不发送", "x");       // dpsend_4 is not "0": none
  Ticket(23, 0, 4, 1, "已关闭", "x");       // closed, mail_ticket_notice off: none
  Ticket(24, 0, 9, 1, "其他状态", "x");     // any other status: only the mark
  EXPECT_EQ(Run(), "");

  auto rows = Queued();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["userid"], "103");  // "x" in the list is no user
  EXPECT_EQ(rows[1]["userid"], "105");
  EXPECT_EQ(rows[0]["title"], "【{$site_name}】工单回复：[#20]新工单");
  const std::string& body = rows[0]["content"];
  EXPECT_NE(body.find("c=viewticket&id=20"), std::string::npos) << body;
  // What the customer typed stays text in the staff member's HTML mail.
  EXPECT_EQ(body.find("<script>"), std::string::npos) << body;
  EXPECT_NE(body.find("&#60;script&#62;alert(1)&#60;/script&#62; viewticket"), std::string::npos) << body;
  EXPECT_EQ(One("SELECT COUNT(*) FROM tickets WHERE email=0"), "0");
}

TEST_F(TicketMailTest, OverlappingRunsQueueEachTicketOnce) {
  Setting("notification", "{\"mail_ticket_notice\":\"1\",\"sms_ticket_notice\":\"1\",\"sms_signature\":\"s\"}");
  for (int id = 30; id < 50; ++id) Ticket(id, 0, 5, 1, "t" + std::to_string(id), "x");
  std::vector<std::future<std::string>> runs;
  for (int i = 0; i < 20; ++i) runs.push_back(std::async(std::launch::async, [this] { return Run(); }));
  for (auto& f : runs) EXPECT_EQ(f.get(), "");
  EXPECT_EQ(One("SELECT COUNT(*) FROM mails WHERE type=2"), "20");
  EXPECT_EQ(One("SELECT COUNT(*) FROM mails WHERE type=102"), "20");
  EXPECT_EQ(One("SELECT COUNT(DISTINCT title) FROM mails WHERE type=2"), "20");
}

TEST_F(TicketMailTest, AFailedBatchKeepsTheTicketsForTheNextCall) {
  Setting("notification", "{\"mail_ticket_notice\":\"1\"}");
  Ticket(60, 0, 5, 1, "t", "x");
  Ticket(61, 0, 5, 1, "t", "x");
  const std::string db = "`" + zdtest::DatabaseName() + "`";
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE " + db + ".mails TO " + db + ".mails_away"), "");
  const std::string reply = Run();
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE " + db + ".mails_away TO " + db + ".mails"), "");
  EXPECT_TRUE(reply.starts_with("-1|execute sql error:")) << reply;
  for (const char* word : {"INSERT", "UPDATE", "SELECT", "insert", "update", "select"}) {
    EXPECT_EQ(reply.find(word), std::string::npos) << reply;
  }
  // All or nothing: no ticket is marked without its mail.
  EXPECT_EQ(One("SELECT COUNT(*) FROM tickets WHERE email=0"), "2");
  EXPECT_EQ(Run(), "");
  EXPECT_EQ(One("SELECT COUNT(*) FROM mails"), "2");
  EXPECT_EQ(One("SELECT COUNT(*) FROM tickets WHERE email=0"), "0");
}

// What a ticket's messages are made of that cannot be read keeps every
// ticket for the next call: marked, its messages made without it (no staff,
// no switch on, an empty template, no number for the SMS) would never go out.
TEST_F(TicketMailTest, ReadsThatFailKeepTheTicketsForTheNextCall) {
  Setting("notification", "{\"mail_ticket_notice\":\"1\",\"sms_ticket_notice\":\"1\"}");
  EXPECT_EQ(Run(), "");  // the server's own settings are read (and kept) before a table goes
  const struct {
    const char* table;
    int ticket, status;
    const char* queued;  // type:userid of the messages queued once it can be read
  } cases[] = {
      {"sysconfig", 70, 0, "2:103,2:105"},   // the template, the departments' staff
      {"users", 71, 5, "2:100,102:100"},     // the customer's number
  };
  const std::string db = "`" + zdtest::DatabaseName() + "`.";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    Sql("DELETE FROM mails");
    Ticket(c.ticket, 0, c.status, 1, "t", "x");
    const std::string table = db + c.table;
    ASSERT_EQ(zdtest::AdminExec("RENAME TABLE " + table + " TO " + table + "_away"), "");
    const std::string reply = RunDirect("shop.example.com");
    ASSERT_EQ(zdtest::AdminExec("RENAME TABLE " + table + "_away TO " + table), "");
    EXPECT_TRUE(reply.starts_with("-1|execute sql error:Error 1146")) << reply;
    EXPECT_EQ(One("SELECT email FROM tickets WHERE id=?", {c.ticket}), "0");
    EXPECT_EQ(One("SELECT COUNT(*) FROM mails"), "0");
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(One("SELECT email FROM tickets WHERE id=?", {c.ticket}), "1");
    EXPECT_EQ(One("SELECT GROUP_CONCAT(CONCAT(type, ':', userid) ORDER BY type, userid) FROM mails"), c.queued);
  }
}

}  // namespace
}  // namespace zdbilling::messagetest
