// The console's support desk through the real server: staff replies that
// reach the customer's own thread and become a queued notice, the ticket
// list with its bulk actions, the desk's settings records, bulk notices to
// a thousand clients, and the attacks (GET for a post, another site with a
// valid cookie, twenty replies at once, huge texts, NUL, hostile markup).
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "baselib/common/text_basics.h"
#include "baselib/json/json.h"
#include "tests/zdbilling/client_area_support.h"
#include "tests/zdbilling/console_test_support.h"
#include "web/rService/message_task.h"

namespace zdbilling {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using zdtest::Count;
using zdtest::Form;
using zdtest::HeaderList;
using zdtest::HttpReply;

// Compared with equality for staff who are signed in but lack the right to a page. The other
// refusals here are "-1|reason" texts, or an empty body for an action sent by GET.
constexpr char kRefused[] =
    "<script type=\"text/javascript\">alert('No administrative privileges!');history.go(-1);</script>";

// Each test starts with one customer, two staff accounts with different rights and no tickets.
// Tests open a thread through CustomerThread, as the client area would, answer it with Reply and
// Post, and then read the result back both from the tables and from the pages.
class ConsoleTicketsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::SetUpClientArea("enKey = tickets-test-key");
    // Type 12 may handle tickets and notices, type 13 just the payment log. The second one lets a
    // test tell "signed in as staff" from "has the right to this page".
    ASSERT_EQ(ExecuteSql("INSERT INTO usertype (utype, name, uttype, config) VALUES (12, '客服', 10, "
                         "'{\"ticket\":\"1\",\"notice\":\"1\"}'), (13, '财务', 10, '{\"paylog\":\"1\"}')"),
              "");
  }

  void SetUp() override {
    server = zdtest::StartProcessServer();
    // The rows of the previous test are removed but the tables are not recreated, so ids differ
    // from test to test. That is why the tests look up ids instead of writing them as constants.
    for (const char* table : {"tickets", "mails", "services"}) {
      ASSERT_EQ(ExecuteSql(std::string("DELETE FROM ") + table), "") << table;
    }
    ASSERT_EQ(ExecuteSql("DELETE FROM users WHERE username <> 'admin'"), "");
    ASSERT_EQ(ExecuteSql("INSERT INTO users (username, name, utype) VALUES ('staff', '小王', 12), "
                         "('clerk', 'Clerk', 13)"),
              "");
    staffId = SingleValue("SELECT id FROM users WHERE username = 'staff'");
    clerkId = SingleValue("SELECT id FROM users WHERE username = 'clerk'");
    customerId = zdtest::AddCustomer("carol", "secret-1", "carol@example.com", "13800000001");
    // Two tests change this record, one to turn the reply order round and one to save the desk's
    // settings. Writing it back here keeps their result from depending on which test ran before,
    // and the cache is cleared once the rows are in place.
    ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = '{\"closereply\":\"0\",\"order\":\"0\"}' "
                         "WHERE type = 10 AND ename = 'support_ticket_setting'"),
              "");
    ZD::ClearIsCacheValue("");
  }

  // The last argument is the account type put into the login cookies: "10" for staff and "0" for
  // the customer. It must fit the account, because the id and name alone do not choose the area.
  static HeaderList Cookies(const std::string& id, const std::string& name, const std::string& type) {
    std::string header;
    for (const auto& [k, v] : zdtest::LoginCookies("127.0.0.1", "127.0.0.1", id, name, type)) {
      header += (header.empty() ? "" : "; ") + k + "=" + v;
    }
    return {{"Cookie", header}};
  }
  HeaderList Staff() const { return Cookies(staffId, "staff", "10"); }
  HeaderList Customer() const { return Cookies(customerId, "carol", "0"); }

  HttpReply Post(const std::string& c, const Form& form, HeaderList headers = {}) {
    // An empty list means "as staff", so this helper cannot send a request without a cookie. A
    // test for anonymous access has to call zdtest::PostForm itself.
    if (headers.empty()) headers = Staff();
    return zdtest::PostForm(*server, "/rConsole?c=" + c, zdtest::FormBody(form), headers);
  }
  HttpReply Get(const std::string& query, HeaderList headers = {}) {
    if (headers.empty()) headers = Staff();
    return zdtest::Get(*server, "/rConsole?" + query, headers);
  }

  // A customer's new thread as the client area stores it; its id.
  std::string CustomerThread(const std::string& title, const std::string& content) {
    // Goes through the customer's own page instead of an INSERT, so the thread has the submitter
    // and line ends a real one has.
    HttpReply r = zdtest::PostForm(*server, "/rConsole?c=myticket&at=save",
                                   zdtest::FormBody({{"title", title}, {"content", content}, {"subid", "0"},
                                                     {"department", "1"}, {"serviceid", "0"}}),
                                   Customer());
    EXPECT_EQ(r.body, "0");
    // The newest head is the one just stored, which holds as long as no other thread is being
    // opened at the same time.
    return SingleValue("SELECT MAX(id) FROM tickets WHERE subid = 0");
  }

  // The order of the fields is part of the contract: the last check of the twenty-replies test
  // replaces the owner by position, as element 4. New fields belong at the end. The userid is the
  // customer's even though staff is writing, since it names the owner of the thread.
  Form Reply(const std::string& head, const std::string& content) const {
    return {{"at", "save"},   {"dt", "reply"},      {"subid", head},          {"ticketid", "0"},
            {"userid", customerId}, {"serviceid", "0"}, {"department", "1"}, {"status", "5"},
            {"content", content},   {"submittername", "客服小王"}};
  }

  std::unique_ptr<LocalServer> server;
  std::string staffId, clerkId, customerId;
};

