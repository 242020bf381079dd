// Module callbacks against the real database: settings requests with their
// signatures, and the booking of paid top-ups (once, whole, or not at all).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "baselib/encryption/encryption.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/http_client.h"
#include "tests/support/test_env.h"
#include "web/ZD/install.h"
#include "web/ZD/value_cache.h"
#include "web/rModule/module_callbacks.h"
#include "zdbilling/handler_registry.h"
#include "zdbilling/local_server.h"
#include "zdbilling/route_table.h"

namespace {

using baselib::encryption::Md5_default;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

constexpr const char* kKey = "cb-test-key";
constexpr const char* kHost = "shop.example.com:8080";
// The address a module reached through kHost signs its settings request over.
constexpr const char* kPayBase = "http://shop.example.com:8080/modules/payment/TestPay/";
constexpr const char* kSmsBase = "http://shop.example.com:8080/modules/sms/TestSms/";
constexpr const char* kPayConfig = R"({"appid":"A1","secret":"s"})";

class ModuleCallbacksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::WriteAppConf(std::string("enKey = ") + kKey);
    ZD::ClearIsCacheValue("");
    zdtest::InitDatabase();
    ASSERT_EQ(ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
    ASSERT_EQ(ExecuteSql(
                  "INSERT INTO sysconfig (id, name, value, type, config, status) VALUES "
                  "(901, 'TestPay', '{\"module\":\"/modules/payment/TestPay/mapi.go\",\"encryption_key\":\"\"}', 1, ?, 1),"
                  "(902, 'OffPay', '{\"module\":\"/modules/payment/OffPay/mapi.go\"}', 1, '{\"a\":\"1\"}', 0),"
                  "(903, 'ResPay', '{\"module\":\"/modules/payment/ResPay/mapi.go\"}', 1, '{\"main\":\"1\"}', 3),"
                  "(904, 'OwnKeyPay', '{\"module\":\"/modules/payment/Own/mapi.go\",\"encryption_key\":\"own\"}', 1, '{\"o\":\"1\"}', 1),"
                  "(941, 'TestSms', '{\"module\":\"modules\\\\/sms\\\\/TestSms\"}', 4, '{\"sms\":\"1\"}', 0)",
                  {kPayConfig}),
              "");
    ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, balance) VALUES (2001, 'buyer', 10.00), (2002, 'reseller', 80.00)"),
              "");
    ASSERT_EQ(ExecuteSql("INSERT INTO resellers (userid, type, name, value) VALUES (2002, 5, 'pmid', '{\"res\":\"1\"}')"), "");
  }

  // Every test starts from opening balances that are journal rows too
  // (type 5, an administrator's change) and ends with balance = journal.
  void SetUp() override { OpenBalances("10.00", "80.00"); }
  void TearDown() override { ExpectBalancesEqualTheirJournals(); }

  static void OpenBalances(const std::string& buyer, const std::string& reseller) {
    ASSERT_EQ(ExecuteSql("DELETE FROM pays WHERE userid IN (2001, 2002)"), "");
    for (const auto& [id, amount] : {std::pair{"2001", buyer}, std::pair{"2002", reseller}}) {
      ASSERT_EQ(ExecuteSql("UPDATE users SET balance=? WHERE id=?; "
                           "INSERT INTO pays (orderid, userid, amount, status, type, balance) VALUES (?, ?, ?, 1, 5, ?)",
                           {amount, id, std::string("open-") + id, id, amount, amount}),
                "");
    }
  }

  // For every user the balance equals the sum of its booked journal rows.
  static void ExpectBalancesEqualTheirJournals() {
    auto off = baselib::mysql::ExecuteSqlRs(
        "SELECT u.id, u.balance, (SELECT COALESCE(SUM(p.amount), 0) FROM pays p WHERE p.userid = u.id AND p.status = 1) "
        "AS journal FROM users u HAVING balance <> journal");
    ASSERT_EQ(off.error, "");
    for (auto& row : off.rows) {
      ADD_FAILURE() << "user " << row["id"] << ": balance " << row["balance"] << ", journal " << row["journal"];
    }
  }

  static baselib::http::Request Callback(std::vector<std::pair<std::string, std::string>> fields,
                                         std::string peer = "127.0.0.1:40000") {
    baselib::http::Request r;
    r.method = "POST";
    r.host = kHost;
    r.remoteAddr = std::move(peer);
    for (auto& [name, value] : fields) r.postForm[name].push_back(value);
    return r;
  }

  static std::string Run(baselib::http::Request r, int* status = nullptr) {
    baselib::http::ResponseWriter w;
    rModule::ActionProcess(w, r);
    if (status) *status = w.status();
    return w.body();
  }

  static std::string Complete(const std::string& orderid, const std::string& pmid = "901",
                              std::vector<std::pair<std::string, std::string>> more = {},
                              const std::string& description = "paid online") {
    std::vector<std::pair<std::string, std::string>> f = {{"type", "payment"},
                                                          {"action", "complete"},
                                                          {"pmid", pmid},
                                                          {"orderid", orderid},
                                                          {"description", description},
                                                          {"sign", Md5_default(orderid + pmid + kKey)}};
    f.insert(f.end(), more.begin(), more.end());
    // A module reports the amount the gateway says was paid; unless a test
    // names another, the order's own.
    bool hasAmount = false;
    for (const auto& [name, value] : more) hasAmount = hasAmount || name == "amount";
    if (!hasAmount) f.emplace_back("amount", SingleValue("SELECT amount FROM pays WHERE orderid=?", {orderid}));
    return Run(Callback(f));
  }

  // A pending top-up; `reseller` names the reseller whose gateway settings
  // it was made through, who pays for it.
  static void AddOrder(const std::string& orderid, const std::string& amount, int status = 0,
                       const std::string& userid = "2001", const std::string& reseller = "") {
    const std::string config = reseller.empty() ? "" : R"({"resellerID":")" + reseller + R"("})";
    ASSERT_EQ(ExecuteSql("INSERT INTO pays (orderid, userid, amount, status, type, pmid, config) "
                         "VALUES (?, ?, ?, ?, 6, 901, ?)",
                         {orderid, userid, amount, status, config}),
              "");
    if (status == 1) {  // booked earlier: its credit is in the balance
      ASSERT_EQ(ExecuteSql("UPDATE users SET balance = balance + ? WHERE id = ?; "
                           "UPDATE pays SET balance = (SELECT balance FROM users WHERE id = ?) WHERE orderid = ?",
                           {amount, userid, userid, orderid}),
                "");
    }
  }

  static std::string Balance(const std::string& id) { return SingleValue("SELECT balance FROM users WHERE id=?", {id}); }
  static std::string OrderStatus(const std::string& orderid) {
    return SingleValue("SELECT status FROM pays WHERE orderid=?", {orderid});
  }
};

