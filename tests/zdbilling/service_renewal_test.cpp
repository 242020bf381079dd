// Renewal of a service through real module programs: the amount in each
// pricing case, the new end and status, concurrent renewals of one
// service, the owed report to the module, agent calls and hostile inputs.
// Every test ends with the money checks: balances equal their journals and
// each service's paid periods follow on without gap or overlap.
#include <thread>
#include <vector>

#include "baselib/common/time_forms.h"
#include "tests/support/commit_cutter.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/http_client.h"
#include "tests/zdbilling/open_records_support.h"
#include "tests/zdbilling/service_order_support.h"
#include "web/ZD/value_cache.h"

namespace zdbilling::servicetest {
namespace {

using baselib::common::ConvertInt64ToTime2;
using baselib::common::ConvertStandardTimeToInt64;

constexpr int kProduct = 400;
constexpr const char* kPrices = R"({"cycle":"1,3,12","price":"10,36,100","time_cycle":"0"})";

std::string Quote(const std::string& upgradePrice, const std::string& customCycles = "") {
  return nlohmann::json{{"price", "0"}, {"upgradePrice", upgradePrice}, {"customCycles", customCycles}}.dump();
}

class ServiceRenewalTest : public ServiceOrderTest {
 protected:
  void TearDown() override {
    ExpectJournalMatchesBalances();
    ExpectPeriodsChain();
    ServiceOrderTest::TearDown();
  }

  // kProduct sold by the test module "RenewMod" answering per action.
  void RenewProduct(const std::map<std::string, std::string>& replies, const std::string& sconfig = "{}") {
    moduletest::InstallModule("product", "RenewMod", "actions:" + nlohmann::json(replies).dump());
    Record(9601, 3, "/modules/product/RenewMod/mapi.go", "1");
    Sql("DELETE FROM products WHERE id=?", {kProduct});
    Sql("INSERT INTO products (id, pgid, name, stock, price, config, module, sconfig) VALUES (?, ?, 'Renewable', -1, "
        "?, '{}', 9601, ?)",
        {kProduct, kGroup, kPrices, sconfig});
  }

  // An active service with its first paid period from stime to etime.
  static std::string Service(int owner, const std::string& price, const std::string& cycle, int64_t etime,
                             const std::string& unit = "0", const std::string& status = "0") {
    auto done = baselib::mysql::ExecuteSql_Affected(
        "INSERT INTO services (userid, pid, ptid, price, mothod, cycle, time_cycle, stime, etime, status, name) "
        "VALUES (?, ?, ?, ?, 1, ?, ?, ?, ?, ?, 'box')",
        {owner, kProduct, kType, price, cycle, unit, etime - 86400, etime, status});
    EXPECT_EQ(done.error, "");
    std::string id = std::to_string(done.insertId);
    Sql("INSERT INTO consumers (serviceid, userid, pid, ptid, amount, stime, etime, remark) "
        "VALUES (?, ?, ?, ?, 0, ?, ?, 'first period')",
        {id, owner, kProduct, kType, etime - 86400, etime});
    return id;
  }

  std::string Renew(StringMap map, const std::string& agent = "0") {
    baselib::http::Request r;
    r.method = "POST";
    r.host = moduletest::kMainHost;
    r.remoteAddr = "127.0.0.1:40000";
    baselib::http::ResponseWriter w;
    if (agent != "0") return rService::Renew(w, r, map, agent);
    return rService::Action(w, r, "renew", &map);
  }

  std::string RenewOwn(int owner, const std::string& id, const std::string& cycle, const std::string& coupon = "") {
    return Renew({{"serviceid", id}, {"cycle", cycle}, {"couponcode", coupon}, {"userid", std::to_string(owner)},
                  {"isAdmin", "false"}, {"isReseller", "false"}});
  }

