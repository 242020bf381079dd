// The console's user groups, certification records and sign-in history
// through the real server: saving groups with their configuration, the
// order and removal of groups, who may hand out rights (a staff member with
// only the group editor's right cannot give himself everything), one
// certification record per user kept in step with the user, and the
// history's filters and deletion.
#include <gtest/gtest.h>

#include "tests/zdbilling/client_area_support.h"
#include "tests/zdbilling/console_test_support.h"
#include "web/ZD/value_cache.h"

namespace zdbilling {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using zdtest::Count;
using zdtest::Form;
using zdtest::HeaderList;
using zdtest::HttpReply;

// The ids of a list page's rows, in order, joined by ",".
std::string RowIds(const std::string& page) {
  // Each row's opening tag carries the row id right after this mark, so a row starting <tr
  // id="tr13" yields 13. A page with no rows gives an empty string, which the filter tests compare
  // against.
  const std::string mark = "<tr id=\"tr";
  std::string ids;
  for (size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + 1)) {
    size_t start = at + mark.size();
    ids += (ids.empty() ? "" : ",") + page.substr(start, page.find('"', start) - start);
  }
  return ids;
}

// Each test starts from the same state: groups 0, 1, 10, 11 and 12, and the users admin, staff,
// alice and bob. Group numbers and row counts expected in the tests rest on this set, so a row
// added in SetUp changes them.
class ConsoleUserGroupsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zdtest::SetUpClientArea("enKey = groups-test-key"); }

  void SetUp() override {
    server = zdtest::StartProcessServer();
    for (const char* table : {"usercertifi", "history"}) ASSERT_EQ(ExecuteSql(std::string("DELETE FROM ") + table), "");
    ASSERT_EQ(ExecuteSql("DELETE FROM users WHERE username <> 'admin'"), "");
    // Groups made by an earlier test, such as 13, go here. With 12 the highest number after the
    // insert below, the next new group must become 13.
    ASSERT_EQ(ExecuteSql("DELETE FROM usertype WHERE utype NOT IN (0, 1, 10)"), "");
    // 11: a customer group; 12: staff who may edit groups and nothing else.
    ASSERT_EQ(ExecuteSql("INSERT INTO usertype (utype, name, uttype, config) VALUES "
                         "(11, '白金会员', 0, '{\"allow_trial\":\"1\"}'), (12, '客服', 10, '{\"usertype\":\"1\"}')"),
              "");
    // Group 10 survives the deletion above, so its config is remembered here for TearDown to write
    // back and for a test to compare with.
    groupTen = SingleValue("SELECT config FROM usertype WHERE utype = 10");
    // The rows above were changed by plain SQL and not through the console, so values cached by an
    // earlier test could still describe the old ones.
    ZD::ClearIsCacheValue("");
    adminId = SingleValue("SELECT id FROM users WHERE username = 'admin'");
    ASSERT_EQ(ExecuteSql("INSERT INTO users (username, email, utype) VALUES ('staff', 'staff@shop.test', 12), "
                         "('alice', 'alice@shop.test', 11), ('bob', 'bob@shop.test', 0)"),
              "");
    // The database assigns the ids, so they are read back by name and not assumed.
    staffId = SingleValue("SELECT id FROM users WHERE username = 'staff'");
    aliceId = SingleValue("SELECT id FROM users WHERE username = 'alice'");
    bobId = SingleValue("SELECT id FROM users WHERE username = 'bob'");
  }

  // SetUp does not reset the default groups. A test that saves group 10 with fewer keys would
  // leave the administrator of the next test with those reduced rights, so its kind and config are
  // put back here.
  void TearDown() override {
    ASSERT_EQ(ExecuteSql("UPDATE usertype SET uttype = 10, config = ? WHERE utype = 10", {groupTen}), "");
  }

  // Joins the login cookies into one header of the form "a=1; b=2". The administrator and the
  // staff member get the same last argument, so their logins differ only in id and name, and any
  // difference in rights follows from who they are.
  static HeaderList AdminCookie(const std::string& id, const std::string& name) {
    std::string header;
    for (const auto& [k, v] : zdtest::LoginCookies("127.0.0.1", "127.0.0.1", id, name, "10")) {
      header += (header.empty() ? "" : "; ") + k + "=" + v;
    }
    return {{"Cookie", header}};
  }
  HeaderList Admin() const { return AdminCookie(adminId, "admin"); }
  HeaderList Staff() const { return AdminCookie(staffId, "staff"); }

  // Empty headers stand for the administrator's login, so a request without any cookie cannot be
  // sent through this helper. A caller that adds a header has to start from Admin() or Staff().
  HttpReply Post(const std::string& c, const Form& form, HeaderList headers = {}) {
    if (headers.empty()) headers = Admin();
    return zdtest::PostForm(*server, "/rConsole?c=" + c, zdtest::FormBody(form), headers);
  }
  // Takes the whole query including "c=", unlike Post, which takes the bare value and puts "c=" in
  // front itself.
  HttpReply Get(const std::string& query, HeaderList headers = {}) {
    if (headers.empty()) headers = Admin();
    return zdtest::Get(*server, "/rConsole?" + query, headers);
  }
  // The column goes into the SQL text because a placeholder can only stand for a value. This lets
  // callers pass an expression such as CONCAT(...), so it must be a literal from the test. The
  // group number is bound.
  static std::string Group(const std::string& utype, const char* column = "config") {
    return SingleValue(std::string("SELECT ") + column + " FROM usertype WHERE utype = ?", {utype});
  }

  std::unique_ptr<LocalServer> server;
  // Ids are kept as text since they go straight into cookies, form fields and query strings.
  std::string adminId, staffId, aliceId, bobId, groupTen;
};