TEST_F(ModuleCallbacksTest, SettingsRequestsAndTheirSignatures) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string reply;
  };
  const std::string s1 = Md5_default(std::string("901") + kKey + kPayBase);
  const std::string s2 = Md5_default(std::string("901") + "123" + kKey);
  const Case cases[] = {
      {{{"type", "payment"}, {"action", "get_parameter"}, {"pmid", "901"}, {"sign", s1}}, kPayConfig},
      {{{"type", "payment"}, {"action", "get_parameter"}, {"pmid", "901"}, {"sign", s2}}, "-1|Invalid sign|S1"},
      {{{"type", "payment"}, {"action", "get_module_parameter"}, {"pmid", "901"}, {"orderid", "123"}, {"sign", s2}},
       kPayConfig},
      {{{"type", "payment"}, {"action", "get_module_parameter"}, {"pmid", "901"}, {"orderid", "123"}, {"sign", s1}},
       "-1|Invalid sign|S2"},
      // complete signed in the order of get_module_parameter
      {{{"type", "payment"}, {"action", "complete"}, {"pmid", "901"}, {"orderid", "123"}, {"sign", s2}},
       "-1|Invalid sign|S1"},
      // the record is chosen by the ids, not by type
      {{{"type", "sms"}, {"action", "get_parameter"}, {"pmid", "901"}, {"sign", s1}}, kPayConfig},
      // a disabled payment module has no settings; a disabled SMS module has
      {{{"type", "payment"}, {"action", "get_parameter"}, {"pmid", "902"}, {"sign", "x"}}, "-1|Module not found"},
      {{{"type", "sms"}, {"action", "get_parameter"}, {"smsid", "941"}, {"sign", Md5_default(std::string("941") + kKey + kSmsBase)}},
       R"({"sms":"1"})"},
      {{{"type", "sms"}, {"action", "complete"}, {"smsid", "941"}, {"sign", "x"}}, ""},
      {{{"type", "realname"}, {"action", "get_parameter"}, {"rnid", "955"}, {"sign", "x"}}, "-1|Module not found"},
      // a status-3 module serves only reseller mode, with the reseller's settings
      {{{"type", "payment"}, {"action", "get_parameter"}, {"pmid", "903"}, {"sign", "x"}}, "-1|Module not found"},
      {{{"type", "payment"},
        {"action", "get_parameter"},
        {"pmid", "903"},
        {"resellerMode", "1"},
        {"resellerID", "2002"},
        {"sign", Md5_default(std::string("903") + kKey + "http://shop.example.com:8080/modules/payment/ResPay/")}},
       R"({"res":"1"})"},
      {{{"type", "payment"}, {"action", "get_parameter"}, {"pmid", "903"}, {"resellerMode", "1"}, {"resellerID", "77"}},
       "-1|Module not found"},
      // a record's own key is the key
      {{{"type", "payment"},
        {"action", "get_parameter"},
        {"pmid", "904"},
        {"sign", Md5_default(std::string("904") + "own" + "http://shop.example.com:8080/modules/payment/Own/")}},
       R"({"o":"1"})"},
      {{{"type", "payment"}, {"action", "other"}, {"pmid", "901"}, {"sign", s1}}, ""},
      {{{"type", "card"}, {"action", "get_parameter"}, {"pmid", "901"}, {"sign", s1}}, ""},
      {{{"type", "payment"}, {"action", "get_parameter"}, {"pmid", "9x"}, {"sign", s1}}, "-1|Module not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(Callback(c.fields)), c.reply) << c.fields[0].second << " " << c.fields[1].second << " "
                                                 << c.fields[2].second;
  }
  auto put = Callback({{"type", "payment"}, {"action", "get_parameter"}, {"pmid", "901"}, {"sign", s1}});
  put.method = "PUT";
  EXPECT_EQ(Run(put), "");
}