TEST_F(ConsoleTicketsTest, StaffReplyReachesTheCustomersThreadAndQueuesANotice) {
  const std::string head = CustomerThread("无法登录", "第一行\r\n第二行");
  ASSERT_EQ(Post("viewticket", Reply(head, "您好，\r\n已处理。")).body, "0");

  // The reply is the staff's, in the customer's thread.
  auto rows = baselib::mysql::ExecuteSqlRs("SELECT * FROM tickets WHERE subid = ?", {head});
  ASSERT_EQ(rows.rows.size(), 1u);
  auto& reply = rows.rows.front();
  // Owner and writer are kept apart. The row belongs to the customer, which is how it reaches the
  // customer's thread page, while the submitter JSON checked below records the member of staff who
  // wrote it.
  EXPECT_EQ(reply["userid"], customerId);
  EXPECT_EQ(reply["title"], "Re:" + head);
  EXPECT_EQ(reply["status"], "5");
  // Zero marks the reply as still to be announced by the message task. The last step of this test
  // stores a reply with 1, which counts as handled from the start.
  EXPECT_EQ(reply["email"], "0");
  EXPECT_EQ(baselib::json::GetValue(reply["submitter"], "role"), "2");
  EXPECT_EQ(baselib::json::GetValue(reply["submitter"], "userid"), staffId);
  EXPECT_EQ(baselib::json::GetValue(reply["submitter"], "username"), "staff");
  // The status sent with the reply, 5, is also written to the head, so the list shows the thread
  // as answered without looking at its replies.
  EXPECT_EQ(SingleValue("SELECT status FROM tickets WHERE id = ?", {head}), "5");
  EXPECT_EQ(baselib::json::GetValue(SingleValue("SELECT submitter FROM tickets WHERE id = ?", {head}), "staff"),
            "客服小王");

  // The customer sees it on the thread page; the staff page labels it.
  HttpReply customerPage = zdtest::Get(*server, "/rConsole?c=myviewticket&id=" + head, Customer());
  // The CRLF typed by staff becomes one line break on the page, not two.
  EXPECT_NE(customerPage.body.find("您好，<br />已处理。"), std::string::npos) << customerPage.body;
  HttpReply staffPage = Get("c=viewticket&id=" + head);
  EXPECT_NE(staffPage.body.find("客服小王(" + staffId + ")"), std::string::npos);
  EXPECT_NE(staffPage.body.find("carol(" + customerId + ")"), std::string::npos);
  EXPECT_NE(staffPage.body.find("第一行<br />第二行"), std::string::npos);
  EXPECT_LT(staffPage.body.find("第一行"), staffPage.body.find("已处理。"));  // head first

  // The message task turns it into a mail to the customer, once.
  zdtest::SetMember("notification", "mail_ticket_notice", "1");
  baselib::http::ResponseWriter w;
  baselib::http::Request r;
  // Called directly in this process with an empty request, where the rest of the test goes through
  // the server. An empty string means it succeeded.
  EXPECT_EQ(rService::messages::QueueTicketMails(w, r), "");
  const std::string replyMails = "SELECT COUNT(*) FROM mails WHERE userid = ? AND type = 2 AND title LIKE '%Re:[#%'";
  EXPECT_EQ(Count(replyMails, {customerId}), 1);
  // Counts the mails of all kinds, because the customer's own message may have queued some too.
  // The second run must add none of either, which the check on reply mails alone would not show.
  const long long queued = Count("SELECT COUNT(*) FROM mails");
  EXPECT_EQ(rService::messages::QueueTicketMails(w, r), "");
  EXPECT_EQ(Count(replyMails, {customerId}), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails"), queued);

  // A reply marked "no notice" is stored already handled.
  ASSERT_EQ(Post("viewticket", [&] { auto f = Reply(head, "静默"); f.push_back({"email", "1"}); return f; }()).body,
            "0");
  EXPECT_EQ(SingleValue("SELECT email FROM tickets WHERE content = '静默'"), "1");
}

TEST_F(ConsoleTicketsTest, HostileTextsShowAsTextOnTheStaffPage) {
  // The title joins a tag with the placeholder form of the templates, so it would do harm both if
  // it were printed unescaped and if the template step ran over text already filled in.
  const std::string head = CustomerThread("<b>标题</b>{$zerdak_list}", "<script>alert(1)</script>\r\n<img src=x onerror=alert(2)>");
  ASSERT_EQ(ExecuteSql("UPDATE users SET name = '{$zerdak_list}</script><script>alert(3)</script>' WHERE id = ?",
                       {customerId}),
            "");
  HttpReply page = Get("c=viewticket&id=" + head);
  EXPECT_EQ(page.body.find("<script>alert"), std::string::npos) << page.body;
  EXPECT_EQ(page.body.find("<img src=x"), std::string::npos);
  EXPECT_EQ(page.body.find("<b>标题"), std::string::npos);
  // The customer's tags come out as entities, and the one real tag between them is the break made
  // from the CRLF. Escaping therefore has to happen before line breaks are turned into markup.
  EXPECT_NE(page.body.find("&lt;script&gt;alert(1)&lt;/script&gt;<br />&lt;img"), std::string::npos);
  // The owner's data lands in a JSON block: no tag and no placeholder forms.
  EXPECT_EQ(page.body.find("</script><script>alert(3)"), std::string::npos);
  // Inside JSON the dollar sign is written as an escape. The browser's parser reads it back as
  // "$", while the template step finds no "{$" to replace.
  EXPECT_NE(page.body.find("\\u0024zerdak_list"), std::string::npos);

  HttpReply list = Get("c=ticket");
  EXPECT_EQ(list.body.find("<b>标题"), std::string::npos);
  EXPECT_NE(list.body.find("&lt;b&gt;标题&lt;/b&gt;"), std::string::npos) << list.body;
  EXPECT_EQ(list.body.find("{$zerdak_list}"), std::string::npos);
}

TEST_F(ConsoleTicketsTest, TheOwnersDataOnTheThreadPageCarriesNoSecret) {
  const std::string head = CustomerThread("主题", "原文");
  // Made-up markers that occur nowhere else on the page, so a hit can come from these columns
  // alone. The field extfield1 is the counterpart: it is meant to be shown.
  ASSERT_EQ(ExecuteSql("UPDATE users SET adminps = 'admin-digest-7f3e', apikey = 'api-digest-9c1d', "
                       "extfield1 = 'shown-field' WHERE id = ?",
                       {customerId}),
            "");
  const std::string password = SingleValue("SELECT password FROM users WHERE id = ?", {customerId});
  // An empty text is found at position 0 of any string, so without a real password the search
  // below would fail for the wrong reason.
  ASSERT_FALSE(password.empty());
  const std::string page = Get("c=viewticket&id=" + head).body;
  const size_t block = page.find("<script type=\"application/json\" id=\"zd-tv-user\">");
  ASSERT_NE(block, std::string::npos) << page;
  // Cuts from the opening tag to the first closing tag after it. This gives the whole block
  // because the data in it cannot contain a raw closing tag, as the test on hostile texts checks.
  const std::string user = page.substr(block, page.find("</script>", block) - block);
  EXPECT_NE(user.find("carol@example.com"), std::string::npos) << user;
  EXPECT_NE(user.find("shown-field"), std::string::npos) << user;
  // The values are searched for in the whole page, the column names further down just in the JSON
  // block, since a word like "password" might have a proper place elsewhere on the page.
  for (const std::string& secret : {password, std::string("admin-digest-7f3e"), std::string("api-digest-9c1d")}) {
    EXPECT_EQ(page.find(secret), std::string::npos) << secret;
  }
  for (const char* column : {"\"password\"", "\"adminps\"", "\"apikey\""}) {
    EXPECT_EQ(user.find(column), std::string::npos) << column;
  }
}

TEST_F(ConsoleTicketsTest, ThreadPageNotFoundNoteAndContentEdits) {
  const std::string head = CustomerThread("主题", "原文");
  ASSERT_EQ(Post("viewticket", Reply(head, "回复")).body, "0");
  const std::string reply = SingleValue("SELECT id FROM tickets WHERE subid = ?", {head});
  // A reply's id is no thread.
  for (const std::string& id : {reply, std::string("0"), std::string("abc"), std::string("999999")}) {
    HttpReply page = Get("c=viewticket&id=" + id);
    EXPECT_TRUE(page.body.starts_with(
        "<script type=\"text/javascript\">alert('Ticket not found!');history.go(-1);</script>"))
        << id;
    EXPECT_NE(page.body.find("-1|Ticket not found!"), std::string::npos) << id;
  }
  // A note of 1200 characters keeps its first 1000 (counted in characters:
  // three-byte ones fill the column as well).
  std::string firstThousand(600, 'n');
  // 600 letters of one byte and 400 characters of three make 1000 characters but 1800 bytes. A
  // limit that counted bytes would cut this text short, or even split a character.
  for (int i = 0; i < 400; ++i) firstThousand += "注";
  const std::string longNote = firstThousand + std::string(200, 'x');
  EXPECT_EQ(Post("viewticket", {{"at", "save"}, {"dt", "note"}, {"id", head}, {"note", longNote}}).body, "0");
  EXPECT_EQ(SingleValue("SELECT note FROM tickets WHERE id = ?", {head}), firstThousand);
  // Five times the length a note may have: the limit above applies to notes, and the content of a
  // ticket is kept whole.
  const std::string longContent(5000, 'c');
  EXPECT_EQ(Post("viewticket", {{"at", "save"}, {"dt", "content"}, {"id", reply}, {"content", longContent}}).body, "0");
  EXPECT_EQ(SingleValue("SELECT CHAR_LENGTH(content) FROM tickets WHERE id = ?", {reply}), "5000");
  // Newest reply first when the desk says so; the head stays first.
  ASSERT_EQ(Post("viewticket", Reply(head, "第二条回复")).body, "0");
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = '{\"order\":\"1\"}' WHERE type = 10 AND "
                       "ename = 'support_ticket_setting'"),
            "");
  // The first reply now consists of longContent, after the edit above. So the order to expect is
  // the head, then the second reply, then that long text, with the older reply last.
  const std::string page = Get("c=viewticket&id=" + head).body;
  EXPECT_LT(page.find("原文"), page.find("第二条回复"));
  EXPECT_LT(page.find("第二条回复"), page.find(longContent));
}

