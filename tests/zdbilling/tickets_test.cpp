// Support tickets through the real server: a customer's threads, replies
// and close action on the client pages, staff posts through the store the
// console calls, the unread counters of both sides, and the refusals:
// another user's thread or service, a reply to a reply, empty and
// oversized fields, GET where POST is expected, a cross-site POST with a
// valid cookie, and 20 replies at once. Stored text never comes back as
// markup.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "baselib/common/sanitiser.h"
#include "baselib/json/json.h"
#include "tests/zdbilling/tickets_support.h"
#include "web/ZD/value_cache.h"
#include "web/rUser/proofs.h"

namespace zdbilling {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using zdtest::Count;
using zdtest::Form;
using zdtest::StaffPost;
using zdtest::Visitor;

void SetTicketConfig(const std::string& ename, const std::string& json) {
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = ? WHERE type = 10 AND ename = ?", {json, ename}), "");
}

class TicketsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zdtest::SetUpClientArea("enKey = tickets-test-key"); }

  void SetUp() override {
    server = zdtest::StartProcessServer();
    ASSERT_EQ(ExecuteSql("DELETE FROM tickets"), "");
    ASSERT_EQ(ExecuteSql("DELETE FROM users"), "");
    ASSERT_EQ(ExecuteSql("DELETE FROM services"), "");
    ZD::ClearIsCacheValue("");
    ann = zdtest::AddTicketUser("ann", "Ann Lee", "0");
    bob = zdtest::AddTicketUser("bob", "", "0");
    staff = zdtest::AddTicketUser("helpdesk", "Help Desk", "10");
    ASSERT_EQ(ExecuteSql("INSERT INTO services (userid, name) VALUES (?, 'ann vps'), (?, 'bob vps')", {ann, bob}), "");
    annService = SingleValue("SELECT id FROM services WHERE userid = ?", {ann});
    bobService = SingleValue("SELECT id FROM services WHERE userid = ?", {bob});
    SetTicketConfig("support_department", R"({"dpmember_1":")" + staff + R"(","dpsend_1":"1","dpmember_2":"7,8"})");
    SetTicketConfig("support_ticket_setting", R"({"closereply":"0","order":"0"})");
  }

  std::string Post(Visitor& v, Form form) {
    form.emplace_back("at", "save");
    return v.Post("/rConsole?c=myticket", form).body;
  }
  std::string NewThread(Visitor& v, const std::string& title, const std::string& content,
                        const std::string& department = "1") {
    return Post(v, {{"subid", "0"}, {"title", title}, {"content", content}, {"department", department}});
  }
  std::string Reply(Visitor& v, const std::string& head, const std::string& content) {
    return Post(v, {{"subid", head}, {"title", ""}, {"content", content}, {"department", "1"}});
  }
  static std::string LastId() { return SingleValue("SELECT MAX(id) FROM tickets"); }
  static std::string Column(const std::string& id, const std::string& column) {
    return SingleValue("SELECT " + column + " FROM tickets WHERE id = ?", {id});
  }
  static std::string Counter(const std::string& userId) { return ZD::Cache0("is_msg_" + userId); }

  Visitor Ann() { return zdtest::SignedInVisitor(*server, ann, "ann"); }
  Visitor Bob() { return zdtest::SignedInVisitor(*server, bob, "bob"); }

  std::unique_ptr<LocalServer> server;
  std::string ann, bob, staff, annService, bobService;
};

