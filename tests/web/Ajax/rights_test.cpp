// Every data action, asked by an administrator whose group holds every right
// but the one the action needs: refused. The same question with that right
// too gets the data, so the refusal comes from that one right.
#include <gtest/gtest.h>

#include <set>

#include "tests/web/Ajax/ajax_fixture.h"
#include "web/Ajax/ajax.h"

namespace ajaxtest {
namespace {

using Form = std::map<std::string, std::string>;

// Staff in a group (utype 13) whose rights each case sets.
const Caller kStaff{"staff", "24", "partial", "10"};

class RightsTest : public AjaxTest {
 public:
  static void SetUpTestSuite() {
    AjaxTest::SetUpTestSuite();
    ASSERT_EQ(baselib::mysql::ExecuteSql(
                  "INSERT INTO usertype (utype, name, uttype, config) VALUES (13, 'partial', 10, '{}');"
                  "INSERT INTO users (id, username, utype) VALUES (24, 'partial', 13);"
                  "INSERT INTO coupons (id, code, remark) VALUES (1, 'SAVE10', 'ten off');"
                  "INSERT INTO userfield (id, userid, type, sid, name, value) VALUES (5, 20, 2, 7, 'coupon', '1')"),
              "");
  }

 protected:
  static void SetRights(const std::set<std::string>& rights) {
    std::string config = "{";
    for (const auto& right : rights) config += (config.size() > 1 ? "," : "") + ("\"" + right + "\":\"1\"");
    ASSERT_EQ(baselib::mysql::ExecuteSql("UPDATE usertype SET config = ? WHERE utype = 13", {config + "}"}), "");
  }

