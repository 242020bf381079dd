// Templates filled with the common tags and queued as rows of `mails`.
#include "web/ZD/message_queue.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "baselib/common/time_forms.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"
#include "web/ZD/value_cache.h"

namespace ZD {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::ExecuteSqlRs;
using Tags = std::map<std::string, std::string>;

// SetUp runs before each test, so every case starts with no queued mails, four known site settings
// and its own request object. Tests may therefore count rows or alter settings without affecting
// one another.
class MessageQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zdtest::InitDatabase();
    std::ifstream in(zdtest::SourceDir() + "/sql/schema.sql");
    std::stringstream schema;
    schema << in.rdbuf();
    // The schema and the two deletes run as one script, which empties the tables even when they
    // already existed with rows from an earlier test.
    ASSERT_EQ(zdtest::AdminExec(schema.str() + "\nDELETE FROM mails;DELETE FROM sysconfig"), "");
    ASSERT_EQ(ExecuteSql("INSERT INTO sysconfig (name, ename, value, type) VALUES"
                         " ('', 'site_name', 'Cloud Shop', 0), ('', 'site_url', 'https://shop.example', 0),"
                         " ('', 'site_mail', 'ops@shop.example', 0), ('', 'site_mobile', '13800000000', 0)"),
              "");
    // {$domain} is the configured site address; the request's Host is
    // whatever the requester wrote.
    zdtest::WriteAppConf("domain = panel.example\nport = 8080");
    // The rows and the config file were changed behind the cache, so cached values are dropped
    // before a test reads them.
    ClearIsCacheValue("");
    r_.host = "panel.example:@evil.test";
    r_.remoteAddr = "203.0.113.9:51234";
  }

  // The map is taken by non-const reference because SetMsgTags also adds the site values and the
  // domain to it, and one test inspects the map afterwards.
  std::string Fill(const std::string& text, Tags& tags) { return SetMsgTags(text, tags, w_, r_); }

  // Queues the text as an e-mail and gives back the stored row.
  baselib::mysql::Row QueueAndRead(const std::string& title, const std::string& content, const std::string& type = "1",
                                   const std::string& ishtml = "1") {
    // With false as first argument the row is written at once and the reply "0" means success. The
    // highest id is then taken as the row just queued, which holds because the tests queue one
    // message at a time. If no row is found, an empty Row is returned instead of indexing an empty
    // list.
    EXPECT_EQ(SendMessages(false, "7", "0", title, content, "", type, "Cloud Shop", ishtml).reply, "0");
    auto rows = ExecuteSqlRs("SELECT * FROM mails ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(rows.error, "");
    return rows.rows.empty() ? baselib::mysql::Row{} : rows.rows[0];
  }

  baselib::http::ResponseWriter w_;
  baselib::http::Request r_;
};

// Tags come in groups that open on a key in the map. Without user_id the user tags stay in the
// text as written; with it, those lacking a value become empty, so alice with id 7 and balance
// 10.50 gives "alice////7/10.50//". Server tags need both service_id and service_ssid. A lone
// notice_times or sms_signature tag stays when it has no value.
TEST_F(MessageQueueTest, TagCasesAsQueuedRows) {
  struct Case {
    // Replacement runs in steps, and a value may itself hold a tag that a later step fills:
    // notice_times set to "{$site_name}" ends as "Cloud Shop". Reordering the steps would change
    // that result.
    std::string name, text;
    Tags tags;
    std::string want;
  } cases[] = {
      {"full-width dollar", "Welcome to {＄site_name}", {}, "Welcome to Cloud Shop"},
      {"site values from settings", "{$site_name} {$site_url} {$site_mail} {$site_mobile}", {},
       "Cloud Shop https://shop.example ops@shop.example 13800000000"},
      {"caller's site value wins", "{$site_name}", {{"site_name", "Reseller"}}, "Reseller"},
      {"domain from the configured site address", "{$domain}", {}, "panel.example:8080"},
      {"caller's domain wins", "{$domain}", {{"domain", "billing.example"}}, "billing.example"},
      {"client address", "from {$ip_address}", {}, "from 203.0.113.9"},
      {"user tags need user_id", "{$user_name} {$user_balance}", {{"user_name", "alice"}},
       "{$user_name} {$user_balance}"},
      {"user tags", "{$user_name}/{$nickname}/{$user_mail}/{$user_services}/{$user_id}/{$user_balance}/"
                    "{$user_total}/{$user_mobile}",
       {{"user_id", "7"}, {"user_name", "alice"}, {"user_balance", "10.50"}},
       "alice////7/10.50//"},
      {"service tags need service_id", "{$service_name}", {{"service_name", "VPS"}}, "{$service_name}"},
      {"service tags", "{$service_id} {$service_price} {$due_date} {$service_name} {$pt_name} {$service_ssip}",
       {{"service_id", "42"}, {"service_price", "99.00"}, {"due_date", "2024-06-30"}, {"service_name", "VPS"},
        {"pt_name", "Cloud"}, {"service_ssip", "10.0.0.1"}},
       "42 99.00 2024-06-30 VPS Cloud {$service_ssip}"},
      {"server tags need service_ssid too", "{$service_ssip} {$service_ssips} {$service_ssname} {$service_ssid} "
                                            "{$service_hostname}",
       {{"service_id", "42"}, {"service_ssid", "3"}, {"service_ssip", "10.0.0.1"}, {"service_ssname", "node-3"},
        {"service_hostname", "vps42.example"}},
       "10.0.0.1  node-3 3 vps42.example"},
      {"server tags without service_id", "{$service_ssip}", {{"service_ssid", "3"}, {"service_ssip", "10.0.0.1"}},
       "{$service_ssip}"},
      {"notice_times when set", "{$notice_times} days", {{"notice_times", "3"}}, "3 days"},
      {"notice_times when empty", "{$notice_times} days", {}, "{$notice_times} days"},
      {"sms_signature when set", "{$sms_signature}", {{"sms_signature", "【云】"}}, "【云】"},
      {"sms_signature when empty", "{$sms_signature}", {}, "{$sms_signature}"},
      {"a value filled by a later step", "{$notice_times}", {{"notice_times", "{$site_name}"}}, "Cloud Shop"},
      {"caller's own tags stay", "code {$verification_code}", {}, "code {$verification_code}"},
  };
  // The cases are bound by non-const reference because Fill completes the case's own map. Each
  // filled text is also queued and read back, to show that storing it does not alter it.
  for (auto& c : cases) {
    std::string filled = Fill(c.text, c.tags);
    EXPECT_EQ(filled, c.want) << c.name;
    auto row = QueueAndRead("Notice", filled);
    EXPECT_EQ(row["content"], c.want) << c.name;
    EXPECT_EQ(row["status"], "0") << c.name;
  }
}

