// The system settings page and its two saves, called as the console
// dispatcher calls the settings form: what each field stores, the clock
// check that refuses before anything is written, the market's version
// acknowledgement, all-or-none writes, and credentials that never reach
// the page.
#include <string>
#include <vector>

#include "baselib/common/sanitiser.h"
#include "baselib/json/json.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/fake_ntp_server.h"
#include "tests/web/rAdmin/form_fixture.h"
#include "web/ZD/program_version.h"
#include "web/ZD/settings.h"
#include "web/rAdmin/sysconfig_form.h"
#include "web/rAdmin/system_settings_save.h"

namespace {

using baselib::json::GetValue;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using radmintest::Call;
using radmintest::Pairs;
using rAdmin::SysConfigForm;

// An ename is not unique across the table, since records of other types choose theirs freely. The
// type = 0 condition keeps the lookup on the system settings.
std::string Column(const std::string& column, const std::string& ename) {
  return SingleValue("SELECT " + column + " FROM sysconfig WHERE type = 0 AND ename = ?", {ename});
}
std::string Value(const std::string& ename) { return Column("value", ename); }

// Setup resets only the rows named there. Others, such as site_name and ntp_setting, keep what an
// earlier test stored, so tests compare them with a value read beforehand or just check that the
// new text is absent.
class SysconfigSaveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { radmintest::InstallWithThemes(); }
  void SetUp() override {
    // Nothing listens on port 1: the market is down unless a test says otherwise.
    UseMarket("http://127.0.0.1:1/");
    ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value = 'old-id' WHERE ename = 'appid';"
                         "UPDATE sysconfig SET value = 'old-market-key' WHERE ename = 'appkey';"
                         "UPDATE sysconfig SET value = 'old-api-key' WHERE ename = 'apikey';"
                         "UPDATE sysconfig SET value = '{\"host\":\"old\",\"password\":\"old-\\\\u003cpass\\\\\"word\"}' "
                         "WHERE ename = 'smtp' AND type = 0;"
                         "UPDATE sysconfig SET config = '{\"zdbilling\":\"20990101\",\"local_zdbilling\":\"1\"}' "
                         "WHERE ename = 'sys_check_update' AND type = 0"),
              "");
    // A test that stopped halfway may have left its trigger behind, and it would then refuse the
    // saves of the tests that follow.
    zdtest::AdminExec("DROP TRIGGER IF EXISTS " + zdtest::DatabaseName() + ".refuse_names");
  }
  // The file is written before the cache is cleared; in the other order a read in between could
  // bring the old address back into the cache.
  static void UseMarket(const std::string& url) {
    zdtest::WriteAppConf("MarketURL = " + url + "\n");
    ZD::ClearIsCacheValue("");
  }
  // Fields left out of the body are not left alone in the table: apart from the two keys, the save
  // stores their defaults.
  static radmintest::FormResult System(const Pairs& body) {
    return Call(SysConfigForm, "sysconfig", "POST", {{"at", "system"}}, body);
  }
  static radmintest::FormResult Sender(const Pairs& body) {
    return Call(SysConfigForm, "sysconfig", "POST", {{"at", "sender"}}, body);
  }
};

