// Online top-up through the real server, the real XunHuPay program and a
// fake XunHuPay gateway on 127.0.0.1; payment methods, the finance page and
// gift cards. After every test each balance equals its journal.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "baselib/encryption/encryption.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/http_client.h"
#include "tests/zdbilling/module_fixture.h"
#include "tests/zdbilling/process_support.h"
#include "tests/zdbilling/xunhupay_gateway.h"
#include "web/ZD/login_cookie.h"
#include "zdbilling/area_handlers.h"
#include "zdbilling/console_routes.h"
#include "zdbilling/process.h"

namespace {

namespace fs = std::filesystem;
using baselib::mysql::SingleValue;
using zdbilling::moduletest::kMainHost;
using zdtest::FakeXunHuPay;
using Fields = FakeXunHuPay::Fields;

constexpr int kPay = 9301;
constexpr const char* kUser = "3001";
constexpr const char* kAppId = "201906120001";
constexpr const char* kSecret = "f1e2d3c4b5a6";
constexpr const char* kNotify = "/modules/payment/XunHuPay/mapi.go";

class TopUpTest : public zdbilling::moduletest::ModuleServerTest {
 protected:
  static void SetUpTestSuite() {
    ModuleServerTest::SetUpTestSuite();
    zdbilling::RegisterProcessHandlers();
    zdbilling::RegisterConsoleHandlers();
    zdbilling::RegisterAreaHandlers();
    for (const char* dir : {"templates", "static"}) {
      fs::copy(zdtest::SourceDir() + "/" + dir, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
  }

  void SetUp() override {
    ModuleServerTest::SetUp();
    fs::path work(zdtest::WorkDir());
    fs::create_directories(work / "bin");
    fs::create_directories(work / "static/modules/payment/XunHuPay");
    if (!fs::exists(fs::symlink_status(work / "bin/XunHuPay"))) fs::create_symlink(XUNHUPAY_MODULE, work / "bin/XunHuPay");
    Settings(gateway_.Base());
    Sql("DELETE FROM pays");
    Sql("DELETE FROM giftcard");
    Sql("DELETE FROM users WHERE id IN (3001, 3002)");
    Sql("INSERT INTO users (id, username, balance, total) VALUES (3001, 'payer', 5.00, 12.00), (3002, 'other', 0, 0)");
    Sql("INSERT INTO pays (orderid, userid, amount, status, type, balance) VALUES ('open3001', 3001, 5.00, 1, 5, 5.00)");
  }

  void TearDown() override {
    ExpectBalancesEqualJournals();
    ModuleServerTest::TearDown();
  }

  void Settings(const std::string& gateway, const std::string& status = "1", const std::string& paytype = "2") {
    Record(kPay, 1, kNotify, status,
           nlohmann::json({{"appid", kAppId}, {"appsecret", kSecret}, {"paytype", paytype}, {"gateway", gateway}}).dump());
  }

  static void ExpectBalancesEqualJournals() {
    auto off = baselib::mysql::ExecuteSqlRs(
        "SELECT u.id, u.balance, (SELECT COALESCE(SUM(p.amount), 0) FROM pays p WHERE p.userid = u.id AND p.status = 1) "
        "AS journal FROM users u WHERE u.id IN (3001, 3002) HAVING balance <> journal");
    ASSERT_EQ(off.error, "");
    for (auto& row : off.rows) ADD_FAILURE() << "user " << row["id"] << ": balance " << row["balance"] << ", journal " << row["journal"];
  }

  static std::string Cookie(const std::string& id = kUser) {
    baselib::http::Request r;
    r.host = kMainHost;
    r.remoteAddr = "127.0.0.1:40000";
    baselib::http::ResponseWriter w;
    return "zduss=" + ZD::GetCookie_USS(w, r, "", {{"cookieType", "user"}, {"userid", id}, {"username", "payer"},
                                                   {"usertype", "0"}, {"domain", kMainHost}, {"userip", "127.0.0.1"}});
  }

  zdtest::HttpReply Send(const std::string& method, const std::string& target, const std::string& body = "",
                         zdtest::HeaderList headers = {}) {
    if (method == "POST") headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return zdtest::SendHttp(server_->port(), zdtest::Call(method, target, headers, body, kMainHost),
                            std::chrono::seconds(60));
  }

  // A request of the signed-in client through the console path.
  std::string Client(const std::string& query, const std::string& body = "", const std::string& method = "POST",
                     zdtest::HeaderList more = {}) {
    more.emplace_back("Cookie", Cookie());
    auto reply = Send(method, "/rConsole?" + query, body, more);
    EXPECT_EQ(reply.error, "");
    return reply.body;
  }

  std::string TopUp(const std::string& amount, const std::string& pmid = std::to_string(kPay)) {
    return Client("c=payment&at=url", "pmid=" + pmid + "&amount=" + baselib::network::QueryEscape(amount));
  }

  // The gateway's notification posted to the module's public endpoint.
  std::string Notify(const Fields& fields) {
    auto reply = Send("POST", kNotify, FakeXunHuPay::Body(fields));
    EXPECT_EQ(reply.error, "");
    return reply.body;
  }

  static std::string Balance(const std::string& id = kUser) { return SingleValue("SELECT balance FROM users WHERE id=?", {id}); }
  static std::string PendingRows() { return SingleValue("SELECT COUNT(*) FROM pays WHERE type=6"); }

  zdtest::FakeXunHuPay gateway_;
};

// The whole road of a payment: the client asks for a top-up, the module
// orders it at the gateway, the gateway notifies, the balance rises once.
TEST_F(TopUpTest, TopUpIsOrderedAtTheGatewayAndBookedOnce) {
  const std::string reply = TopUp("10.5");
  ASSERT_TRUE(reply.starts_with("0|0_0_9301_")) << reply;
  const std::string reference = reply.substr(2, reply.find('|', 2) - 2);
  EXPECT_EQ(reply.substr(reply.find('|', 2) + 1), FakeXunHuPay::kQrCode);
  const std::string orderid = reference.substr(std::string("0_0_9301_").size());
  EXPECT_EQ(orderid.size(), 19u);

  // The pending row, with the amount the module was asked for.
  auto row = baselib::mysql::ExecuteSqlRs("SELECT userid, amount, status, type, pmid FROM pays WHERE orderid=?", {orderid}).rows;
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0]["userid"], kUser);
  EXPECT_EQ(row[0]["amount"], "10.50");
  EXPECT_EQ(row[0]["status"], "0");
  EXPECT_EQ(row[0]["pmid"], "9301");