  // A service of user 100 (with balance; cycle 1 of unit, ending at
  // 1900000000) of product 410, resold from the upstream panel, which
  // renews its upstream service 812 with quote.
  std::string ResoldService(zdtest::FakeHttpServer& upstream, const std::string& quote, const std::string& balance,
                            const std::string& unit) {
    zdtest::CannedReply renewed;
    renewed.body = quote;
    upstream.Route("/apis/renew_service", renewed);
    User(100, balance);
    const std::string agent =
        R"({"agent_domain":")" + upstream.Url("/") + R"(","agent_userid":"7","agent_apikey":"upkey"})";
    Record(kDemoModule + 1, 3, "/modules/product/DemoProduct/mapi.go", "1", agent);
    Sql("INSERT INTO products (id, pgid, name, stock, price, config, module, isagentpd, agentpd, sconfig) "
        "VALUES (410, ?, 'Resold', -1, ?, '{}', ?, 1, 77, '{}')",
        {kGroup, kPrices, kDemoModule + 1});
    const std::string id = Service(100, "10", "1", 1900000000, unit);
    Sql("UPDATE services SET pid=410, asid=812 WHERE id=?", {id});
    Sql("UPDATE consumers SET pid=410 WHERE serviceid=?", {id});
    return id;
  }

  // A repeat within the renewal mark's moment is refused: tests that renew
  // one service again let the moment pass.
  static void LetTheMarkPass(const std::string& id) { ZD::Delete_Cache("renew_temp_" + id); }