TEST_F(ModuleCallbacksTest, OnlyTrustedCallersAreAnswered) {
  const std::string s1 = Md5_default(std::string("901") + kKey + kPayBase);
  int status = 0;
  EXPECT_EQ(Run(Callback({{"type", "payment"}, {"action", "get_parameter"}, {"pmid", "901"}, {"sign", s1}},
                         "203.0.113.9:5000"),
                &status),
            "-1|Forbidden");
  EXPECT_EQ(status, 403);
  AddOrder("7001", "5.00");
  auto r = Callback({{"type", "payment"}, {"action", "complete"}, {"pmid", "901"}, {"orderid", "7001"},
                     {"sign", Md5_default(std::string("7001") + "901" + kKey)}},
                    "203.0.113.9:5000");
  EXPECT_EQ(Run(r), "-1|Forbidden");
  EXPECT_EQ(OrderStatus("7001"), "0");
  EXPECT_EQ(Balance("2001"), "10.00");
}

TEST_F(ModuleCallbacksTest, BookingCreditsBalanceAndJournalOnce) {
  AddOrder("7101", "50.00");
  EXPECT_EQ(Complete("7101"), "0|1");
  EXPECT_EQ(Balance("2001"), "60.00");
  auto row = baselib::mysql::ExecuteSqlRs("SELECT status, balance, remark FROM pays WHERE orderid='7101'").rows;
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0]["status"], "1");
  EXPECT_EQ(row[0]["balance"], "60.00");
  EXPECT_EQ(row[0]["remark"], "paid online");
  // The same notification again books nothing and is acknowledged, so that
  // the gateway stops repeating it.
  for (int copy = 0; copy < 2; ++copy) EXPECT_EQ(Complete("7101"), "0|1");
  EXPECT_EQ(Balance("2001"), "60.00");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM pays WHERE userid=2001"), "2");
}