TEST_F(ConsoleTicketsTest, ListFiltersSortAndBulkActions) {
  std::vector<std::string> heads;
  for (int i = 0; i < 12; ++i) heads.push_back(CustomerThread("主题" + std::to_string(i), "内容"));
  // The reply gives heads[0] status 5, so of the twelve threads eleven are left with status 0.
  // That is the count expected from the filtered list below.
  ASSERT_EQ(Post("viewticket", Reply(heads[0], "回复")).body, "0");
  const std::string reply = SingleValue("SELECT id FROM tickets WHERE subid = ?", {heads[0]});

  HttpReply list = Get("c=ticket&status=0");
  EXPECT_NE(list.body.find("共 11 条记录，2 页"), std::string::npos) << list.body;
  // The link to the second page has to repeat the filters, or page 2 would list different tickets
  // than page 1.
  EXPECT_NE(list.body.find("&amp;department=&amp;status=0&amp;page=2"), std::string::npos) << list.body;
  EXPECT_EQ(list.body.find("name=\"mbtn\""), std::string::npos);
  // A reply is listed by its id alone, whatever else is asked.
  list = Get("c=ticket&id=" + reply + "&status=3&userid=77");
  EXPECT_NE(list.body.find("<tr id=\"tr" + reply + "\">"), std::string::npos);
  EXPECT_NE(list.body.find("共 1 条记录"), std::string::npos);

  // The four cases cover the ways ids can arrive: a comma list, a repeated field, a list with a
  // part that is no number, which is dropped while the rest is used, and ids in the body and the
  // query together, which are joined.
  struct Case {
    Form form;
    std::string query;
    std::vector<std::string> changed;  // heads given status 3
  } cases[] = {
      {{{"ids", heads[1] + "," + heads[2]}}, "", {heads[1], heads[2]}},
      {{{"ids", heads[3]}, {"ids", heads[4]}}, "", {heads[3], heads[4]}},
      {{{"ids", heads[5] + ",x"}}, "", {heads[5]}},
      {{{"ids", heads[6]}}, "&ids=" + heads[7], {heads[6], heads[7]}},
  };
  for (auto& k : cases) {
    // Puts the tickets back to 0 first, so those found with status 3 afterwards were changed by
    // this case.
    ASSERT_EQ(ExecuteSql("UPDATE tickets SET status = 0"), "");
    // Appended at the end so that the first field stays the ids, which the failure message prints.
    k.form.push_back({"at", "status"});
    k.form.push_back({"status", "3"});
    EXPECT_EQ(zdtest::PostForm(*server, "/rConsole?c=ticket" + k.query, zdtest::FormBody(k.form), Staff()).body, "0");
    auto rs = baselib::mysql::ExecuteSqlRs("SELECT id FROM tickets WHERE status = 3 ORDER BY id");
    std::vector<std::string> got;
    for (auto& row : rs.rows) got.push_back(row["id"]);
    EXPECT_EQ(got, k.changed) << k.form.front().second;
  }
  // Statuses that are not accepted, the last one too large even for a 64-bit integer. The action
  // answers 0 all the same, so the unchanged column is the real check.
  for (const char* status : {"6", "10", "99999999999999999999"}) {
    EXPECT_EQ(Post("ticket", {{"at", "status"}, {"ids", heads[8]}, {"status", status}}).body, "0");
    EXPECT_EQ(SingleValue("SELECT status FROM tickets WHERE id = ?", {heads[8]}), "0") << status;
  }
  // Starts from 4 because the word "abc" is read as 0 and then stored. Had the ticket been at 0
  // already, this could not be told from a refusal.
  ASSERT_EQ(ExecuteSql("UPDATE tickets SET status = 4 WHERE id = ?", {heads[8]}), "");
  EXPECT_EQ(Post("ticket", {{"at", "status"}, {"ids", heads[8]}, {"status", "abc"}}).body, "0");
  EXPECT_EQ(SingleValue("SELECT status FROM tickets WHERE id = ?", {heads[8]}), "0");

  // Deleting a head takes its replies; a reply goes alone.
  ASSERT_EQ(Post("viewticket", Reply(heads[9], "甲")).body, "0");
  ASSERT_EQ(Post("viewticket", Reply(heads[9], "乙")).body, "0");
  const std::string lone = SingleValue("SELECT MIN(id) FROM tickets WHERE subid = ?", {heads[9]});
  EXPECT_EQ(Post("ticket", {{"at", "del"}, {"ids", lone}}).body, "0");
  // Two rows remain, the head and the later reply: the deleted one had the smaller id, and its
  // thread stayed.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets WHERE subid = ? OR id = ?", {heads[9], heads[9]}), 2);
  EXPECT_EQ(Post("ticket", {{"at", "del"}, {"ids", heads[0] + "," + heads[9]}}).body, "0");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets WHERE subid IN (?, ?) OR id IN (?, ?)",
                  {heads[0], heads[9], heads[0], heads[9]}),
            0);
  // Of the twelve heads two were deleted with their replies, so ten rows are left and no reply is
  // without its thread.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets"), 10);
}

