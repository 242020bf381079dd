// The console's catalogue, service, marketing and ticket pages in headless
// Chromium through the real server, as a seller uses them: signed in with
// both passwords, every step a click, a typed value or a choice on the
// shipped pages (tests/browser/console_*_journey.js). Each test then reads
// what the pages did back from the database. Screenshots (desktop and phone
// width) land in <build>/artifacts/console-pages/<journey>/.
#include <gtest/gtest.h>

#include <string>

#include "baselib/common/sanitiser.h"
#include "baselib/common/time_forms.h"
#include "baselib/encryption/password.h"
#include "baselib/json/json.h"
#include "tests/support/browser.h"
#include "tests/support/journey.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/client_order_support.h"
#include "tests/zdbilling/console_journey_support.h"

namespace zdbilling::servicetest {
namespace {

class ConsolePagesJourneyTest : public ClientOrderTest {
 protected:
  void SetUp() override {
    if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
    ClientOrderTest::SetUp();
    zdtest::SetMember("access_control", "vcode_login_graph", "0");
    zdtest::ResetJourneyAdmin();
    Sql("UPDATE sysconfig SET name = 'DemoProduct' WHERE id = ?", {kDemoModule});
    for (const char* table : {"giftcard", "referralpay"}) Sql(std::string("DELETE FROM ") + table);
    ZD::ClearIsCacheValue("");
  }

  // A customer who signs in with the password "Buyer-pass1".
  static void Customer(int id, const std::string& balance) {
    User(id, balance);
    Sql("UPDATE users SET password = ? WHERE id = ?",
        {baselib::encryption::HashPassword(baselib::common::ConvertString("Buyer-pass1")), id});
  }

  nlohmann::json Run(const std::string& flow, const std::string& name, nlohmann::json params) {
    const nlohmann::json signIn = zdtest::ConsoleSignIn();
    for (auto& [k, v] : signIn.items()) params[k] = v;
    zdtest::JourneyPlace where{"http://" + std::string(moduletest::kMainHost) + ":" + std::to_string(server_->port()),
                               moduletest::kMainHost, zdtest::BinaryDir() + "/artifacts/console-pages/" + name};
    return zdtest::RunJourney(flow, where, std::move(params));
  }