TEST_F(TicketsTest, ThreadBetweenCustomerAndStaffMovesThroughItsStatuses) {
  Visitor v = Ann();
  ASSERT_EQ(NewThread(v, "Disk full", "line one\r\nline two"), "0");
  const std::string head = LastId();
  EXPECT_EQ(Column(head, "status"), "0");
  EXPECT_EQ(Column(head, "subid"), "0");
  EXPECT_EQ(Column(head, "email"), "0");
  EXPECT_EQ(Column(head, "content"), "line one\r\nline two");
  auto submitter = baselib::json::Deserialize2(Column(head, "submitter")).first;
  EXPECT_EQ(submitter, (baselib::json::StringMap{{"name", "Ann Lee"}, {"role", "1"}, {"userid", ann}, {"username", "ann"}}));
  EXPECT_EQ(Counter(staff), "1") << "the department's staff member hears of the new thread";

  // Staff answer with a display name and no status: status 5, the head learns who answered.
  ASSERT_EQ(StaffPost(staff, "helpdesk",
                      {{"userid", ann}, {"subid", head}, {"content", "We are on it"}, {"submittername", "Agent Wu"}}),
            "0");
  const std::string staffReply = LastId();
  EXPECT_EQ(Column(staffReply, "status"), "5");
  EXPECT_EQ(Column(staffReply, "type"), "0");
  EXPECT_EQ(Column(staffReply, "title"), "Re:" + head);
  EXPECT_EQ(Column(head, "status"), "5");
  EXPECT_EQ(baselib::json::GetValue(Column(head, "submitter"), "staff"), "Agent Wu");
  auto staffSubmitter = baselib::json::Deserialize2(Column(staffReply, "submitter")).first;
  EXPECT_EQ(staffSubmitter["role"], "2");
  EXPECT_EQ(staffSubmitter["userid"], staff);
  EXPECT_EQ(staffSubmitter["name"], "Agent Wu");
  EXPECT_EQ(Counter(ann), "1");

  // The customer's list shows the staff member and clears her counter.
  std::string list = v.Get("/rConsole?c=myticket").body;
  EXPECT_NE(list.find("<tr id=\"tr" + head + "\">"), std::string::npos) << list;
  EXPECT_NE(list.find("<td class=\"ct\" name=\"staff\">Agent Wu</td>"), std::string::npos) << list;
  EXPECT_EQ(Counter(ann), "");

  // A customer reply (the title posted is ignored) moves the thread to 2 ...
  ASSERT_EQ(Post(v, {{"subid", head}, {"title", "my own title"}, {"content", "still full"}}), "0");
  EXPECT_EQ(Column(LastId(), "title"), "Re:" + head);
  EXPECT_EQ(Column(LastId(), "status"), "2");
  EXPECT_EQ(Column(head, "status"), "2");
  // ... but staff holding it at 1 keep it there.
  ASSERT_EQ(StaffPost(staff, "helpdesk", {{"userid", ann}, {"subid", head}, {"content", "held"}, {"status", "1"}}), "0");
  ASSERT_EQ(Reply(v, head, "thanks"), "0");
  EXPECT_EQ(Column(LastId(), "status"), "1");
  EXPECT_EQ(Column(head, "status"), "1");

  // The close action closes whatever status it names.
  EXPECT_EQ(v.Post("/rConsole?c=myviewticket&at=setstatus", {{"id", head}, {"status", "2"}}).body, "0");
  EXPECT_EQ(Column(head, "status"), "4");
  EXPECT_EQ(v.Get("/rConsole?c=myticket").body.find("<tr id=\"tr" + head + "\">"), std::string::npos);
  EXPECT_NE(v.Get("/rConsole?c=myticket&status=4").body.find("<tr id=\"tr" + head + "\">"), std::string::npos);

  // Replies reopen a closed thread unless the setting forbids them.
  ASSERT_EQ(Reply(v, head, "one more thing"), "0");
  EXPECT_EQ(Column(head, "status"), "2");
  ASSERT_EQ(v.Post("/rConsole?c=myviewticket&at=setstatus", {{"id", head}}).body, "0");
  SetTicketConfig("support_ticket_setting", R"({"closereply":"1","order":"1"})");
  const long long rows = Count("SELECT COUNT(*) FROM tickets");
  EXPECT_EQ(Reply(v, head, "and another"), "-1|The ticket has been closed");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets"), rows);
  EXPECT_EQ(Column(head, "status"), "4");

  // The thread page: head first, then (order "1") the newest reply first.
  std::string page = v.Get("/rConsole?c=myviewticket&id=" + head).body;
  size_t headAt = page.find("id=\"zd-post-" + head + "\"");
  size_t newest = page.find("id=\"zd-post-" + LastId() + "\"");
  size_t oldest = page.find("id=\"zd-post-" + staffReply + "\"");
  ASSERT_NE(headAt, std::string::npos) << page;
  EXPECT_LT(headAt, newest);
  EXPECT_LT(newest, oldest);
  EXPECT_NE(page.find("line one<br />line two"), std::string::npos);
  EXPECT_NE(page.find("ann(" + ann + ")<br />Ann Lee"), std::string::npos);
  EXPECT_NE(page.find("data-close-reply=\"1\""), std::string::npos);
  EXPECT_NE(page.find("data-role=\"2_0\""), std::string::npos) << "a staff post is marked as such";
}