TEST_F(ConsoleTicketsTest, ActionsNeedAPostFromThisSiteByStaffWithTheRight) {
  const std::string head = CustomerThread("主题", "内容");
  const auto replies = [&] { return Count("SELECT COUNT(*) FROM tickets WHERE subid = ?", {head}); };
  // GET where a post is expected: nothing is stored, whatever the word.
  std::string query;
  // Sends the same fields a real reply has, escaped for a query string. A handler that read its
  // input from either place would store the reply.
  for (const auto& [k, v] : Reply(head, "经由GET")) query += "&" + k + "=" + baselib::network::QueryEscape(v);
  Get("c=viewticket" + query);  // a thread page (none: no id), never a post
  EXPECT_EQ(Get("c=ticket&at=del&ids=" + head).body, "");
  EXPECT_EQ(Get("c=notice&at=send&uids=" + customerId + "&content=x&uservice=0").body, "");
  EXPECT_EQ(replies(), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets"), 1);

  // Another site posting with the staff's valid cookie.
  for (const auto& header : std::vector<std::pair<std::string, std::string>>{
           {"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}, {"Referer", "http://evil.example/x"}}) {
    // A new copy for each round, so that a single foreign header is tested at a time along with a
    // valid staff cookie.
    HeaderList headers = Staff();
    headers.push_back(header);
    // Asks for anything but "0" and leaves the wording open. What counts is in the two row counts
    // after the loop.
    EXPECT_NE(Post("viewticket", Reply(head, "跨站"), headers).body, "0") << header.first;
    EXPECT_NE(Post("notice", {{"at", "send"}, {"uids", customerId}, {"content", "x"}, {"uservice", "0"}}, headers).body,
              "0");
    EXPECT_NE(Post("ticket", {{"at", "del"}, {"ids", head}}, headers).body, "0");
  }
  EXPECT_EQ(replies(), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets"), 1);

  // Staff without the ticket right, and a customer with a forged word.
  const HeaderList clerk = Cookies(clerkId, "clerk", "10");
  EXPECT_EQ(Post("viewticket", Reply(head, "无权"), clerk).body, kRefused);
  EXPECT_EQ(Post("ticket", {{"at", "del"}, {"ids", head}}, clerk).body, kRefused);
  EXPECT_EQ(Post("notice", {{"at", "send"}, {"uids", customerId}, {"content", "x"}}, clerk).body, kRefused);
  EXPECT_NE(Post("viewticket", Reply(head, "客户冒充"), Customer()).body, "0");
  EXPECT_EQ(replies(), 0);
  // The body's word is the one checked: a ticket post hidden behind c=ticket
  // in the query still needs the ticket right.
  EXPECT_EQ(zdtest::PostForm(*server, "/rConsole?c=paylog", zdtest::FormBody([&] {
                               // The clerk does have the right to paylog, the page named in the
                               // query, so a check of that word alone would let the request
                               // through. The handler follows the body's "c", and the right has to
                               // be checked for the same word.
                               auto f = Reply(head, "藏在正文");
                               f.push_back({"c", "viewticket"});
                               return f;
                             }()),
                             clerk)
                .body,
            kRefused);
  EXPECT_EQ(replies(), 0);
}

TEST_F(ConsoleTicketsTest, TwentyRepliesAtOnceHugeTextsAndNul) {
  const std::string head = CustomerThread("主题", "内容");
  std::vector<std::string> bodies(20);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    // Each thread writes its own element of a vector that was sized beforehand, and the index is
    // captured by value. The results are read after every thread has been joined.
    threads.emplace_back([&, i] { bodies[i] = Post("viewticket", Reply(head, "同一条回复")).body; });
  }
  for (auto& t : threads) t.join();
  for (const auto& b : bodies) EXPECT_EQ(b, "0");
  // Each post is its own reply (staff may well send the same words twice);
  // none is lost or written into another thread.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets WHERE subid = ? AND title = ? AND userid = ?",
                  {head, "Re:" + head, customerId}),
            20);
  // Twenty replies and the head.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets"), 21);

  // A megabyte of text is stored whole and shown escaped.
  const std::string huge = std::string(1 << 20, 'x') + "<i>";
  EXPECT_EQ(Post("viewticket", Reply(head, huge)).body, "0");
  // The text is 1048576 letters plus three more characters, so a length above 1048576 means that
  // its end was kept as well.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets WHERE subid = ? AND CHAR_LENGTH(content) > 1048576", {head}), 1);
  HttpReply page = Get("c=viewticket&id=" + head);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("<i>"), std::string::npos);
  // A NUL inside a text does not cut the post short; the page still shows
  // the text around it, escaped.
  EXPECT_EQ(Post("viewticket", Reply(head, std::string("前\0后", 7))).body, "0");
  // The reply with the highest id is the one just posted. The next two lines look at its ends, so
  // a text cut off at the NUL would fail the second of them.
  const std::string stored = SingleValue("SELECT content FROM tickets WHERE subid = ? ORDER BY id DESC LIMIT 1", {head});
  EXPECT_TRUE(stored.starts_with("前")) << stored;
  EXPECT_TRUE(stored.ends_with("后")) << stored;
  // The length is given because a string built from the bare literal would stop at the NUL: 3 + 1
  // + 4 = 8 bytes. Escaped, the same text has 9 + 1 + 10 = 20, the length used in the search
  // below.
  EXPECT_EQ(Post("viewticket", Reply(head, std::string("<b>\0</b>", 8))).body, "0");
  const std::string shown = Get("c=viewticket&id=" + head).body;
  EXPECT_NE(shown.find(std::string("前\0后", 7)), std::string::npos);
  EXPECT_NE(shown.find(std::string("&lt;b&gt;\0&lt;/b&gt;", 20)), std::string::npos);
  // An empty reply or one to a thread of another owner is refused.
  EXPECT_EQ(Post("viewticket", Reply(head, "")).body, "-1|The title or content can not be empty");
  auto other = Reply(head, "错的主人");
  // Element 4 is the userid in the form built by Reply. The thread exists, but not for this owner,
  // and the answer is the same as for a thread that does not exist.
  other[4].second = staffId;
  EXPECT_EQ(Post("viewticket", other).body, "-1|Ticket not found!");
}