// Order numbers repeat now and then under load (three random digits a
// second): a charge that drew the top-up's number must not hide the top-up
// from its notification, before or after the booking.
TEST_F(ModuleCallbacksTest, JournalRowSharingTheNumberDoesNotHideTheTopUp) {
  ASSERT_EQ(ExecuteSql("INSERT INTO pays (orderid, userid, amount, status, type, balance) VALUES "
                       "('7151', 2001, -4, 1, -1, 6); UPDATE users SET balance=6 WHERE id=2001"),
            "");
  AddOrder("7151", "50.00");
  EXPECT_EQ(Complete("7151", "901", {{"amount", "50.00"}}), "0|1");
  EXPECT_EQ(Balance("2001"), "56.00");
  EXPECT_EQ(SingleValue("SELECT CONCAT(status, '|', balance) FROM pays WHERE orderid='7151' AND type=6"), "1|56.00");
  EXPECT_EQ(Complete("7151", "901", {{"amount", "50.00"}}), "0|1");
  EXPECT_EQ(Balance("2001"), "56.00");
}

TEST_F(ModuleCallbacksTest, TwentyConcurrentNotificationsCreditOnce) {
  AddOrder("7201", "12.34");
  std::atomic<int> acknowledged{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&] {
      if (Complete("7201") == "0|1") ++acknowledged;
    });
  }
  for (auto& t : threads) t.join();
  // Every copy is told success; the balance moves once.
  EXPECT_EQ(acknowledged.load(), 20);
  EXPECT_EQ(Balance("2001"), "22.34");
  EXPECT_EQ(SingleValue("SELECT balance FROM pays WHERE orderid='7201'"), "22.34");
}