TEST_F(SysconfigSaveTest, EverySystemFieldIsStoredAndReadBack) {
  // The clock check is switched off here, so the made-up NTP server is stored without being asked.
  // The two lists use CRLF, as a browser sends the lines of a text area.
  const Pairs body = {
      {"appid", "4711"}, {"appkey", "new-market-key"}, {"site_name", "Shop"}, {"site_url", "https://shop.example/"},
      {"site_mail", "a@shop.example"}, {"site_mobile", "13800000000"}, {"apikey", "new-api-key"},
      {"site_status_status", "1"}, {"site_status_msg", "维护中"}, {"ntp_setting_server", "ntp.example"},
      {"ntp_setting_enabled", "0"}, {"vcode_reg_graph", "1"}, {"vcode_login_graph", "1"}, {"vcode_sms_graph", "1"},
      {"vcode_email_graph", "1"}, {"vcode_reg_email", "1"}, {"vcode_reg_sms", "1"}, {"vcode_resetps_email", "1"},
      {"vcode_resetps_sms", "1"}, {"vcode_session_timeout", "45"}, {"vcode_loginerr_count", "7"},
      {"vcode_disable_login_minute", "15"}, {"verification_manual", "1"}, {"verification_login", "1"},
      {"verification_order", "1"}, {"vcode_limit_time", "90"}, {"ip_blacklist", "1.2.3.4\r\n5.6.7.8"},
      {"username_blacklist", "Admin\r\nRoot"}};
  auto saved = System(body);
  ASSERT_EQ(saved.written, "0");
  // Plain settings are stored as bare text. The site_status_ fields are gathered into one JSON
  // value, with the prefix dropped from the member names.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"appid", "4711"}, {"appkey", "new-market-key"}, {"site_name", "Shop"}, {"site_url", "https://shop.example/"},
      {"site_mail", "a@shop.example"}, {"site_mobile", "13800000000"}, {"apikey", "new-api-key"},
      {"site_status", R"({"msg":"维护中","status":"1"})"}};
  for (const auto& [ename, want] : rows) EXPECT_EQ(Value(ename), want) << ename;
  const std::string ntp = Value("ntp_setting");
  EXPECT_EQ(GetValue(ntp, "server"), "ntp.example");
  EXPECT_EQ(GetValue(ntp, "enabled"), "0");
  // A time is recorded even with the check off; 19 is the length of a text like "2023-08-03
  // 05:20:00".
  EXPECT_EQ(GetValue(ntp, "time").size(), 19u) << ntp;
  // The comparison is on the stored text, so the order of the members counts: they are sorted by
  // name, not kept in the order sent.
  EXPECT_EQ(Value("access_control"),
            R"({"vcode_disable_login_minute":"15","vcode_email_graph":"1","vcode_limit_time":"90",)"
            R"("vcode_login_graph":"1","vcode_loginerr_count":"7","vcode_reg_email":"1","vcode_reg_graph":"1",)"
            R"("vcode_reg_sms":"1","vcode_resetps_email":"1","vcode_resetps_sms":"1","vcode_session_timeout":"45",)"
            R"("vcode_sms_graph":"1","verification_login":"1","verification_manual":"1","verification_order":"1"})");
  // Both lists go into the config column, not into value. Addresses are joined with "|", user
  // names with a comma and in lower case.
  EXPECT_EQ(Column("config", "access_control"), R"({"ip_blacklist":"1.2.3.4|5.6.7.8"})");
  EXPECT_EQ(Column("config", "username_blacklist"), "admin,root");
  // The cache was reloaded: readers see the new values at once.
  EXPECT_EQ(ZD::ReadConfig("site_name"), "Shop");
}

TEST_F(SysconfigSaveTest, DefaultsAndChecksOfSystemFields) {
  // With an empty member the whole stored value is compared; otherwise the value is read as JSON
  // and just that member is.
  struct Case {
    Pairs body;
    std::string ename, member, want;
  };
  // For the session timeout, a number under 30 is raised to 30, so 20 and -100 both give 30. The
  // fractions 12.5 and 45.5 give 30 as well, while text or a missing field gives the default 300.
  // The error count falls back to 10 for "abc" and for "1e9". Switches such as vcode_reg_graph are
  // on for exactly "1", not for "on", "true" or "01", whereas the NTP switch is stored just as
  // sent.
  const std::vector<Case> cases = {
      {{}, "site_name", "", "Zerdak"},
      {{}, "site_url", "", rAdmin::kDefaultSiteUrl},
      {{}, "appid", "", ""},
      {{{"vcode_session_timeout", "20"}}, "access_control", "vcode_session_timeout", "30"},
      {{{"vcode_session_timeout", "12.5"}}, "access_control", "vcode_session_timeout", "30"},
      {{{"vcode_session_timeout", "45.5"}}, "access_control", "vcode_session_timeout", "30"},
      {{{"vcode_session_timeout", "abc"}}, "access_control", "vcode_session_timeout", "300"},
      {{}, "access_control", "vcode_session_timeout", "300"},
      {{{"vcode_session_timeout", "-100"}}, "access_control", "vcode_session_timeout", "30"},
      {{{"vcode_loginerr_count", "abc"}}, "access_control", "vcode_loginerr_count", "10"},
      {{{"vcode_loginerr_count", "1e9"}}, "access_control", "vcode_loginerr_count", "10"},
      {{}, "access_control", "vcode_disable_login_minute", "1"},
      {{}, "access_control", "vcode_limit_time", "60"},
      {{{"vcode_reg_graph", "on"}}, "access_control", "vcode_reg_graph", "0"},
      {{{"vcode_reg_graph", "true"}}, "access_control", "vcode_reg_graph", "0"},
      {{{"vcode_reg_graph", "01"}}, "access_control", "vcode_reg_graph", "0"},
      {{{"vcode_reg_graph", "1"}}, "access_control", "vcode_reg_graph", "1"},
      {{{"site_status_status", "x"}}, "site_status", "status", "0"},
      {{{"ntp_setting_enabled", "2"}}, "ntp_setting", "enabled", "2"},
      {{{"ntp_setting_enabled", "+.5"}}, "ntp_setting", "enabled", "+.5"},
      {{{"site_name", "<b>&'"}}, "site_name", "", baselib::common::ConvertString("<b>&'")},
  };
  for (const auto& c : cases) {
    // Each save rewrites the whole group of settings, so a case does not inherit a field from the
    // case before it.
    ASSERT_EQ(System(c.body).written, "0");
    const std::string stored = Value(c.ename);
    EXPECT_EQ(c.member.empty() ? stored : GetValue(stored, c.member), c.want) << c.ename << " " << c.member;
  }
  // An empty key keeps the stored one (the page never shows it).
  EXPECT_EQ(Value("appkey"), "old-market-key");
  EXPECT_EQ(Value("apikey"), "old-api-key");
  // The lists treat blank lines differently. In the address list two CRs give one "|" and three
  // LFs give two, so an empty entry can remain. The user list drops the empty line, and its
  // lower-casing covers letters beyond ASCII.
  ASSERT_EQ(System({{"ip_blacklist", "a\r\rb\n\n\nc"}, {"username_blacklist", "ÄDMIN\r\n\r\nX"}}).written, "0");
  EXPECT_EQ(Column("config", "access_control"), R"({"ip_blacklist":"a|b||c"})");
  EXPECT_EQ(Column("config", "username_blacklist"), "ädmin,x");
}