TEST_F(TicketsTest, RefusedPostsStoreNothingAndRaiseNoCounter) {
  Visitor v = Ann();
  ASSERT_EQ(NewThread(v, "mine", "text"), "0");
  const std::string annHead = LastId();
  Visitor b = Bob();
  ASSERT_EQ(NewThread(b, "bob's", "text"), "0");
  const std::string bobHead = LastId();
  ASSERT_EQ(Reply(b, bobHead, "bob again"), "0");
  const std::string bobReply = LastId();
  ZD::ClearIsCacheValue("");

  struct Case {
    const char* what;
    Form form;
    std::string answer;
  };
  const Case cases[] = {
      {"empty title", {{"subid", "0"}, {"title", ""}, {"content", "x"}}, "-1|The title or content can not be empty"},
      {"empty content", {{"subid", "0"}, {"title", "x"}, {"content", ""}}, "-1|The title or content can not be empty"},
      {"reply without content", {{"subid", annHead}, {"content", ""}}, "-1|The title or content can not be empty"},
      {"no fields at all", {}, "-1|The title or content can not be empty"},
      {"reply to another user's thread", {{"subid", bobHead}, {"content", "x"}}, "-1|Ticket not found!"},
      {"reply to another user's reply", {{"subid", bobReply}, {"content", "x"}}, "-1|Ticket not found!"},
      {"reply to a missing thread", {{"subid", "999999"}, {"content", "x"}}, "-1|Ticket not found!"},
      {"another user's service", {{"title", "x"}, {"content", "x"}, {"serviceid", bobService}}, "-1|Invalid service id"},
      {"a reply naming another user's service", {{"subid", annHead}, {"content", "x"}, {"serviceid", bobService}},
       "-1|Invalid service id"},
  };
  const long long rows = Count("SELECT COUNT(*) FROM tickets");
  const std::string bobStatus = Column(bobHead, "status");
  ASSERT_EQ(bobStatus, "2");
  ASSERT_EQ(ExecuteSql("UPDATE tickets SET rtime = 1000 WHERE id = ?", {bobHead}), "");
  for (const Case& c : cases) {
    EXPECT_EQ(Post(v, c.form), c.answer) << c.what;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets"), rows) << c.what;
    EXPECT_EQ(Column(bobHead, "status"), bobStatus) << c.what;
    EXPECT_EQ(Column(bobHead, "rtime"), "1000") << c.what;
    EXPECT_EQ(Counter(staff), "") << c.what;
  }

  // A reply to a reply of her own is no reply to a thread either.
  ASSERT_EQ(Reply(v, annHead, "first"), "0");
  EXPECT_EQ(Reply(v, LastId(), "to the reply"), "-1|Ticket not found!");

  // Staff, too, reply only to a head of the owner they name.
  EXPECT_EQ(StaffPost(staff, "helpdesk", {{"userid", ann}, {"subid", bobHead}, {"content", "x"}}), "-1|Ticket not found!");
  EXPECT_EQ(Column(bobHead, "status"), bobStatus);
  EXPECT_EQ(StaffPost(staff, "helpdesk", {{"userid", "4242"}, {"title", "x"}, {"content", "x"}}), "-1|Invalid user id");
  EXPECT_EQ(Counter(ann), "");
  EXPECT_EQ(Counter("4242"), "");

  // Signed out: the sign-in script, nothing stored.
  Visitor anonymous(*server);
  std::string answer = Post(anonymous, {{"title", "x"}, {"content", "x"}});
  EXPECT_NE(answer.find("<script"), std::string::npos) << answer;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets WHERE userid = 0"), 0);

  // A thread page of another user's thread, or of a reply, is not found.
  for (const std::string& id : {bobHead, bobReply, std::string("abc")}) {
    std::string page = v.Get("/rConsole?c=myviewticket&id=" + id).body;
    EXPECT_NE(page.find("<script type=\"text/javascript\">alert('Ticket not found!');history.go(-1);</script>"),
              std::string::npos)
        << id;
    EXPECT_EQ(page.find("bob again"), std::string::npos) << id;
  }
  // Closing another user's thread changes nothing.
  v.Post("/rConsole?c=myviewticket&at=setstatus", {{"id", bobHead}});
  EXPECT_EQ(Column(bobHead, "status"), bobStatus);
  // The list shows only her own threads.
  std::string list = v.Get("/rConsole?c=myticket").body;
  EXPECT_EQ(list.find("<tr id=\"tr" + bobHead + "\">"), std::string::npos);
}