  // Each service's paid periods follow on from each other, and the last
  // one ends where the service ends.
  static void ExpectPeriodsChain() {
    auto services = baselib::mysql::ExecuteSqlRs("SELECT id, etime FROM services");
    for (auto& s : services.rows) {
      auto periods = baselib::mysql::ExecuteSqlRs("SELECT stime, etime FROM consumers WHERE serviceid=? ORDER BY id",
                                                  {s["id"]});
      if (periods.rows.empty()) continue;
      for (size_t i = 1; i < periods.rows.size(); ++i) {
        EXPECT_EQ(periods.rows[i]["stime"], periods.rows[i - 1]["etime"]) << "service " << s["id"] << " period " << i;
      }
      EXPECT_EQ(periods.rows.back()["etime"], s["etime"]) << "service " << s["id"];
    }
  }
};

TEST_F(ServiceRenewalTest, AmountsOfTheRenewal) {
  Group(5, "Gold", R"({"pgprice_50":"0.9"})");
  Coupon("HALF", "1", -1, "0.5", R"({"pids":"-1","utypes":"-1","limit_renew":"1"})");
  Coupon("HALFALL", "0", 5, "0.5", R"({"pids":"-1","utypes":"-1","limit_renew":"1"})");
  Coupon("FIFTY", "1", -1, "50", R"({"pids":"-1","utypes":"-1","limit_renew":"1"})");
  const std::string group = "[Gold:Account Discount] ";
  struct Case {
    const char* name;
    std::string upgrade, custom, cycle, coupon;
    std::string reply, charged, recurring, label;
  } cases[] = {
      // Keeping the cycle charges the stored price, without the factor.
      {"same cycle", "5", "", "3", "", "0", "30", "30", group},
      {"other cycle", "5", "", "12", "", "0", "94.5", "94.5", group + "10%off, price:30, current price:94.5"},
      {"custom cycle", "20", "1", "6", "", "0", "18", "18", group + "10%off, price:30, current price:18"},
      {"cycle not offered", "20", "", "6", "", "-1|Invalid payment cycle", "", "", ""},
      {"zero-priced entry is not offered", "0", "", "2", "", "-1|Invalid payment cycle", "", "", ""},
      // A coupon applies to the list price, also when the cycle is kept.
      {"coupon", "0", "", "3", "HALF", "0", "18", "30", "[Coupon Code:HALF]promo"},
      {"coupon lowers the recurring price", "0", "", "3", "HALFALL", "0", "18", "18", "[Coupon Code:HALFALL]promo"},
      {"coupon above the price", "0", "", "3", "FIFTY", "-1|Price configuration error", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenewProduct({{"renew_service", Quote(c.upgrade, c.custom)}, {"update_service", "0"}});
    Sql("UPDATE products SET price=? WHERE id=?", {R"({"cycle":"1,3,12,2","price":"10,36,100,0"})", kProduct});
    Sql("DELETE FROM users WHERE id=100");
    Sql("DELETE FROM pays WHERE userid=100");
    User(100, "500", 5);
    const std::string id = Service(100, "30", "3", 1900000000);
    const std::string before = Footprint();
    EXPECT_EQ(RenewOwn(100, id, c.cycle, c.coupon), c.reply);
    if (c.reply != "0") {
      EXPECT_EQ(Footprint(), before);
      continue;
    }
    EXPECT_EQ(std::stod(One("SELECT amount FROM consumers WHERE serviceid=? ORDER BY id DESC LIMIT 1", {id})),
              std::stod(c.charged));
    EXPECT_EQ(std::stod(One("SELECT balance FROM users WHERE id=100")), 500 - std::stod(c.charged));
    EXPECT_EQ(std::stod(One("SELECT price FROM services WHERE id=?", {id})), std::stod(c.recurring));
    EXPECT_EQ(One("SELECT cycle FROM services WHERE id=?", {id}), c.cycle);
    EXPECT_EQ(One("SELECT remark FROM pays WHERE userid=100 AND type=-1"), "Service[#" + id + "] Renewal." + c.label);
  }
  // Each use of a coupon is counted, and a limited one is used up.
  EXPECT_EQ(One("SELECT climit FROM coupons WHERE code='HALFALL'"), "4");
}

TEST_F(ServiceRenewalTest, EndAndStatusMoveFromTheStoredEnd) {
  RenewProduct({{"renew_service", Quote("0", "1")}, {"update_service", "0"}});
  User(100, "1000");
  const int64_t jan31 = ConvertStandardTimeToInt64("2025-01-31 10:00:00").value;
  const int64_t now = baselib::common::Get_timestamp();
  struct Case {
    const char* name;
    int64_t etime;
    std::string unit, status, cycle;
    std::string wantEnd;  // as local time, or "" to compare wantSeconds
    int64_t wantSeconds;
    std::string wantStatus;
  } cases[] = {
      {"a month from 31 January", jan31, "0", "0", "1", "2025-03-03 10:00:00", 0, "0"},
      {"seven days", 1900000000, "1", "0", "7", "", 1900000000 + 7 * 86400, "0"},
      {"five hours", 1900000000, "2", "0", "5", "", 1900000000 + 5 * 3600, "0"},
      // Expired ten days ago: a month from the old end, so active again.
      {"expired, renewed past now", now - 10 * 86400, "1", "4", "30", "", now + 20 * 86400, "0"},
      // Still in the past after the renewal: keeps its status.
      {"expired long ago", now - 400 * 86400, "1", "4", "1", "", now - 399 * 86400, "4"},
      {"expiring", now + 3600, "1", "3", "1", "", now + 3600 + 86400, "0"},
      {"awaiting activation keeps its status", 1900000000, "1", "-1", "1", "", 1900000000 + 86400, "-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = Service(100, "10", c.cycle, c.etime, c.unit, c.status);
    Sql("UPDATE services SET checktime=3, strial=24 WHERE id=?", {id});
    EXPECT_EQ(RenewOwn(100, id, c.cycle), "0");
    const int64_t end = std::stoll(One("SELECT etime FROM services WHERE id=?", {id}));
    if (!c.wantEnd.empty()) {
      EXPECT_EQ(ConvertInt64ToTime2(end), c.wantEnd);
    } else {
      EXPECT_EQ(end, c.wantSeconds);
    }
    EXPECT_EQ(One("SELECT CONCAT_WS('/', status, checktime, strial) FROM services WHERE id=?", {id}),
              c.wantStatus + "/0/0");
  }
}

TEST_F(ServiceRenewalTest, TwentyConcurrentRenewalsChargeAndExtendOnceEach) {
  RenewProduct({{"renew_service", Quote("0")}, {"update_service", "0"}});
  User(100, "1000");
  const int64_t start = 1900000000;
  const std::string id = Service(100, "10", "1", start, "1");
  std::vector<std::string> replies(20);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] { replies[i] = RenewOwn(100, id, "1"); });
  }
  for (auto& t : threads) t.join();
  int renewed = 0;
  for (const auto& reply : replies) {
    if (reply == "0") {
      ++renewed;
    } else {
      EXPECT_EQ(reply, "-1|正在续费上个任务#" + id + "，请等待几秒执行完毕后续费！");
    }
  }
  EXPECT_GE(renewed, 1);
  EXPECT_EQ(One("SELECT etime FROM services WHERE id=?", {id}), std::to_string(start + renewed * 86400));
  EXPECT_EQ(One("SELECT COUNT(*) FROM pays WHERE userid=100 AND type=-1"), std::to_string(renewed));
  EXPECT_EQ(std::stod(One("SELECT balance FROM users WHERE id=100")), 1000 - 10.0 * renewed);

