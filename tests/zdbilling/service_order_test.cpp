// Ordering a service against the real database, with the demo product
// module called through the real bridge, module endpoint and module RPC:
// every pricing path, every refusal (with nothing written), and orders that
// race for the same stock and balance.
#include <atomic>
#include <thread>
#include <vector>

#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "tests/support/commit_cutter.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/http_client.h"
#include "web/ZD/api_key.h"
#include "web/rModule/action.h"
#include "web/rService/open_records.h"
#include "web/rService/order_parts.h"
#include "zdbilling/tools/money_check.h"
#include "tests/zdbilling/open_records_support.h"
#include "tests/zdbilling/service_order_support.h"

namespace zdbilling::servicetest {
namespace {

constexpr const char* kPrice100 = R"({"cycle":"1,12","price":"100,1000","time_cycle":"0","mothod":"1"})";

StringMap Checkout(int user, int product, const std::string& cycle = "1") {
  return {{"userid", std::to_string(user)}, {"pid", std::to_string(product)}, {"cycle", cycle},
          {"operatorID", std::to_string(user)}};
}

// 30 module programs starting at once on a loaded machine may miss the
// module host's 2-second registration deadline: such an order is refused
// before anything is booked, which these tests allow.
bool ModuleStartFailed(const std::string& reply) { return reply.starts_with("-1|Module read error"); }

// Take-backs whose module call itself failed stay in the operation log.
size_t FailedTakeBacks() {
  return std::stoul(baselib::mysql::SingleValue(
      "SELECT COUNT(*) FROM logs WHERE type=1 AND status=-1 AND remark LIKE '%removal answered: -1|%'"));
}

std::string ServiceId(const std::string& reply) { return reply.starts_with("0|") ? reply.substr(2) : ""; }

class OrderPricing : public ServiceOrderTest {
 protected:
  void TearDown() override {
    ExpectJournalMatchesBalances();
    ServiceOrderTest::TearDown();
  }
};

TEST_F(OrderPricing, GroupFactorChargesTheDiscountedPriceAndBooksEveryRow) {
  Group(5, "VIP", R"({"pgprice_50":"0.8"})");
  User(101, "500", 5);
  Product(201, kPrice100, 3, R"({"servicestatus":"-2"})", R"({"serviceName":"web"})");
  const int64_t before = baselib::common::Get_timestamp();
  std::string reply = Order(Checkout(101, 201));
  const std::string id = ServiceId(reply);
  ASSERT_FALSE(id.empty()) << reply;

  EXPECT_EQ(One("SELECT balance FROM users WHERE id=101"), "420.00");
  EXPECT_EQ(One("SELECT total FROM users WHERE id=101"), "80.00");
  EXPECT_EQ(One("SELECT vcount FROM users WHERE id=101"), "1");
  const std::string label = "[VIP:Account Discount] 20% Off, original price:100, current price:80";
  EXPECT_EQ(One("SELECT remark FROM pays WHERE userid=101 AND type=-1"), "Create VPS Service[#" + id + "]: " + label);
  EXPECT_EQ(One("SELECT amount FROM pays WHERE userid=101 AND type=-1"), "-80.00");
  EXPECT_EQ(One("SELECT balance FROM pays WHERE userid=101 AND type=-1"), "420.00");
  EXPECT_EQ(One("SELECT CONCAT_WS('|', userid, pid, ptid, fprice, price, mothod, cycle, time_cycle, status, autorenew, "
                "remark, name, strial) FROM services WHERE id=?",
                {id}),
            "101|201|60|80.00|80.00|1|1|0|-2|1|Create VPS Service: " + label + "|web|0");
  const int64_t etime = std::stoll(One("SELECT etime FROM services WHERE id=?", {id}));
  EXPECT_EQ(etime, baselib::common::AddDate_Month1(One("SELECT stime FROM services WHERE id=?", {id}), 1));
  EXPECT_GE(std::stoll(One("SELECT stime FROM services WHERE id=?", {id})), before);
  EXPECT_EQ(One("SELECT CONCAT_WS('|', serviceid, amount, userid, pid, ptid, config) FROM consumers"),
            id + "|80.00|101|201|60|");
  EXPECT_EQ(One("SELECT CONCAT_WS('|', stock, sales) FROM products WHERE id=201"), "2|1");
  EXPECT_NE(One("SELECT config FROM services WHERE id=?", {id}).find("\"instanceid\""), std::string::npos);
  EXPECT_EQ(Instances(), 1u);
}

// While the database cannot be reached, the service operations answer the
// database's failure, never an answer about the data ("Invalid user ID",
// "Outstock", "Service not found", "Lack of balance"), and book nothing.
TEST_F(OrderPricing, ADatabaseOutageIsAnErrorNeverAnAnswerAboutTheData) {
  User(101, "500");
  Product(201, kPrice100);
  const std::string id = ServiceId(Order(Checkout(101, 201)));
  ASSERT_FALSE(id.empty());
  const std::string before = Footprint();
  const std::string unavailable = std::string("-1|") + baselib::mysql::kDatabaseUnavailable;
  const struct {
    const char* word;
    StringMap map;
  } calls[] = {
      {"add", Checkout(101, 201)},
      {"renew", {{"serviceid", id}, {"cycle", "1"}}},
      {"del", {{"serviceid", id}, {"returnBalance", "1"}}},
      {"upgrade", {{"userID", "101"}, {"serviceID", id}, {"serviceConfig", R"({"price":"1","serviceName":"x"})"}}},
  };
  for (const auto& call : calls) {
    std::string reply;
    {
      zdtest::DatabaseOutage outage;
      StringMap map = call.map;
      baselib::http::Request r;
      r.method = "POST";
      r.host = moduletest::kMainHost;
      r.remoteAddr = "127.0.0.1:40000";
      baselib::http::ResponseWriter w;
      reply = rService::Action(w, r, call.word, &map);
    }
    EXPECT_EQ(reply, unavailable) << call.word;
    EXPECT_EQ(Footprint(), before) << call.word;
  }
}

// The buyer-verification switches live in the settings: when they cannot
// be read the order is refused with the database's error, never taken as
// "switched off" (a buyer pending verification would get the service).
TEST_F(OrderPricing, ASwitchThatCannotBeReadStopsTheOrder) {
  User(101, "500");
  Product(201, kPrice100);
  Sql("UPDATE sysconfig SET value=REPLACE(REPLACE(value, '\"verification_manual\":\"0\"', "
      "'\"verification_manual\":\"1\"'), '\"verification_order\":\"0\"', '\"verification_order\":\"1\"') "
      "WHERE ename='access_control'");
  Sql("UPDATE users SET status=1 WHERE id=101");
  ZD::ClearIsCacheValue("");
  const std::string before = Footprint();
  const size_t instances = Instances();
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE sysconfig TO sysconfig_away"), "");
  const std::string unread = Order(Checkout(101, 201));
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE sysconfig_away TO sysconfig"), "");
  EXPECT_TRUE(unread.starts_with("-1|Error 1146")) << unread;
  EXPECT_EQ(Footprint(), before);
  EXPECT_EQ(Instances(), instances);
  EXPECT_EQ(Order(Checkout(101, 201)), "-1|Pending verification");
  Sql("UPDATE sysconfig SET value=REPLACE(REPLACE(value, '\"verification_manual\":\"1\"', "
      "'\"verification_manual\":\"0\"'), '\"verification_order\":\"1\"', '\"verification_order\":\"0\"') "
      "WHERE ename='access_control'");
  Sql("UPDATE users SET status=0 WHERE id=101");
  ZD::ClearIsCacheValue("");
  EXPECT_FALSE(ServiceId(Order(Checkout(101, 201))).empty());
}

// The booking's connection is cut at its COMMIT, before the server gets it
// (nothing applied) or after (applied, the answer lost): the order finds
// out which from its record and takes the module's instance back only when
// nothing was booked. When the database is gone right after the cut, the
// record is left and the status task settles it; its replays change nothing.
TEST_F(OrderPricing, ACommitCutOffTakesTheInstanceBackOnlyWhenNothingWasBooked) {
  User(101, "500");
  Product(201, kPrice100);
  const moneycheck::Baseline books = BooksBaseline();
  const std::string unavailable = std::string("-1|") + baselib::mysql::kDatabaseUnavailable;
  const struct {
    zdtest::CommitCutter::Cut cut;
    bool databaseGone;
    bool booked;
  } cases[] = {
      {zdtest::CommitCutter::Cut::kBefore, false, false},
      {zdtest::CommitCutter::Cut::kAfter, false, true},
      {zdtest::CommitCutter::Cut::kBefore, true, false},
      {zdtest::CommitCutter::Cut::kAfter, true, true},
  };
  size_t services = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cut == zdtest::CommitCutter::Cut::kBefore ? "before" : "after") +
                 (c.databaseGone ? ", database gone" : ""));
    const size_t instances = Instances();
    std::string reply;
    {
      zdtest::CommitCutter cutter;
      cutter.Arm(c.cut, c.databaseGone);
      reply = Order(Checkout(101, 201));
      EXPECT_EQ(cutter.cuts(), 1);
    }
    if (c.booked) ++services;
    if (c.booked && !c.databaseGone) {
      EXPECT_FALSE(ServiceId(reply).empty()) << reply;
    } else {
      EXPECT_EQ(reply, unavailable);
    }
    EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE userid=101"), std::to_string(services));
    EXPECT_EQ(Instances(), instances + (c.booked || c.databaseGone ? 1 : 0));
    EXPECT_EQ(Holds(), c.databaseGone && !c.booked ? "1" : "0");
    // The status task (and its replays) takes back only what was not booked.
    for (int run = 0; run < 2; ++run) SettleHeld();
    EXPECT_EQ(Holds(), "0");
    EXPECT_EQ(Instances(), instances + (c.booked ? 1 : 0));
    EXPECT_EQ(std::stod(One("SELECT balance FROM users WHERE id=101")), 500 - 100 * static_cast<double>(services));
    ExpectBooksHold(books);
  }
}