TEST_F(ConsoleTicketsTest, DeskSettingsRecords) {
  auto config = [](const char* ename) {
    return SingleValue("SELECT config FROM sysconfig WHERE type = 10 AND ename = ?", {ename});
  };
  // Body fields only: the query's extra field is not stored.
  EXPECT_EQ(zdtest::PostForm(*server, "/rConsole?c=ticket&refresh=9",
                             zdtest::FormBody({{"at", "ticketsetting"}, {"order", "1"}, {"closereply", "1"}}), Staff())
                .body,
            "0");
  // The saved form replaces the record as a whole. Its keys come out sorted, not in the order
  // posted, and the action word "at" is stored with them.
  EXPECT_EQ(config("support_ticket_setting"), R"({"at":"ticketsetting","closereply":"1","order":"1"})");
  EXPECT_NE(Get("c=ticket").body.find("parseInt('0', 10)"), std::string::npos);  // refresh now reads as 0

  // A field sent several times, as a multiple selection does, becomes one value joined with
  // commas.
  EXPECT_EQ(Post("ticket", {{"at", "department"}, {"dpmember_2", "4"}, {"dpmember_2", "9"}, {"dpmember_2", "12"},
                            {"dpsend_2", "0"}})
                .body,
            "0");
  EXPECT_EQ(config("support_department"), R"({"at":"department","dpmember_2":"4,9,12","dpsend_2":"0"})");

  // Titles and contents are paired by the number after the underscore. The fields arrive as 2, 1,
  // 3 and are stored in the order of the numbers. Those with no number or with 0 are dropped, and
  // title_3, which has no content, gets an empty one.
  EXPECT_EQ(Post("ticket", {{"at", "quickreply"}, {"title_2", "二"}, {"content_2", "引号\"和\\反斜杠"}, {"title_1", "一"},
                            {"content_1", "第一"}, {"title_", "x"}, {"title_0", "y"}, {"title_3", "三"}})
                .body,
            "0");
  const std::string replies = config("support_quickreply");
  EXPECT_EQ(replies, R"({"一":"第一","二":"引号\"和\\反斜杠","三":""})");
  // A form without titles clears the record down to an empty object, which is how the last quick
  // reply is removed.
  EXPECT_EQ(Post("ticket", {{"at", "quickreply"}}).body, "0");
  EXPECT_EQ(config("support_quickreply"), "{}");

  // A missing record stays missing, and the save still answers 0.
  ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE type = 10 AND ename = 'support_quickreply'"), "");
  EXPECT_EQ(Post("ticket", {{"at", "quickreply"}, {"title_1", "a"}}).body, "0");
  // The save updates an existing record and does not create one. The row is inserted again below
  // because SetUp does not restore it and later tests share the database.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM sysconfig WHERE ename = 'support_quickreply'"), 0);
  ASSERT_EQ(ExecuteSql("INSERT INTO sysconfig (name, ename, type, config) VALUES ('快捷回复', 'support_quickreply', 10, "
                       "'{}')"),
            "");
}