// ----------------------------------------------------------------- user groups

TEST_F(ConsoleUserGroupsTest, SavesGroupsWithTheirConfiguration) {
  // A new group takes the highest number plus 1.
  ASSERT_EQ(Post("usertype", {{"at", "edit"}, {"utype", "-2"}, {"uttype", "1"}, {"name", "代理二"},
                              {"config_utprice_3", "0.8"}})
                .body,
            "0");
  // The highest group after SetUp is 12, so utype -2 became 13. The config_ prefix is dropped from
  // the key, and the factor stays the text "0.8".
  EXPECT_EQ(Group("13", "CONCAT(name, '|', uttype, '|', config)"), "代理二|1|{\"utprice_3\":\"0.8\"}");

  ASSERT_EQ(Post("usertype", {{"at", "edit"}, {"utype", "10"}, {"uttype", "10"}, {"name", "管理员"},
                              {"config_utupgrade", "5"}, {"config_mall", "1"}})
                .body,
            "0");
  // The value 5 sent for utupgrade is stored as -1 in an administrator group, while the customer
  // group below keeps its 5. Keys come out in alphabetical order, not in the order sent.
  EXPECT_EQ(Group("10"), "{\"mall\":\"1\",\"utupgrade\":\"-1\"}");
  ASSERT_EQ(Post("usertype", {{"at", "edit"}, {"utype", "11"}, {"uttype", "0"}, {"name", "白金"},
                              {"config_utupgrade", "5"}, {"config_allow_trial", "1"}})
                .body,
            "0");
  EXPECT_EQ(Group("11"), "{\"allow_trial\":\"1\",\"utupgrade\":\"5\"}");
  // No config_ fields: every factor and switch goes.
  ASSERT_EQ(Post("usertype", {{"at", "edit"}, {"utype", "11"}, {"uttype", "0"}, {"name", "白金"}}).body, "0");
  // A save replaces the config as a whole and does not merge it, so the keys written by the
  // previous save are gone.
  EXPECT_EQ(Group("11"), "{}");

  EXPECT_EQ(Post("usertype", {{"at", "edit"}, {"utype", "11"}, {"uttype", "2"}, {"name", "x"}}).body,
            "-1|Invalid uttype");
  ASSERT_EQ(Post("usertype", {{"at", "edit"}, {"utype", "13"}, {"uttype", "abc"}, {"name", "客户组"}}).body, "0");
  // Group 13 was created with uttype 1, so the 0 comes from reading "abc" as a number. Only a real
  // number outside the allowed kinds, like the 2 above, is refused.
  EXPECT_EQ(Group("13", "uttype"), "0");
  // A name is cut to 50 characters; markup is stored defused and shown as typed.
  ASSERT_EQ(Post("usertype", {{"at", "edit"}, {"utype", "13"}, {"uttype", "0"}, {"name", "<b>" + std::string(60, 'n')}})
                .body,
            "0");
  // The name sent has 3 + 60 = 63 characters. CHAR_LENGTH counts characters and not bytes.
  EXPECT_EQ(Count("SELECT CHAR_LENGTH(name) FROM usertype WHERE utype = 13"), 50);
  HttpReply list = Get("c=usertype&uttype=0");
  // Group 13 is listed because the saves above turned it into a customer group; 1, 10 and 12 are
  // filtered out.
  EXPECT_EQ(RowIds(list.body), "0,11,13");
  EXPECT_NE(list.body.find("<td class=\"ct\" name=\"name\">&lt;b&gt;nnn"), std::string::npos);
  EXPECT_NE(list.body.find("<td class=\"ct\" name=\"sort\"><input type=\"text\" style=\"width:36px\" "
                           "class=\"text center\" name=\"sort11\" value =\"0\"></td>"),
            std::string::npos);
  // A missing group number saves nothing and still answers 0.
  EXPECT_EQ(Post("usertype", {{"at", "edit"}, {"utype", "abc"}, {"uttype", "0"}, {"name", "x"}}).body, "0");
  // The refused save with uttype 2 also used the name x, so this count covers both requests.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM usertype WHERE name = 'x'"), 0);
}

