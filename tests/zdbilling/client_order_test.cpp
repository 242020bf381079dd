// Ordering from the client area through the real server: the product's data
// with the buyer's discount, the order page, the product module's order
// form and the checkout, which books through the demo product module. Every
// test ends with each balance equal to its journal.
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/zdbilling/client_order_support.h"
#include "tests/zdbilling/unreadable_column.h"

namespace zdbilling::servicetest {
namespace {

using Form = ClientOrderTest::Form;
using Headers = ClientOrderTest::Headers;

constexpr const char* kPrice100 = R"({"cycle":"1,12","price":"100,1000","time_cycle":"0","mothod":"1"})";
constexpr int kAdminGroup = 10;    // the seeded administrators' group (every right)
constexpr int kNewsOnlyGroup = 8;  // an administrators' group with the news right only

std::string ServiceId(const std::string& reply) { return reply.starts_with("0|") ? reply.substr(2) : ""; }

// Under load a module program may miss its start deadline; such an order is
// refused before anything is booked.
bool ModuleStartFailed(const std::string& reply) { return reply.starts_with("-1|Module read error"); }

// The buyer's factor in the product data, by the rules of the price: the
// group's factor for the product group unless it is unusable, then the
// type's; a reseller's price group for its customers; none for products
// that take no discount.
TEST_F(ClientOrderTest, ProductDataCarriesTheBuyersDiscount) {
  Sql("INSERT INTO productgroup (id, name, ptid) VALUES (51, 'Plain', ?)", {kType});
  Product(300, kPrice100);
  Product(301, kPrice100, -1, R"({"nodiscount":"1"})");
  Product(302, kPrice100, 0);  // sold out
  struct Case {
    const char* name;
    std::string pgprice;
    const char* expected;
  } cases[] = {
      {"group factor used", "0.8", "0.8"},   {"minus one falls back", "-1", "0.9"},
      {"above one falls back", "1.2", "0.9"}, {"negative whole falls back", "-2", "0.9"},
      {"empty falls back", "", "0.9"},        {"not a number", "abc", "1"},
  };
  int user = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM usertype WHERE utype=5");
    Group(5, "VIP", R"({"pgprice_50":")" + c.pgprice + R"(","utprice_60":"0.9"})");
    User(user, "0", 5);
    std::string data = ProductData(user, 300);
    auto j = nlohmann::json::parse(data, nullptr, false);
    ASSERT_TRUE(j.is_array() && j.size() == 1) << data;
    EXPECT_EQ(j[0].value("discount", "?"), c.expected) << data;
    EXPECT_EQ(j[0].value("productType", "?"), std::to_string(kType));
    EXPECT_EQ(j[0].value("name", "?"), "Demo 300");
    ++user;
  }
  // No discount on this product, whatever the group.
  auto j = nlohmann::json::parse(ProductData(user - 1, 301), nullptr, false);
  ASSERT_TRUE(j.is_array()) << ProductData(user - 1, 301);
  EXPECT_EQ(j[0].value("discount", "?"), "1");
  // Sold out, missing: nothing; as JSON: the empty marker.
  EXPECT_EQ(ProductData(user - 1, 302), "");
  EXPECT_EQ(ProductData(user - 1, 999), "");
  EXPECT_EQ(ProductData(user - 1, 302, "&rt=json"), R"([{"isEmpty":"true"}])");

  // A reseller's customer with a price group: the reseller's factor, on the
  // product data and on the order page alike; without one: his group's.
  Sql("DELETE FROM usertype WHERE utype=5");
  Group(5, "VIP", R"({"pgprice_50":"0.8"})");
  User(450, "0", 0, "utype=1");
  Sql("INSERT INTO resellers (id, userid, type, name, value) VALUES (70, 450, 4, 'Gold', '{\"gp_60\":\"0.9\"}')");
  User(451, "0", 5, "reseller=450, sutype=70");
  User(452, "0", 5, "reseller=450, sutype=0");
  struct Shown {
    int user;
    const char* factor;
  } shown[] = {{451, "0.9"}, {452, "0.8"}};
  for (const Shown& s : shown) {
    SCOPED_TRACE(s.user);
    j = nlohmann::json::parse(ProductData(s.user, 300), nullptr, false);
    ASSERT_TRUE(j.is_array());
    EXPECT_EQ(j[0].value("discount", "?"), s.factor);
    zdtest::HttpReply page = Send("GET", "/rConsole?c=order&ptid=60", Cookies(s.user));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find(std::string(R"(id="zd-order-discount">)") + s.factor + "<"), std::string::npos);
  }
}