TEST_F(SysconfigSaveTest, ClockCheckRefusesBeforeAnythingIsWritten) {
  zdtest::FakeNtpServer ntp;  // silent until told to answer
  const std::string before = Value("ntp_setting");
  struct Case {
    std::string server, reply;
  };
  // An empty server name is refused with its own message, and the silent server stands for one
  // that cannot be reached. Only the start of the reply is compared, since more text may follow
  // the colon.
  for (const Case& c : std::vector<Case>{{"", "-1|Invalid NTP server"},
                                        {ntp.Address(), "-1|NTP server error:"}}) {
    // The changed appid has nothing to do with the clock; it is there to show that the refusal
    // stops the other rows too.
    auto saved = System({{"appid", "changed"}, {"ntp_setting_enabled", "1"}, {"ntp_setting_server", c.server}});
    EXPECT_TRUE(saved.written.starts_with(c.reply)) << c.server << ": " << saved.written;
    EXPECT_EQ(Value("appid"), "old-id") << c.server;
    EXPECT_EQ(Value("ntp_setting"), before);
  }
  // A server that answers: its time is recorded.
  ntp.Answer(zdtest::FakeNtpServer::Reply(4, 2, 3900000000u, 0));
  ASSERT_EQ(System({{"ntp_setting_enabled", "1"}, {"ntp_setting_server", ntp.Address()}}).written, "0");
  EXPECT_EQ(GetValue(Value("ntp_setting"), "time"), "2023-08-03 05:20:00");
  // Off ("2" is off): no server is asked.
  const size_t asked = ntp.Requests().size();
  ASSERT_EQ(System({{"ntp_setting_enabled", "2"}, {"ntp_setting_server", ntp.Address()}}).written, "0");
  EXPECT_EQ(ntp.Requests().size(), asked);
}

TEST_F(SysconfigSaveTest, MarketConfirmingThisBuildAcknowledgesTheProgramVersion) {
  zdtest::FakeHttpServer market;
  zdtest::CannedReply reply;
  // The reply names the very build this program was compiled as, which is the condition for the
  // acknowledgement.
  reply.body = std::string(R"({"updatetime":")") + ZD::kBuildMark + "\"}";
  market.Route("/m/market", reply);
  UseMarket(market.Url("/m/"));
  ASSERT_EQ(System({{"appid", "4711"}}).written, "0");
  const std::string record = Column("config", "sys_check_update");
  // Acknowledging copies the record's own zdbilling, 20990101 from the setup, over
  // local_zdbilling, which was 1.
  EXPECT_EQ(GetValue(record, "local_zdbilling"), "20990101") << record;
  auto got = market.Received();
  // One save asks the market exactly once.
  ASSERT_EQ(got.size(), 1u);
  // Asked with the account as it stood before the save.
  EXPECT_NE(got[0].body.find("userid=old-id"), std::string::npos) << got[0].body;
  EXPECT_NE(got[0].body.find("action=get_upgrade"), std::string::npos);
  EXPECT_NE(got[0].body.find("tag=zdbilling"), std::string::npos);

  // Another build, or garbage: the record stays.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = '{\"zdbilling\":\"2\",\"local_zdbilling\":\"1\"}' "
                       "WHERE ename = 'sys_check_update'"),
            "");
  // The bodies are another build's date, a page that is not JSON, JSON cut short, and nothing. The
  // save still answers "0" each time, because the market's reply has no say in whether the
  // settings are stored.
  for (const char* body : {R"({"updatetime":"20000101"})", "<html>oops", "{\"updatetime\":", ""}) {
    reply.body = body;
    market.Route("/m/market", reply);
    ASSERT_EQ(System({}).written, "0") << body;
    EXPECT_EQ(GetValue(Column("config", "sys_check_update"), "local_zdbilling"), "1") << body;
  }
}

