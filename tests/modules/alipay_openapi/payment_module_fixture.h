#pragma once
// What the two Alipay payment modules' tests share: the real server on
// 127.0.0.1 with a fresh database, the module program installed under
// bin/, its payment method record whose settings name the merchant's keys
// (made at test time) and a fake gateway, a client with an opening balance
// that is a journal row too, and the check after every test that each
// balance equals its journal.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "baselib/encryption/encryption.h"
#include "baselib/mysql/mysql.h"
#include "tests/modules/alipay_openapi/fake_alipay_gateway.h"
#include "tests/modules/alipay_openapi/test_keys.h"
#include "tests/support/http_client.h"
#include "tests/zdbilling/module_fixture.h"
#include "web/ZD/entry_points.h"
#include "web/rModule/action.h"
#include "web/rModule/module_callbacks.h"
#include "web/ZD/login_cookie.h"
#include "zdbilling/area_handlers.h"
#include "zdbilling/console_routes.h"
#include "zdbilling/process.h"

namespace alipaytest {

inline constexpr int kPmid = 9401;
inline constexpr const char* kUser = "3001";
inline constexpr const char* kAppId = "2021000000000001";
// The panel's own site name, as the module endpoint hands it to modules.
inline constexpr const char* kSiteHost = "shop.example.com:8080";

class AlipayPaymentTest : public zdbilling::moduletest::ModuleServerTest {
 protected:
  // The module under test: its name and its built program.
  AlipayPaymentTest(std::string moduleName, std::string program)
      : moduleName_(std::move(moduleName)), program_(std::move(program)) {}

  static void SetUpTestSuite() {
    ModuleServerTest::SetUpTestSuite();
    // The module's callbacks come back to /process?c=modules.
    zdbilling::RegisterProcessHandlers();
    ZD::entry::rModule_ActionProcess.Set(rModule::ActionProcess);
    // The client area, for the whole road of a top-up.
    zdbilling::RegisterConsoleHandlers();
    zdbilling::RegisterAreaHandlers();
    merchant_ = std::make_unique<TestKeyPair>(MakeRsaKeyPair());
    gatewayKeys_ = std::make_unique<TestKeyPair>(MakeRsaKeyPair());
    ASSERT_EQ(baselib::mysql::ExecuteSql("INSERT INTO users (id, username, balance) VALUES (?, 'payer', 0)", {kUser}),
              "");
  }

  void SetUp() override {
    ModuleServerTest::SetUp();
    gateway_ = std::make_unique<FakeAlipayGateway>(*merchant_, *gatewayKeys_, kAppId);
    namespace fs = std::filesystem;
    fs::path bin = fs::path(zdtest::WorkDir()) / "bin";
    fs::create_directories(bin);
    fs::create_directories(fs::path(zdtest::WorkDir()) / "static/modules/payment" / moduleName_);
    fs::path exe = bin / moduleName_;
    if (!fs::exists(fs::symlink_status(exe))) fs::create_symlink(program_, exe);
    Configure(Settings());
    Sql("DELETE FROM pays WHERE userid=?", {kUser});
    Sql("UPDATE users SET balance=10.00 WHERE id=?; "
        "INSERT INTO pays (orderid, userid, amount, status, type, balance) VALUES ('open-3001', ?, '10.00', 1, 5, '10.00')",
        {kUser, kUser});
  }

  void TearDown() override {
    ExpectBalancesEqualTheirJournals();
    ModuleServerTest::TearDown();
  }

  // The payment method's settings as the administration stores them: the
  // private key (PKCS#8) under the armour the gateway's tools write, with
  // its line breaks, JSON-escaped in the stored text.
  nlohmann::json Settings() const {
    std::string armoured = "-----BEGIN RSA PRIVATE KEY-----\r\n";
    for (size_t at = 0; at < merchant_->pkcs8Body.size(); at += 64) {
      armoured += merchant_->pkcs8Body.substr(at, 64) + "\r\n";
    }
    armoured += "-----END RSA PRIVATE KEY-----\r\n";
    return {{"appid", kAppId},
            {"private_key", armoured},
            {"public_key", gatewayKeys_->publicBody},
            {"gateway", gateway_->Url()}};
  }
  void Configure(const nlohmann::json& settings) {
    Record(kPmid, 1, "/modules/payment/" + moduleName_ + "/mapi.go", "1", settings.dump());
  }

  // get_url through the panel's module bridge, as the client area asks it.
  std::string GetUrl(const std::string& orderid, const std::string& amount) {
    rModule::ModuleMap map = {{"action", "get_url"}, {"orderid", orderid}, {"pmid", std::to_string(kPmid)},
                              {"amount", amount},   {"title", "shop"},     {"userID", kUser}};
    baselib::http::Request r;
    r.method = "POST";
    r.host = zdbilling::moduletest::kMainHost;
    r.remoteAddr = "127.0.0.1:40000";
    baselib::http::ResponseWriter w;
    return rModule::Action(w, r, "getPaymentResponse", map);
  }

