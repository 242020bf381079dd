// The upgrade of a service booked from a product module's upgrade record:
// the charge for the time left in every discount path, the rows it books,
// the refusals that book nothing (among them every charge that would pay
// the owner), agent calls, and concurrent upgrades that may not overdraw.
// Every test ends with each balance equal to its journal.
#include <ctime>
#include <thread>
#include <vector>

#include "baselib/json/json.h"
#include "tests/zdbilling/service_order_support.h"

namespace zdbilling::servicetest {
namespace {

// Books service upgrades in the database and compares the replies, balances and rows that result.
// A test creates a user and a service, Map gathers the service row, the product row and an upgrade
// record into the argument map, and Up passes it to the operation and returns the reply. The
// charge is the discounted unit price times the time left, plus the adjustment; the new recurring
// price is the old one plus the discounted unit price times the cycle. Map reads the rows when it
// is called, so service and product must be in their final state by then.
constexpr int kProduct = 400;
constexpr int64_t kDay = 86400;

// Builds the record as a product module would return it. The values are texts because a number is
// refused, as the "not texts" case below shows. noDiscount is written only when given, since its
// absence is what lets the product's own nodiscount setting decide.
std::string UpgradeRecord(const std::string& price, const std::string& adjust = "0", const std::string& noDiscount = "",
                   const std::string& description = "") {
  nlohmann::json j = {{"price", price}, {"serviceName", "bigger box"}, {"adjustPrice", adjust},
                      {"description", description}, {"disk", "40G"}};
  if (!noDiscount.empty()) j["noDiscount"] = noDiscount;
  return j.dump();
}

class ServiceUpgradeTest : public ServiceOrderTest {
 protected:
  void SetUp() override {
    ServiceOrderTest::SetUp();
    Product(kProduct, R"({"cycle":"1,3","price":"10,30","time_cycle":"0"})");
  }

  void TearDown() override {
    // Compared before the base class tears down, so each test in this fixture gets the check
    // without calling it.
    ExpectJournalMatchesBalances();
    ServiceOrderTest::TearDown();
  }

  // A service of owner ending `left` seconds from now.
  static std::string Service(int owner, int64_t left, const std::string& unit = "0", const std::string& price = "30",
                             const std::string& cycle = "3") {
    // The end is set relative to now, and the upgrade reads the clock again later. A second lost
    // in between is worth at most 10 / 3600 = 0.003 in the hourly case, less than half a cent, so
    // the expected charges can be round numbers. A negative left gives a service that has already
    // expired.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    auto done = baselib::mysql::ExecuteSql_Affected(
        "INSERT INTO services (userid, pid, ptid, price, mothod, cycle, time_cycle, stime, etime, status, name, "
        "config) VALUES (?, ?, ?, ?, 1, ?, ?, ?, ?, 0, 'box', '{\"old\":\"1\"}')",
        {owner, kProduct, kType, price, cycle, unit, now - kDay, now + left});
    EXPECT_EQ(done.error, "");
    return std::to_string(done.insertId);
  }

  // An operatorId of 0 means the owner acts for himself. The owner is not checked against the
  // service here, which lets a test pass another user's service on purpose.
  static StringMap Map(int owner, const std::string& id, const std::string& record, const std::string& coupon = "",
                       int operatorId = 0) {
    return {{"userID", std::to_string(owner)},
            {"operatorID", std::to_string(operatorId ? operatorId : owner)},
            {"serviceID", id},
            {"couponCode", coupon},
            {"serviceData", baselib::json::SqlDataReaderToJson("SELECT * FROM services WHERE id=?", {id})},
            {"productData", baselib::json::SqlDataReaderToJson("SELECT * FROM products WHERE id=?", {kProduct})},
            {"serviceConfig", record}};
  }

  // Agent "0" goes through the dispatcher's word "upgrade"; another agent calls Upgrade directly,
  // because Action has no argument for it. The map is taken by value, so the operation works on a
  // copy of its own.
  static std::string Up(StringMap map, const std::string& agent = "0") {
    baselib::http::Request r;
    r.method = "POST";
    r.host = moduletest::kMainHost;
    r.remoteAddr = "127.0.0.1:40000";
    baselib::http::ResponseWriter w;
    if (agent != "0") return rService::Upgrade(w, r, map, agent);
    return rService::Action(w, r, "upgrade", &map);
  }