  // Every column of one row, "name=value" joined by "|", but the one left out.
  static std::string RowWithout(const std::string& table, const std::string& id, const std::string& leftOut) {
    auto rs = baselib::mysql::ExecuteSqlTable("SELECT * FROM " + table + " WHERE id = ?", {id});
    EXPECT_EQ(rs.error, "");
    std::string out;
    if (rs.rows.size() != 1) return out;
    for (size_t i = 0; i < rs.columns.size(); ++i) {
      if (rs.columns[i] == leftOut) continue;
      out += rs.columns[i] + "=" + rs.rows[0][i].value_or("NULL") + "|";
    }
    return out;
  }
};

// (1) Type -> group -> product on DemoProduct by pickers, with the upgrade
// prices the module reads.
TEST_F(ConsolePagesJourneyTest, CatalogueByPickersWithUpgradePrices) {
  nlohmann::json out = Run("console_catalogue_journey.js", "catalogue",
                           {{"typeName", "云服务器"},
                            {"groupName", "香港 CN2"},
                            {"productName", "HK-2 两核"},
                            {"moduleName", "DemoProduct"},
                            {"unitPrice", "2.5"},
                            {"adjustPrice", "1"}});
  const std::string ptid = One("SELECT id FROM producttype WHERE name = '云服务器'");
  ASSERT_FALSE(ptid.empty()) << out.dump(1);
  EXPECT_EQ(out.value("typeId", ""), ptid);
  EXPECT_EQ(out["groups"], nlohmann::json::array({"香港 CN2"})) << out.dump(1);
  EXPECT_EQ(One("SELECT GROUP_CONCAT(name) FROM productgroup WHERE ptid = ?", {ptid}), "香港 CN2");
  const std::string pgid = One("SELECT id FROM productgroup WHERE ptid = ?", {ptid});
  EXPECT_EQ(One("SELECT CONCAT_WS('|', ptid, pgid, module, modulename, price) FROM products WHERE name = 'HK-2 两核'"),
            ptid + "|" + pgid + "|" + std::to_string(kDemoModule) +
                R"(|DemoProduct|{"cycle":"1,3,12","mothod":"1","onetime":"0","price":"30,0,300","time_cycle":"0"})");
  const std::string config = One("SELECT config FROM products WHERE name = 'HK-2 两核'");
  EXPECT_EQ(baselib::json::GetValue(config, "upgradeUnitPrice"), "2.5") << config;
  EXPECT_EQ(baselib::json::GetValue(config, "upgradeAdjustPrice"), "1") << config;
  EXPECT_EQ(out["editor"]["group"], "香港 CN2") << out.dump(1);
  EXPECT_EQ(out["editor"]["module"], "DemoProduct") << out.dump(1);
  bool unitShown = false;
  for (auto& field : out["params"]) unitShown |= field[0] == "config_upgradeUnitPrice" && field[1] == "2.5";
  EXPECT_TRUE(unitShown) << out.dump(1);
  // The group's deletion was asked first.
  EXPECT_EQ(out["dialogs"], nlohmann::json::array({"确定删除分组“临时分组”吗？"})) << out.dump(1);
}

// (2) A coupon created, edited and deleted, gift cards generated, saved and
// deleted; the customer's checkout accepts the coupon.
TEST_F(ConsolePagesJourneyTest, CouponsAndGiftCardsAndACheckoutWithTheCoupon) {
  Customer(700, "100");
  Product(710, R"({"cycle":"1","price":"30","time_cycle":"0","mothod":"1"})");
  nlohmann::json out = Run("console_marketing_journey.js", "marketing",
                           {{"code", "SPRING10"},
                            {"otherCode", "DELME"},
                            {"productName", "Demo 710"},
                            {"customer", {{"username", "buyer700"}, {"password", "Buyer-pass1"}, {"pid", 710}}}});
  EXPECT_NE(out.value("scopeHint", "").find("不勾选任何产品"), std::string::npos) << out.dump(1);
  EXPECT_EQ(out["edited"]["allProducts"], false) << out.dump(1);
  EXPECT_EQ(out["edited"]["allGroups"], true) << out.dump(1);
  EXPECT_EQ(One("SELECT COUNT(*) FROM coupons WHERE code = 'DELME'"), "0");
  // The end as typed, in the server's zone.
  EXPECT_EQ(One("SELECT CONCAT_WS('|', type, discount, remark, etime) FROM coupons WHERE code = 'SPRING10'"),
            "0|10.00|春季活动|" + baselib::common::ConvertStandardTimeToInt64string("2030-12-31 23:59:59"));
  const std::string config = One("SELECT config FROM coupons WHERE code = 'SPRING10'");
  EXPECT_EQ(baselib::json::GetValue(config, "pids"), "710") << config;
  EXPECT_EQ(baselib::json::GetValue(config, "utypes"), "-1") << config;
  // Cards: three generated at 50, one edited to 60, one deleted, then the
  // other two by selection.
  EXPECT_EQ(out.value("generated", ""), "已生成 3 张礼品卡") << out.dump(1);
  EXPECT_EQ(out["cardsAfterGenerate"].size(), 3u) << out.dump(1);
  EXPECT_EQ(out["editedCard"][4], "60.00") << out.dump(1);
  EXPECT_EQ(out["cardsAfterDelete"].size(), 2u) << out.dump(1);
  EXPECT_TRUE(out["cardsAfterDels"].empty()) << out.dump(1);
  EXPECT_EQ(One("SELECT COUNT(*) FROM giftcard"), "0");
  EXPECT_EQ(out.value("pager", "").find("First"), std::string::npos) << out.dump(1);
  // Every delete asked first: one coupon, one card, the selection of two.
  EXPECT_EQ(out["dialogs"].size(), 3u) << out.dump(1);
  // The checkout took 10 off the 30 with the coupon.
  const std::string sid = out.value("serviceId", "");
  ASSERT_FALSE(sid.empty()) << out.dump(1);
  EXPECT_EQ(One("SELECT userid FROM services WHERE id = ?", {sid}), "700");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id = 700"), "80.00");
  EXPECT_EQ(One("SELECT value FROM userfield WHERE type = 2 AND userid = 700 AND name = 'SPRING10'"), "1");
}

// (3) Two commission rates survive two saves of the settings; a payout is
// marked paid once.
TEST_F(ConsolePagesJourneyTest, CommissionRatesSurviveTwoSavesAndAPayoutIsPaid) {
  Sql("INSERT INTO producttype (id, name, ename) VALUES (61, '独立服务器', 'ds')");
  Sql("UPDATE sysconfig SET config = '{\"freeze\":\"30\",\"min_pay\":\"100\",\"min_trans\":\"100\",\"url\":\"/\"}' "
      "WHERE type = 0 AND ename = 'referral'");
  Customer(720, "0");
  Sql("INSERT INTO referralpay (id, userid, amount, payto, status, time, remark) "
      "VALUES (31, 720, 150, 'alipay:ann@example.com', 0, 1800000000, 'Withdraw [150] to Alipay [ann@example.com]')");
  nlohmann::json out = Run("console_referral_journey.js", "referral", {{"rates", {{"VPS", "10"}, {"独立服务器", "5"}}}});
  const std::string config = One("SELECT config FROM sysconfig WHERE type = 0 AND ename = 'referral'");
  EXPECT_EQ(baselib::json::GetValue(config, "commission_" + std::to_string(kType)), "10") << config;
  EXPECT_EQ(baselib::json::GetValue(config, "commission_61"), "5") << config;
  EXPECT_EQ(baselib::json::GetValue(config, "min_pay"), "100") << config;
  EXPECT_EQ(out["afterFirst"], out["afterSecond"]) << out.dump(1);
  EXPECT_EQ(out["afterSecond"], nlohmann::json::array({{"VPS", "10"}, {"独立服务器", "5"}})) << out.dump(1);
  EXPECT_EQ(out["statusAfter"], nlohmann::json::array({"已支付"})) << out.dump(1);
  EXPECT_EQ(One("SELECT status FROM referralpay WHERE id = 31"), "1");
  EXPECT_EQ(One("SELECT CONCAT_WS('|', userid, amount, type, status) FROM pays WHERE type = -3"), "720|150.00|-3|1");
  // A payout paid outside moves no balance; the fixture's closing check
  // counts every booked row as balance.
  Sql("DELETE FROM pays WHERE type = -3");
}

// (4) A service whose remark alone is edited keeps every other column.
TEST_F(ConsolePagesJourneyTest, EditingTheRemarkChangesNothingElse) {
  Customer(730, "0");
  Product(740, R"({"cycle":"1","price":"28","time_cycle":"0","mothod":"1"})");
  Sql("INSERT INTO services (id, userid, pid, ptid, ssid, ssname, ssip, ssips, ssos, asid, fprice, price, mothod, "
      "cycle, time_cycle, time, stime, etime, status, autorenew, remark, config, name, checktime, strial, setting, "
      "label, ulabel) VALUES (75, 730, 740, ?, 12, 'hk-12_a', '10.0.0.12', '10.0.0.13,10.0.0.14', 'debian', 3, 99.5, "
      "28, 1, 3, 0, 1799990001, 1799990002, 1807766403, 0, 0, '旧备注', '{\"instanceid\":\"12\"}', '香港一号', 2, 0, "
      "'{\"x\":\"1\"}', 'VIP', '我的网站')",
      {kType});
  const std::string before = RowWithout("services", "75", "remark");
  nlohmann::json out = Run("console_service_journey.js", "service", {{"serviceId", 75}, {"remark", "客户要求迁移到新机房"}});
  EXPECT_EQ(One("SELECT remark FROM services WHERE id = 75"), "客户要求迁移到新机房") << out.dump(1);
  EXPECT_EQ(RowWithout("services", "75", "remark"), before);
  EXPECT_EQ(out.value("saved", ""), "服务已保存") << out.dump(1);
  // The list's columns hold one value each.
  for (auto& cell : out["cells"]) EXPECT_EQ(cell.get<std::string>().find("_0_"), std::string::npos) << out.dump(1);
}

// (5) A staff note of 1200 characters keeps its first 1000.
TEST_F(ConsolePagesJourneyTest, AStaffNoteOf1200CharactersKeepsItsFirst1000) {
  Customer(750, "0");
  Sql("INSERT INTO tickets (id, subid, userid, title, content, time, status, department, rtime) "
      "VALUES (41, 0, 750, '无法登录面板', '登录后一直转圈', 1800000000, 0, 1, 1800000100)");
  std::string note;
  for (int i = 0; i < 1000; ++i) note += i % 10 == 9 ? "。" : "记";
  const std::string typed = note + std::string(200, 'x');
  nlohmann::json out = Run("console_ticket_note_journey.js", "ticket-note", {{"title", "无法登录面板"}, {"note", typed}});
  EXPECT_EQ(One("SELECT note FROM tickets WHERE id = 41"), note) << out.dump(1);
  EXPECT_EQ(out.value("shownLength", 0), 1000) << out.dump(1);
  EXPECT_EQ(out.value("editorLength", 0), 1000) << out.dump(1);
  // The list shows the department's name and the two times on their own.
  const std::string row = out["listRow"].dump();
  EXPECT_NE(row.find("技术支持"), std::string::npos) << row;
  EXPECT_EQ(row.find("_"), std::string::npos) << row;
}

}  // namespace
}  // namespace zdbilling::servicetest