TEST_F(ConsoleUserGroupsTest, SortsAndRemovesGroups) {
  // One request carries the order of several groups, each in a field named "sort" plus the group
  // number, the same name the list page gives its inputs.
  EXPECT_EQ(Post("usertype", {{"at", "sort"}, {"sort11", "3"}, {"sort12", "abc"}, {"sort0", "2.5"}}).body, "0");
  EXPECT_EQ(Group("11", "sort"), "3");
  EXPECT_EQ(Group("12", "sort"), "0");
  for (const char* utype : {"0", "10"}) {
    EXPECT_EQ(Post("usertype", {{"at", "del"}, {"utype", utype}}).body, "-1|Can not remove the default user group");
  }
  // The database reads "010" as 10: a leading zero does not get past the test.
  for (const char* utype : {"", "x", "00", "010", "0010"}) {
    // MySQL reads a text that is no number as 0 when comparing it with a number, so "" and "x"
    // would mean group 0 and have to be refused as well.
    EXPECT_EQ(Post("usertype", {{"at", "del"}, {"utype", utype}}).body, "-1|Can not remove the default user group")
        << utype;
  }
  EXPECT_EQ(Count("SELECT COUNT(DISTINCT utype) FROM usertype WHERE utype IN (0, 10)"), 2);
  // Removing a group moves its members to group 0.
  ASSERT_EQ(Post("usertype", {{"at", "del"}, {"utype", "11"}}).body, "0");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM usertype WHERE utype = 11"), 0);
  // SetUp put alice into group 11, so the 0 can only come from the removal.
  EXPECT_EQ(SingleValue("SELECT utype FROM users WHERE id = ?", {aliceId}), "0");
  // Removing a group that does not exist also answers 0. The answer alone is therefore no proof of
  // a removal, which is why the rows are counted.
  EXPECT_EQ(Post("usertype", {{"at", "del"}, {"utype", "99"}}).body, "0");
  // Not by GET.
  EXPECT_EQ(Get("c=usertype&at=del&utype=12").body, "");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM usertype WHERE utype = 12"), 1);
}