  // Once the moment has passed, the next renewal follows on.
  LetTheMarkPass(id);
  EXPECT_EQ(RenewOwn(100, id, "1"), "0");
  EXPECT_EQ(One("SELECT etime FROM services WHERE id=?", {id}), std::to_string(start + (renewed + 1) * 86400));
}

TEST_F(ServiceRenewalTest, AUsesLimitedCouponHoldsAgainstConcurrentRenewals) {
  RenewProduct({{"renew_service", Quote("0")}, {"update_service", "0"}});
  Coupon("THREE", "1", 3, "0.5", R"({"limit_per_user":"-1","pids":"-1","utypes":"-1","limit_renew":"1"})");
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) {
    User(200 + i, "100");
    ids.push_back(Service(200 + i, "10", "1", 1900000000));
  }
  std::vector<std::string> replies(ids.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ids.size(); ++i) {
    threads.emplace_back([&, i] { replies[i] = RenewOwn(200 + static_cast<int>(i), ids[i], "1", "THREE"); });
  }
  for (auto& t : threads) t.join();
  int renewed = 0;
  for (const auto& reply : replies) renewed += reply == "0" ? 1 : 0;
  // Three renewals at half price, no more; the others are refused whole.
  EXPECT_EQ(renewed, 3);
  EXPECT_EQ(One("SELECT climit FROM coupons WHERE code='THREE'"), "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM pays WHERE type=-1 AND remark LIKE '%THREE%'"), "3");
  EXPECT_EQ(One("SELECT COUNT(*) FROM consumers WHERE amount=5"), "3");
}

TEST_F(ServiceRenewalTest, BalanceAndResellerRevenue) {
  RenewProduct({{"renew_service", Quote("5")}, {"update_service", "0"}});
  User(100, "30");
  const std::string exact = Service(100, "30", "3", 1900000000);
  EXPECT_EQ(RenewOwn(100, exact, "3"), "0");
  EXPECT_EQ(std::stod(One("SELECT balance FROM users WHERE id=100")), 0);
  LetTheMarkPass(exact);
  EXPECT_EQ(RenewOwn(100, exact, "3"), "-1|Lack of balance");

  // A reseller's customer: the reseller earns what its own group would
  // have paid less.
  Group(6, "Partners", R"({"pgprice_50":"0.8"})", 1);
  User(180, "0", 6);
  User(181, "200", 0, "reseller=180");
  const std::string sold = Service(181, "30", "3", 1900000000);
  EXPECT_EQ(RenewOwn(181, sold, "12"), "0");
  EXPECT_EQ(std::stod(One("SELECT balance FROM users WHERE id=181")), 95);
  EXPECT_EQ(std::stod(One("SELECT balance FROM users WHERE id=180")), 21);
  EXPECT_EQ(One("SELECT remark FROM pays WHERE userid=180"), "Reseller service[#" + sold + "]revenue");
  EXPECT_EQ(One("SELECT config FROM consumers WHERE serviceid=? ORDER BY id DESC LIMIT 1", {sold}),
            R"({"reseller_revenue":"21"})");
}