  // A request of the signed-in client through the console path, as the
  // finance page sends it.
  std::string Client(const std::string& query, const std::string& body, const std::string& method) {
    baselib::http::Request r;
    r.host = zdbilling::moduletest::kMainHost;
    r.remoteAddr = "127.0.0.1:40000";
    baselib::http::ResponseWriter w;
    const std::string cookie =
        "zduss=" + ZD::GetCookie_USS(w, r, "", {{"cookieType", "user"}, {"userid", kUser}, {"username", "payer"},
                                               {"usertype", "0"}, {"domain", zdbilling::moduletest::kMainHost},
                                               {"userip", "127.0.0.1"}});
    std::vector<std::pair<std::string, std::string>> headers = {{"Cookie", cookie}};
    if (method == "POST") headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    auto reply = zdtest::SendHttp(
        server_->port(), zdtest::Call(method, "/rConsole?" + query, headers, body, zdbilling::moduletest::kMainHost),
        std::chrono::seconds(60));
    EXPECT_EQ(reply.error, "");
    return reply.body;
  }
  std::string ClientTopUp(const std::string& amount) {
    return Client("c=payment&at=url", "pmid=" + std::to_string(kPmid) + "&amount=" + amount, "POST");
  }
  std::string ClientPoll(const std::string& orderid) {
    return Client("c=payment&at=verifypay&orderid=" + orderid, "", "GET");
  }

  // A pending top-up as the client area records it.
  void AddPendingOrder(const std::string& orderid, const std::string& amount) {
    Sql("INSERT INTO pays (orderid, userid, amount, type, pmid, config, time) VALUES (?, ?, ?, 6, ?, '', 0)",
        {orderid, kUser, amount, kPmid});
  }

  // A request to the module's endpoint, as the gateway or a browser sends it.
  zdtest::HttpReply Endpoint(const std::string& method, const std::string& body, const std::string& query = "") {
    return zdtest::SendHttp(server_->port(),
                            zdtest::Call(method, "/modules/payment/" + moduleName_ + "/mapi.go" + query,
                                         {{"Content-Type", "application/x-www-form-urlencoded"}}, body, zdbilling::moduletest::kMainHost),
                            std::chrono::seconds(60));
  }

  // The notification of a paid order as the gateway signs it.
  Params PaidNotice(const std::string& orderid, const std::string& amount) const {
    return {{"app_id", kAppId},
            {"notify_type", "trade_status_sync"},
            {"notify_time", "2026-12-17 08:40:00"},
            {"out_trade_no", "0_0_" + std::to_string(kPmid) + "_" + orderid},
            {"trade_no", "2026121722001400000000000001"},
            {"trade_status", "TRADE_SUCCESS"},
            {"total_amount", amount},
            {"buyer_logon_id", "ab***@example.com"},
            {"buyer_id", "2088000000000001"},
            {"subject", "支付宝[" + amount + "]"},
            {"fund_bill_list", R"([{"amount":")" + amount + R"(","fundChannel":"ALIPAYACCOUNT"}])"},
            {"voucher_detail_list", ""}};
  }

  static std::string Balance() { return baselib::mysql::SingleValue("SELECT balance FROM users WHERE id=?", {kUser}); }
  static std::string OrderStatus(const std::string& orderid) {
    return baselib::mysql::SingleValue("SELECT status FROM pays WHERE orderid=?", {orderid});
  }
  static std::string OrderRemark(const std::string& orderid) {
    return baselib::mysql::SingleValue("SELECT remark FROM pays WHERE orderid=?", {orderid});
  }

  // For every user the balance equals the sum of its booked journal rows.
  static void ExpectBalancesEqualTheirJournals() {
    auto off = baselib::mysql::ExecuteSqlRs(
        "SELECT u.id, u.balance, (SELECT COALESCE(SUM(p.amount), 0) FROM pays p WHERE p.userid = u.id AND p.status = 1) "
        "AS journal FROM users u WHERE u.id = ? HAVING balance <> journal",
        {kUser});
    ASSERT_EQ(off.error, "");
    for (auto& row : off.rows) {
      ADD_FAILURE() << "user " << row["id"] << ": balance " << row["balance"] << ", journal " << row["journal"];
    }
  }

  std::string moduleName_;
  std::string program_;
  std::unique_ptr<FakeAlipayGateway> gateway_;
  static inline std::unique_ptr<TestKeyPair> merchant_;
  static inline std::unique_ptr<TestKeyPair> gatewayKeys_;
};

}  // namespace alipaytest