TEST_F(ConsoleUserGroupsTest, StaffWithTheGroupRightAloneCannotRaiseRights) {
  struct Case {
    const char* what;
    Form form;
  };
  // The cases cover both ways to gain rights: touching an administrator group at all, and putting
  // administrator keys or the administrator kind on a customer group. Even saving his own group
  // unchanged is refused, so the rule looks at the target group and not at what differs.
  const std::vector<Case> refused = {
      {"mall for his own group",
       {{"at", "edit"}, {"utype", "12"}, {"uttype", "10"}, {"name", "客服"}, {"config_mall", "1"}}},
      {"another key for his own group",
       {{"at", "edit"}, {"utype", "12"}, {"uttype", "10"}, {"name", "客服"}, {"config_usertype", "1"},
        {"config_balance", "1"}}},
      {"his group as it is", {{"at", "edit"}, {"utype", "12"}, {"uttype", "10"}, {"name", "客服"}, {"config_usertype", "1"}}},
      {"a customer group made an administrator group",
       {{"at", "edit"}, {"utype", "11"}, {"uttype", "10"}, {"name", "白金"}}},
      {"a new administrator group", {{"at", "edit"}, {"utype", "-2"}, {"uttype", "10"}, {"name", "新"}}},
      {"keys in a customer group", {{"at", "edit"}, {"utype", "11"}, {"uttype", "0"}, {"name", "白金"}, {"config_mall", "1"}}},
      {"the default administrator group",
       {{"at", "edit"}, {"utype", "10"}, {"uttype", "10"}, {"name", "管理员"}, {"config_user", "1"}}},
      {"his group turned into a customer group and back",
       {{"at", "edit"}, {"utype", "12"}, {"uttype", "0"}, {"name", "客服"}}},
      {"removing an administrator group", {{"at", "del"}, {"utype", "12"}}},
  };
  // All cases run against the same rows without a reset between them. This works because each one
  // must be refused and change nothing, which the checks after the loop confirm.
  for (const Case& c : refused) {
    EXPECT_EQ(Post("usertype", c.form, Staff()).body, "-1|No administrative privileges") << c.what;
  }
  EXPECT_EQ(Group("12", "CONCAT(uttype, '|', config)"), "10|{\"usertype\":\"1\"}");
  EXPECT_EQ(Group("11", "CONCAT(uttype, '|', config)"), "0|{\"allow_trial\":\"1\"}");
  // Groups 0, 1, 10, 11 and 12 make 5, so the attempt with utype -2 added none.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM usertype"), 5);
  // His page shows no more than before: the console still refuses him the users.
  EXPECT_NE(Get("c=user", Staff()).body.find("alert('No administrative privileges!')"), std::string::npos);
  // What he may do: customer groups with their factors and switches.
  EXPECT_EQ(Post("usertype", {{"at", "edit"}, {"utype", "11"}, {"uttype", "0"}, {"name", "白金"},
                              {"config_pgprice_4", "0.9"}, {"config_allow_referral", "1"}},
                 Staff())
                .body,
            "0");
  // The allow_trial switch from SetUp is gone because staff saves replace the whole config too.
  EXPECT_EQ(Group("11"), "{\"allow_referral\":\"1\",\"pgprice_4\":\"0.9\"}");
  // An administrator with every right may grant keys.
  EXPECT_EQ(Post("usertype", {{"at", "edit"}, {"utype", "12"}, {"uttype", "10"}, {"name", "客服"},
                              {"config_usertype", "1"}, {"config_user", "1"}})
                .body,
            "0");
  // Staff was refused every save of group 12 above, so the outcome depends on the sender's rights
  // and not on the form.
  EXPECT_EQ(Group("12"), "{\"user\":\"1\",\"usertype\":\"1\"}");
}

TEST_F(ConsoleUserGroupsTest, TheDefaultAdministratorGroupKeepsItsKindAndRights) {
  // The form does grant a key, so the change of kind alone is enough for the refusal.
  EXPECT_EQ(Post("usertype", {{"at", "edit"}, {"utype", "10"}, {"uttype", "0"}, {"name", "管理员"}, {"config_mall", "1"}})
                .body,
            "-1|The default administrator group must stay an administrator group with rights");
  EXPECT_EQ(Post("usertype", {{"at", "edit"}, {"utype", "10"}, {"uttype", "10"}, {"name", "管理员"}}).body,
            "-1|The default administrator group must stay an administrator group with rights");
  // The config is not empty here, yet it holds no right: a key set to 0 does not count, and
  // allow_trial is a customer switch.
  EXPECT_EQ(Post("usertype", {{"at", "edit"}, {"utype", "10"}, {"uttype", "10"}, {"name", "管理员"},
                              {"config_mall", "0"}, {"config_allow_trial", "1"}})
                .body,
            "-1|The default administrator group must stay an administrator group with rights");
  EXPECT_EQ(Group("10", "uttype"), "10");
  EXPECT_EQ(Group("10"), groupTen);
  // The administrator still gets in.
  EXPECT_EQ(Get("c=usertype").body.find("alert("), std::string::npos);
}

// -------------------------------------------------------- certification records