TEST_F(ServiceRenewalTest, RefusedReportIsOwedAndSentByTheNextStatusTask) {
  RenewProduct({{"renew_service", Quote("0")}, {"update_service", "-1|backend down"}});
  User(100, "100");
  const std::string id = Service(100, "10", "1", 1900000000, "1");
  EXPECT_EQ(RenewOwn(100, id, "1"), "0");
  EXPECT_EQ(One("SELECT etime FROM services WHERE id=?", {id}), std::to_string(1900000000 + 86400));
  EXPECT_EQ(One("SELECT COUNT(*) FROM userfield WHERE type=11 AND sid=?", {id}), "1");
  EXPECT_NE(One("SELECT remark FROM logs WHERE serviceid=? AND status=-1", {id}).find("renew error:backend down"),
            std::string::npos);

  baselib::http::Request r;
  r.remoteAddr = "127.0.0.1:5000";
  r.host = moduletest::kMainHost;
  baselib::http::ResponseWriter w;
  EXPECT_EQ(rService::Action(w, r, "checkservicestatus", nullptr), "0");
  EXPECT_NE(w.body().find("Renewal report of service [#" + id + "] failed again"), std::string::npos) << w.body();
  EXPECT_EQ(One("SELECT COUNT(*) FROM userfield WHERE type=11"), "1");

  moduletest::SetMode("RenewMod", "actions:" + nlohmann::json{{"update_service", "0"}}.dump());
  baselib::http::ResponseWriter w2;
  EXPECT_EQ(rService::Action(w2, r, "checkservicestatus", nullptr), "0");
  EXPECT_NE(w2.body().find("Renewal report of service [#" + id + "] sent"), std::string::npos) << w2.body();
  EXPECT_EQ(One("SELECT COUNT(*) FROM userfield WHERE type=11"), "0");
  // Charged and extended once in all of this.
  EXPECT_EQ(One("SELECT COUNT(*) FROM pays WHERE userid=100 AND type=-1"), "1");
}

TEST_F(ServiceRenewalTest, WhoMayRenewAndHostileInputs) {
  RenewProduct({{"renew_service", Quote("0")}, {"update_service", "0"}});
  User(100, "100");
  User(101, "100");
  const std::string mine = Service(100, "10", "1", 1900000000, "1");
  const std::string one_time = Service(100, "10", "1", 1900000000, "1");
  Sql("UPDATE services SET mothod=2 WHERE id=?", {one_time});
  const std::string before = Footprint();
  struct Case {
    StringMap map;
    std::string reply;
  } cases[] = {
      {{{"serviceid", mine}, {"cycle", "1"}, {"userid", "101"}}, "-1|Service not found"},
      {{{"serviceid", mine}, {"cycle", "1"}, {"userid", "101"}, {"isReseller", "true"}}, "-1|Service not found"},
      {{{"serviceid", mine}, {"cycle", "1"}, {"userid", "101"}, {"isAdmin", "true"}}, "-1|Service not found"},
      {{{"serviceid", mine + " OR 1=1"}, {"cycle", "1"}, {"userid", "100"}}, "-1|Service not found"},
      {{{"serviceid", "abc"}, {"cycle", "1"}, {"userid", "100"}}, "-1|Service not found"},
      {{{"serviceid", mine}, {"cycle", "1"}, {"userid", "100abc"}}, "-1|Service not found"},
      {{{"serviceid", one_time}, {"cycle", "1"}, {"userid", "100"}}, "-1|Service does not support renewals"},
      {{{"serviceid", mine}, {"cycle", "0"}, {"userid", "100"}}, "-1|Invalid payment cycle"},
      {{{"serviceid", mine}, {"cycle", "99999999999999"}, {"userid", "100"}}, "-1|Invalid payment cycle"},
      {{{"serviceid", mine}, {"cycle", "1"}, {"userid", "100"}, {"couponcode", "' OR 1=1 --"}},
       "-1|Invalid coupon code"},
  };
  for (auto& c : cases) {
    LetTheMarkPass(mine);
    EXPECT_EQ(Renew(c.map), c.reply) << c.map["serviceid"] << " " << c.map["cycle"];
  }
  // An administrator's rights that cannot be read are the database's error.
  LetTheMarkPass(mine);
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE usertype TO usertype_away"), "");
  const std::string unread = Renew({{"serviceid", mine}, {"cycle", "1"}, {"userid", "101"}, {"isAdmin", "true"}});
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE usertype_away TO usertype"), "");
  EXPECT_TRUE(unread.starts_with("-1|Error 1146")) << unread;
  EXPECT_EQ(Footprint(), before);
  // A cycle that is no number counts as 1.
  LetTheMarkPass(mine);
  EXPECT_EQ(Renew({{"serviceid", mine}, {"cycle", "-1"}, {"userid", "100"}}), "0");
  EXPECT_EQ(One("SELECT etime FROM services WHERE id=?", {mine}), std::to_string(1900000000 + 86400));
}