// ---------------------------------------------------------------- notices

class ConsoleNoticeTest : public ConsoleTicketsTest {
 protected:
  // n clients with services and mobile numbers 139 0000 0000 + i.
  void AddClients(int n) {
    // One statement with three parameters per client, so a thousand clients cost a single round
    // trip. The count must be at least 1, as an INSERT without rows is a syntax error. The vcount
    // of 1 is what makes them clients with a service.
    std::string sql = "INSERT INTO users (username, phone, email, vcount, utype) VALUES ";
    baselib::mysql::Params params;
    for (int i = 0; i < n; ++i) {
      sql += i ? ", (?, ?, ?, 1, 0)" : "(?, ?, ?, 1, 0)";
      params.emplace_back("c" + std::to_string(i));
      params.emplace_back(std::to_string(13900000000LL + i));
      params.emplace_back("c" + std::to_string(i) + "@example.com");
    }
    ASSERT_EQ(ExecuteSql(sql, params), "");
  }
  // Returns how many phone numbers each queued text message holds, in the order the rows were
  // written. One row serves many receivers, with their numbers joined by commas in the content
  // column.
  static std::vector<long long> TextMessageSizes() {
    auto rs = baselib::mysql::ExecuteSqlRs("SELECT content FROM mails WHERE type = 101 ORDER BY id");
    std::vector<long long> sizes;
    for (auto& row : rs.rows) sizes.push_back(static_cast<long long>(baselib::common::SplitText(row["content"], ',').size()));
    return sizes;
  }
};