TEST_F(ConsoleUserGroupsTest, OneCertificationRecordPerUserInStepWithTheUser) {
  // The edits below change fields by position: 1 is id, 2 is userid and 5 is certifi_type.
  // Inserting or moving a field here would make them alter the wrong one. An id of 0 asks for a
  // new record.
  const Form record = {{"at", "edit"}, {"id", "0"},           {"userid", aliceId},  {"realname", "张三"},
                       {"idcard", "110101199001011234"},       {"certifi_type", "2"}, {"status", "1"},
                       {"company_organ_code", "91110000"}, {"bank", "工商银行"}};
  ASSERT_EQ(Post("usercertifi", record).body, "0");
  const std::string id = SingleValue("SELECT id FROM usercertifi WHERE userid = ?", {aliceId});
  // The certifi_type 2 that was sent is stored as 0. The time is only tested for being set, since
  // its value depends on when the test runs.
  EXPECT_EQ(SingleValue("SELECT CONCAT(certifi_type, '|', status, '|', bank, '|', time > 0) FROM usercertifi WHERE id = ?",
                        {id}),
            "0|1|工商银行|1");
  EXPECT_EQ(SingleValue("SELECT certifi_status FROM users WHERE id = ?", {aliceId}), "1");
  EXPECT_EQ(Post("usercertifi", record).body, "-1|User ID realname already exists");
  Form edit = record;
  // With a real id the save updates that record. Its userid is still alice, so the check for an
  // existing record must not count the record being edited.
  edit[1].second = id;
  edit.emplace_back("remark", std::string(300, 'r'));
  edit[5].second = "company";
  edit.emplace_back("realname", "ignored: the first value counts");
  for (auto& [k, v] : edit) {
    if (k == "status") v = "abc";
  }
  ASSERT_EQ(Post("usercertifi", edit).body, "0");
  // Texts are cut to their columns; a status that is no number is 0, and so
  // is the user's.
  EXPECT_EQ(SingleValue("SELECT CONCAT(CHAR_LENGTH(remark), '|', status, '|', certifi_type) FROM usercertifi WHERE id = ?",
                        {id}),
            "255|0|0");
  // The first save had set this to 1, so the 0 shows that an update is copied to the user as well
  // as an insert.
  EXPECT_EQ(SingleValue("SELECT certifi_status FROM users WHERE id = ?", {aliceId}), "0");
  // Another record for a user who has one, or for no user.
  Form second = record;
  second[2].second = bobId;
  ASSERT_EQ(Post("usercertifi", second).body, "0");
  // Tries to move alice's record to bob. It must come after the save for bob, because only then
  // does he have a record to clash with.
  Form clash = record;
  clash[1].second = id;
  clash[2].second = bobId;
  EXPECT_EQ(Post("usercertifi", clash).body, "-1|User ID realname already exists");
  Form nobody = record;
  nobody[2].second = "999999";
  EXPECT_EQ(Post("usercertifi", nobody).body, "-1|Invalid user ID");

  // Deleting the verified record of bob makes him uncertified again.
  ASSERT_EQ(SingleValue("SELECT certifi_status FROM users WHERE id = ?", {bobId}), "1");
  const std::string bobRecord = SingleValue("SELECT id FROM usercertifi WHERE userid = ?", {bobId});
  EXPECT_EQ(Get("c=usercertifi&at=del&id=" + bobRecord).body, "");
  // The GET above must not delete; its empty answer alone would not show that.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM usercertifi WHERE id = ?", {bobRecord}), 1);
  ASSERT_EQ(Post("usercertifi", {{"at", "del"}, {"id", bobRecord}}).body, "0");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM usercertifi WHERE id = ?", {bobRecord}), 0);
  EXPECT_EQ(SingleValue("SELECT certifi_status FROM users WHERE id = ?", {bobId}), "0");
  EXPECT_EQ(Post("usercertifi", {{"at", "del"}, {"id", "abc"}}).body, "0");
  // Only alice's record is left: bob's was deleted, and the id "abc" matched nothing although the
  // answer was 0.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM usercertifi"), 1);

  // The user save copies the user's state into the record.
  ASSERT_EQ(Post("user", {{"at", "save"}, {"id", aliceId}, {"username", "alice"}, {"email", "alice@shop.test"},
                          {"phone", "0"}, {"utype", "11"}, {"certifi_status", "2"}})
                .body,
            "0");
  // This is the opposite direction to the checks above: the record held 0, and saving the user
  // brought it to 2.
  EXPECT_EQ(SingleValue("SELECT status FROM usercertifi WHERE userid = ?", {aliceId}), "2");
}