// Twenty orders at once, one of them cut at its commit: every instance left
// at the module is a booked service, once the status task ran (twice).
TEST_F(OrderPricing, TwentyOrdersAtOnceWithOneCutAtCommitLeaveNoInstanceUnpaid) {
  Product(202, kPrice100);
  const moneycheck::Baseline books = BooksBaseline();
  int buyer = 110;
  for (auto cut : {zdtest::CommitCutter::Cut::kBefore, zdtest::CommitCutter::Cut::kAfter}) {
    SCOPED_TRACE(cut == zdtest::CommitCutter::Cut::kBefore ? "before" : "after");
    User(++buyer, "1000");
    const size_t instances = Instances();
    // A take-back the module could not carry out (its program did not start
    // in time) leaves its instance; counted per round, as the instances are.
    const size_t failedTakeBacks = FailedTakeBacks();
    std::vector<std::string> replies(20);
    {
      zdtest::CommitCutter cutter;
      cutter.Arm(cut);
      std::vector<std::thread> threads;
      for (size_t i = 0; i < replies.size(); ++i) {
        threads.emplace_back([&, i] { replies[i] = Order(Checkout(buyer, 202)); });
      }
      for (auto& t : threads) t.join();
      EXPECT_EQ(cutter.cuts(), 1);
    }
    for (int run = 0; run < 2; ++run) SettleHeld();
    EXPECT_EQ(Holds(), "0");
    const int booked = std::stoi(One("SELECT COUNT(*) FROM services WHERE userid=?", {buyer}));
    EXPECT_LE(booked, 10);
    for (const auto& reply : replies) {
      EXPECT_TRUE(reply.starts_with("0|") || reply == "-1|Lack of balance" || ModuleStartFailed(reply) ||
                  reply == std::string("-1|") + baselib::mysql::kDatabaseUnavailable)
          << reply;
    }
    EXPECT_EQ(Instances(), instances + static_cast<size_t>(booked) + FailedTakeBacks() - failedTakeBacks);
    EXPECT_EQ(std::stod(One("SELECT balance FROM users WHERE id=?", {buyer})), 1000 - 100.0 * booked);
    ExpectBooksHold(books);
  }
}