// The template is empty, so the added entries come from the call itself and not from tags found in
// the text. A site_url given by the caller is kept, while the absent values are filled in.
TEST_F(MessageQueueTest, MapIsCompletedWithSiteValuesAndDomain) {
  Tags tags = {{"site_url", "https://given.example"}};
  Fill("", tags);
  EXPECT_EQ(tags["site_name"], "Cloud Shop");
  EXPECT_EQ(tags["site_url"], "https://given.example");
  EXPECT_EQ(tags["site_mail"], "ops@shop.example");
  EXPECT_EQ(tags["site_mobile"], "13800000000");
  EXPECT_EQ(tags["domain"], "panel.example:8080");
  EXPECT_EQ(tags.count("user_name"), 0u);  // only the site values and domain are added
}

TEST_F(MessageQueueTest, ClockTagsAreLocalTime) {
  Tags tags;
  int64_t before = baselib::common::Get_timestamp();
  std::string filled = Fill("{$date}|{$time}|{$datetime}", tags);
  size_t bar1 = filled.find('|'), bar2 = filled.rfind('|');
  // With no bar both searches give npos, and with one bar both give the same position. Either way
  // the substrings below would be meaningless, so the test stops here.
  ASSERT_NE(bar1, bar2) << filled;
  // The time lies strictly between the bars. For "2024-06-30|12:00:00|..." the bars are at 10 and
  // 19, so its length is 19 - 10 - 1 = 8.
  const std::string date = filled.substr(0, bar1), time = filled.substr(bar1 + 1, bar2 - bar1 - 1),
                    datetime = filled.substr(bar2 + 1);
  EXPECT_EQ(date + " " + time, datetime);
  EXPECT_TRUE(baselib::common::Check_TimeFormat(datetime)) << datetime;
  // Within a second of the call, in the zone the tests run in (Asia/Shanghai).
  std::string at = baselib::common::FormatLocalTime(before, baselib::common::TimeForm::kFull);
  // The clock may tick between taking the timestamp and filling the tags, so the following second
  // is accepted too.
  std::string next = baselib::common::FormatLocalTime(before + 1, baselib::common::TimeForm::kFull);
  EXPECT_TRUE(datetime == at || datetime == next) << datetime << " vs " << at;
}

TEST_F(MessageQueueTest, Ipv6ClientAddress) {
  // Cutting at the first colon would leave "[2001", so an IPv6 address has to be taken from
  // between its brackets, with the port dropped.
  r_.remoteAddr = "[2001:db8::1]:443";
  Tags tags;
  EXPECT_EQ(Fill("{$ip_address}", tags), "2001:db8::1");
}