  static double Balance(int id) { return Num("SELECT balance FROM users WHERE id=?", {id}); }
  static double Num(const std::string& sql, const baselib::mysql::Params& params = {}) {
    const std::string text = One(sql, params);
    // An empty text counts as 0, because std::stod would throw on it.
    return text.empty() ? 0 : std::stod(text);
  }
};

TEST_F(ServiceUpgradeTest, ChargeInEveryDiscountPath) {
  Group(5, "VIP", R"({"pgprice_50":"0.8"})");
  Group(6, "Zero", R"({"pgprice_50":"0"})");
  Group(7, "Resellers", R"({"pgprice_50":"0.8"})");
  // The second argument decides how far a coupon reaches: with "1" it lowers only this charge,
  // with "0" the recurring price too. The fourth is a factor when it is 0.5 and an amount off the
  // unit price when it is 4 or 15. Without limit_upgrade a coupon is refused for upgrades, as
  // NOUPGRADE shows.
  Coupon("OFF15", "1", -1, "15", R"({"pids":"-1","utypes":"-1","limit_upgrade":"1"})");
  Coupon("OFF4", "0", -1, "4", R"({"pids":"-1","utypes":"-1","limit_upgrade":"1"})");
  Coupon("HALF", "1", 3, "0.5", R"({"pids":"-1","utypes":"-1","limit_upgrade":"1"})");
  Coupon("HALFALL", "0", -1, "0.5", R"({"pids":"-1","utypes":"-1","limit_upgrade":"1"})");
  Coupon("NOUPGRADE", "1", -1, "0.5", R"({"pids":"-1","utypes":"-1"})");
  Sql("INSERT INTO resellers (id, userid, type, value) VALUES (31, 300, 4, '{\"gp_60\":\"0.9\"}')");
  Sql("INSERT INTO resellers (id, userid, type, value) VALUES (32, 300, 4, '{\"gp_60\":\"0.7\"}')");
  User(300, "0", 7);  // the reseller
  const std::string vip = "[VIP:Account Discount] ";
  struct Case {
    const char* name;
    int utype;
    // The reseller's user ID and the row of resellers that holds the customer's price group; "0"
    // stands for none.
    std::string reseller, sutype;
    int64_t left;
    std::string unit, record, coupon;
    // The label is the text expected right after "Upgrade." in the remark. An empty credit means
    // that the reseller's balance must not move.
    std::string charge, newPrice, label, credit;
  } cases[] = {
      // 75 days of a monthly service: T = 2.5 months.
      {"no factor", 0, "0", "0", 75 * kDay, "0", UpgradeRecord("10"), "", "25", "60", "", ""},
      {"adjustment", 0, "0", "0", 75 * kDay, "0", UpgradeRecord("10", "4"), "", "29", "60", "", ""},
      {"daily service, 36 hours", 0, "0", "0", 36 * 3600, "1", UpgradeRecord("10"), "", "15", "60", "", ""},
      {"hourly service, 5 hours", 0, "0", "0", 5 * 3600, "2", UpgradeRecord("10"), "", "50", "60", "", ""},
      {"group factor", 5, "0", "0", 75 * kDay, "0", UpgradeRecord("10"), "", "20", "54", vip, ""},
      {"group factor 0 is no discount", 6, "0", "0", 75 * kDay, "0", UpgradeRecord("10"), "", "25", "60",
       "[Zero:Account Discount] ", ""},
      {"record's noDiscount", 5, "0", "0", 75 * kDay, "0", UpgradeRecord("10", "0", "1"), "", "25", "60", vip, ""},
      // A reseller's customer without a price group pays the unit price;
      // the reseller earns what the customer pays above its own group's
      // price for the same time (0.8 x 10 x 2 = 16), as an order does.
      {"reseller's customer", 0, "300", "0", 60 * kDay, "0", UpgradeRecord("10"), "", "20", "60", "[Reseller300 Channel] ",
       "4"},
      {"reseller's price group", 0, "300", "31", 60 * kDay, "0", UpgradeRecord("10"), "", "18", "57",
       "[Reseller300 Channel] ", "2"},
      // The adjustment is paid alike by both: it is no margin.
      {"reseller's customer, adjustment", 0, "300", "31", 60 * kDay, "0", UpgradeRecord("10", "4"), "", "22", "57",
       "[Reseller300 Channel] ", "2"},
      // A price group below the reseller's own price earns nothing and
      // takes nothing from the reseller.
      {"reseller's price group below its cost", 0, "300", "32", 60 * kDay, "0", UpgradeRecord("10"), "", "14", "51",
       "[Reseller300 Channel] ", ""},
      {"reseller's customer, noDiscount", 0, "300", "31", 60 * kDay, "0", UpgradeRecord("10", "0", "1"), "", "20", "60",
       "[Reseller300 Channel] ", ""},
      {"amount coupon above the unit price", 5, "0", "0", 75 * kDay, "0", UpgradeRecord("10"), "OFF15", "25", "60",
       "[CouponCode:OFF15]promo", ""},
      {"amount coupon on the recurring price", 5, "0", "0", 75 * kDay, "0", UpgradeRecord("10"), "OFF4", "15", "48",
       "[CouponCode:OFF4]promo", ""},
      {"factor coupon", 5, "0", "0", 75 * kDay, "0", UpgradeRecord("10"), "HALF", "12.5", "60", "[CouponCode:HALF]promo", ""},
      {"factor coupon on the recurring price", 5, "0", "0", 75 * kDay, "0", UpgradeRecord("10"), "HALFALL", "12.5", "45",
       "[CouponCode:HALFALL]promo", ""},
      {"coupon under noDiscount", 5, "0", "0", 75 * kDay, "0", UpgradeRecord("10", "0", "1"), "HALF", "25", "60",
       "[CouponCode:HALF]promo", ""},
      // A refused coupon is left out silently, with the group factor too.
      {"refused coupon", 5, "0", "0", 75 * kDay, "0", UpgradeRecord("10"), "NOUPGRADE", "25", "60", "", ""},
      {"unknown coupon", 5, "0", "0", 75 * kDay, "0", UpgradeRecord("10"), "NOSUCH", "25", "60", "", ""},
  };
  // Each case gets an owner and a service of its own, so the queries by userid and serviceid below
  // find the rows of that case alone.
  int owner = 100;
  // The new price is traced over the cycle of 3 months: 30 + 10 x 3 = 60 without a discount, 30 +
  // 8 x 3 = 54 with the 0.8 group, 30 + 6 x 3 = 48 with OFF4. The adjustment is charged once and
  // does not enter it. OFF15 would push the unit price of 10 below zero, so it takes nothing off,
  // though its label still appears.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++owner;
    User(owner, "100", c.utype, "reseller=" + c.reseller + ", sutype=" + c.sutype);
    const std::string id = Service(owner, c.left, c.unit);
    // All reseller cases share user 300, whose balance grows from case to case, so the credit is
    // measured against the value just before the upgrade.
    const std::string resellerBefore = One("SELECT balance FROM users WHERE id=300");
    ASSERT_EQ(Up(Map(owner, id, c.record, c.coupon)), "0");
    // An exact comparison works because the charges in the table are whole or end in .5, which a
    // double holds exactly.
    EXPECT_EQ(Balance(owner), 100 - std::stod(c.charge));
    EXPECT_EQ(Num("SELECT total FROM users WHERE id=?", {owner}), std::stod(c.charge));
    EXPECT_EQ(Num("SELECT price FROM services WHERE id=?", {id}), std::stod(c.newPrice));
    EXPECT_EQ(One("SELECT name FROM services WHERE id=?", {id}), "bigger box");
    // The record is the new configuration, without what steered the booking.
    EXPECT_EQ(One("SELECT config FROM services WHERE id=?", {id}),
              R"({"adjustPrice":")" + nlohmann::json::parse(c.record)["adjustPrice"].get<std::string>() +
                  R"(","disk":"40G","price":"10","serviceName":"bigger box"})");
    // The same remark goes into the owner's journal row and into the consumers row, so both are
    // compared with this one text.
    const std::string remark = "Service[#" + id + "] Upgrade." + c.label;
    EXPECT_EQ(One("SELECT remark FROM pays WHERE userid=? AND type=-1", {owner}), remark);
    EXPECT_EQ(Num("SELECT -amount FROM pays WHERE userid=? AND type=-1", {owner}), std::stod(c.charge));
    EXPECT_EQ(Num("SELECT amount FROM consumers WHERE serviceid=?", {id}), std::stod(c.charge));
    EXPECT_EQ(One("SELECT CONCAT_WS('/', remark, etime, pid, ptid) FROM consumers WHERE serviceid=?", {id}),
              remark + "/" + One("SELECT etime FROM services WHERE id=?", {id}) + "/" + std::to_string(kProduct) +
                  "/" + std::to_string(kType));
    // Without a credit, the consumers row must also carry no reseller_revenue, or a later reader
    // would take it for a paid margin.
    if (c.credit.empty()) {
      EXPECT_EQ(One("SELECT balance FROM users WHERE id=300"), resellerBefore);
      EXPECT_EQ(One("SELECT config FROM consumers WHERE serviceid=?", {id}), "");
    } else {
      EXPECT_EQ(Balance(300), std::stod(resellerBefore) + std::stod(c.credit));
      // Earlier cases have left credits for the same reseller, so only the newest row belongs to
      // this one.
      EXPECT_EQ(Num("SELECT amount FROM pays WHERE userid=300 AND type=2 ORDER BY id DESC LIMIT 1"),
                std::stod(c.credit));
      EXPECT_EQ(One("SELECT remark FROM pays WHERE userid=300 AND type=2 ORDER BY id DESC LIMIT 1"),
                "Reseller service[#" + id + "] revenue");
      EXPECT_EQ(One("SELECT config FROM consumers WHERE serviceid=?", {id}),
                R"({"reseller_revenue":")" + c.credit + R"("})");
    }
  }
  // Applied coupons are counted, also under noDiscount; HALF (3 uses) is
  // lowered twice, unlimited ones never.
  EXPECT_EQ(One("SELECT climit FROM coupons WHERE code='HALF'"), "1");
  EXPECT_EQ(One("SELECT climit FROM coupons WHERE code='OFF15'"), "-1");
  // One row for each of the two HALF cases, the noDiscount one included, which agrees with the
  // limit falling from 3 to 1.
  EXPECT_EQ(One("SELECT COUNT(*) FROM userfield WHERE type=2 AND name='HALF' AND value='1'"), "2");
  EXPECT_EQ(One("SELECT COUNT(*) FROM userfield WHERE type=2 AND name IN ('NOUPGRADE', 'NOSUCH')"), "0");
}