TEST_F(OrderPricing, ModuleAdditionAndRenewalPrice) {
  User(102, "500");
  Product(202, kPrice100, -1, "{}", R"({"upgradePrice":"5","renewalPrice":"50"})");
  std::string id = ServiceId(Order(Checkout(102, 202)));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(One("SELECT CONCAT_WS('|', fprice, price) FROM services WHERE id=?", {id}), "105.00|50.00");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=102"), "395.00");
  EXPECT_EQ(One("SELECT stock FROM products WHERE id=202"), "-1");  // unlimited stays unlimited
}

// A price of one million travels as "1e+06" into the statements and remarks.
TEST_F(OrderPricing, MillionInExponentForm) {
  User(111, "2500000");
  Product(211, R"({"cycle":"1","price":"1000000"})");
  std::string id = ServiceId(Order(Checkout(111, 211)));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(One("SELECT CONCAT_WS('|', amount, balance) FROM pays WHERE userid=111 AND type=-1"),
            "-1000000.00|1500000.00");
  std::string remark = One("SELECT remark FROM pays WHERE userid=111 AND type=-1");
  EXPECT_TRUE(remark.ends_with(", original price:1e+06, current price:1e+06")) << remark;
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=111"), "1500000.00");
}

TEST_F(OrderPricing, ResellerPriceGroupAndRevenue) {
  Group(7, "Agents", R"({"pgprice_50":"0.8"})", 1);
  User(150, "0", 7);  // the reseller
  Sql("INSERT INTO resellers (id, userid, type, name, value) VALUES (31, 150, 4, 'g', '{\"gp_60\":\"1.1\"}')");
  User(103, "500", 0, "reseller=150, sutype=31");
  Product(203, kPrice100);
  std::string id = ServiceId(Order(Checkout(103, 203)));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=103"), "390.00");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=150"), "30.00");
  EXPECT_EQ(One("SELECT CONCAT_WS('|', amount, remark, type, balance) FROM pays WHERE userid=150"),
            "30.00|Reseller service[#" + id + "] revenue|2|30.00");
  EXPECT_EQ(One("SELECT config FROM consumers"), R"({"reseller_revenue":"30"})");
  EXPECT_EQ(One("SELECT remark FROM pays WHERE userid=103 AND type=-1").rfind("Create VPS Service[#" + id +
                                                                             "]: [Reseller150 Channel] , original price:100",
                                                                             0),
            0u);

  // Without a price group the customer pays the list price and the
  // reseller still earns its margin.
  User(104, "500", 0, "reseller=150");
  ASSERT_FALSE(ServiceId(Order(Checkout(104, 203))).empty());
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=104"), "400.00");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=150"), "50.00");
}

// A reseller earns what its customer pays above the reseller's own price,
// on an order and on an upgrade alike; a free order earns it nothing; a
// removal takes back the unused share of what it earned. The books audit
// clean after every step.
TEST_F(OrderPricing, ResellerEarnsItsMarginOnlyOnWhatItsCustomerPaid) {
  Group(7, "Agents", R"({"pgprice_50":"0.8"})", 1);
  User(150, "0", 7);  // the reseller
  User(104, "500", 0, "reseller=150");
  Product(203, kPrice100);
  std::string error;
  const auto baseline = zdbilling::moneycheck::TakeBaseline(error);
  ASSERT_EQ(error, "");
  auto audit = [&baseline](const char* step) {
    const auto report = zdbilling::moneycheck::Check(&baseline);
    EXPECT_TRUE(report.breaks.empty()) << step << "\n" << zdbilling::moneycheck::ReportText(report);
  };
  baselib::http::Request r;
  r.method = "POST";
  r.host = moduletest::kMainHost;
  r.remoteAddr = "127.0.0.1:40000";
  baselib::http::ResponseWriter w;

  const std::string paid = ServiceId(Order(Checkout(104, 203)));
  ASSERT_FALSE(paid.empty());
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=150"), "20.00");  // 100 - 0.8 x 100
  audit("paid order");

  // An administrator's free order for the customer: nobody paid, nobody earns.
  StringMap free = Checkout(104, 203);
  free["noprice"] = "1";
  free["localIsAdmin"] = "true";
  free["operatorID"] = "1";
  const std::string gift = ServiceId(Order(free));
  ASSERT_FALSE(gift.empty());
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=150"), "20.00");
  EXPECT_EQ(One("SELECT COUNT(*) FROM pays WHERE userid=150"), "1");
  audit("free order");

  // An upgrade at 10 a month for the time left (T months): the customer
  // pays 10 T, the reseller's group would pay 8 T, the reseller earns 2 T.
  StringMap upgrade = {
      {"userID", "104"}, {"operatorID", "104"}, {"serviceID", paid}, {"couponCode", ""},
      {"serviceData", baselib::json::SqlDataReaderToJson("SELECT * FROM services WHERE id=?", {paid})},
      {"productData", baselib::json::SqlDataReaderToJson("SELECT * FROM products WHERE id=203")},
      {"serviceConfig", R"({"price":"10","serviceName":"bigger"})"}};
  ASSERT_EQ(rService::Action(w, r, "upgrade", &upgrade), "0");
  const double charge = -std::stod(One("SELECT amount FROM pays WHERE userid=104 AND remark LIKE '%Upgrade.%'"));
  const double margin = std::stod(One("SELECT balance FROM users WHERE id=150")) - 20;
  EXPECT_GT(charge, 9);
  EXPECT_NEAR(margin, charge * 0.2, 0.011);
  EXPECT_EQ(One("SELECT config FROM consumers WHERE remark LIKE '%Upgrade.%'"),
            R"({"reseller_revenue":")" + One("SELECT amount + 0 FROM pays WHERE userid=150 ORDER BY id DESC LIMIT 1") +
                R"("})");
  audit("upgrade");

  // Removals refund the unused time: the reseller gives back the unused
  // share of its margins, of the free service nothing. A period counts as
  // running only after the second it began (one removed in that very second
  // is refunded whole, as a prepaid period is), so the periods here are moved
  // a minute into the past: on a fast machine the removal comes in the same
  // second as the order.
  ASSERT_EQ(baselib::mysql::ExecuteSql("UPDATE consumers SET stime = stime - 60 WHERE userid = 104"), "");
  for (const std::string& id : {gift, paid}) {
    StringMap del = {{"serviceid", id}, {"returnBalance", "1"}, {"forceDelete", "1"}};
    EXPECT_TRUE(rService::Action(w, r, "del", &del).starts_with("0|"));
  }
  const double left = std::stod(One("SELECT balance FROM users WHERE id=150"));
  EXPECT_GT(left, 0);
  EXPECT_LT(left, 20 + margin);
  EXPECT_EQ(One("SELECT COUNT(*) FROM pays WHERE userid=150 AND type=-2"), "1");
  audit("removals");
}