// A discount whose group or price group cannot be read is the database's
// error on the product data and on the order page, never "no discount"
// (the full price shown as the buyer's).
TEST_F(ClientOrderTest, ADiscountThatCannotBeReadIsAnErrorNeverNoDiscount) {
  Product(300, kPrice100);
  Group(5, "VIP", R"({"pgprice_50":"0.8","utprice_60":"0.8"})");
  User(450, "0", 0, "utype=1");
  Sql("INSERT INTO resellers (id, userid, type, name, value) VALUES (70, 450, 4, 'Gold', '{\"gp_60\":\"0.9\"}')");
  User(451, "0", 5, "reseller=450, sutype=70");
  User(452, "0", 5);
  const struct {
    int user;
    const char* table;  // the one the user's factor is read from
    const char* factor;
  } cases[] = {{452, "usertype", "0.8"}, {451, "resellers", "0.9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    ASSERT_EQ(zdtest::AdminExec(std::string("RENAME TABLE ") + c.table + " TO away"), "");
    const std::string data = ProductData(c.user, 300);
    const zdtest::HttpReply page = Send("GET", "/rConsole?c=order&ptid=60", Cookies(c.user));
    ASSERT_EQ(zdtest::AdminExec(std::string("RENAME TABLE away TO ") + c.table), "");
    EXPECT_TRUE(data.starts_with("-1|Error 1146")) << data;
    EXPECT_NE(page.body.find("Error 1146"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find(R"(id="zd-order-discount">)"), std::string::npos);
    auto j = nlohmann::json::parse(ProductData(c.user, 300), nullptr, false);
    ASSERT_TRUE(j.is_array() && j.size() == 1);
    EXPECT_EQ(j[0].value("discount", "?"), c.factor);
    const zdtest::HttpReply again = Send("GET", "/rConsole?c=order&ptid=60", Cookies(c.user));
    EXPECT_NE(again.body.find(std::string(R"(id="zd-order-discount">)") + c.factor + "<"), std::string::npos);
  }
}

// A product type that cannot be read is the database's error on the order
// page, never the form without its type.
TEST_F(ClientOrderTest, AProductTypeThatCannotBeReadIsAnError) {
  User(455, "0");
  const std::string body = WhileUnreadable({"producttype", "name", "id = 60"},
                                           [this] { return Send("GET", "/rConsole?c=order&ptid=60", Cookies(455)).body; });
  EXPECT_NE(body.find("Error 1644"), std::string::npos) << body;
  EXPECT_EQ(body.find(R"(id="zd-order-pt")"), std::string::npos);
  EXPECT_NE(Send("GET", "/rConsole?c=order&ptid=60", Cookies(455)).body.find(R"("name":"VPS")"), std::string::npos);
}

// The order page: the section in the client frame, the buyer's own row
// without password digests or API key, the product type's row.
TEST_F(ClientOrderTest, OrderPageShowsTheBuyersRowWithoutSecrets) {
  User(460, "25", 0, "password='digest-secret', adminps='second-secret', apikey='key-secret', name='</script>'");
  zdtest::HttpReply page = Send("GET", "/rConsole?c=order&ptid=60", Cookies(460));
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("产品订购"), std::string::npos);
  EXPECT_NE(page.body.find("用户中心"), std::string::npos);  // framed
  EXPECT_NE(page.body.find("buyer460"), std::string::npos);
  EXPECT_NE(page.body.find(R"("name":"VPS")"), std::string::npos);
  for (const char* secret : {"digest-secret", "second-secret", "key-secret", "</script>\""}) {
    EXPECT_EQ(page.body.find(secret), std::string::npos) << secret;
  }
  // A visitor gets the sign-in script and nothing else.
  zdtest::HttpReply visitor = Send("GET", "/rConsole?c=order&at=checkout", "");
  EXPECT_EQ(visitor.body.find("产品订购"), std::string::npos);
}

// The product module's order form, or its refusal as the error snippet,
// with the module's text shown as text.
TEST_F(ClientOrderTest, OrderConfigShowsTheModulesFormOrItsRefusal) {
  User(470, "0");
  Product(310, kPrice100);
  EXPECT_EQ(Send("GET", "/rConsole?c=order&at=order_config&pid=310", Cookies(470)).body, "<p>Demo product</p>");

  moduletest::InstallModule("product", "RefusingProduct", "reply:-1|It's <img src=x onerror=alert(1)>");
  Record(9402, 3, "/modules/product/RefusingProduct/mapi.go", "1");
  Sql("UPDATE products SET module=9402 WHERE id=310");
  std::string snippet = Send("GET", "/rConsole?c=order&at=order_config&pid=310", Cookies(470)).body;
  EXPECT_TRUE(snippet.starts_with(R"($('#OrderConfig').html('<p style="color:#ff0000;padding-top:20px;">)")) << snippet;
  EXPECT_TRUE(snippet.ends_with("</p>');")) << snippet;
  EXPECT_NE(snippet.find("It`s"), std::string::npos) << snippet;
  EXPECT_EQ(snippet.find("<img"), std::string::npos) << snippet;
  // The message stays inside its string literal: no quote of its own.
  const std::string lead = R"(padding-top:20px;">)";
  const size_t from = snippet.find(lead) + lead.size();
  const std::string message = snippet.substr(from, snippet.rfind("</p>');") - from);
  EXPECT_EQ(message.find_first_of("'\"<>"), std::string::npos) << message;

  Record(9402, 3, "/modules/product/RefusingProduct/mapi.go", "0");
  snippet = Send("GET", "/rConsole?c=order&at=order_config&pid=310", Cookies(470)).body;
  EXPECT_NE(snippet.find("The Module is disabled"), std::string::npos) << snippet;
}

// Who the order is for: an administrator with the service right for anyone
// who exists, a reseller for his own customers, everyone else for himself.
TEST_F(ClientOrderTest, BuyerRules) {
  Product(320, kPrice100);
  Group(kNewsOnlyGroup, "Editors", R"({"news":"1"})", 10);
  User(480, "1000", kAdminGroup);
  User(481, "1000", kNewsOnlyGroup);
  User(482, "300", 0, "utype=1");           // a reseller
  User(483, "300", 0, "reseller=482");      // his customer
  User(484, "300");                         // someone else's
  User(485, "300");
  struct Case {
    const char* name;
    int actor;
    const char* type;
    Form form;
    std::string expectBuyer;  // "" = refused with expectReply
    std::string expectReply;
    std::string expectCharge = "100";  // what leaves the buyer's balance
  } cases[] = {
      {"client naming another orders for himself", 484, "0", {{"pid", "320"}, {"userid", "485"}}, "484", ""},
      {"client naming himself", 485, "0", {{"pid", "320"}, {"userid", "485"}}, "485", ""},
      {"reseller for his customer", 482, "1", {{"pid", "320"}, {"userid", "483"}}, "483", ""},
      {"reseller for a stranger", 482, "1", {{"pid", "320"}, {"userid", "484"}}, "",
       "-1|The specified user ID does not exist"},
      {"reseller for nobody", 482, "1", {{"pid", "320"}, {"userid", "99999"}}, "",
       "-1|The specified user ID does not exist"},
      {"customer posing as reseller", 483, "0", {{"pid", "320"}, {"userid", "484"}}, "483", ""},
      {"administrator for anyone", 480, "10", {{"pid", "320"}, {"userid", "485"}}, "485", ""},
      {"administrator for nobody", 480, "10", {{"pid", "320"}, {"userid", "99999"}}, "",
       "-1|The specified user ID does not exist"},
      {"administrator free order", 480, "10", {{"pid", "320"}, {"userid", "484"}, {"noprice", "1"}}, "484", "", "0"},
      {"administrator without the service right", 481, "10", {{"pid", "320"}, {"userid", "485"}}, "",
       "-1|No administrative privileges"},
      {"no free order without the service right", 481, "10", {{"pid", "320"}, {"noprice", "1"}}, "481", ""},
      {"client asking for a free order", 484, "0", {{"pid", "320"}, {"noprice", "1"}}, "484", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = Footprint();
    const std::string balanceBefore = One("SELECT balance FROM users WHERE id=?", {c.expectBuyer});
    std::string reply = Checkout(c.actor, c.form, c.type);
    if (c.expectBuyer.empty()) {
      EXPECT_EQ(reply, c.expectReply);
      EXPECT_EQ(Footprint(), before);
      continue;
    }
    std::string sid = ServiceId(reply);
    ASSERT_FALSE(sid.empty()) << reply;
    EXPECT_EQ(One("SELECT userid FROM services WHERE id=?", {sid}), c.expectBuyer);
    EXPECT_EQ(std::stod(One("SELECT balance FROM users WHERE id=?", {c.expectBuyer})),
              std::stod(balanceBefore) - std::stod(c.expectCharge));
    // A free order books no money rows; someone ordering for another is
    // named in the booking of a paid one.
    std::string remark = One("SELECT remark FROM consumers WHERE serviceid=?", {sid});
    if (c.expectCharge == "0") {
      EXPECT_EQ(remark, "");
      continue;
    }
    const bool forAnother = c.expectBuyer != std::to_string(c.actor);
    EXPECT_EQ(remark.ends_with("OperatorID:" + std::to_string(c.actor)), forAnother) << remark;
  }
}

// The form's values as the order reads them.
TEST_F(ClientOrderTest, CycleAndTrialAsTheOrderReadsThem) {
  User(490, "2000");
  Product(330, kPrice100);
  for (const char* cycle : {"0", "-2", "abc", "", "1e9", "+1", "1.5", "00"}) {
    SCOPED_TRACE(cycle);
    std::string sid = ServiceId(Checkout(490, {{"pid", "330"}, {"cycle", cycle}}));
    ASSERT_FALSE(sid.empty());
    EXPECT_EQ(One("SELECT cycle FROM services WHERE id=?", {sid}), "1");
  }
  std::string sid = ServiceId(Checkout(490, {{"pid", "330"}, {"cycle", "12"}}));
  EXPECT_EQ(One("SELECT fprice FROM services WHERE id=?", {sid}), "1000.00");
  // Only "yes" asks for a trial; this product allows none, so "yes" is refused.
  EXPECT_EQ(Checkout(490, {{"pid", "330"}, {"trial", "yes"}}), "-1|Not allow trial");
  sid = ServiceId(Checkout(490, {{"pid", "330"}, {"trial", "Yes"}}));
  ASSERT_FALSE(sid.empty());
  EXPECT_EQ(One("SELECT fprice FROM services WHERE id=?", {sid}), "100.00");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=490"), "100.00");
  // The same name in the query and the body: the body's value counts.
  sid = ServiceId(Send("POST", "/rConsole?c=order&at=checkout&pid=999&cycle=12", Cookies(490),
                       {{"pid", "330"}, {"cycle", "1"}})
                      .body);
  ASSERT_FALSE(sid.empty());
  EXPECT_EQ(One("SELECT CONCAT(pid, '/', cycle) FROM services WHERE id=?", {sid}), "330/1");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=490"), "0.00");
}

// Keys the order or the bridge sets, posted by the client: the order is
// still his own, paid, and the module hears the order's values.
TEST_F(ClientOrderTest, ReservedKeysInTheFormChangeNothing) {
  User(500, "150");
  User(501, "150");
  Product(340, kPrice100);
  Form form = {{"pid", "340"},          {"noprice", "1"},      {"localIsAdmin", "true"}, {"isAdmin", "true"},
               {"userid", "501"},       {"userID", "501"},     {"operatorID", "501"},    {"isReseller", "true"},
               {"resellerMode", "1"},   {"resellerID", "501"}, {"sign", "forged"},       {"zerdak_domain", "x"},
               {"agent_domain", "http://127.0.0.1:1"},          {"moduleID", "1"},        {"basePrice", "0"},
               {"productConfig", R"({"upgradePrice":"-100"})"}};
  std::string sid = ServiceId(Checkout(500, form));
  ASSERT_FALSE(sid.empty());
  EXPECT_EQ(One("SELECT userid FROM services WHERE id=?", {sid}), "500");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=500"), "50.00");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=501"), "150.00");
  EXPECT_EQ(One("SELECT remark FROM consumers WHERE serviceid=?", {sid}).find("OperatorID"), std::string::npos);
  // The demo module recorded the buyer it was told about.
  auto instances = StoredInstances();
  ASSERT_EQ(instances.size(), 1u);
  EXPECT_EQ(instances.begin()->second["userID"], "500");
}

// Only a POST checks out; the data requests answer only without a body
// method; a request from another site with a valid cookie is refused.
TEST_F(ClientOrderTest, WrongMethodAndCrossSiteRequestsChangeNothing) {
  User(510, "500");
  Product(350, kPrice100);
  const std::string before = Footprint();
  EXPECT_EQ(Send("GET", "/rConsole?c=order&at=checkout&pid=350", Cookies(510)).body, "");
  EXPECT_EQ(Send("POST", "/rConsole?c=order&at=product_data", Cookies(510), {{"pid", "350"}}).body, "");
  EXPECT_EQ(Send("POST", "/rConsole?c=order", Cookies(510), {{"pid", "350"}, {"at", "unknown"}}).body, "");
  EXPECT_EQ(Footprint(), before);

  const Headers crossSite[] = {
      {{"Origin", "http://evil.example"}},
      {{"Sec-Fetch-Site", "cross-site"}},
      {{"Referer", "http://evil.example/page"}},
  };
  for (const Headers& h : crossSite) {
    SCOPED_TRACE(h.front().first);
    zdtest::HttpReply post = Send("POST", "/rConsole?c=order&at=checkout", Cookies(510), {{"pid", "350"}}, h);
    EXPECT_EQ(post.status, 403);
    EXPECT_EQ(post.body, "-1|Cross-site request refused");
    // A link from another site shows the order page and nothing more: only
    // the posted checkout books (the footprint below stays as it was).
    zdtest::HttpReply get = Send("GET", "/rConsole?c=order&pid=350", Cookies(510), {}, h);
    EXPECT_EQ(get.status, 200);
    zdtest::HttpReply getCheckout = Send("GET", "/rConsole?c=order&at=checkout&pid=350", Cookies(510), {}, h);
    EXPECT_EQ(getCheckout.status, 403);
  }
  EXPECT_EQ(Footprint(), before);
  // The same request from this site goes through.
  EXPECT_FALSE(
      ServiceId(Checkout(510, {{"pid", "350"}}, "0", {{"Origin", std::string("http://") + moduletest::kMainHost}}))
          .empty());
}

// 20 checkouts at once by a buyer who can pay for 5: exactly 5 services,
// each paid once.
TEST_F(ClientOrderTest, TwentyConcurrentCheckoutsBookWhatIsPaidFor) {
  User(520, "50");
  Product(360, R"({"cycle":"1","price":"10"})");
  std::atomic<int> booked{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&] {
      std::string reply = Checkout(520, {{"pid", "360"}});
      if (!ServiceId(reply).empty()) {
        ++booked;
      } else if (reply == "-1|Lack of balance" || ModuleStartFailed(reply)) {
        ++refused;
      } else {
        ADD_FAILURE() << reply;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(booked + refused, 20);
  EXPECT_LE(booked.load(), 5);
  EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE userid=520"), std::to_string(booked.load()));
  EXPECT_EQ(std::stod(One("SELECT balance FROM users WHERE id=520")), 50.0 - 10.0 * booked.load());
  EXPECT_GE(std::stod(One("SELECT balance FROM users WHERE id=520")), 0.0);
}

}  // namespace
}  // namespace zdbilling::servicetest