TEST_F(SysconfigSaveTest, AFailingWriteLeavesEveryRowAsItWas) {
  // The last row of the save fails: the earlier ones must not stay written.
  ASSERT_EQ(zdtest::AdminExec("CREATE TRIGGER " + zdtest::DatabaseName() +
                              ".refuse_names BEFORE UPDATE ON " + zdtest::DatabaseName() +
                              ".sysconfig FOR EACH ROW BEGIN IF NEW.ename IN ('username_blacklist', 'notification') "
                              "THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END"),
            "");
  auto saved = System({{"appid", "changed"}, {"site_name", "Changed"}});
  EXPECT_TRUE(saved.written.starts_with("-1|")) << saved.written;
  EXPECT_NE(saved.written.find("refused"), std::string::npos);
  EXPECT_EQ(Value("appid"), "old-id");
  // The setup does not reset site_name, so the test can only say that the new name is absent.
  EXPECT_NE(Value("site_name"), "Changed");
  auto sender = Sender({{"smtp_host", "changed.example"}});
  EXPECT_TRUE(sender.written.starts_with("-1|")) << sender.written;
  // The smtp row is accepted by the trigger, so its old host is back only if the refusal of
  // notification undid it.
  EXPECT_EQ(GetValue(Value("smtp"), "host"), "old");
  // Setup drops the trigger just for this class, so it is removed here before other tests use the
  // same database.
  zdtest::AdminExec("DROP TRIGGER " + zdtest::DatabaseName() + ".refuse_names");
}

TEST_F(SysconfigSaveTest, EverySenderFieldIsStoredAndReadBack) {
  // The password holds characters that matter to HTML and JSON, and the signature is longer than
  // the 50 characters that are kept.
  Pairs body = {{"smtp_host", "mail.example"}, {"smtp_username", "robot"}, {"smtp_password", "p<&>\"'w"},
                {"smtp_port", "465"}, {"smtp_enablessl", "1"}, {"smtp_numberofsend", "9"}, {"smtp_timeout", "30"},
                {"sms_signature", std::string(60, 'x')}};
  const std::vector<std::string> switches = {
      "email_service_renew", "sms_service_renew",  "email_service_del",  "sms_service_del",
      "email_admin_login",   "sms_admin_login",    "email_reg_notice",   "sms_reg_notice",
      "email_login_notice",  "sms_login_notice",   "email_order_notice", "sms_order_notice",
      "email_apikey_notice", "sms_apikey_notice",  "mail_renew_complete", "sms_renew_complete",
      "mail_ticket_notice",  "sms_ticket_notice"};
  for (const auto& s : switches) body.emplace_back(s, "1");
  ASSERT_EQ(Sender(body).written, "0");
  auto [smtp, error] = baselib::json::Deserialize2(Value("smtp"));
  ASSERT_EQ(error, "");
  // The whole map is compared, so an unexpected extra member fails as well as a missing one. The
  // password is expected in its converted form, as the sanitiser leaves it.
  const baselib::json::StringMap wantSmtp = {{"host", "mail.example"}, {"username", "robot"},
                                             {"password", baselib::common::ConvertString("p<&>\"'w")}, {"port", "465"},
                                             {"enablessl", "1"}, {"numberofsend", "9"}, {"timeout", "30"}};
  EXPECT_EQ(smtp, wantSmtp);
  auto [notification, err2] = baselib::json::Deserialize2(Value("notification"));
  ASSERT_EQ(err2, "");
  for (const auto& s : switches) EXPECT_EQ(notification[s], "1") << s;
  EXPECT_EQ(notification["sms_signature"], std::string(50, 'x'));
  // The size allows for the switches and the signature and for nothing else, so a field stored
  // under a wrong name cannot go unnoticed.
  EXPECT_EQ(notification.size(), switches.size() + 1);

  // Empty: defaults, switches off, and the stored password kept as it was.
  ASSERT_EQ(Sender({{"smtp_enablessl", "on"}, {"sms_signature", std::string(55, 'z') + "签"}}).written, "0");
  auto [again, err3] = baselib::json::Deserialize2(Value("smtp"));
  EXPECT_EQ(again["port"], "25");
  EXPECT_EQ(again["numberofsend"], "5");
  EXPECT_EQ(again["timeout"], "60");
  EXPECT_EQ(again["enablessl"], "0");
  // The kept password is already in converted form and must come back unchanged, so it may not go
  // through the conversion a second time.
  EXPECT_EQ(again["password"], baselib::common::ConvertString("p<&>\"'w"));
  EXPECT_EQ(GetValue(Value("notification"), "sms_signature"), std::string(50, 'z'));
  EXPECT_EQ(GetValue(Value("notification"), "email_service_renew"), "0");
}