TEST_F(TicketsTest, StaffPostsEditsAndDefaults) {
  ASSERT_EQ(StaffPost(staff, "helpdesk", {{"userid", ann}, {"title", "Planned maintenance"}, {"content", "tonight"},
                                          {"email", "1"}, {"serviceid", annService}, {"type", "x"}}),
            "0");
  const std::string head = LastId();
  EXPECT_EQ(Column(head, "status"), "5");
  EXPECT_EQ(Column(head, "type"), "0");
  EXPECT_EQ(Column(head, "email"), "1");
  EXPECT_EQ(Column(head, "serviceid"), annService);
  EXPECT_EQ(baselib::json::Deserialize2(Column(head, "submitter")).first["name"], "Help Desk");
  EXPECT_EQ(Counter(ann), "1");

  // An edit replaces the post's texts and codes, keeps its time and submitter.
  ASSERT_EQ(ExecuteSql("UPDATE tickets SET time = 1000 WHERE id = ?", {head}), "");
  const std::string submitter = Column(head, "submitter");
  ASSERT_EQ(StaffPost(staff, "helpdesk", {{"ticketid", head}, {"userid", ann}, {"title", "Maintenance moved"},
                                          {"content", "tomorrow"}, {"status", "3"}, {"type", "2"}}),
            "0");
  EXPECT_EQ(Column(head, "title"), "Maintenance moved");
  EXPECT_EQ(Column(head, "content"), "tomorrow");
  EXPECT_EQ(Column(head, "status"), "3");
  EXPECT_EQ(Column(head, "type"), "2");
  EXPECT_EQ(Column(head, "time"), "1000");
  EXPECT_EQ(Column(head, "submitter"), submitter);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets"), 1);

  // A head whose submitter is no JSON object: a named staff reply is refused whole.
  ASSERT_EQ(ExecuteSql("UPDATE tickets SET submitter = 'not json' WHERE id = ?", {head}), "");
  std::string answer =
      StaffPost(staff, "helpdesk", {{"userid", ann}, {"subid", head}, {"content", "x"}, {"submittername", "Wu"}});
  EXPECT_TRUE(answer.starts_with("-1|")) << answer;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets"), 1);
  EXPECT_EQ(Column(head, "status"), "3");

  // Only "true" takes the staff path: anything else is a customer's post.
  std::string asCustomer = StaffPost(staff, "helpdesk", {{"isadmin", "TRUE"}, {"userid", ann}, {"title", "t"},
                                                        {"content", "c"}, {"status", "1"}});
  EXPECT_EQ(asCustomer, "0");
  EXPECT_EQ(Column(LastId(), "status"), "0");
  EXPECT_EQ(baselib::json::GetValue(Column(LastId(), "submitter"), "role"), "1");
}