TEST_F(OrderPricing, CouponAmountAndFactorAreCountedPerUse) {
  const std::string open =
      R"({"pids":"-1","utypes":"-1","limit_cycle":"-1","limit_amount":"0","limit_order":"1","limit_per_user":"2"})";
  Coupon("TENOFF", "1", 5, "15", open);
  Coupon("HALF", "0", -1, "0.5", open);
  User(105, "500");
  Product(205, kPrice100);
  StringMap order = Checkout(105, 205);
  order["couponcode"] = "TENOFF";
  std::string id = ServiceId(Order(order));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(One("SELECT CONCAT_WS('|', fprice, price) FROM services WHERE id=?", {id}), "85.00|100.00");
  EXPECT_EQ(One("SELECT remark FROM pays WHERE userid=105 AND type=-1"),
            "Create VPS Service[#" + id + "]: [Coupon Code:TENOFF]promo");
  EXPECT_EQ(One("SELECT climit FROM coupons WHERE code='TENOFF'"), "4");
  EXPECT_EQ(One("SELECT CONCAT_WS('|', type, name, value) FROM userfield WHERE userid=105"), "2|TENOFF|1");
  ASSERT_FALSE(ServiceId(Order(order)).empty());
  EXPECT_EQ(One("SELECT value FROM userfield WHERE userid=105"), "2");
  EXPECT_EQ(Order(order), "-1|Exceeds the per user limit|2");

  order["couponcode"] = "HALF";
  id = ServiceId(Order(order));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(One("SELECT CONCAT_WS('|', fprice, price) FROM services WHERE id=?", {id}), "50.00|50.00");
  EXPECT_EQ(One("SELECT climit FROM coupons WHERE code='HALF'"), "-1");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=105"), "280.00");
}

TEST_F(OrderPricing, TrialCostsNothingAndEndsAfterItsHours) {
  Group(6, "Triers", R"({"allow_trial":"1"})");
  User(106, "50", 6);
  Product(206, kPrice100, -1, R"({"allow_trial":"1","trial_hours":"24"})");
  StringMap order = Checkout(106, 206);
  order["trial"] = "true";
  const int64_t before = baselib::common::Get_timestamp();
  std::string id = ServiceId(Order(order));
  ASSERT_FALSE(id.empty());
  const int64_t etime = std::stoll(One("SELECT etime FROM services WHERE id=?", {id}));
  EXPECT_GE(etime, before + 86400);
  EXPECT_LE(etime, baselib::common::Get_timestamp() + 86400);
  EXPECT_EQ(One("SELECT CONCAT_WS('|', fprice, strial) FROM services WHERE id=?", {id}), "0.00|24");
  EXPECT_EQ(One("SELECT amount FROM pays WHERE userid=106 AND type=-1"), "0.00");
  EXPECT_EQ(One("SELECT amount FROM consumers"), "0.00");
  std::string remark = One("SELECT remark FROM pays WHERE userid=106 AND type=-1");
  EXPECT_TRUE(remark.ends_with(", 24 hours trial")) << remark;
  EXPECT_EQ(One("SELECT CONCAT_WS('|', type, sid, name) FROM userfield WHERE userid=106"), "3|206|Product trial 206");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=106"), "50.00");
}

TEST_F(OrderPricing, FreeOnlyForAnAdministratorOrderingHere) {
  User(107, "100");
  Product(207, kPrice100);
  StringMap order = Checkout(107, 207);
  order["noprice"] = "1";
  order["localIsAdmin"] = "true";
  order["operatorID"] = "1";
  std::string id = ServiceId(Order(order));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(One("SELECT COUNT(*) FROM pays WHERE userid=107 AND type=-1"), "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM consumers"), "0");
  EXPECT_EQ(One("SELECT CONCAT_WS('|', balance, vcount) FROM users WHERE id=107"), "100.00|1");

  // Not an administrator: a paid order, booked for the operator named.
  order["localIsAdmin"] = "false";
  id = ServiceId(Order(order));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=107"), "0.00");
  std::string remark = One("SELECT remark FROM pays WHERE userid=107 AND type=-1");
  EXPECT_TRUE(remark.ends_with("current price:100OperatorID:1")) << remark;
}

TEST_F(OrderPricing, AgentCallBuysForTheAgentAndAnswersTheModuleReply) {
  User(108, "500");
  User(109, "500");
  Product(208, kPrice100);
  StringMap order = Checkout(109, 208);  // the form's userid is not the buyer
  order["noprice"] = "1";
  order["localIsAdmin"] = "true";  // never free for an agent
  std::string reply = Order(order, "108");
  auto j = nlohmann::json::parse(reply, nullptr, false);
  ASSERT_TRUE(j.is_object()) << reply;
  const std::string id = One("SELECT id FROM services WHERE userid=108");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(j["asid"], id);
  EXPECT_EQ(j["price"], "100");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=108"), "400.00");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=109"), "500.00");

  Sql("UPDATE users SET balance=0 WHERE id=108");
  Sql("INSERT INTO pays (userid, amount, status, type) VALUES (108, -400, 1, 5)");
  EXPECT_EQ(Order(order, "108"), "-1|[108] Lack of balance");
}