TEST_F(ServiceRenewalTest, AgentRenewsItsOwnServicesOnly) {
  const std::string quote = Quote("0");
  RenewProduct({{"renew_service", quote}, {"update_service", "0"}});
  Group(9, "Agents", "{}", 1);
  User(170, "15", 9, "apikey='agent-key-170'");
  User(100, "100");
  const std::string agents = Service(170, "10", "1", 1900000000, "1");
  const std::string customers = Service(100, "10", "1", 1900000000, "1");
  auto post = [this](const std::string& body) {
    return zdtest::SendHttp(server_->port(),
                            zdtest::Call("POST", "/apis/renew_service",
                                         {{"Content-Type", "application/x-www-form-urlencoded"}}, body,
                                         moduletest::kMainHost))
        .body;
  };
  const std::string creds = "agent_domain=down.example&agent_userid=170&agent_apikey=agent-key-170";
  EXPECT_EQ(post(creds + "&serviceid=" + agents + "&cycle=1"), quote);
  LetTheMarkPass(agents);
  EXPECT_EQ(post(creds + "&serviceid=" + agents + "&cycle=1"), "-1|[170] Lack of balance");
  // The agent's form never makes it an administrator, nor the reseller of
  // a customer that is not its own.
  EXPECT_EQ(post(creds + "&serviceid=" + customers + "&cycle=1&isAdmin=true&isReseller=true&userid=100"),
            "-1|Service not found");
  EXPECT_EQ(One("SELECT COUNT(*) FROM consumers WHERE serviceid=?", {customers}), "1");

  // A service of one of the agent's own customers, renewed as its reseller:
  // charged as any renewal (to the owner, the agent earning its margin).
  User(101, "50", 0, "reseller=170");
  const std::string resold = Service(101, "10", "1", 1900000000, "1");
  EXPECT_EQ(post(creds + "&serviceid=" + resold + "&cycle=1"), "-1|Service not found");
  const std::string before = One("SELECT etime FROM services WHERE id=?", {resold});
  EXPECT_EQ(post(creds + "&serviceid=" + resold + "&cycle=1&isReseller=true"), quote);
  EXPECT_EQ(std::stoll(One("SELECT etime FROM services WHERE id=?", {resold})), std::stoll(before) + 86400);
  EXPECT_EQ(std::stod(One("SELECT balance FROM users WHERE id=101")), 40);
  EXPECT_EQ(One("SELECT COUNT(*) FROM pays WHERE userid=101 AND type=-1"), "1");
  EXPECT_EQ(std::stod(One("SELECT balance FROM users WHERE id=170")), 5);  // its own renewal of 10 before
}

// A resold service is renewed upstream before it is booked here; when the
// booking then refuses (here the upstream quote is more than the balance),
// the upstream renewal stands and the operation log names it.
TEST_F(ServiceRenewalTest, UpstreamRenewalThatIsNotBookedHereIsLogged) {
  zdtest::FakeHttpServer upstream;
  const std::string id = ResoldService(upstream, Quote("500"), "100", "0");
  const std::string before = Footprint();
  // Another cycle than the service's: charged at the quote (36 + 500).
  EXPECT_EQ(RenewOwn(100, id, "3"), "-1|Lack of balance");
  EXPECT_EQ(upstream.Received().size(), 1u);
  EXPECT_EQ(Footprint(), before);
  EXPECT_EQ(One("SELECT CONCAT_WS('|', userid, serviceid, type, status) FROM logs"), "100|" + id + "|1|-1");
  const std::string remark = One("SELECT remark FROM logs");
  EXPECT_NE(remark.find("service [" + id + "]"), std::string::npos) << remark;
  EXPECT_NE(remark.find("upstream service [812]"), std::string::npos) << remark;
  EXPECT_NE(remark.find("Lack of balance"), std::string::npos) << remark;
}