TEST_F(ConsoleNoticeTest, ANoticeToAThousandClientsOnEveryChannel) {
  AddClients(1000);
  const std::string text = std::string(80, 'a');
  // The three ntype values ask for the channels checked below: 0 stores a site message, 1 queues a
  // mail and 2 queues text messages. The uservice value of 1 keeps the notice to clients with a
  // service.
  HttpReply sent = Post("notice", {{"at", "send"}, {"utypes", "-1"}, {"uservice", "1"}, {"ntype", "0"},
                                   {"ntype", "1"}, {"ntype", "2"}, {"title", "停机维护"}, {"content", text}});
  ASSERT_EQ(sent.body, "0");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets WHERE type = 3 AND status = 5 AND email = 1 AND subid = 0 AND "
                  "title = '停机维护' AND submitter = ''"),
            1000);
  // A thousand rows could still hide one client served twice and another left out, which the
  // distinct count rules out.
  EXPECT_EQ(Count("SELECT COUNT(DISTINCT userid) FROM tickets WHERE type = 3"), 1000);
  // The bulk template of the install: subject from the title, body around the text.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails WHERE type = 1 AND title = '停机维护' AND status = 0 AND sendto = ''"),
            1000);
  EXPECT_EQ(SingleValue("SELECT content FROM mails WHERE type = 1 LIMIT 1").substr(0, 5 + 80), "<div>" + text);
  // The numbers are split into rows of at most 329: three full rows make 987, and the remaining 13
  // go into a fourth.
  EXPECT_EQ(TextMessageSizes(), (std::vector<long long>{329, 329, 329, 13}));
  // These rows belong to no single client, hence userid 0. Their title is the first 70 characters
  // of the 80 in the text, not the title typed into the form.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails WHERE type = 101 AND title = ? AND userid = 0", {text.substr(0, 70)}), 4);
  // Staff's own account (no service) was filtered out.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets WHERE userid = ?", {staffId}), 0);
}