TEST_F(OrderPricing, NoticesPerDepartment) {
  Sql("UPDATE sysconfig SET config='{\"dponotice_1\":\"2\",\"dponotice_2\":\"3\",\"dponotice_3\":\"1\"}' "
      "WHERE ename='support_department'");
  Sql("UPDATE sysconfig SET value=REPLACE(REPLACE(value, '\"email_order_notice\":\"0\"', '\"email_order_notice\":\"1\"'), "
      "'\"sms_order_notice\":\"0\"', '\"sms_order_notice\":\"1\"') WHERE ename='notification'");
  ZD::ClearIsCacheValue("");
  User(110, "500");
  Product(210, kPrice100);
  std::string id = ServiceId(Order(Checkout(110, 210)));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(One("SELECT CONCAT_WS('|', COUNT(*), MAX(department), MAX(type)) FROM tickets WHERE serviceid=?", {id}),
            "1|1|1");
  EXPECT_EQ(One("SELECT CONCAT_WS('|', COUNT(*), MAX(sendto)) FROM mails WHERE serviceid=? AND type=12", {id}),
            "2|b110@example.com");
  EXPECT_EQ(One("SELECT CONCAT_WS('|', COUNT(*), MAX(sendto), MAX(title)) FROM mails WHERE serviceid=? AND type=109",
                {id}),
            "2|13800138000|SMS Sender");
  std::string sms = One("SELECT content FROM mails WHERE serviceid=? AND type=109 LIMIT 1", {id});
  EXPECT_NE(sms.find("Demo service"), std::string::npos) << sms;
  Sql("UPDATE sysconfig SET config='{\"dpmember_1\":\"\",\"dponotice_1\":\"1\",\"dprenew_1\":\"1\",\"dpsend_1\":\"1\"}' "
      "WHERE ename='support_department'");
  Sql("UPDATE sysconfig SET value=REPLACE(REPLACE(value, '\"email_order_notice\":\"1\"', '\"email_order_notice\":\"0\"'), "
      "'\"sms_order_notice\":\"1\"', '\"sms_order_notice\":\"0\"') WHERE ename='notification'");
}

// Each refusal answers its text and leaves every row as it was.
TEST_F(ServiceOrderTest, RefusalsWriteNothing) {
  Group(8, "NoTrial", R"({"allow_trial":"0"})");
  User(120, "100");
  User(121, "100", 0, "status=2");
  User(122, "100", 8);
  User(123, "10");
  Product(220, kPrice100);
  Product(221, kPrice100, 0);
  Product(222, R"({"cycle":"1,3","price":"10"})");
  Product(223, kPrice100, -1, R"({"realname":"1","order_sms_verified":"1","order_mail_verified":"1"})");
  Product(224, kPrice100, -1, R"({"order_sms_verified":"1"})");
  Product(225, kPrice100, -1, R"({"order_mail_verified":"1"})");
  Product(226, kPrice100, -1, R"({"allow_trial":"1","trial_hours":"24","buylimit":"1"})");
  Product(227, kPrice100, -1, "{}", R"({"refuse":"No capacity"})");
  Product(228, R"({"cycle":"1","price":"10"})");
  Product(229, kPrice100, -1, "{}", R"({"upgradePrice":"-5"})");
  Product(230, kPrice100, -1, "{}", R"({"upgradePrice":"5"})");
  const std::string open =
      R"({"pids":"-1","utypes":"-1","limit_cycle":"-1","limit_amount":"0","limit_order":"1","limit_per_user":"-1"})";
  Coupon("USEDUP", "1", 0, "5", open);
  Coupon("TOOBIG", "1", -1, "15", open);
  Coupon("NOORDER", "1", -1, "5", R"({"pids":"-1","utypes":"-1","limit_order":"0"})");
  // One service of product 226 is owned already: its buy limit is reached.
  Sql("INSERT INTO services (userid, pid, status) VALUES (120, 226, 0)");

  struct Case {
    StringMap order;
    std::string want;
  };
  auto with = [](StringMap m, std::initializer_list<std::pair<const std::string, std::string>> more) {
    for (auto& [k, v] : more) m[k] = v;
    return m;
  };
  std::vector<Case> cases = {
      {Checkout(999, 220), "-1|Invalid user ID"},
      {with(Checkout(120, 220), {{"userid", "+120"}}), "-1|Invalid user ID"},
      {with(Checkout(120, 220), {{"pid", "1e9"}}), "-1|Outstock"},
      {with(Checkout(120, 220), {{"pid", std::string("220\0", 4)}}), "-1|Outstock"},
      {Checkout(120, 220, "-1"), "-1|Invalid payment cycle"},
      {Checkout(120, 220, "0.001"), "-1|Invalid payment cycle"},
      {Checkout(120, 999), "-1|Outstock"},
      {Checkout(120, 221), "-1|Outstock"},
      {Checkout(121, 220), "-1|No permission to order"},
      {Checkout(120, 222), "-1|Cycle error"},
      {Checkout(120, 220, "3"), "-1|Invalid payment cycle"},
      {Checkout(120, 220, "01"), "-1|Invalid payment cycle"},
      {with(Checkout(120, 220), {{"trial", "true"}}), "-1|Not allow trial"},
      {with(Checkout(122, 226), {{"trial", "true"}}), "-1|Your current user group does not allow trial"},
      {Checkout(120, 223), "-1|Please real name account"},
      {Checkout(120, 224), "-1|Please authenticate SMS"},
      {Checkout(120, 225), "-1|Please authenticate Email"},
      {Checkout(120, 226), "-1|Each customer is limited to|1"},
      {with(Checkout(120, 220), {{"timeCycle", "1"}}), "-1|周期单位不支持"},
      {Checkout(123, 220), "-1|Lack of balance"},
      {with(Checkout(120, 220), {{"couponcode", "NOSUCH"}}), "-1|Invalid coupon code"},
      {with(Checkout(120, 220), {{"couponcode", "USEDUP"}}), "-1|Exceeds the limit"},
      {with(Checkout(120, 220), {{"couponcode", "NOORDER"}}), "-1|The coupon code can not be used to order new services"},
      {with(Checkout(120, 228), {{"couponcode", "TOOBIG"}}), "-1|Price configuration error"},
      {Checkout(120, 227), "-1|No capacity"},
      // Refused after the module accepted: the module's order is taken back.
      {Checkout(120, 229), "-1|Payment is incorrect"},
      {Checkout(120, 230), "-1|Lack of balance"},
  };
  const std::string before = Footprint();
  for (const auto& c : cases) {
    EXPECT_EQ(Order(c.order), c.want) << c.order.at("pid");
    EXPECT_EQ(Footprint(), before) << c.want;
  }
  EXPECT_EQ(One("SELECT COUNT(*) FROM logs WHERE type=1 AND status=-1"), "2");

  // The account and clock checks.
  Sql("UPDATE sysconfig SET value=REPLACE(REPLACE(value, '\"verification_manual\":\"0\"', "
      "'\"verification_manual\":\"1\"'), '\"verification_order\":\"0\"', '\"verification_order\":\"1\"') "
      "WHERE ename='access_control'");
  Sql("UPDATE users SET status=1 WHERE id=120");
  ZD::ClearIsCacheValue("");
  EXPECT_EQ(Order(Checkout(120, 220)), "-1|Pending verification");
  Sql("UPDATE sysconfig SET value=REPLACE(REPLACE(value, '\"verification_manual\":\"1\"', "
      "'\"verification_manual\":\"0\"'), '\"verification_order\":\"1\"', '\"verification_order\":\"0\"') "
      "WHERE ename='access_control'");
  Sql("UPDATE users SET status=0 WHERE id=120");
  Sql("UPDATE sysconfig SET value='{\"enabled\":\"1\",\"server\":\"127.0.0.1\",\"time\":\"\"}' WHERE ename='ntp_setting'");
  ZD::ClearIsCacheValue("");
  EXPECT_EQ(Order(Checkout(120, 220)), "-1|The system time does not match NTP");
  EXPECT_EQ(Footprint(), before);
  ExpectJournalMatchesBalances();
}