TEST_F(TicketsTest, CaptchaOfTheGroupGuardsCustomerPosts) {
  ASSERT_EQ(ExecuteSql("UPDATE usertype SET config = '{\"tk_checkcode\":\"1\"}' WHERE utype = 0"), "");
  Visitor v = Ann();
  EXPECT_EQ(NewThread(v, "t", "c"), "-1|Invalid_checkCode");
  std::string text = v.Captcha("ticket");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(Post(v, {{"title", "t"}, {"content", "c"}, {"vcode_graph", "wrong"}}), "-1|Invalid_checkCode");
  text = v.Captcha("ticket");
  std::string upper = text;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(Post(v, {{"title", "t"}, {"content", "c"}, {"vcode_graph", upper}}), "0");
  // One drawn image answers one post.
  EXPECT_EQ(Post(v, {{"title", "t"}, {"content", "c"}, {"vcode_graph", upper}}), "-1|Invalid_checkCode");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets"), 1);
  // Staff posts need none.
  EXPECT_EQ(StaffPost(staff, "helpdesk", {{"userid", ann}, {"title", "t"}, {"content", "c"}}), "0");
  ASSERT_EQ(ExecuteSql("UPDATE usertype SET config = '{\"tk_checkcode\":\"0\"}' WHERE utype = 0"), "");
}

// A group, user, service or count that cannot be read is the database's
// error: never a group that asks for no captcha, "Invalid user id" or an
// empty list.
TEST_F(TicketsTest, AFailedReadIsAnErrorNeverNoCaptchaOrAnEmptyList) {
  ASSERT_EQ(ExecuteSql("UPDATE usertype SET config = '{\"tk_checkcode\":\"1\"}' WHERE utype = 0"), "");
  Visitor v = Ann();
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE usertype TO usertype_away"), "");
  const std::string unread = NewThread(v, "t", "c");
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE usertype_away TO usertype"), "");
  EXPECT_TRUE(unread.starts_with("-1|Error 1146")) << unread;
  EXPECT_EQ(NewThread(v, "t", "c"), "-1|Invalid_checkCode");
  ASSERT_EQ(ExecuteSql("UPDATE usertype SET config = '{\"tk_checkcode\":\"0\"}' WHERE utype = 0"), "");
  EXPECT_EQ(NewThread(v, "t", "c"), "0");

  const std::string unavailable = baselib::mysql::kDatabaseUnavailable;
  std::string posted, listed;
  {
    zdtest::DatabaseOutage outage;
    posted = NewThread(v, "t2", "c2");
    listed = v.Get("/rConsole?c=myticket").body;
  }
  EXPECT_EQ(posted, "-1|" + unavailable);
  EXPECT_NE(listed.find(unavailable), std::string::npos) << listed;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets"), 1);
  EXPECT_NE(v.Get("/rConsole?c=myticket").body.find("<tr id=\"tr"), std::string::npos);
}