TEST_F(ModuleCallbacksTest, RefusedNotificationsChangeNothing) {
  AddOrder("7301", "30.00");
  AddOrder("7302", "30.00", 1);
  AddOrder("7303", "30.00", 0, "0");
  struct Case {
    std::string name, reply;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const Case cases[] = {
      {"wrong signature", "-1|Invalid sign|S1",
       {{"type", "payment"}, {"action", "complete"}, {"pmid", "901"}, {"orderid", "7301"},
        {"sign", Md5_default(std::string("7301") + "901" + "other-key")}}},
      {"unknown module", "-1|Module not found",
       {{"type", "payment"}, {"action", "complete"}, {"pmid", "999"}, {"orderid", "7301"},
        {"sign", Md5_default(std::string("7301") + "999" + kKey)}}},
      {"disabled module", "-1|Module not found",
       {{"type", "payment"}, {"action", "complete"}, {"pmid", "902"}, {"orderid", "7301"},
        {"sign", Md5_default(std::string("7301") + "902" + kKey)}}},
      {"SMS module", "",
       {{"type", "sms"}, {"action", "complete"}, {"smsid", "941"}, {"orderid", "7301"},
        {"sign", Md5_default(std::string("7301") + "0" + kKey)}}},
      {"module with its own key", "-1|Invalid sign|S1",
       {{"type", "payment"}, {"action", "complete"}, {"pmid", "904"}, {"orderid", "7301"},
        {"sign", Md5_default(std::string("7301") + "904" + kKey)}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(Callback(c.fields)), c.reply) << c.name;
  // Booked before: acknowledged again; no pending row for a real user:
  // "0|0", nothing to book.
  EXPECT_EQ(Complete("7302"), "0|1");
  EXPECT_EQ(Complete("7303"), "0|0");
  EXPECT_EQ(Complete("7399"), "0|0");
  EXPECT_EQ(OrderStatus("7301"), "0");
  EXPECT_EQ(OrderStatus("7302"), "1");
  EXPECT_EQ(OrderStatus("7303"), "0");
  EXPECT_EQ(Balance("2001"), "40.00");  // the opening 10 and the order booked before
}

// A notification books only the amount the order asked for: another amount,
// none, or one that is no number leaves the order pending and the balance
// as it was; the right amount in another form still books.
TEST_F(ModuleCallbacksTest, OnlyThePaidAmountOfTheOrderBooks) {
  AddOrder("7351", "30.00");
  for (const char* paid : {"0.01", "29.99", "30.01", "300", "-30", "", "abc", "30,00", "1e9"}) {
    EXPECT_EQ(Complete("7351", "901", {{"amount", paid}}), "-1|Amount does not match") << paid;
  }
  EXPECT_EQ(OrderStatus("7351"), "0");
  EXPECT_EQ(Balance("2001"), "10.00");
  EXPECT_EQ(Complete("7351", "901", {{"amount", "30"}}), "0|1");
  EXPECT_EQ(Balance("2001"), "40.00");

  AddOrder("7352", "8.00", 0, "2001", "2002");
  EXPECT_EQ(Complete("7352", "903", {{"resellerMode", "1"}, {"resellerID", "2002"}, {"amount", "7.99"}}),
            "-1|Amount does not match");
  EXPECT_EQ(Balance("2002"), "80.00");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM pays WHERE type=-4"), "0");
}

TEST_F(ModuleCallbacksTest, FailureAfterTheClaimLeavesTheOrderPending) {
  AddOrder("7401", "40.00");
  ASSERT_EQ(zdtest::AdminExec("CREATE TRIGGER `" + zdtest::DatabaseName() +
                              "`.credit_fails BEFORE UPDATE ON `" + zdtest::DatabaseName() +
                              "`.users FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT='credit refused'"),
            "");
  std::string reply = Complete("7401");
  ASSERT_EQ(zdtest::AdminExec("DROP TRIGGER `" + zdtest::DatabaseName() + "`.credit_fails"), "");
  EXPECT_EQ(reply.rfind("-1|", 0), 0u) << reply;
  EXPECT_EQ(OrderStatus("7401"), "0");
  EXPECT_EQ(SingleValue("SELECT balance FROM pays WHERE orderid='7401'"), "0.00");
  EXPECT_EQ(Balance("2001"), "10.00");
  // Once the fault is gone the same notification books it.
  EXPECT_EQ(Complete("7401"), "0|1");
  EXPECT_EQ(Balance("2001"), "50.00");
}

TEST_F(ModuleCallbacksTest, ResellerPaysForItsCustomersTopUp) {
  const std::vector<std::pair<std::string, std::string>> reseller = {{"resellerMode", "1"}, {"resellerID", "2002"}};

  // Too little to cover 100: the order stays pending, the operator is told.
  AddOrder("7501", "100.00", 0, "2001", "2002");
  EXPECT_EQ(Complete("7501", "903", reseller), "-1|充值失败，错误原因：上级帐户余额限制！");
  EXPECT_EQ(OrderStatus("7501"), "0");
  EXPECT_EQ(Balance("2001"), "10.00");
  EXPECT_EQ(Balance("2002"), "80.00");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM logs WHERE status=-1 AND remark LIKE '%7501%'"), "1");

  AddOrder("7502", "30.50", 0, "2001", "2002");
  EXPECT_EQ(Complete("7502", "903", reseller), "0|1");
  EXPECT_EQ(Balance("2001"), "40.50");
  EXPECT_EQ(Balance("2002"), "49.50");
  auto charge = baselib::mysql::ExecuteSqlRs("SELECT amount, remark, status, balance FROM pays WHERE type=-4 AND userid=2002").rows;
  ASSERT_EQ(charge.size(), 1u);
  EXPECT_EQ(charge[0]["amount"], "-30.50");
  EXPECT_EQ(charge[0]["remark"], "Deposit to user [2001]paid online");
  EXPECT_EQ(charge[0]["status"], "1");
  EXPECT_EQ(charge[0]["balance"], "49.50");
  EXPECT_EQ(Complete("7502", "903", reseller), "0|1");
  EXPECT_EQ(Balance("2002"), "49.50");
}

// The payer of a top-up is the reseller its pending row records, never one
// a notification names: reseller fields added to a valid notification (the
// callback's signature does not cover them) charge nobody else.
TEST_F(ModuleCallbacksTest, ResellerFieldsOfANotificationNameNoPayer) {
  ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, balance) VALUES (2003, 'bystander', 0)"), "");
  ASSERT_EQ(ExecuteSql("DELETE FROM pays WHERE userid=2003; INSERT INTO pays (orderid, userid, amount, status, type, "
                       "balance) VALUES ('open-2003', 2003, 500, 1, 5, 500); UPDATE users SET balance=500 WHERE id=2003; "
                       "INSERT INTO resellers (userid, type, name, value) VALUES (2003, 5, 'pmid', '{\"res\":\"3\"}')"),
            "");
  const std::vector<std::pair<std::string, std::string>> added = {{"resellerMode", "1"}, {"resellerID", "2003"}};
  // An own top-up: the buyer is credited, nobody is charged.
  AddOrder("7571", "20.00");
  EXPECT_EQ(Complete("7571", "903", added), "0|1");
  EXPECT_EQ(Balance("2001"), "30.00");
  // A top-up through reseller 2002's gateway: 2002 pays, not the one named.
  AddOrder("7572", "5.00", 0, "2001", "2002");
  EXPECT_EQ(Complete("7572", "903", added), "0|1");
  EXPECT_EQ(Balance("2001"), "35.00");
  EXPECT_EQ(Balance("2002"), "75.00");
  EXPECT_EQ(Balance("2003"), "500.00");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM pays WHERE userid=2003"), "1");
  ASSERT_EQ(ExecuteSql("DELETE FROM pays WHERE userid=2003; DELETE FROM users WHERE id=2003; "
                       "DELETE FROM resellers WHERE userid=2003"),
            "");
}

// A reseller that is the buyer itself: charged and credited the same
// amount, two journal rows that cancel out, the balance unchanged and still
// equal to its journal. Not enough balance for the charge: nothing moves.
TEST_F(ModuleCallbacksTest, ResellerThatIsTheBuyerNetsOut) {
  const std::vector<std::pair<std::string, std::string>> self = {{"resellerMode", "1"}, {"resellerID", "2002"}};
  AddOrder("7551", "30.50", 0, "2002", "2002");
  EXPECT_EQ(Complete("7551", "903", self), "0|1");
  EXPECT_EQ(Balance("2002"), "80.00");
  EXPECT_EQ(OrderStatus("7551"), "1");
  EXPECT_EQ(SingleValue("SELECT balance FROM pays WHERE orderid='7551'"), "80.00");
  EXPECT_EQ(SingleValue("SELECT CONCAT(amount, '|', balance) FROM pays WHERE type=-4 AND userid=2002"), "-30.50|49.50");
  EXPECT_EQ(Complete("7551", "903", self), "0|1");

  AddOrder("7552", "80.01", 0, "2002", "2002");
  EXPECT_EQ(Complete("7552", "903", self), "-1|充值失败，错误原因：上级帐户余额限制！");
  EXPECT_EQ(OrderStatus("7552"), "0");
  EXPECT_EQ(Balance("2002"), "80.00");
}

// Two users, each the reseller of the other, with top-ups booked at once in
// both directions (each booking changes both users, in opposite roles):
// every order books once, none is refused for a deadlock, nothing is lost
// or doubled.
TEST_F(ModuleCallbacksTest, CrossedResellerBookingsEachBookOnce) {
  OpenBalances("1000.00", "1000.00");
  ASSERT_EQ(ExecuteSql("INSERT INTO resellers (userid, type, name, value) VALUES (2001, 5, 'pmid', '{\"res\":\"2\"}')"), "");
  constexpr int kEach = 10;
  for (int i = 0; i < kEach; ++i) {
    AddOrder("7561" + std::to_string(i), "5.00", 0, "2001", "2002");
    AddOrder("7562" + std::to_string(i), "7.25", 0, "2002", "2001");
  }
  std::atomic<int> booked{0};
  std::vector<std::string> others;
  std::mutex othersMutex;
  std::vector<std::thread> threads;
  for (int i = 0; i < kEach; ++i) {
    for (const auto& [prefix, reseller] : {std::pair{"7561", "2002"}, std::pair{"7562", "2001"}}) {
      threads.emplace_back([&, i, prefix = std::string(prefix), reseller = std::string(reseller)] {
        std::string reply = Complete(prefix + std::to_string(i), "903", {{"resellerMode", "1"}, {"resellerID", reseller}});
        if (reply == "0|1") {
          ++booked;
        } else {
          std::lock_guard<std::mutex> lock(othersMutex);
          others.push_back(reply);
        }
      });
    }
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(booked.load(), 2 * kEach);
  EXPECT_TRUE(others.empty()) << others.front();
  EXPECT_EQ(Balance("2001"), "977.50");  // 1000 + 10 x 5.00 - 10 x 7.25
  EXPECT_EQ(Balance("2002"), "1022.50");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM pays WHERE type=-4"), std::to_string(2 * kEach));
}

TEST_F(ModuleCallbacksTest, LongDescriptionIsCut) {
  AddOrder("7601", "1.00");
  EXPECT_EQ(Complete("7601", "901", {}, std::string(300, 'd')), "0|1");
  EXPECT_EQ(SingleValue("SELECT remark FROM pays WHERE orderid='7601'"), std::string(255, 'd'));
}

// Through the real server: /process?c=modules reaches the callbacks.
TEST_F(ModuleCallbacksTest, ServedOverHttp) {
  zdbilling::RegisterHandler(zdbilling::handler_names::kPorcessPage,
                             [](baselib::http::ResponseWriter& w, baselib::http::Request& r) {
                               if (r.QueryValue("c") == "modules") rModule::ActionProcess(w, r);
                             });
  zdbilling::RouteHosts hosts;
  hosts.mainHost = "shop.example.com";
  zdbilling::LocalServer server(hosts);
  ASSERT_EQ(server.error(), "");
  AddOrder("7701", "5.00");
  const std::string body = "type=payment&action=complete&pmid=901&orderid=7701&description=ok&amount=5&sign=" +
                           Md5_default(std::string("7701") + "901" + kKey);
  auto reply = zdtest::SendHttp(server.port(),
                                zdtest::Call("POST", "/process?c=modules",
                                             {{"Content-Type", "application/x-www-form-urlencoded"}}, body,
                                             "shop.example.com"));
  zdbilling::UnregisterHandler(zdbilling::handler_names::kPorcessPage);
  ASSERT_EQ(reply.error, "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "0|1");
  EXPECT_EQ(Balance("2001"), "15.00");
}

}  // namespace