  static std::string Ask(const Form& form) {
    baselib::http::Request r = Make(kStaff, form);
    baselib::http::ResponseWriter w;
    Ajax::Action(w, r);
    return w.body();
  }
};

struct Case {
  Form form;
  std::string right;
};

// Every data action that needs a console right, with that right.
const std::vector<Case>& RightCases() {
  static const std::vector<Case> cases = {
      {{{"dt", "news"}, {"a", "true"}, {"id", "3"}}, "news"},
      {{{"dt", "pays"}, {"a", "true"}}, "paylog"},
      {{{"dt", "user"}, {"a", "true"}, {"id", "20"}}, "user"},
      {{{"dt", "count"}, {"a", "true"}, {"p1", "coupons"}, {"id", "7"}}, "coupon"},
      {{{"dt", "count"}, {"a", "true"}, {"p1", "referral"}, {"id", "30"}}, "referral"},
      {{{"dt", "count"}, {"a", "true"}, {"p1", "income"}, {"p2", "other_1"}}, "report"},
      {{{"dt", "report"}, {"a", "true"}, {"id", "1"}}, "report"},
      {{{"dt", "ticket"}, {"a", "true"}, {"id", "2"}}, "ticket"},
      {{{"dt", "coupon"}, {"a", "true"}, {"id", "1"}}, "coupon"},
      {{{"dt", "pglist"}, {"a", "true"}, {"id", "1"}}, "products"},
      {{{"dt", "ptlist"}, {"a", "true"}, {"id", "2"}}, "products"},
      {{{"dt", "product"}, {"a", "true"}, {"id", "6"}}, "products"},
      {{{"dt", "apdlist"}, {"a", "true"}, {"id", "5"}}, "products"},
      {{{"dt", "service"}, {"a", "true"}, {"id", "101"}}, "service"},
      {{{"dt", "service"}, {"id", "101"}}, "service"},  // staff outside admin mode
      {{{"dt", "history"}, {"a", "true"}, {"id", "20"}}, "history"},
      {{{"dt", "reseller"}, {"a", "true"}, {"id", "1"}}, "user"},
      {{{"dt", "userjson"}, {"a", "true"}, {"id", "20"}}, "user"},
      {{{"dt", "usertype"}, {"a", "true"}, {"id", "11"}}, "usertype"},
      {{{"dt", "consumer"}, {"a", "true"}, {"p1", "serviceid"}, {"id", "100"}}, "service"},
      {{{"dt", "giftcard"}, {"a", "true"}, {"id", "1"}}, "giftcard"},
      {{{"dt", "sysconfig"}, {"a", "true"}, {"p1", "site_name"}}, "sysconfig"},
      {{{"dt", "sysconfig"}, {"a", "true"}, {"p2", "1"}}, "module_payment"},
      {{{"dt", "sysconfig"}, {"a", "true"}, {"p2", "3"}}, "module_product"},
      {{{"dt", "userfield"}, {"a", "true"}, {"p1", "2"}, {"id", "5"}}, "user"},
      {{{"dt", "userfield"}, {"id", "-4"}}, "user"},  // staff outside admin mode
      {{{"dt", "usercertifi"}, {"a", "true"}, {"id", "1"}}, "usercertifi"},
  };
  return cases;
}

TEST_F(RightsTest, EveryActionWithoutItsRightIsRefused) {
  const std::vector<Case>& cases = RightCases();
  std::set<std::string> everyRight = {"editservice", "editserviceetime", "balance", "modules", "market",
                                      "module_jsplugin", "module_sms", "module_realname", "menu", "btheme",
                                      "ftheme", "clear", "log", "dellog", "backup", "notice", "vupdate"};
  std::set<std::string> covered;
  for (const auto& c : cases) {
    everyRight.insert(c.right);
    covered.insert(c.form.at("dt"));
  }
  for (const auto& c : cases) {
    std::string what = "dt=" + c.form.at("dt") + " needs " + c.right;
    SetRights(everyRight);
    std::string granted = Ask(c.form);
    EXPECT_FALSE(granted.empty()) << what;
    EXPECT_NE(granted, "[{\"isEmpty\":\"true\"}]") << what;

    std::set<std::string> allBut = everyRight;
    allBut.erase(c.right);
    SetRights(allBut);
    EXPECT_EQ(Ask(c.form), "") << what;
    Form json = c.form;
    json["rt"] = "json";
    EXPECT_EQ(Ask(json), "[{\"isEmpty\":\"true\"}]") << what;
  }

  // The two actions that need no console right answer any caller alike, so
  // they have nothing to refuse: the catalogue's news groups and the coupon
  // check of an order.
  const std::vector<Form> open = {{{"dt", "newtype"}, {"a", "true"}, {"p1", "all"}},
                                  {{"dt", "couponcode"}, {"a", "true"}, {"p1", "SAVE10"}, {"p2", "order_5_1_1_0_10"}}};
  for (const auto& form : open) {
    SetRights({});
    std::string none = Ask(form);
    SetRights(everyRight);
    EXPECT_EQ(Ask(form), none) << form.at("dt");
    covered.insert(form.at("dt"));
  }
  // All 23 actions are in the table.
  EXPECT_EQ(covered.size(), 23u);
}

// Rights that cannot be read are the database's error, never the data nor
// the empty answer of a refusal (which reads as "nothing there").
TEST_F(RightsTest, RightsThatCannotBeReadAnswerTheErrorNeverData) {
  std::set<std::string> everyRight;
  for (const auto& c : RightCases()) everyRight.insert(c.right);
  SetRights(everyRight);
  for (const auto& c : RightCases()) {
    const std::string what = "dt=" + c.form.at("dt") + " needs " + c.right;
    ASSERT_EQ(zdtest::AdminExec("RENAME TABLE usertype TO usertype_away"), "");
    const std::string unread = Ask(c.form);
    ASSERT_EQ(zdtest::AdminExec("RENAME TABLE usertype_away TO usertype"), "");
    EXPECT_TRUE(unread.starts_with("-1|Error 1146")) << what << ": " << unread;
    std::string down;
    {
      zdtest::DatabaseOutage outage;
      down = Ask(c.form);
    }
    EXPECT_EQ(down, std::string("-1|") + baselib::mysql::kDatabaseUnavailable) << what;
  }
}

// The ticket desk's settings records are read by the ticket pages: the ticket
// staff may read those, and only those, of the settings rows.
TEST_F(RightsTest, TicketStaffReadTheDeskSettingsOnly) {
  ASSERT_EQ(baselib::mysql::ExecuteSql(
                "INSERT INTO sysconfig (name, ename, type, config) VALUES ('quick', 'support_quickreply', 10, '{}'),"
                " ('backup', 'backup_setting', 10, '{}')"),
            "");
  const Form desk = {{"dt", "sysconfig"}, {"a", "true"}, {"p1", "support_quickreply"}, {"p2", "10"}};
  const Form other = {{"dt", "sysconfig"}, {"a", "true"}, {"p1", "backup_setting"}, {"p2", "10"}};
  SetRights({"ticket"});
  EXPECT_NE(Ask(desk).find("support_quickreply"), std::string::npos);
  EXPECT_EQ(Ask(other), "");
  SetRights({"sysconfig"});
  EXPECT_NE(Ask(desk).find("support_quickreply"), std::string::npos);
  EXPECT_NE(Ask(other).find("backup_setting"), std::string::npos);
  SetRights({"notice"});
  EXPECT_EQ(Ask(desk), "");
}

}  // namespace
}  // namespace ajaxtest