TEST_F(ServiceUpgradeTest, ProductDataNoDiscountAndTheRemark) {
  Group(5, "VIP", R"({"pgprice_50":"0.8"})");
  User(101, "100", 5);
  // Without the record's flag, the product's nodiscount stands.
  Sql("UPDATE products SET sconfig='{\"nodiscount\":\"1\"}' WHERE id=?", {kProduct});
  const std::string id = Service(101, 75 * kDay);
  // An operator other than the owner is named in the remark. The label ends with a space and the
  // operator part begins with one, hence the two spaces in the expected text.
  ASSERT_EQ(Up(Map(101, id, UpgradeRecord("10", "0", "", "to 4 cores"), "", 1)), "0");
  // The full 10 x 2.5 = 25 is charged although the VIP label is still written; with the 0.8 group
  // the balance would be 80.
  EXPECT_EQ(Balance(101), 75);
  EXPECT_EQ(One("SELECT remark FROM pays WHERE userid=101 AND type=-1"),
            "Service[#" + id + "] Upgrade.[VIP:Account Discount]  OperatorID:1 to 4 cores");
  // A description that would make the remark longer is cut to 255
  // characters, not bytes.
  Sql("UPDATE products SET sconfig='{}' WHERE id=?", {kProduct});
  User(102, "100");
  const std::string second = Service(102, 75 * kDay);
  ASSERT_EQ(Up(Map(102, second, UpgradeRecord("1", "0", "", std::string(300, 'x') + "升级"))), "0");
  const std::string remark = One("SELECT remark FROM pays WHERE userid=102 AND type=-1");
  // The first 255 characters are plain ASCII here, so substr, which counts bytes, gives the
  // expected text.
  EXPECT_EQ(remark, ("Service[#" + second + "] Upgrade. " + std::string(300, 'x')).substr(0, 255));
}