// A product resold from an upstream panel: quoted by its own module first,
// ordered upstream only after the local checks, and removed upstream again
// when this panel cannot book it.
TEST_F(ServiceOrderTest, ResoldProductIsOrderedUpstreamAfterTheLocalChecks) {
  zdtest::FakeHttpServer upstream;
  zdtest::CannedReply ordered;
  ordered.body = R"({"asid":"812","price":"100","serviceName":"up","ssip":"","ssips":"","upgradePrice":"0"})";
  upstream.Route("/apis/order_service", ordered);
  zdtest::CannedReply removed;
  removed.body = "0";
  upstream.Route("/apis/remove_service", removed);
  const std::string agent = R"({"agent_domain":")" + upstream.Url("/") + R"(","agent_userid":"7","agent_apikey":"upkey"})";
  Record(kDemoModule + 1, 3, "/modules/product/DemoProduct/mapi.go", "1", agent);
  User(160, "150");
  Sql("INSERT INTO products (id, pgid, name, stock, price, config, module, isagentpd, agentpd, sconfig) "
      "VALUES (260, ?, 'Resold', -1, ?, '{}', ?, 1, 77, '{}')",
      {kGroup, kPrice100, kDemoModule + 1});

  std::string id = ServiceId(Order(Checkout(160, 260)));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(One("SELECT CONCAT_WS('|', asid, fprice, name) FROM services WHERE id=?", {id}), "812|100.00|up");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=160"), "50.00");
  auto got = upstream.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE((got[0].body + "&").find("pid=77&"), std::string::npos) << got[0].body;

  // The balance cannot pay a second one: refused on the quote, nothing upstream.
  EXPECT_EQ(Order(Checkout(160, 260)), "-1|[0] Lack of balance");
  EXPECT_EQ(upstream.Received().size(), 1u);

  // The upstream answer cannot be booked here: the upstream service goes.
  Sql("UPDATE users SET balance=balance+100 WHERE id=160");
  Sql("INSERT INTO pays (userid, amount, status, type) VALUES (160, 100, 1, 5)");
  ordered.body = R"({"asid":"813","price":"100","upgradePrice":"-5"})";
  upstream.Route("/apis/order_service", ordered);
  const std::string before = Footprint();
  EXPECT_EQ(Order(Checkout(160, 260)), "-1|Payment is incorrect");
  EXPECT_EQ(Footprint(), before);
  got = upstream.Received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].target, "/apis/remove_service");
  for (const char* pair : {"serviceID=813&", "serviceid=813&", "agent_userid=7&", "forceDelete=1&"}) {
    EXPECT_NE((got[2].body + "&").find(pair), std::string::npos) << pair << " in " << got[2].body;
  }
  EXPECT_NE(One("SELECT remark FROM logs WHERE type=1 AND status=-1").find("upstream service [813]"), std::string::npos);
  ExpectJournalMatchesBalances();
}