TEST_F(MessageQueueTest, RowFieldsAndConfig) {
  int64_t before = baselib::common::Get_timestamp();
  // The doubled backslashes put the characters \r\n into the argument as text, not as a line
  // break. The row read back must hold a real carriage return and line feed.
  ASSERT_EQ(SendMessages(false, "7", "42", "Renewal", "Line one\\r\\nLine two", "a@b.example", "11", "Cloud \"Shop\"",
                         "1")
                .reply,
            "0");
  auto rows = ExecuteSqlRs("SELECT * FROM mails");
  ASSERT_EQ(rows.rows.size(), 1u);
  auto& row = rows.rows[0];
  EXPECT_EQ(row["userid"], "7");
  EXPECT_EQ(row["serviceid"], "42");
  EXPECT_EQ(row["title"], "Renewal");
  EXPECT_EQ(row["content"], "Line one\r\nLine two");
  EXPECT_EQ(row["status"], "0");
  EXPECT_EQ(row["type"], "11");
  EXPECT_EQ(row["sendto"], "a@b.example");
  // The config is compared as exact text, so the key order matters as well as the escaping of the
  // quotes in the sender name.
  EXPECT_EQ(row["config"], "{\"ishtml\":\"1\",\"sendername\":\"Cloud \\\"Shop\\\"\"}");
  // The stored time is in whole seconds, and up to five seconds are allowed for a slow insert.
  int64_t t = std::stoll(row["time"]);
  EXPECT_GE(t, before);
  EXPECT_LE(t, before + 5);
}

// The comparison is with the exact text "1": "true", an empty string and even " 1" with a leading
// space are stored as "0".
TEST_F(MessageQueueTest, IshtmlIsOneOnlyForExactlyOne) {
  for (auto [given, stored] : std::vector<std::pair<std::string, std::string>>{
           {"1", "1"}, {"true", "0"}, {"0", "0"}, {"", "0"}, {" 1", "0"}}) {
    auto row = QueueAndRead("t", "c", "1", given);
    EXPECT_EQ(row["config"], "{\"ishtml\":\"" + stored + "\",\"sendername\":\"Cloud Shop\"}") << given;
  }
}

// The limit counts characters, not bytes. The character used takes three bytes in UTF-8, so 255 of
// them are 765 bytes, and a cut at 255 bytes would leave only 85.
TEST_F(MessageQueueTest, LongTitleIsCutTo255Characters) {
  std::string title;
  for (int i = 0; i < 300; ++i) title += "续";
  std::string want;
  for (int i = 0; i < 255; ++i) want += "续";
  EXPECT_EQ(QueueAndRead(title, "c")["title"], want);
  // The two ASCII titles check the boundary: 256 characters lose one, and 255 stay whole.
  std::string ascii(256, 'a');
  EXPECT_EQ(QueueAndRead(ascii, "c")["title"], std::string(255, 'a'));
  EXPECT_EQ(QueueAndRead(std::string(255, 'b'), "c")["title"], std::string(255, 'b'));
}

TEST_F(MessageQueueTest, SmsRowsKeepTheirType) {
  auto row = QueueAndRead("SMS Sender", "Your code is 123456", "104", "0");
  EXPECT_EQ(row["type"], "104");
  EXPECT_EQ(row["title"], "SMS Sender");
}

TEST_F(MessageQueueTest, BatchModeWritesNothingUntilTheCallerRunsIt) {
  // In batch mode the reply is empty and the insert is handed back as a statement, so the count
  // below is still zero. The caller must run that statement for the mail to exist.
  auto queued = SendMessages(true, "7", "0", "Order", "Thanks", "", "12", "Cloud Shop", "1");
  EXPECT_EQ(queued.reply, "");
  EXPECT_EQ(baselib::mysql::SingleValue("SELECT COUNT(*) FROM mails"), "0");
  // The caller's batch: its own change and the queue row, all or nothing.
  EXPECT_EQ(baselib::mysql::ExecuteSql_Arr(
                {{"UPDATE sysconfig SET value=? WHERE ename='site_name'", {"Changed"}}, queued.statement}),
            "");
  EXPECT_EQ(baselib::mysql::SingleValue("SELECT title FROM mails"), "Order");

  // The second statement names a table that does not exist, so the batch fails and the mail insert
  // before it must be rolled back.
  auto second = SendMessages(true, "7", "0", "Lost", "x", "", "12", "", "1");
  EXPECT_NE(baselib::mysql::ExecuteSql_Arr({second.statement, {"INSERT INTO no_such_table VALUES (1)", {}}}), "");
  EXPECT_EQ(baselib::mysql::SingleValue("SELECT COUNT(*) FROM mails WHERE title='Lost'"), "0");
}

TEST_F(MessageQueueTest, FailedInsertIsReported) {
  // Moving the table away makes the insert fail. It is put back before the reply is examined, so
  // the tests that follow find it again.
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE mails TO mails_away"), "");
  std::string reply = SendMessages(false, "7", "0", "t", "c", "", "1", "", "1").reply;
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE mails_away TO mails"), "");
  EXPECT_EQ(reply.rfind("-1|", 0), 0u) << reply;
  EXPECT_NE(reply.find("mails"), std::string::npos) << reply;
}

}  // namespace
}  // namespace ZD