TEST_F(ServiceUpgradeTest, RefusalsBookNothing) {
  // The balance is exactly the charge for a unit price of 10, 10 x 2.5 = 25, so 10.01 is already
  // too much and 10 still passes at the end.
  User(101, "25");
  const std::string id = Service(101, 75 * kDay);
  // Thirty days past its end the time left is -1 month, which would make the charge -10.
  const std::string expired = Service(101, -30 * kDay);
  User(102, "0");
  const std::string others = Service(102, 75 * kDay);
  struct Case {
    const char* name;
    std::string service, record, reply;
  } cases[] = {
      {"not JSON", id, "upgraded!", "-1|Module service config Error:"},
      {"not texts", id, R"({"price":10,"serviceName":"x"})", "-1|Module service config Error:"},
      {"no price", id, R"({"serviceName":"x"})", "-1|API Price parameter is incorrect"},
      {"no name", id, R"({"price":"10"})", "-1|API serviceName parameter is incorrect"},
      {"above the balance", id, UpgradeRecord("10.01"), "-1|Lack of balance"},
      {"huge price", id, UpgradeRecord("1000000000"), "-1|Lack of balance"},
      // Charges that would pay the owner: never booked.
      {"expired service", expired, UpgradeRecord("10"), "-1|Payment is incorrect"},
      {"negative adjustment", id, UpgradeRecord("10", "-26"), "-1|Payment is incorrect"},
      {"negative price", id, UpgradeRecord("-1"), "-1|Payment is incorrect"},
      {"service of another owner", others, UpgradeRecord("1"), "-1|Service not found"},
  };
  // Taken once, before the first case: a row left behind by one refusal would fail that case and
  // the ones after it.
  const std::string before = Footprint();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The owner is 101 in every case, also for the service of user 102. The price of 1 in that
    // case would cost 2.50, which 101 can pay, so the refusal cannot come from the balance.
    const std::string reply = Up(Map(101, c.service, c.record));
    // Only the start is compared, since the replies about a bad record may go on with details of
    // the error.
    EXPECT_TRUE(reply.starts_with(c.reply)) << reply;
    EXPECT_EQ(Footprint(), before);
    EXPECT_EQ(One("SELECT CONCAT_WS('/', name, price, config) FROM services WHERE id=?", {id}),
              R"(box/30.00/{"old":"1"})");
  }
  // A balance equal to the charge passes.
  EXPECT_EQ(Up(Map(101, id, UpgradeRecord("10"))), "0");
  // That exactly the charge of 25 is gone also shows that none of the refusals took anything
  // before.
  EXPECT_EQ(Balance(101), 0);
}