// A resold service's renewal is carried out by the upstream panel (which
// charges this panel) before it is booked here. An open record written
// before the upstream is asked and claimed by the booking makes the
// upstream renewal booked here exactly once, whatever step loses its
// connection: the request books it, or the status task does (its replays
// and concurrent runs book nothing more); an upstream refusal leaves
// nothing; a request that died before the upstream answered is left to
// the operator, never booked on a guess.
TEST_F(ServiceRenewalTest, AnUpstreamRenewalIsBookedHereExactlyOnce) {
  zdtest::FakeHttpServer upstream;
  const std::string id = ResoldService(upstream, Quote("0"), "1000", "1");
  // Counted and journalled as an order books it, so that the audit holds.
  Sql("UPDATE users SET vcount=1 WHERE id=100");
  Sql("INSERT INTO pays (orderid, userid, amount, remark, status, type, balance, time) "
      "VALUES ('first100', 100, 0, 'first period', 1, -1, 1000, 0)");
  const moneycheck::Baseline books = BooksBaseline();
  const std::string unavailable = std::string("-1|") + baselib::mysql::kDatabaseUnavailable;
  const std::string settled = "Renewal of service [#" + id + "] settled";
  int booked = 0;
  // The renewals the upstream panel was asked for (its reports are others).
  auto renewalsAsked = [&] {
    size_t n = 0;
    for (const auto& request : upstream.Received()) n += request.target.starts_with("/apis/renew_service") ? 1 : 0;
    return n;
  };
  // The books after each step: one charge of 10 and one day per renewal
  // booked, and no record left open.
  auto expectBooked = [&](const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(Holds(), "0");
    EXPECT_EQ(One("SELECT etime FROM services WHERE id=?", {id}), std::to_string(1900000000 + booked * 86400));
    EXPECT_EQ(One("SELECT COUNT(*) FROM pays WHERE userid=100 AND type=-1 AND amount<0"), std::to_string(booked));
    EXPECT_EQ(std::stod(One("SELECT balance FROM users WHERE id=100")), 1000 - 10.0 * booked);
    ExpectBooksHold(books);
  };
  auto renew = [&] {
    LetTheMarkPass(id);
    return RenewOwn(100, id, "1");
  };

  EXPECT_EQ(renew(), "0");
  ++booked;
  EXPECT_EQ(renewalsAsked(), 1u);
  expectBooked("booked at once");
  {
    ConnectionKiller killer;
    // Cut while the record is written: the upstream is not asked.
    killer.Arm("hold");
    EXPECT_EQ(renew(), unavailable);
    killer.Disarm();
    EXPECT_EQ(renewalsAsked(), 1u);
    expectBooked("cut at the record");

    // Cut at the booking's claim of the record: the upstream renewed, the
    // record stays, and the status task books it once the database answers.
    killer.Arm("finish");
    EXPECT_EQ(renew(), unavailable);
    EXPECT_EQ(renewalsAsked(), 2u);
    EXPECT_EQ(Holds(), "1");
    EXPECT_NE(SettleHeld().find("failed again"), std::string::npos);
    killer.Disarm();
    EXPECT_NE(SettleHeld().find(settled), std::string::npos);
    ++booked;
    EXPECT_EQ(SettleHeld(), "");
    expectBooked("cut at the claim");

    // Twenty at once, the one that runs cut at its claim; then the status
    // task five times at once and once more.
    killer.Arm("finish");
    LetTheMarkPass(id);
    std::vector<std::string> replies(20);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < replies.size(); ++i) {
      threads.emplace_back([&, i] { replies[i] = RenewOwn(100, id, "1"); });
    }
    for (auto& t : threads) t.join();
    killer.Disarm();
    int ran = 0;
    for (const auto& reply : replies) {
      if (reply == unavailable) {
        ++ran;
      } else {
        EXPECT_EQ(reply, "-1|正在续费上个任务#" + id + "，请等待几秒执行完毕后续费！");
      }
    }
    EXPECT_EQ(ran, 1);
    threads.clear();
    for (int i = 0; i < 5; ++i) threads.emplace_back([] { SettleHeld(); });
    for (auto& t : threads) t.join();
    SettleHeld();
    booked += ran;
    expectBooked("twenty at once");
  }

  // The booking's commit cut: before it reaches the server the status task
  // books the renewal; after, the request finds its record claimed and
  // answers that it renewed.
  for (auto cut : {zdtest::CommitCutter::Cut::kBefore, zdtest::CommitCutter::Cut::kAfter}) {
    const bool before = cut == zdtest::CommitCutter::Cut::kBefore;
    std::string reply;
    {
      zdtest::CommitCutter cutter;
      cutter.Arm(cut);
      reply = renew();
      EXPECT_EQ(cutter.cuts(), 1);
    }
    EXPECT_EQ(reply, before ? unavailable : "0");
    EXPECT_EQ(Holds(), before ? "1" : "0");
    for (int run = 0; run < 2; ++run) SettleHeld();
    ++booked;
    expectBooked(before ? "commit cut before" : "commit cut after");
  }
  const size_t asked = renewalsAsked();

  // The upstream refuses: nothing is booked and no record stays.
  zdtest::CannedReply refused;
  refused.body = "-1|Upstream balance too low";
  upstream.Route("/apis/renew_service", refused);
  EXPECT_TRUE(renew().starts_with("-1|")) ;
  EXPECT_EQ(SettleHeld(), "");
  expectBooked("refused upstream");

  // A request that ended before the upstream's answer was learnt: whether
  // the upstream renewed is not known, so nothing is booked and the
  // operator is told; the upstream is not asked again.
  Sql("INSERT INTO userfield (userid, type, sid, name, value) VALUES (100, 12, ?, 'renewal_open', ?)",
      {id, nlohmann::json{{"request", {{"serviceId", id}, {"cycle", "1"}, {"actingUser", "100"}}},
                          {"upstreamDone", "0"},
                          {"quote", ""}}
               .dump()});
  EXPECT_NE(SettleHeld().find(settled), std::string::npos);
  EXPECT_EQ(SettleHeld(), "");
  EXPECT_EQ(renewalsAsked(), asked + 1);
  EXPECT_EQ(One("SELECT COUNT(*) FROM logs WHERE serviceid=? AND status=-1 AND remark LIKE "
                "'%not known whether the upstream panel renewed%'",
                {id}),
            "1");
  expectBooked("died before the upstream answered");
}