TEST_F(SysconfigSaveTest, CredentialsNeverReachThePage) {
  // The three credentials share the word SECRET, so one search finds any of them. The host
  // mail.example is no secret and serves as the sign that the stored rows really reached the page.
  ASSERT_EQ(Sender({{"smtp_host", "mail.example"}, {"smtp_password", "smtp-SECRET-1"}}).written, "0");
  ASSERT_EQ(System({{"appkey", "market-SECRET-2"}, {"apikey", "api-SECRET-3"},
                    {"site_name", "</script><script>alert(1)</script>"}})
                .written,
            "0");
  // The console's own pages.
  for (const auto& [mt, id] : std::vector<std::pair<std::string, std::string>>{
           {"", "zd-sysconfig-rows"}, {"sender", "zd-sender-rows"}}) {
    auto page = Call(SysConfigForm, "sysconfig", "GET", {{"mt", mt}});
    // The "[{" after the tag shows that the list has at least one row; on an empty list the
    // searches for secrets below would pass without proving anything.
    ASSERT_NE(page.page.find("<script type=\"application/json\" id=\"" + id + "\">[{"), std::string::npos) << mt;
    EXPECT_NE(page.page.find("mail.example"), std::string::npos) << mt;
    EXPECT_EQ(page.page.find("SECRET"), std::string::npos) << mt;
    EXPECT_EQ(page.page.find("<script>alert"), std::string::npos) << mt;
  }
  // Puts a template of the theme in place, with one block per view, so that the same checks run on
  // the template variables as well as on the console's own pages.
  zdtest::WriteFile("templates/backend/default/admin_system.html",
                    "<!--s#sysconfig_base--><script>var list = {$zerdak_configList};</script>"
                    "{$zerdak_serverTime}|{$zerdak_ntpIsMatch}<!--e#sysconfig_base-->"
                    "<!--s#sysconfig_mail--><script>var list = {$zerdak_configList};</script><!--e#sysconfig_mail-->");
  ZD::ClearIsCacheValue("");
  // The queries cover the base view, the mail view, and a GET with at=system, which shows the page
  // and saves nothing.
  for (const Pairs& query : std::vector<Pairs>{{}, {{"mt", "mail"}}, {{"at", "system"}}}) {
    auto page = Call(SysConfigForm, "sysconfig", "GET", query);
    EXPECT_EQ(page.written, "");
    ASSERT_NE(page.page.find("mail.example"), std::string::npos) << page.page;
    for (const char* secret : {"SECRET", "old-pass", "\\u003cpass"}) {
      EXPECT_EQ(page.page.find(secret), std::string::npos) << secret;
    }
    // Stored text cannot end the page's script early.
    EXPECT_EQ(page.page.find("</script><script>alert"), std::string::npos);
    // The block's own script tag stands at position 0, so searching from 1 finds just a second
    // one, which stored text would have had to bring in.
    EXPECT_EQ(page.page.find("<script>", 1), std::string::npos);
  }
  auto page = Call(SysConfigForm, "sysconfig", "GET", {});
  // The password member stays in the row but is blank: the value is emptied, not the member
  // removed.
  EXPECT_NE(page.page.find("\"password\":\"\""), std::string::npos) << page.page;
  EXPECT_NE(page.page.find("|1"), std::string::npos);  // the clock check holds with NTP off
  // The whole folder is removed and installed again, so the template written above does not stay
  // behind for later tests.
  std::filesystem::remove_all("templates");
  radmintest::InstallWithThemes();
}

}  // namespace