TEST_F(ConsoleUserGroupsTest, CertificationListFilters) {
  // Plain SQL bypasses the console's save, so the markup in the name reaches the table raw and the
  // page itself has to escape it. The fixed ids are free because SetUp empties the table.
  ASSERT_EQ(ExecuteSql("INSERT INTO usercertifi (id, userid, realname, certifi_type, status, remark, time) VALUES "
                       "(1, ?, '<i>李四</i>', 0, 1, 'vip one', 1772294400), (2, ?, '王五', 1, 2, 'two', 1772294400)",
                       {aliceId, bobId}),
            "");
  struct Case {
    std::string query;
    std::string rows;
  };
  // A status of -1, a certifi_type of 2 and a userid of 0 switch their filter off. The remark
  // matches on a part, so "one" finds "vip one", while the realname must match in full. Rows come
  // with the highest id first.
  const std::vector<Case> cases = {
      {"", "2,1"},          {"&status=-1", "2,1"},       {"&status=2", "2"},   {"&certifi_type=2", "2,1"},
      {"&certifi_type=1", "2"}, {"&userid=" + aliceId, "1"}, {"&remark=one", "1"}, {"&realname=王", ""},
      {"&realname=王五", "2"}, {"&userid=0", "2,1"},
  };
  for (const Case& c : cases) EXPECT_EQ(RowIds(Get("c=usercertifi" + c.query).body), c.rows) << c.query;
  HttpReply page = Get("c=usercertifi&userid=" + aliceId);
  EXPECT_NE(page.body.find("<td class=\"ct\" name=\"realname\">&lt;i&gt;李四&lt;/i&gt;</td>"), std::string::npos);
  // The time is shown in UTC+8: 1772294400 is 16:00 on 28 February in UTC, eight hours before the
  // midnight expected here.
  EXPECT_NE(page.body.find("<td class=\"ct\" name=\"time\">2026-03-01 00:00:00</td>"), std::string::npos);
}

// --------------------------------------------------------------- sign-in history

TEST_F(ConsoleUserGroupsTest, HistoryListsFiltersAndDeletes) {
  ASSERT_EQ(ExecuteSql("INSERT INTO history (id, userid, ip, time) VALUES (1, 5, '10.0.0.5', 1772294400), "
                       "(2, 6, '10.0.0.6', 1772294401), (3, 5, '<x>', 1772294402)"),
            "");
  struct Case {
    std::string query;
    std::string rows;
  };
  // An ip must match in full, so "10.0.0" finds nothing, and userid 0 means no filter.
  const std::vector<Case> cases = {{"", "3,2,1"},         {"&userid=5", "3,1"}, {"&userid=0", "3,2,1"},
                                   {"&ip=10.0.0", ""},    {"&ip=10.0.0.6", "2"}, {"&id=2", "2"},
                                   {"&at=del&id=2", "3,2,1"}};
  for (const Case& c : cases) {
    HttpReply page = Get("c=history" + c.query);
    // With at= the shell frames nothing and the page is not shown.
    EXPECT_EQ(RowIds(page.body), c.query.starts_with("&at=") ? "" : c.rows) << c.query;
  }
  // The last case asked for the deletion of row 2 by GET, and all three rows must still be there.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM history"), 3);
  EXPECT_NE(Get("c=history").body.find("<td class=\"ct\" name=\"ip\">&lt;x&gt;</td>"), std::string::npos);
  EXPECT_EQ(Post("history", {{"at", "del"}, {"id", "abc"}}).body, "0");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM history"), 3);
  EXPECT_EQ(Post("history", {{"at", "del"}, {"id", "2"}}).body, "0");
  EXPECT_EQ(RowIds(Get("c=history").body), "3,1");
  EXPECT_EQ(Post("history", {{"at", "other"}, {"id", "1"}}).body, "");
  // The copy keeps the valid login, so the 403 below is caused by the added header alone.
  HeaderList foreign = Admin();
  foreign.emplace_back("Sec-Fetch-Site", "cross-site");
  EXPECT_EQ(Post("history", {{"at", "del"}, {"id", "1"}}, foreign).status, 403);
  // Only row 2 was deleted. Row 1 outlived both the unknown action and the cross-site request.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM history"), 2);
}

}  // namespace
}  // namespace zdbilling