// A product module that answers garbage, a record that is not an object of
// texts, or nothing at all: the order is refused and nothing is booked.
TEST_F(ServiceOrderTest, ModuleAnsweringGarbageOrNeverBooksNothing) {
  User(180, "500");
  struct Case {
    std::string mode;
    std::string want;
  } cases[] = {
      {"reply:<html>busy</html>", "-1|Module price error"},
      {R"(reply:{"price":12,"upgradePrice":"0"})", "-1|Module price error"},
      {R"(reply:{"price":"abc"})", "-1|Module price error"},
      {"reply:", "-1|The product module gave no answer"},
      {"reply:Error: upstream down", "-1|Error: upstream down"},
      {"silent", "-1|Module read error：Registration timed out"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "Odd" + std::to_string(++n);
    moduletest::InstallModule("product", name, c.mode);
    Record(9500 + n, 3, "/modules/product/" + name + "/mapi.go", "1");
    Sql("INSERT INTO products (id, pgid, name, stock, price, config, module, sconfig) VALUES (?, ?, 'Odd', 3, ?, '{}', ?, '{}')",
        {2800 + n, kGroup, kPrice100, 9500 + n});
    const std::string before = Footprint();
    EXPECT_EQ(Order(Checkout(180, 2800 + n)), c.want) << c.mode;
    EXPECT_EQ(Footprint(), before) << c.mode;
  }
  ExpectJournalMatchesBalances();
}

// Form fields of the client never reach the module in place of the keys
// the order sets.
TEST_F(ServiceOrderTest, ClientFormCannotSetTheOrdersKeys) {
  User(130, "500");
  Product(231, kPrice100);
  baselib::http::Values form = {{"noprice", {"1"}},        {"localIsAdmin", {"true"}}, {"isReseller", {"true"}},
                                {"userid", {"131"}},       {"agent_apikey", {"x"}},    {"sign", {"forged"}},
                                {"zerdak_domain", {"evil"}}, {"note", {"a", "b"}}, {"orderID", {"forged"}}};
  baselib::http::Request r;
  r.postForm = form;
  rService::order::OrderRequest o;
  o.buyerId = "130";
  o.productId = "231";
  StringMap m = rService::order::OrderModuleMap(r, o, rService::order::ReadBuyer("130"), {}, {}, {});
  for (const char* key : {"localIsAdmin", "isReseller", "userid", "agent_apikey", "sign", "zerdak_domain"}) {
    EXPECT_EQ(m.count(key), 0u) << key;
  }
  EXPECT_EQ(m["noprice"], "0");
  EXPECT_EQ(m["note"], "a,b");
  EXPECT_EQ(m["userData"].find("password"), std::string::npos);
  EXPECT_EQ(m["userData"].find("apikey"), std::string::npos);
  EXPECT_NE(m["userData"].find("buyer130"), std::string::npos);

  std::string reply = Order(Checkout(130, 231), "0", form);
  ASSERT_FALSE(ServiceId(reply).empty()) << reply;
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=130"), "400.00");
  // The module hears the order's own key, never the form's.
  const auto instances = StoredInstances();
  ASSERT_FALSE(instances.empty());
  const std::string orderId = instances.rbegin()->second.at("orderID");
  EXPECT_EQ(orderId.size(), 32u) << orderId;
  EXPECT_NE(orderId, "forged");
}

// A module that ends in the middle of an order: whether it made an
// instance is not known, nothing is charged, and the order's record stays
// until the status task tells the operator (the log and the operation log,
// with the order's key); its replays add nothing.
TEST_F(ServiceOrderTest, AnOrderWhoseModuleAnswerIsLostIsToldToTheOperator) {
  User(181, "500");
  moduletest::InstallModule("product", "Dies", "die-in-action");
  Record(9590, 3, "/modules/product/Dies/mapi.go", "1");
  Sql("INSERT INTO products (id, pgid, name, stock, price, config, module, sconfig) VALUES (2890, ?, 'Dies', 3, ?, "
      "'{}', 9590, '{}')",
      {kGroup, kPrice100});
  const moneycheck::Baseline books = BooksBaseline();
  const std::string reply = Order(Checkout(181, 2890));
  EXPECT_TRUE(rModule::OutcomeUnknown(reply)) << reply;
  EXPECT_EQ(Holds(), "1");
  const std::string token = rService::open::Text(nlohmann::json::parse(One("SELECT value FROM userfield WHERE type=12")), "token");
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=181"), "500.00");
  EXPECT_NE(SettleHeld().find("Order of user [181] settled"), std::string::npos);
  EXPECT_EQ(SettleHeld(), "");
  EXPECT_EQ(Holds(), "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM logs WHERE userid=181 AND status=-1 AND remark LIKE ?",
                {"%[" + token + "]%module's answer was lost%"}),
            "1");
  EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE userid=181"), "0");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=181"), "500.00");

  // The record is written before the module is asked: an order that cannot
  // write it asks no module, so no instance is made; one whose record
  // cannot take the module's answer takes the instance back at once.
  Product(2891, kPrice100);
  const size_t instances = Instances();
  const size_t created = CreatedInstances();
  for (const char* step : {"hold", "note"}) {
    SCOPED_TRACE(step);
    ConnectionKiller killer;
    killer.Arm(step);
    EXPECT_EQ(Order(Checkout(181, 2891)), std::string("-1|") + baselib::mysql::kDatabaseUnavailable);
  }
  EXPECT_EQ(CreatedInstances(), created + 1);
  EXPECT_EQ(Instances(), instances);
  EXPECT_EQ(Holds(), "0");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=181"), "500.00");
  ExpectBooksHold(books);
}