TEST_F(ConsoleNoticeTest, ChecksFiltersAndTypedNumbers) {
  AddClients(3);
  const std::string c0 = SingleValue("SELECT id FROM users WHERE username = 'c0'");
  const std::string c1 = SingleValue("SELECT id FROM users WHERE username = 'c1'");
  // Takes c1 out of the notices that are limited to direct clients, leaving c0 and c2 for the
  // ruser case below.
  ASSERT_EQ(ExecuteSql("UPDATE users SET reseller = 5 WHERE id = ?", {c1}), "");
  // Three clients have a service; admin, staff, clerk and carol have none. A form without uservice
  // behaves as if a service were required, so c0 and carol give 1 message, 0 lifts that filter and
  // gives 2, and 2 turns it round and gives 4. Without an ntype a site message is sent. A typed
  // phone number belongs to no account, so it gets neither message nor mail.
  struct Case {
    Form form;
    std::string reply;
    long long siteMessages;
  } cases[] = {
      {{{"uids", c0 + ",a"}, {"content", "x"}}, "-1|Invalid user ID or number", 0},
      {{{"uids", ","}, {"content", "x"}}, "-1|Invalid user ID or number", 0},
      {{{"uids", "0"}, {"content", "x"}}, "-1|Please select a collection of users", 0},
      {{{"content", "x"}}, "-1|Please select a collection of users", 0},
      {{{"uids", c0}, {"content", ""}}, "-1|Invalid notice content", 0},
      {{{"uids", c0 + "," + customerId}, {"content", "x"}}, "0", 1},            // carol has no service
      {{{"uids", c0 + "," + customerId}, {"uservice", "0"}, {"content", "x"}}, "0", 2},
      {{{"utypes", "-1"}, {"uservice", "2"}, {"content", "x"}}, "0", 4},        // admin, staff, clerk, carol
      {{{"utypes", "-1"}, {"ruser", "1"}, {"content", "x"}}, "0", 2},           // c1 belongs to a reseller
      {{{"utypes", "0,abc"}, {"content", "x"}}, "0", 3},
      {{{"uids", "13912345678"}, {"ntype", "0"}, {"ntype", "1"}, {"content", "x"}}, "0", 0},
  };
  for (const auto& k : cases) {
    // Both tables are emptied for each case, so the counts are those of a single notice.
    ASSERT_EQ(ExecuteSql("DELETE FROM tickets"), "");
    ASSERT_EQ(ExecuteSql("DELETE FROM mails"), "");
    Form form = k.form;
    form.push_back({"at", "send"});
    EXPECT_EQ(Post("notice", form).body, k.reply) << form.front().second;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets"), k.siteMessages) << form.front().second;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM mails"), 0) << form.front().second;
  }
  // No title: the default one; the subject of a template without its tag
  // is kept.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET name = '站内通知' WHERE type = 9 AND ename = 'mail_bulk'"), "");
  // One client on two channels, so each table receives one row and the two titles below can be
  // read without naming a client.
  EXPECT_EQ(Post("notice", {{"at", "send"}, {"uids", c0}, {"ntype", "0"}, {"ntype", "1"}, {"content", "正文"}}).body, "0");
  EXPECT_EQ(SingleValue("SELECT title FROM tickets WHERE type = 3"), "Notice title!");
  EXPECT_EQ(SingleValue("SELECT title FROM mails WHERE type = 1"), "站内通知");

  // 700 typed numbers with text messages: three rows of 329, 329 and 42.
  ASSERT_EQ(ExecuteSql("DELETE FROM mails"), "");
  std::string numbers;
  for (int i = 0; i < 700; ++i) numbers += (i ? "," : "") + std::to_string(13700000000LL + i);
  EXPECT_EQ(Post("notice", {{"at", "send"}, {"uids", numbers}, {"ntype", "2"}, {"content", "短信"}}).body, "0");
  // 329 + 329 + 42 = 700. Typed numbers are split in the same way as those taken from client
  // accounts.
  EXPECT_EQ(TextMessageSizes(), (std::vector<long long>{329, 329, 42}));
  // The number pattern: 12x is no mobile number.
  ASSERT_EQ(ExecuteSql("DELETE FROM mails"), "");
  EXPECT_EQ(Post("notice", {{"at", "send"}, {"uids", "12912345678,13912345678"}, {"ntype", "2"}, {"content", "x"}}).body,
            "0");
  // The number that does not fit is left out silently and the notice still goes to the other one,
  // unlike a part that is not numeric, which refuses the whole request.
  EXPECT_EQ(SingleValue("SELECT content FROM mails WHERE type = 101"), "13912345678");
}

TEST_F(ConsoleNoticeTest, AHugeNoticeIsWrittenRowByRow) {
  // Rows too large to share an insert each go alone, within the packet limit.
  // Just over the 1 MiB a joined insert may carry: more would only make the
  // request slow on a loaded machine.
  AddClients(3);
  // 1048576 + 65536 = 1114112 characters, so a single row already exceeds what a joined insert may
  // carry.
  const std::string text((1 << 20) + (64 << 10), 'x');
  EXPECT_EQ(Post("notice", {{"at", "send"}, {"utypes", "-1"}, {"ntype", "0"}, {"ntype", "1"}, {"content", text}}).body,
            "0");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets WHERE type = 3 AND CHAR_LENGTH(content) = ?", {text.size()}), 3);
  // Greater than, not equal, because the mail template puts its own markup around the text.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM mails WHERE type = 1 AND CHAR_LENGTH(content) > ?", {text.size()}), 3);
}

TEST_F(ConsoleNoticeTest, PageView) {
  HttpReply page = Get("c=notice");
  EXPECT_NE(page.body.find("群发通知"), std::string::npos);
  // With no balance set up, the page has to show 0 rather than leave the place empty.
  EXPECT_NE(page.body.find("可用短信条数：0"), std::string::npos);
}

}  // namespace
}  // namespace zdbilling