TEST_F(TicketsTest, GetWherePostIsExpectedAndCrossSitePostsChangeNothing) {
  Visitor v = Ann();
  ASSERT_EQ(NewThread(v, "open", "text"), "0");
  const std::string head = LastId();
  const long long rows = Count("SELECT COUNT(*) FROM tickets");

  auto get = v.Get("/rConsole?c=myticket&at=save&subid=0&title=t&content=c");
  EXPECT_EQ(get.body, "");
  get = v.Get("/rConsole?c=myticket&at=save&subid=" + head + "&content=c");
  EXPECT_EQ(get.body, "");
  get = v.Get("/rConsole?c=myviewticket&at=setstatus&id=" + head);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets"), rows);
  EXPECT_EQ(Column(head, "status"), "0");

  const zdtest::HeaderList crossSite[] = {
      {{"Sec-Fetch-Site", "cross-site"}},
      {{"Origin", "http://evil.example"}},
      {{"Referer", "http://evil.example/page"}},
  };
  for (const auto& headers : crossSite) {
    auto reply = v.Post("/rConsole?c=myticket", {{"at", "save"}, {"subid", head}, {"content", "forged"}}, headers);
    EXPECT_EQ(reply.status, 403) << headers.front().first;
    reply = v.Post("/rConsole?c=myviewticket", {{"at", "setstatus"}, {"id", head}}, headers);
    EXPECT_EQ(reply.status, 403) << headers.front().first;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets"), rows);
  EXPECT_EQ(Column(head, "status"), "0");
  // The same key in query and body: the body's counts, and a thread named
  // only in the query is still checked.
  Visitor b = Bob();
  ASSERT_EQ(NewThread(b, "bob's", "text"), "0");
  const std::string bobHead = LastId();
  EXPECT_EQ(v.Post("/rConsole?c=myticket&subid=" + bobHead, {{"at", "save"}, {"subid", head}, {"content", "body"}}).body,
            "0");
  EXPECT_EQ(Column(LastId(), "subid"), head);
  EXPECT_EQ(v.Post("/rConsole?c=myticket&at=save&subid=" + bobHead, {{"content", "query"}}).body,
            "-1|Ticket not found!");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets WHERE subid = ?", {bobHead}), 0);

  // The same post from the site itself goes through.
  EXPECT_EQ(v.Post("/rConsole?c=myticket", {{"at", "save"}, {"subid", head}, {"content", "mine"}},
                   {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://127.0.0.1"}})
                .body,
            "0");
}

TEST_F(TicketsTest, OversizedAndNulFields) {
  Visitor v = Ann();
  // The title keeps its first 255 characters (not bytes); a reply's long content is whole.
  std::string title;
  for (int i = 0; i < 300; ++i) title += "工";
  std::string content(100 * 1024, 'x');
  ASSERT_EQ(NewThread(v, title, content), "0");
  const std::string head = LastId();
  EXPECT_EQ(Column(head, "title"), title.substr(0, 255 * 3));
  EXPECT_EQ(Column(head, "content").size(), content.size());

  // NUL bytes are kept as text and shown escaped, never cutting the text.
  const std::string nul = std::string("before") + '\0' + "<b>after</b>";
  ASSERT_EQ(Reply(v, head, nul), "0");
  EXPECT_EQ(Column(LastId(), "content"), baselib::common::ConvertString(nul));
  std::string page = v.Get("/rConsole?c=myviewticket&id=" + head).body;
  EXPECT_NE(page.find(std::string("before") + '\0' + "&lt;b&gt;after&lt;/b&gt;"), std::string::npos);
  ASSERT_EQ(NewThread(v, std::string("nul") + '\0' + "title", "x"), "0");

  // A body above the client area's form limit is refused before any handler runs.
  const long long rows = Count("SELECT COUNT(*) FROM tickets");
  auto big = v.Post("/rConsole?c=myticket", {{"at", "save"}, {"subid", head}, {"content", std::string(300 * 1024, 'y')}});
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets"), rows);
  // Ids that are no digits count as "0": a thread, not a reply; no service.
  ASSERT_EQ(Post(v, {{"subid", "1 OR 1=1"}, {"serviceid", "-1"}, {"department", "1e9"}, {"title", "t"}, {"content", "c"}}),
            "0");
  EXPECT_EQ(Column(LastId(), "subid"), "0");
  EXPECT_EQ(Column(LastId(), "serviceid"), "0");
  EXPECT_EQ(Column(LastId(), "department"), "0");
}

TEST_F(TicketsTest, StoredTextIsShownAsTextOnEveryPage) {
  Visitor v = Ann();
  const std::string hostile = std::string(zdtest::kScriptTag) + zdtest::kImgHandler + zdtest::kQuoteBreakout +
                              zdtest::kJsLink + zdtest::kPlaceholder;
  ASSERT_EQ(NewThread(v, hostile, hostile + "\r\nsecond line"), "0");
  const std::string head = LastId();
  // Stored sanitised: no markup character reaches the table.
  for (const char* column : {"title", "content"}) {
    std::string stored = Column(head, column);
    EXPECT_EQ(stored.find('<'), std::string::npos) << column << ": " << stored;
    EXPECT_EQ(stored.find('"'), std::string::npos) << column << ": " << stored;
  }
  ASSERT_EQ(StaffPost(staff, hostile, {{"userid", ann}, {"subid", head}, {"content", hostile},
                                       {"submittername", hostile}, {"department", "1"}}),
            "0");
  // (a note holds 255 characters)
  ASSERT_EQ(ExecuteSql("UPDATE tickets SET note = ? WHERE id = ?",
                       {baselib::common::ConvertString(std::string(zdtest::kImgHandler) + zdtest::kPlaceholder), head}),
            "");

  for (const std::string& target : {std::string("/rConsole?c=myticket"), "/rConsole?c=myviewticket&id=" + head}) {
    std::string page = v.Get(target).body;
    for (const char* live : {"<script>window", "<img src=x", "<svg", "<a id=\"zd-evil\"", "href=\"javascript:alert",
                             "onerror=\"", "{$zerdak_list}", "{$zerdak_name}"}) {
      EXPECT_EQ(page.find(live), std::string::npos) << target << " holds " << live;
    }
    // (a text with a script keyword is stored lower-cased by the sanitiser)
    EXPECT_NE(page.find("&lt;script&gt;window.top.zdpwned="), std::string::npos) << target;
  }
  std::string page = v.Get("/rConsole?c=myviewticket&id=" + head).body;
  EXPECT_NE(page.find("&lt;svg onload=alert(&#39;svg&#39;)&gt;"), std::string::npos) << page;
  EXPECT_NE(page.find("{&#36;zerdak_list}{&#36;zerdak_name}<br />second line"), std::string::npos) << page;
}

TEST_F(TicketsTest, TwentyConcurrentRepliesAreAllStoredAndCounted) {
  Visitor v = Ann();
  ASSERT_EQ(NewThread(v, "busy", "first"), "0");
  const std::string head = LastId();
  ZD::ClearIsCacheValue("");
  constexpr int kReplies = 20;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kReplies; ++i) {
    threads.emplace_back([&, i] {
      Visitor mine = Ann();
      if (Reply(mine, head, "reply " + std::to_string(i)) == "0") ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kReplies);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets WHERE subid = ?", {head}), kReplies);
  EXPECT_EQ(Counter(staff), std::to_string(kReplies));
  EXPECT_EQ(Column(head, "status"), "2");

  // Staff replying at once: the customer's counter counts every one.
  threads.clear();
  for (int i = 0; i < kReplies; ++i) {
    threads.emplace_back([&, i] {
      StaffPost(staff, "helpdesk", {{"userid", ann}, {"subid", head}, {"content", "answer " + std::to_string(i)}});
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM tickets WHERE subid = ?", {head}), 2 * kReplies);
  EXPECT_EQ(Counter(ann), std::to_string(kReplies));
  // Opening the list clears it.
  v.Get("/rConsole?c=myticket");
  EXPECT_EQ(Counter(ann), "");
}

TEST_F(TicketsTest, DepartmentCountersFollowTheSetting) {
  Visitor v = Ann();
  // Department 2 has a list of members, department 3 none: no counter rises.
  ASSERT_EQ(NewThread(v, "two", "x", "2"), "0");
  ASSERT_EQ(NewThread(v, "three", "x", "3"), "0");
  EXPECT_EQ(Counter("7"), "");
  EXPECT_EQ(Counter("7,8"), "");
  EXPECT_EQ(Counter(staff), "");
  ASSERT_EQ(NewThread(v, "one", "x", "1"), "0");
  EXPECT_EQ(Counter(staff), "1");
  // The console frame shows the staff member's count.
  ZD::Add_Cache0("is_msg_" + ann, "3");
  std::string frame = v.Get("/rConsole?c=index").body;
  EXPECT_NE(frame.find("title=\"未读消息\">3</span>"), std::string::npos);
}

}  // namespace
}  // namespace zdbilling