TEST_F(ServiceRenewalTest, RenewalCompleteNotices) {
  RenewProduct({{"renew_service", Quote("0")}, {"update_service", "0"}});
  User(100, "100");
  Sql("UPDATE sysconfig SET value=? WHERE type=0 AND ename='notification'",
      {R"({"mail_renew_complete":"1","sms_renew_complete":"1"})"});
  Sql("DELETE FROM sysconfig WHERE type=10 AND ename='support_department'");
  Sql("INSERT INTO sysconfig (name, ename, value, remark, type, config) VALUES ('d', 'support_department', '', '', 10, ?)",
      {R"({"dprenew_1":"1","dprenew_3":"2","dprenew_4":"3","dponotice_1":"1"})"});
  ZD::ClearIsCacheValue("");
  const std::string id = Service(100, "10", "1", 1900000000, "1");
  EXPECT_EQ(RenewOwn(100, id, "1"), "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM tickets WHERE serviceid=?", {id}), "1");
  EXPECT_EQ(One("SELECT department FROM tickets WHERE serviceid=?", {id}), "1");
  EXPECT_EQ(One("SELECT COUNT(*) FROM mails WHERE serviceid=? AND type=11", {id}), "2");
  EXPECT_EQ(One("SELECT COUNT(*) FROM mails WHERE serviceid=? AND type=111", {id}), "2");

  // A department record that cannot be read refuses before any money moves.
  Sql("UPDATE sysconfig SET config='{broken' WHERE type=10 AND ename='support_department'");
  LetTheMarkPass(id);
  const std::string before = Footprint();
  EXPECT_TRUE(RenewOwn(100, id, "1").starts_with("-1|Deserialize support_department Error"));
  EXPECT_EQ(Footprint(), before);
}

}  // namespace
}  // namespace zdbilling::servicetest