// 30 orders at once on a product with stock 5 by a buyer who can pay 3.
TEST_F(ServiceOrderTest, ThirtyConcurrentOrdersBookExactlyWhatIsPaidFor) {
  User(140, "30");
  Product(240, R"({"cycle":"1","price":"10"})", 5);
  std::atomic<int> booked{0};
  std::vector<std::string> replies(30);
  std::vector<std::thread> threads;
  for (int i = 0; i < 30; ++i) {
    threads.emplace_back([&, i] {
      replies[i] = Order(Checkout(140, 240));
      if (replies[i].starts_with("0|")) ++booked;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(booked.load(), 3);
  // Refused on the balance, or, while the whole stock is held by orders in
  // progress, before the module is asked.
  for (const auto& reply : replies) {
    if (!reply.starts_with("0|") && !ModuleStartFailed(reply) && reply != "-1|Outstock") {
      EXPECT_EQ(reply, "-1|Lack of balance");
    }
  }
  EXPECT_LE(CreatedInstances(), 5u);
  EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE userid=140"), "3");
  EXPECT_EQ(One("SELECT CONCAT_WS('|', stock, sales) FROM products WHERE id=240"), "2|3");
  EXPECT_EQ(One("SELECT CONCAT_WS('|', balance, total, vcount) FROM users WHERE id=140"), "0.00|30.00|3");
  EXPECT_EQ(One("SELECT COUNT(*) FROM pays WHERE userid=140 AND type=-1"), "3");
  EXPECT_EQ(One("SELECT COUNT(*) FROM consumers"), "3");
  // Orders the module accepted but the booking refused were taken back.
  EXPECT_EQ(Instances(), 3u + FailedTakeBacks());
  ExpectJournalMatchesBalances();
}

// 30 orders at once by a buyer who can pay them all: the stock decides.
TEST_F(ServiceOrderTest, ThirtyConcurrentOrdersNeverOversellTheStock) {
  User(141, "1000");
  Product(241, R"({"cycle":"1","price":"10"})", 5);
  std::atomic<int> booked{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 30; ++i) {
    threads.emplace_back([&] {
      std::string reply = Order(Checkout(141, 241));
      if (reply.starts_with("0|")) {
        ++booked;
      } else if (!ModuleStartFailed(reply)) {
        EXPECT_EQ(reply, "-1|Outstock");
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(booked.load(), 5);
  EXPECT_EQ(One("SELECT CONCAT_WS('|', stock, sales) FROM products WHERE id=241"), "0|5");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=141"), "950.00");
  EXPECT_EQ(Instances(), 5u + FailedTakeBacks());
  // Orders for stock that others hold are turned away before the module
  // creates anything for them.
  EXPECT_EQ(CreatedInstances(), 5u);
  ExpectJournalMatchesBalances();
}

// Orders of one product through the reseller API of the real server, all at
// once, with five in stock: 32 from sixteen agents, and 20 copies of one
// agent's same request. Exactly five are booked and paid, the product's row
// counts five, the rest are refused with nothing booked, and the books
// balance.
TEST_F(ServiceOrderTest, ConcurrentApiOrdersOfOneProductBookExactlyTheStock) {
  const struct {
    const char* name;
    int product, firstAgent, agents, ordersEach;
  } cases[] = {{"32 orders from 16 agents", 260, 160, 16, 2}, {"20 copies of one request", 261, 180, 1, 20}};
  Group(8, "Agents", "{}", 1);
  for (const auto& c : cases) {
    Product(c.product, R"({"cycle":"1","price":"10"})", 5);
    for (int a = 0; a < c.agents; ++a) {
      User(c.firstAgent + a, "100", 8);
      Sql("UPDATE users SET apikey=? WHERE id=?", {ZD::ApiKeyDigest("key" + std::to_string(a)), c.firstAgent + a});
    }
  }
  std::string error;
  const auto baseline = zdbilling::moneycheck::TakeBaseline(error);
  ASSERT_EQ(error, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t instancesBefore = Instances(), createdBefore = CreatedInstances(), failedBefore = FailedTakeBacks();
    std::atomic<int> booked{0}, startsFailed{0};
    std::vector<std::thread> threads;
    for (int a = 0; a < c.agents; ++a) {
      for (int n = 0; n < c.ordersEach; ++n) {
        threads.emplace_back([&, a] {
          const std::string body = "agent_domain=panel.example&agent_userid=" + std::to_string(c.firstAgent + a) +
                                   "&agent_apikey=key" + std::to_string(a) +
                                   "&pid=" + std::to_string(c.product) + "&cycle=1";
          const std::string reply =
              zdtest::SendHttp(server_->port(),
                               zdtest::Call("POST", "/apis/order_service",
                                            {{"Content-Type", "application/x-www-form-urlencoded"}}, body,
                                            moduletest::kMainHost),
                               std::chrono::seconds(120))
                  .body;
          if (reply.starts_with("{") && reply.find("\"asid\"") != std::string::npos) {
            ++booked;
          } else if (ModuleStartFailed(reply)) {
            ++startsFailed;
          } else {
            EXPECT_EQ(reply, "-1|Outstock");
          }
        });
      }
    }
    for (auto& t : threads) t.join();
    // An order whose module program missed its start on a loaded machine
    // lets its unit go, possibly after the others were turned away: then
    // fewer are sold, never more.
    const int sold = booked.load();
    if (startsFailed == 0) {
      EXPECT_EQ(sold, 5);
    } else {
      EXPECT_LE(sold, 5);
      EXPECT_GE(sold + startsFailed.load(), 5);
    }
    const std::string product = std::to_string(c.product);
    EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE pid=?", {product}), std::to_string(sold));
    EXPECT_EQ(One("SELECT CONCAT_WS('|', stock, sales) FROM products WHERE id=?", {product}),
              std::to_string(5 - sold) + "|" + std::to_string(sold));
    EXPECT_EQ(One("SELECT SUM(balance) FROM users WHERE id BETWEEN ? AND ?", {c.firstAgent, c.firstAgent + c.agents - 1}),
              std::to_string(100 * c.agents - 10 * sold) + ".00");
    EXPECT_EQ(One("SELECT COUNT(*) FROM consumers WHERE pid=?", {product}), std::to_string(sold));
    // Orders the module accepted but the booking refused were taken back;
    // orders for stock that others held were turned away before it.
    EXPECT_EQ(Instances() - instancesBefore, static_cast<size_t>(sold) + FailedTakeBacks() - failedBefore);
    EXPECT_EQ(CreatedInstances() - createdBefore, static_cast<size_t>(sold));
  }
  ExpectJournalMatchesBalances();
  const auto report = zdbilling::moneycheck::Check(&baseline);
  EXPECT_TRUE(report.breaks.empty()) << zdbilling::moneycheck::ReportText(report);
}

// A coupon with two uses left, twenty buyers using it at once: two orders
// get it, the others are refused before the module creates anything for
// them, and leave nothing.
TEST_F(ServiceOrderTest, ConcurrentCouponUsesNeverOverrunItsLimit) {
  Coupon("TWO", "1", 2, "5",
         R"({"pids":"-1","utypes":"-1","limit_cycle":"-1","limit_amount":"0","limit_order":"1","limit_per_user":"-1"})");
  Product(250, R"({"cycle":"1","price":"10"})");
  for (int i = 0; i < 20; ++i) User(190 + i, "100");
  std::string error;
  const auto baseline = zdbilling::moneycheck::TakeBaseline(error);
  ASSERT_EQ(error, "");
  std::atomic<int> booked{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] {
      StringMap order = Checkout(190 + i, 250);
      order["couponcode"] = "TWO";
      std::string reply = Order(order);
      if (reply.starts_with("0|")) {
        ++booked;
      } else if (!ModuleStartFailed(reply)) {
        EXPECT_EQ(reply, "-1|Exceeds the limit");
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(booked.load(), 2);
  EXPECT_EQ(One("SELECT climit FROM coupons WHERE code='TWO'"), "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM services"), "2");
  EXPECT_EQ(One("SELECT COUNT(*) FROM userfield WHERE type=2"), "2");
  EXPECT_EQ(One("SELECT SUM(balance) FROM users WHERE id BETWEEN 190 AND 209"), "1990.00");
  EXPECT_EQ(Instances(), 2u + FailedTakeBacks());
  EXPECT_EQ(CreatedInstances(), 2u);
  ExpectJournalMatchesBalances();
  const auto report = zdbilling::moneycheck::Check(&baseline);
  EXPECT_TRUE(report.breaks.empty()) << zdbilling::moneycheck::ReportText(report);
}

}  // namespace
}  // namespace zdbilling::servicetest