TEST_F(ServiceUpgradeTest, OddAmounts) {
  struct Case {
    std::string price, adjust;
    // What leaves the balance after 2.5 months are counted. Rounding comes after the adjustment is
    // added: 10 x 2.5 + 0.006 = 25.006 becomes 25.01.
    double charge;
  } cases[] = {
      {"0.001", "0", 0},    // 0.0025 rounds to no cent at all
      {"0.003", "0", 0.01},  // 0.0075 rounds up
      {"+.5", "0", 1.25},
      {"abc", "0", 0},       // no number: reads as 0
      {"1e9", "0", 0},       // nor is a number with an exponent
      {"1e999", "0", 0},
      {"10", "abc", 25},     // the adjustment likewise
      {"10", "0.006", 25.01},
  };
  int owner = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.price + " " + c.adjust);
    ++owner;
    User(owner, "100");
    const std::string id = Service(owner, 75 * kDay);
    // A charge of 0 is accepted and answered with "0"; only a negative one is refused as
    // incorrect.
    ASSERT_EQ(Up(Map(owner, id, UpgradeRecord(c.price, c.adjust))), "0");
    // Amounts such as 0.01 have no exact double, so this comparison allows for the last few bits.
    EXPECT_DOUBLE_EQ(Balance(owner), 100 - c.charge);
  }
}

TEST_F(ServiceUpgradeTest, AgentCalls) {
  User(101, "25");
  const std::string id = Service(101, 75 * kDay);
  const std::string record = UpgradeRecord("10");
  // A unit price of 11 costs 27.50 against a balance of 25, so an agent call is held to the
  // owner's balance like any other.
  EXPECT_EQ(Up(Map(101, id, UpgradeRecord("11")), "500"), "-1|Lack of balance");
  // On success an agent gets the upgrade record back, unchanged, instead of "0".
  EXPECT_EQ(Up(Map(101, id, record), "500"), record);
  EXPECT_EQ(Balance(101), 0);
}

// Twenty upgrades of one service at once, the balance enough for five:
// five are booked, the others refused, and the balance never goes below 0.
TEST_F(ServiceUpgradeTest, ConcurrentUpgradesNeverOverdraw) {
  User(101, "125");
  const std::string id = Service(101, 75 * kDay);
  // Sized before the threads start and not resized after, so each thread can write its own element
  // without a lock.
  std::vector<std::string> replies(20);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < replies.size(); ++i) {
    // The counter i is captured by value because the loop goes on changing it. Every thread reads
    // its own copy of the service row, possibly before another upgrade is booked, so the limit has
    // to hold where the balance is charged.
    threads.emplace_back([&, i] { replies[i] = Up(Map(101, id, UpgradeRecord("10"))); });
  }
  // The replies may be read only after every thread has been joined.
  for (auto& t : threads) t.join();
  size_t booked = 0;
  for (const auto& reply : replies) {
    if (reply == "0") {
      ++booked;
    } else {
      // Lack of balance is the only refusal accepted; a database error caused by the competing
      // calls would fail here.
      EXPECT_EQ(reply, "-1|Lack of balance");
    }
  }
  // 125 / 25 = 5. Fewer would mean an upgrade refused although the money was there, more would
  // mean the balance was overdrawn.
  EXPECT_EQ(booked, 5u);
  EXPECT_EQ(Balance(101), 0);
  EXPECT_EQ(One("SELECT COUNT(*) FROM consumers WHERE serviceid=?", {id}), "5");
}

}  // namespace
}  // namespace zdbilling::servicetest