  // The order the gateway got, signed with the app secret.
  Fields order = gateway_.LastOrder();
  EXPECT_EQ(order["version"], "1.1");
  EXPECT_EQ(order["appid"], kAppId);
  EXPECT_EQ(order["trade_order_id"], reference + "_2");
  EXPECT_EQ(order["total_fee"], "10.5");
  EXPECT_EQ(order["title"], "在线充值");
  EXPECT_EQ(order["type"], "WAP");
  EXPECT_EQ(order["notify_url"], "http://shop.example.com:8080/modules/payment/XunHuPay/mapi.go");
  EXPECT_EQ(order["return_url"], order["notify_url"]);
  EXPECT_EQ(order["hash"], FakeXunHuPay::Hash(order, kSecret, true));
  const std::string nonce = order["nonce_str"];
  ASSERT_EQ(nonce.size(), 21u);
  EXPECT_EQ(nonce.substr(13), baselib::encryption::Md5_default(kAppId + nonce.substr(0, 12) + order["trade_order_id"]).substr(2, 8));

  EXPECT_EQ(Client("c=payment&at=verifypay&orderid=" + orderid, "", "GET"), "-1");
  // The gateway repeats its notification until it reads the acknowledgement:
  // each copy reads it, the balance moves once.
  for (int copy = 0; copy < 3; ++copy) {
    EXPECT_EQ(Notify(FakeXunHuPay::Notification(order, kSecret)), "0");
    EXPECT_EQ(Balance(), "15.50");
  }
  EXPECT_EQ(Client("c=payment&at=verifypay&orderid=" + orderid, "", "GET"), "10.50");
  EXPECT_EQ(SingleValue("SELECT CONCAT(status, '|', balance, '|', remark) FROM pays WHERE orderid=?", {orderid}),
            "1|15.50|充值,[10.5],交易号:4200001234202612170001");
  // A later charge that drew the same order number (three random digits a
  // second) is not what the poll reports.
  ASSERT_EQ(baselib::mysql::ExecuteSql("INSERT INTO pays (orderid, userid, amount, status, type, balance) VALUES "
                                       "(?, ?, -5.5, 1, -1, 10); UPDATE users SET balance=10 WHERE id=?",
                                       {orderid, kUser, kUser}),
            "");
  EXPECT_EQ(Client("c=payment&at=verifypay&orderid=" + orderid, "", "GET"), "10.50");
  // A payment that cannot be looked up is an error, never "not paid yet".
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE pays TO pays_away"), "");
  const std::string unread = Client("c=payment&at=verifypay&orderid=" + orderid, "", "GET");
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE pays_away TO pays"), "");
  EXPECT_TRUE(unread.starts_with("-1|Error 1146")) << unread;
}

// Forged and replayed notifications: a wrong hash, another merchant, an
// amount the order did not ask for (even signed), a nonce of another order,
// an unpaid status: nothing is booked. The genuine one, replayed 20 times
// at once, books once.
TEST_F(TopUpTest, ForgedNotificationsBookNothingAndReplaysBookOnce) {
  ASSERT_TRUE(TopUp("30").starts_with("0|"));
  const Fields order = gateway_.LastOrder();
  ASSERT_TRUE(TopUp("8").starts_with("0|"));
  const Fields otherOrder = gateway_.LastOrder();

  Fields wrongHash = FakeXunHuPay::Notification(order, kSecret);
  wrongHash["hash"] = FakeXunHuPay::Hash(wrongHash, "guessed-secret");
  Fields unsignedFee = FakeXunHuPay::Notification(order, kSecret);
  unsignedFee["total_fee"] = "3000";
  Fields noHash = FakeXunHuPay::Notification(order, kSecret);
  noHash.erase("hash");
  Fields crossedNonce = FakeXunHuPay::Notification(order, kSecret, {{"nonce_str", FakeXunHuPay::Get(otherOrder, "nonce_str")}});
  const struct {
    const char* name;
    Fields fields;
    std::string reply;
  } cases[] = {
      {"wrong hash", wrongHash, "-1|秘钥验证失败"},
      {"amount changed after signing", unsignedFee, "-1|秘钥验证失败"},
      {"no hash", noHash, "-1|秘钥验证失败"},
      {"another merchant's appid", FakeXunHuPay::Notification(order, "their-secret", {{"appid", "999"}}), "-1|秘钥验证失败"},
      {"signed, but less than the order", FakeXunHuPay::Notification(order, kSecret, {{"total_fee", "0.01"}}), ""},
      {"signed, but more than the order", FakeXunHuPay::Notification(order, kSecret, {{"total_fee", "300"}}), ""},
      {"nonce of another order", crossedNonce, "-1|秘钥验证失败"},
      {"nonce without its check", FakeXunHuPay::Notification(order, kSecret, {{"nonce_str", "abc"}}), "-1|秘钥验证失败"},
      {"not paid", FakeXunHuPay::Notification(order, kSecret, {{"status", "od"}}), ""},
      {"short reference", FakeXunHuPay::Notification(order, kSecret, {{"trade_order_id", "0_9301"}}), ""},
      {"unknown method", FakeXunHuPay::Notification(order, kSecret, {{"trade_order_id", "0_0_777_1_2"}}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Notify(c.fields), c.reply) << c.name;
  // A name given twice cannot be tied to the hash.
  auto twice = Send("POST", kNotify, FakeXunHuPay::Body(FakeXunHuPay::Notification(order, kSecret)) + "&status=OD");
  EXPECT_EQ(twice.body, "");
  EXPECT_EQ(Balance(), "5.00");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM pays WHERE type=6 AND status=0"), "2");

  const std::string genuine = FakeXunHuPay::Body(FakeXunHuPay::Notification(order, kSecret));
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&] {
      auto r = zdtest::SendHttp(server_->port(),
                                zdtest::Call("POST", kNotify, {{"Content-Type", "application/x-www-form-urlencoded"}},
                                             genuine, kMainHost),
                                std::chrono::seconds(120));
      if (r.body == "0") ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_GE(ok.load(), 1);
  EXPECT_EQ(Balance(), "35.00");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM pays WHERE type=6 AND status=1"), "1");
}

// XunHuPay's hash covers only the gateway's fields: a reseller pair added
// to a genuine notification (in the address) names nobody who pays. The top-up is the
// payer's own, so only the payer's balance moves.
TEST_F(TopUpTest, AResellerPairAddedToANotificationChargesNobody) {
  Sql("UPDATE users SET balance=100 WHERE id=3002");
  Sql("INSERT INTO pays (orderid, userid, amount, status, type, balance) VALUES ('open3002', 3002, 100, 1, 5, 100)");
  Sql("INSERT INTO resellers (userid, type, name, value) VALUES (3002, 5, 'pmid', ?)",
      {nlohmann::json({{"appid", kAppId}, {"appsecret", kSecret}}).dump()});
  ASSERT_TRUE(TopUp("10").starts_with("0|"));
  // In the query: the hash covers every field of the body, not the query.
  const std::string body = FakeXunHuPay::Body(FakeXunHuPay::Notification(gateway_.LastOrder(), kSecret));
  EXPECT_EQ(Send("POST", std::string(kNotify) + "?resellerMode=1&resellerID=3002", body).body, "0");
  EXPECT_EQ(Balance(), "15.00");
  EXPECT_EQ(Balance("3002"), "100.00");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM pays WHERE userid=3002"), "1");
  Sql("DELETE FROM resellers WHERE userid=3002");
}

// The module's own refusals and the gateway's failures: no row is written
// and the reply says why.
TEST_F(TopUpTest, ModuleRefusalsAndGatewayFailuresWriteNoRow) {
  // Straight to the public endpoint without the bridge's signature: no
  // settings request, no gateway order.
  EXPECT_EQ(Send("POST", kNotify, "action=get_url&orderid=1&amount=100&pmid=9301&sign=x").body, "-1|Invalid sign|9301");
  EXPECT_EQ(gateway_.Orders(), 0u);
  EXPECT_EQ(Send("GET", kNotify).body, "<script type=\"text/javascript\">window.opener= null;window.close();</script>");
  // The administrator's settings page, signed by the bridge.
  zdtest::WriteFile("static/modules/payment/XunHuPay/js/admin_payment_config.js", "zdPayForm('XunHuPay');");
  const std::string pageSign = baselib::encryption::Md5_default("admin_payment_config" "test-installation-key" "9301");
  EXPECT_EQ(Send("POST", kNotify, "action=admin_payment_config&pmid=9301&sign=" + pageSign).body, "zdPayForm('XunHuPay');");
  EXPECT_EQ(Send("POST", kNotify, "action=admin_payment_config&pmid=9301&sign=x").body, "-1|Invalid sign|9301");
  EXPECT_EQ(Send("POST", kNotify, "action=reseller_payment_config&pmid=9301&sign=" +
                                      baselib::encryption::Md5_default("reseller_payment_config" "test-installation-key" "9301"))
                .body,
            "-1|Script file not found!");

  gateway_.Answer(R"({"errcode":40029,"errmsg":"invalid appid"})");
  EXPECT_EQ(TopUp("10"), "-1|Loading Module Error:code=40029,msg=invalid appid");
  gateway_.Answer("<html>bad gateway</html>", 502);
  EXPECT_EQ(TopUp("10"), "-1|Loading Module Error:code=,msg=");
  Settings("http://127.0.0.1:1");
  EXPECT_TRUE(TopUp("10").starts_with("-1|提交from错误：")) << TopUp("10");
  // A gateway that takes the order and never answers is given up on.
  Settings(gateway_.Base());
  gateway_.Silent();
  EXPECT_TRUE(TopUp("10").starts_with("-1|提交from错误："));
  Settings(gateway_.Base(), "0");
  EXPECT_EQ(TopUp("10"), "-1|Invalid payment method");
  EXPECT_EQ(TopUp("10", "9999"), "-1|Invalid payment method");
  EXPECT_EQ(TopUp("10", "x"), "-1|Invalid payment method");
  EXPECT_EQ(PendingRows(), "0");
}

// Amounts are rounded to cents once, capped by a setting, and what is then
// not above zero is refused before any module is asked.
TEST_F(TopUpTest, AmountEdgeCases) {
  const struct {
    const char* typed;
    const char* reply;   // "" = accepted
    const char* stored;  // the pending row's amount and what the gateway is asked for
  } cases[] = {
      {"-1", "-1|Invalid amount", ""},        {"0", "-1|Invalid amount", ""},
      {"0.001", "-1|Invalid amount", ""},     {"abc", "-1|Invalid amount", ""},
      {"", "-1|Invalid amount", ""},          {"1e9", "-1|Invalid amount", ""},
      {"50000.01", "-1|Amount exceeds the limit", ""},
      {"+.5", "", "0.5"},                     {"10.005", "", "10.01"},
      {"50000", "", "50000"},
  };
  for (const auto& c : cases) {
    const size_t before = gateway_.Orders();
    std::string reply = TopUp(c.typed);
    if (*c.reply) {
      EXPECT_EQ(reply, c.reply) << c.typed;
      EXPECT_EQ(gateway_.Orders(), before) << c.typed;
    } else {
      ASSERT_TRUE(reply.starts_with("0|")) << c.typed << ": " << reply;
      EXPECT_EQ(gateway_.LastOrder()["total_fee"], c.stored) << c.typed;
      const std::string orderid = reply.substr(11, 19);
      EXPECT_EQ(std::stod(SingleValue("SELECT amount FROM pays WHERE orderid=?", {orderid})), std::stod(c.stored));
    }
  }
  Sql("INSERT INTO sysconfig (name, ename, value, type) VALUES ('top-up limit', 'topup_max_amount', '100', 0)");
  ZD::ClearIsCacheValue("");
  EXPECT_EQ(TopUp("100.01"), "-1|Amount exceeds the limit");
  EXPECT_TRUE(TopUp("100").starts_with("0|"));
  // A limit that cannot be read is no default limit: the top-up answers the
  // database's error and leaves no row.
  const auto orders = gateway_.Orders();
  ZD::ClearIsCacheValue("");
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE sysconfig TO sysconfig_away"), "");
  const std::string unread = TopUp("100.01");
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE sysconfig_away TO sysconfig"), "");
  EXPECT_TRUE(unread.starts_with("-1|Error 1146")) << unread;
  EXPECT_EQ(gateway_.Orders(), orders);
  Sql("DELETE FROM sysconfig WHERE ename='topup_max_amount'");
  EXPECT_EQ(PendingRows(), "4");
}

TEST_F(TopUpTest, SignInAndSameSiteAreRequired) {
  auto anonymous = Send("POST", "/rConsole?c=payment&at=url", "pmid=9301&amount=10");
  EXPECT_NE(anonymous.body.find("<script"), std::string::npos) << anonymous.body;
  auto viaProcess = Send("POST", "/process?c=payment&at=url", "pmid=9301&amount=10");
  EXPECT_EQ(viaProcess.body.find("0|"), std::string::npos);
  // A cross-site request carrying the client's cookie changes nothing.
  std::string crossSite = Client("c=payment&at=url", "pmid=9301&amount=10", "POST", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(crossSite.find("0|"), std::string::npos);
  EXPECT_EQ(gateway_.Orders(), 0u);
  EXPECT_EQ(PendingRows(), "0");
  // Through /process as the signed-in client.
  auto signedIn = Send("POST", "/process?c=payment&at=url", "pmid=9301&amount=3", {{"Cookie", Cookie()}});
  EXPECT_TRUE(signedIn.body.starts_with("0|")) << signedIn.body;
}

TEST_F(TopUpTest, PaymentMethodsAreListedInOrder) {
  Sql("DELETE FROM sysconfig WHERE type=1");
  EXPECT_EQ(Client("c=payment&at=select", "", "GET"), R"([{"isEmpty":"true"}])");
  Sql("INSERT INTO sysconfig (id, name, value, remark, type, status, sort) VALUES "
      "(9311, '支付宝', '{\"module\":\"/modules/payment/Alipay/mapi.go\"}', 'web', 1, 2, 5),"
      "(9312, 'Off', '{\"module\":\"/modules/payment/Off/mapi.go\"}', '', 1, 0, 1),"
      "(9313, 'Reseller only', '{\"module\":\"/modules/payment/R/mapi.go\"}', '', 1, 3, 1),"
      "(9314, '<b>XunHu</b>', '{\"module\":\"/modules/payment/XunHuPay/mapi.go\"}', 'qr & wap', 1, 1, 1)");
  EXPECT_EQ(Client("c=payment&at=select", "", "GET"),
            R"([{"id":"9314","module":"/modules/payment/XunHuPay/mapi.go","modulename":"XunHuPay","name":"\u003cb\u003eXunHu\u003c/b\u003e","remark":"qr \u0026 wap"},)"
            R"({"id":"9311","module":"/modules/payment/Alipay/mapi.go","modulename":"Alipay","name":"支付宝","remark":"web"}])");
  EXPECT_EQ(Client("c=payment&at=other", "", "GET"), "");
}

TEST_F(TopUpTest, FinancePageShowsBalanceAndTotal) {
  std::string page = Client("c=finance", "", "GET");
  EXPECT_NE(page.find("<strong id=\"zd-balance\">5.00</strong>"), std::string::npos) << page.substr(0, 400);
  EXPECT_NE(page.find("<span id=\"zd-total\">12.00</span>"), std::string::npos);
  // A POST shows no finance page; with another action it answers nothing.
  EXPECT_EQ(Client("c=finance", "x=1").find("zd-balance"), std::string::npos);
  EXPECT_EQ(Client("c=finance&at=other", "cardcode=x"), "");
}

class GiftCardTest : public TopUpTest {
 protected:
  static void Card(const std::string& code, const std::string& amount, long long stime, long long etime) {
    Sql("INSERT INTO giftcard (cardcode, amount, stime, etime) VALUES (?, ?, ?, ?)", {code, amount, stime, etime});
  }
  std::string Redeem(const std::string& code, const std::string& user = kUser) {
    auto reply = Send("POST", "/rConsole?c=finance&at=cardpay", "cardcode=" + baselib::network::QueryEscape(code),
                      {{"Cookie", Cookie(user)}});
    return reply.body;
  }
};

TEST_F(GiftCardTest, CardsAreRedeemedOnceWithinTheirWindow) {
  const long long now = std::time(nullptr);
  Card("ABCD-EF12-3456-7890-WXYZ", "50.00", now - 10, now + 3600);
  EXPECT_EQ(Redeem(" abcd - ef12-3456 -7890-wxyz "), "0|50");
  EXPECT_EQ(Balance(), "55.00");
  EXPECT_EQ(SingleValue("SELECT CONCAT(amount, '|', balance, '|', status, '|', remark) FROM pays WHERE type=7"),
            "50.00|55.00|1|使用充值卡充值，卡号：[ABCD-EF12-3456-7890-WXYZ]");
  EXPECT_EQ(SingleValue("SELECT CONCAT(userid, '|', status) FROM giftcard"), "3001|1");
  EXPECT_EQ(Redeem("ABCD-EF12-3456-7890-WXYZ"), "-1|Invalid card number");
  EXPECT_EQ(Redeem("ABCD-EF12-3456-7890-WXYZ", "3002"), "-1|Invalid card number");

  Card("AAAA-0000-0000-0000-0001", "1.25", now + 3600, now + 7200);
  Card("AAAA-0000-0000-0000-0002", "1.25", now - 7200, now - 3600);
  Card("AAAA-0000-0000-0000-0003", "12.5", 0, 4102444800LL);
  EXPECT_EQ(Redeem("AAAA-0000-0000-0000-0001"), "-1|Card number expired");
  EXPECT_EQ(Redeem("AAAA-0000-0000-0000-0002"), "-1|Card number expired");
  const std::string withNul("AAAA-0000-0000-0000-0003\0x", 26);
  for (const std::string& bad : {std::string(), std::string("   "), std::string("AAAA-0000-0000-0000-000"),
                                 std::string("' OR '1'='1"), std::string("%"), withNul}) {
    EXPECT_EQ(Redeem(bad), "-1|Invalid card number") << bad;
  }
  EXPECT_EQ(Balance(), "55.00");
  EXPECT_EQ(Redeem("aaaa-0000-0000-0000-0003"), "0|12.5");
  EXPECT_EQ(Balance(), "67.50");
  // A code whose group reads as a statement keyword is still a code (the
  // input sanitiser would have changed it into one that matches no card).
  Card("ABCD-DROP-1234-5678-EXEC", "1.00", 0, 4102444800LL);
  EXPECT_EQ(Redeem("abcd-drop-1234-5678-exec"), "0|1");
  EXPECT_EQ(Balance(), "68.50");
  // A code typed with blanks in place of its dashes, or with neither, finds
  // its card; the journal names the card as stored.
  const std::pair<const char*, const char*> typings[] = {
      {"MP30-KDIM-AN7C-BWD7-FMJN", "mp30 kdim an7c bwd7 fmjn"},
      {"MP30-KDIM-AN7C-BWD7-FMJQ", "MP30KDIMAN7CBWD7FMJQ"},
      {"MP30-KDIM-AN7C-BWD7-FMJR", "mp30-kdim an7cbwd7 fmjr"},
  };
  for (const auto& [stored, typed] : typings) {
    Card(stored, "2.00", 0, 4102444800LL);
    EXPECT_EQ(Redeem(typed), "0|2") << typed;
    EXPECT_EQ(SingleValue("SELECT remark FROM pays WHERE type=7 ORDER BY id DESC LIMIT 1"),
              std::string("使用充值卡充值，卡号：[") + stored + "]");
    EXPECT_EQ(Redeem(typed), "-1|Invalid card number") << typed;
  }
  EXPECT_EQ(Balance(), "74.50");
  // A GET redeems nothing.
  auto get = Send("GET", "/rConsole?c=finance&at=cardpay&cardcode=AAAA-0000-0000-0000-0001", "", {{"Cookie", Cookie()}});
  EXPECT_EQ(get.body.find("0|"), std::string::npos);
}

// The same card redeemed twenty times at once, by one client and by two:
// one credit.
TEST_F(GiftCardTest, ConcurrentRedemptionsCreditOnce) {
  const long long now = std::time(nullptr);
  Card("RACE-0000-0000-0000-0001", "20.00", now - 10, now + 3600);
  std::atomic<int> credited{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] {
      if (Redeem("RACE-0000-0000-0000-0001", i % 2 ? "3001" : "3002").starts_with("0|")) ++credited;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(credited.load(), 1);
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM pays WHERE type=7"), "1");
  EXPECT_EQ(std::stod(Balance("3001")) + std::stod(Balance("3002")), 25.0);
}

}  // namespace
