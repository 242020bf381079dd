// Removing a service: the prorated refunds, the removal limit, the product
// module's answers, concurrent removals and the reseller API's removal.
#include <algorithm>
#include <thread>
#include <vector>

#include "baselib/common/time_forms.h"
#include "tests/support/http_client.h"
#include "tests/zdbilling/open_records_support.h"
#include "tests/zdbilling/service_invariants.h"
#include "tests/zdbilling/service_order_support.h"

namespace zdbilling::servicetest {
namespace {

// Sets up users, products, services and paid periods by direct SQL, removes the services, and
// reads the tables back to see what was booked. The removals mostly call rService in-process
// through Remove, while the reseller test posts over HTTP to the running server. The database and
// the clock offset are shared by the tests, so SetUp clears and resets before taking now_, from
// which the periods are dated. Failure tests also go through SettleHeld, which finishes removals
// whose booking was held. Money and stock are checked by exact values first, then by the common
// invariants.
constexpr int64_t kDay = 86400;

class ServiceRemoveTest : public ServiceOrderTest {
 protected:
  // The clock offset goes back to 0 before now_ is read. An offset left from another test would
  // otherwise shift the start and end of each period, and with them the used days that the
  // expected refunds rest on.
  void SetUp() override {
    ServiceOrderTest::SetUp();
    Sql("DELETE FROM dellogs");
    baselib::common::SetClockOffset(0);
    now_ = baselib::common::Get_timestamp();
    // A delservice of "0" lets unforced removals through without a count, which the module tests
    // below rely on. A group without the setting refuses them, as RefusalsLeaveNothingChanged
    // shows.
    Group(5, "Removers", R"({"delservice":"0","olimit_cycle":"1"})");
  }
  void TearDown() override {
    baselib::common::SetClockOffset(0);
    ServiceOrderTest::TearDown();
  }

  // A service of user with its paid periods, counted on the user and the
  // product as an order counts it.
  int Service(int user, int product, int64_t stime, int64_t etime, const std::string& timeCycle = "0",
              const std::string& config = "{}") {
    auto id = baselib::mysql::ExecuteSql_Affected(
        "INSERT INTO services (userid, pid, ptid, ssid, ssip, ssips, stime, etime, time_cycle, config, name, status, "
        "time) VALUES (?, ?, ?, 7, '192.0.2.7', '192.0.2.8', ?, ?, ?, ?, 'web1', 0, ?)",
        {user, product, kType, stime, etime, timeCycle, config, stime});
    EXPECT_EQ(id.error, "");
    Sql("UPDATE users SET vcount=vcount+1 WHERE id=?", {user});
    // Only sales is raised; stock stays as Product set it. A removal of a service on a product
    // with stock 4 is therefore expected to end at stock 5 and sales 0.
    Sql("UPDATE products SET sales=sales+1 WHERE id=?", {product});
    return static_cast<int>(id.insertId);
  }

  // Adds one paid period, without charging the user. The config can hold the shares that a
  // reseller and a referrer earned on the period, which a removal takes back in proportion. The
  // pid is 300 whatever product the service has.
  void Period(int service, int user, const std::string& amount, int64_t stime, int64_t etime,
              const std::string& config = "") {
    Sql("INSERT INTO consumers (serviceid, userid, pid, ptid, amount, stime, etime, config, time) "
        "VALUES (?, ?, 300, ?, ?, ?, ?, ?, ?)",
        {service, user, kType, amount, stime, etime, config, stime});
  }

  // A service of user paid for as an order pays: its charge (journalled)
  // and its period, 10 days of 30 used.
  int PaidService(int user, int product) {
    const int id = Service(user, product, now_ - 10 * kDay, now_ + 20 * kDay);
    Period(id, user, "30", now_ - 10 * kDay, now_ + 20 * kDay);
    // The charge comes before the pays row, because that row reads the user's balance in a
    // subselect and must record it as it stands after the payment: 60 gives 30 for the first
    // service and 0 for the second.
    Sql("UPDATE users SET balance=balance-30 WHERE id=?", {user});
    Sql("INSERT INTO pays (orderid, userid, amount, remark, status, type, balance, time) "
        "VALUES (?, ?, -30, '', 1, -1, (SELECT balance FROM users WHERE id=?), ?)",
        {"paid" + std::to_string(id), user, user, now_ - 10 * kDay});
    return id;
  }

  // Runs the "del" action without the HTTP server. The map is taken by value and handed on by
  // pointer, so each call, also from parallel threads, works on its own copy.
  std::string Remove(StringMap map) {
    baselib::http::Request r;
    r.method = "POST";
    r.host = moduletest::kMainHost;
    r.remoteAddr = "127.0.0.1:40000";
    baselib::http::ResponseWriter w;
    return rService::Action(w, r, "del", &map);
  }

  std::string RemoveAs(const std::string& agent, StringMap map) {
    baselib::http::Request r;
    r.remoteAddr = "127.0.0.1:40000";
    baselib::http::ResponseWriter w;
    return rService::Del(w, r, map, agent);
  }

  int64_t now_ = 0;
};

// The refunds of the removal examples, booked: reply, balance, total,
// money rows, the settlement row and what stays.
TEST_F(ServiceRemoveTest, ProratedRefundsAsBooked) {
  // A prorated refund charges the used time plus one more unit. For 30 over 30 days, 10 used days
  // plus one cost 11, so 19 comes back, or 49 with a further prepaid 30. The daily case has used
  // 23 h 40 min; with one hour added that is 24.67 h at 1.25 an hour, 30.83, which is more than
  // was paid, so the refund is 0 and not negative.
  struct Case {
    const char* what;
    std::string refundType;
    bool prepaid;
    std::string timeCycle;
    int64_t runningStart, runningEnd;
    std::string reply;
    std::string settlement;  // "" = no settlement row
  } cases[] = {
      {"prorated", "1", false, "0", -10 * kDay, 20 * kDay, "0|19", "11.00"},
      {"whole running period", "2", false, "0", -10 * kDay, 20 * kDay, "0|30", ""},
      {"prorated with a prepaid period", "1", true, "0", -10 * kDay, 20 * kDay, "0|49", "11.00"},
      {"no refund", "0", true, "0", -10 * kDay, 20 * kDay, "0|0", ""},
      {"daily, under the hour of grace", "1", false, "1", -kDay + 1200, 1200, "0|0", "30.83"},
  };
  int user = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own user, 101 to 105, and its own product, 401 to 405, so balances, stock
    // and money rows can be checked without traces of the case before.
    ++user;
    User(user, "100", 5, "total=60");
    Product(300 + user, R"({"cycle":"1","price":"30"})", 4);
    const int64_t stime = now_ + c.runningStart, etime = now_ + c.runningEnd;
    // A prepaid period also moves the service's own end 30 days on, so that the service row agrees
    // with the two periods added below.
    int id = Service(user, 300 + user, stime, c.prepaid ? etime + 30 * kDay : etime, c.timeCycle);
    Period(id, user, "30", stime, etime);
    if (c.prepaid) Period(id, user, "30", etime, etime + 30 * kDay);
    Period(id, user, "30", stime - 30 * kDay, stime);  // an ended period stays
    // Cuts off the leading "0|" of the reply; the rest is the refund, and the balance, total,
    // journal row and remark are all checked against it.
    const std::string refund = c.reply.substr(2);

    EXPECT_EQ(Remove({{"serviceid", std::to_string(id)}, {"returnBalance", c.refundType}, {"forceDelete", "1"}}),
              c.reply);
    EXPECT_EQ(std::stod(One("SELECT balance FROM users WHERE id=?", {user})), 100 + std::stod(refund));
    EXPECT_EQ(std::stod(One("SELECT total FROM users WHERE id=?", {user})), 60 - std::stod(refund));
    EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE id=?", {id}), "0");
    // The running and prepaid periods go even when nothing is refunded; the one row left is the
    // period that had ended before the running one began.
    EXPECT_EQ(One("SELECT COUNT(*) FROM consumers WHERE serviceid=? AND remark<>'Clearing settlement'", {id}), "1");
    EXPECT_EQ(One("SELECT amount FROM consumers WHERE serviceid=? AND remark='Clearing settlement'", {id}),
              c.settlement);
    // A refund of 0 is journalled too: std::stod throws on an empty string, so this line needs a
    // row in every case.
    EXPECT_EQ(std::stod(One("SELECT amount FROM pays WHERE userid=? AND type=1", {user})), std::stod(refund));
    EXPECT_EQ(One("SELECT remark FROM pays WHERE userid=? AND type=1", {user}),
              "Remove service[#" + std::to_string(id) + "],VPS[#7], refund the balance[" + refund + "] .|web1");
    EXPECT_EQ(One("SELECT CONCAT(userid, '/', pid, '/', useips, '/', status) FROM dellogs WHERE serviceid=?", {id}),
              std::to_string(user) + "/" + std::to_string(300 + user) + "/192.0.2.7,192.0.2.8/1");
    EXPECT_EQ(One("SELECT CONCAT(stock, '/', sales) FROM products WHERE id=?", {300 + user}), "5/0");
    ExpectMoneyInvariants();
  }
}

// The service has used 14 of 30 days; with one day added, 15 days or half of the 12 is charged and
// 6 refunded. The reseller and the referrer give back the same half of their shares: 3 of 6 and 2
// of 4.
TEST_F(ServiceRemoveTest, ResellerAndReferrerGiveBackWhatTheyEarned) {
  User(150, "40");  // reseller
  User(151, "0");   // referrer
  Sql("INSERT INTO userfield (userid, type, name, value) VALUES (151, 0, 'commision_total', '1')");
  User(152, "0", 5, "reseller=150, referral=151");
  Product(310, R"({"cycle":"1","price":"12"})", -1, R"({"nastock":"0"})");
  int id = Service(152, 310, now_ - 14 * kDay, now_ + 16 * kDay);
  Period(id, 152, "12", now_ - 14 * kDay, now_ + 16 * kDay, R"({"reseller_revenue":"6","referral_revenue":"4"})");

  EXPECT_EQ(Remove({{"serviceid", std::to_string(id)}, {"returnBalance", "1"}, {"forceDelete", "1"}}), "0|6");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=150"), "37.00");
  EXPECT_EQ(One("SELECT CONCAT(amount, '/', type, '/', balance) FROM pays WHERE userid=150 AND type=-2"),
            "-3.00/-2/37.00");
  EXPECT_EQ(One("SELECT amount FROM pays WHERE userid=151 AND type=-2"), "-2.00");
  // The total starts at 1 and 2 is taken back, so this checks the floor at 0, while the pays row
  // above still shows the full -2.00.
  EXPECT_EQ(One("SELECT value FROM userfield WHERE userid=151 AND name='commision_total'"), "0");  // never below 0
  // A stock of -1 must not be counted up on removal; adding one would turn it into 0, an ordinary
  // count.
  EXPECT_EQ(One("SELECT stock FROM products WHERE id=310"), "-1");  // unlimited stays unlimited
  ExpectMoneyInvariants({"151"});
}

TEST_F(ServiceRemoveTest, RefusalsLeaveNothingChanged) {
  User(160, "10", 6);
  Group(6, "NoRemovals", "{}");
  Group(7, "Broken", "not json");
  User(161, "10", 7);
  Product(320, R"({"cycle":"1","price":"30"})");
  int mine = Service(160, 320, now_ - kDay, now_ + 29 * kDay);
  int broken = Service(161, 320, now_ - kDay, now_ + 29 * kDay);
  // Taken once all users, groups and services exist, so that a difference afterwards can only come
  // from the refused removals.
  const std::string before = Footprint();
  // Values are matched by their exact text, not as numbers: "+1" is no refund type, an id followed
  // by ".0" finds no service, and a forceDelete of "01" does not force, so the group's permission
  // still applies.
  struct Case {
    StringMap map;
    std::string reply;
  } cases[] = {
      {{{"serviceid", std::to_string(mine)}, {"returnBalance", ""}}, "-1|返还类型错误必须是0,1,2范围！"},
      {{{"serviceid", std::to_string(mine)}, {"returnBalance", "3"}}, "-1|返还类型错误必须是0,1,2范围！"},
      {{{"serviceid", std::to_string(mine)}, {"returnBalance", "+1"}}, "-1|返还类型错误必须是0,1,2范围！"},
      {{{"serviceid", "99999"}, {"returnBalance", "1"}}, "-1|Service not found"},
      {{{"serviceid", std::to_string(mine) + ".0"}, {"returnBalance", "1"}}, "-1|Service not found"},
      {{{"serviceid", std::to_string(mine)}, {"returnBalance", "1"}}, "-1|You do not have permission to delete services"},
      {{{"serviceid", std::to_string(mine)}, {"returnBalance", "1"}, {"forceDelete", "01"}},
       "-1|You do not have permission to delete services"},
  };
  for (const auto& c : cases) EXPECT_EQ(Remove(c.map), c.reply);
  // The group's config is not valid JSON. The removal has to fail instead of treating the limit as
  // absent; only the failure prefix is checked, not the text.
  EXPECT_TRUE(Remove({{"serviceid", std::to_string(broken)}, {"returnBalance", "1"}}).starts_with("-1|"));
  EXPECT_EQ(Footprint(), before);
  // Forced, the limit does not apply and the window stays as it was.
  Sql("UPDATE users SET cvdate=20200101, dvcount=4 WHERE id=160");
  EXPECT_EQ(Remove({{"serviceid", std::to_string(mine)}, {"returnBalance", "0"}, {"forceDelete", "1"}}), "0|0");
  // An old date and a count of 4 were planted just before. Had the forced removal been counted,
  // the row would show today's date or another count.
  EXPECT_EQ(One("SELECT CONCAT(cvdate, '/', dvcount) FROM users WHERE id=160"), "20200101/4");
  ExpectMoneyInvariants();
}

// With a limit of 2 in a window of one day, the third removal is refused and does not raise the
// count. The same service can be removed once the clock has moved on a day.
TEST_F(ServiceRemoveTest, RemovalLimitPerWindow) {
  Group(8, "TwoADay", R"({"delservice":"2","olimit_cycle":"1"})");
  User(165, "0", 8);
  Product(330, R"({"cycle":"1","price":"30"})");
  std::vector<int> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(Service(165, 330, now_ - kDay, now_ + 29 * kDay));
  auto remove = [this](int id) { return Remove({{"serviceid", std::to_string(id)}, {"returnBalance", "0"}}); };
  EXPECT_EQ(remove(ids[0]), "0|0");
  EXPECT_EQ(remove(ids[1]), "0|0");
  EXPECT_EQ(remove(ids[2]), "-1|You have exceeded the number limit of delete services");
  EXPECT_EQ(One("SELECT dvcount FROM users WHERE id=165"), "2");
  baselib::common::SetClockOffset(kDay);  // the next day the window restarts
  EXPECT_EQ(remove(ids[2]), "0|0");
  // The new window stores the day on which the removal ran and starts again at 1; it does not go
  // on from 2 to 3.
  EXPECT_EQ(One("SELECT CONCAT(cvdate, '/', dvcount) FROM users WHERE id=165"),
            baselib::common::Get_yyyyMMdd() + "/1");
  ExpectMoneyInvariants();
}

// What the product module answers decides whether a removal goes on.
TEST_F(ServiceRemoveTest, ModuleAnswers) {
  User(170, "0", 5);
  Product(340, R"({"cycle":"1","price":"30"})");
  // A "-1|" answer is a module failure that still lets the removal go on, and it is logged unless
  // it is "Delete Inhibit". Text without such a prefix refuses the removal, unless it is forced;
  // then the text is logged and the service removed.
  struct Case {
    std::string moduleReply;
    bool forced;
    std::string reply;
    std::string log;  // the logged error after "...,VPS[#7],error:"; "-" for none
  } cases[] = {
      {"", false, "0|0", "-"},  // the demo module removes and answers "0"
      {"-1|Delete Inhibit", false, "0|0", "-"},
      {"-1|disk busy", false, "0|0", "disk busy"},
      {"maybe later", false, "-1|maybe later", "-"},
      {"maybe later", true, "0|0", "maybe later"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moduleReply);
    Sql("DELETE FROM logs");
    // The module's answer is planted in the service's own config as removeReply. An empty case
    // leaves "{}", with which the module gives its normal answer.
    std::string config = c.moduleReply.empty() ? "{}" : R"({"removeReply":")" + c.moduleReply + "\"}";
    int id = Service(170, 340, now_ - kDay, now_ + 29 * kDay, "0", config);
    StringMap map = {{"serviceid", std::to_string(id)}, {"returnBalance", "0"}};
    if (c.forced) map["forceDelete"] = "1";
    EXPECT_EQ(Remove(map), c.reply);
    EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE id=?", {id}), c.reply == "0|0" ? "0" : "1");
    // The query has no condition because logs was emptied at the start of the case. An empty
    // result means that the removal logged nothing.
    EXPECT_EQ(One("SELECT CONCAT(status, '/', type, '/', remark) FROM logs"),
              c.log == "-" ? "" : "-1/1/Remove service[#" + std::to_string(id) + "],VPS[#7],error:" + c.log);
    // A refused service would stay behind for the closing invariants, so it is removed by force.
    // The log entry this makes is deleted at the start of the next case.
    if (c.reply != "0|0") Remove({{"serviceid", std::to_string(id)}, {"returnBalance", "0"}, {"forceDelete", "1"}});
  }
  ExpectMoneyInvariants();
}

// Twenty removals of one service at once refund it once.
TEST_F(ServiceRemoveTest, ConcurrentRemovalsRefundOnce) {
  User(175, "0", 5, "total=30");
  Product(350, R"({"cycle":"1","price":"30"})", 3);
  int id = Service(175, 350, now_ - 10 * kDay, now_ + 20 * kDay);
  Period(id, 175, "30", now_ - 10 * kDay, now_ + 20 * kDay);
  // The vector has its full size before the threads start and each thread writes only its own
  // element, so no lock is needed. The replies are read after all the joins.
  std::vector<std::string> replies(20);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < replies.size(); ++i) {
    threads.emplace_back([&, i] {
      replies[i] = Remove({{"serviceid", std::to_string(id)}, {"returnBalance", "1"}, {"forceDelete", "1"}});
    });
  }
  for (auto& t : threads) t.join();
  // Exactly one caller may get the 19; the others must find the service gone. Counting the replies
  // as well as the rows also catches a caller who is told of a refund that was not booked.
  int refunded = 0;
  for (const auto& reply : replies) {
    if (reply == "0|19") {
      ++refunded;
    } else {
      EXPECT_EQ(reply, "-1|Service not found");
    }
  }
  EXPECT_EQ(refunded, 1);
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=175"), "19.00");
  EXPECT_EQ(One("SELECT COUNT(*) FROM pays WHERE userid=175 AND type=1"), "1");
  EXPECT_EQ(One("SELECT COUNT(*) FROM dellogs WHERE serviceid=?", {id}), "1");
  EXPECT_EQ(One("SELECT CONCAT(stock, '/', sales) FROM products WHERE id=350"), "4/0");
  ExpectMoneyInvariants();
}

// The removal's booking is killed once the module removed the instance (as
// it claims the removal's record): the record stays, and the status task
// books the refund once, without asking the module again; killed before
// the module is asked (as the record is written), nothing changes. Twenty
// such removals at once, and the status task run five times at once and
// again, refund the service once.
TEST_F(ServiceRemoveTest, ARemovalTheModuleCarriedOutIsRefundedOnceWhenItsBookingFails) {
  // Cuts the database connection at a named step while armed. The test arms "hold" for the moment
  // before the module is asked and "finish" for the booking after it, and disarms to let the work
  // go through.
  ConnectionKiller killer;
  User(176, "60", 5, "total=60");
  Product(351, R"({"cycle":"1","price":"30"})", 3);
  const std::string unavailable = std::string("-1|") + baselib::mysql::kDatabaseUnavailable;
  // The two services cost 30 each and bring the balance from 60 to 0, so the later balances of 19
  // and 38 are one and two refunds and nothing else.
  const int first = PaidService(176, 351);
  const int second = PaidService(176, 351);
  const moneycheck::Baseline books = BooksBaseline();
  const StringMap removal = {{"serviceid", std::to_string(first)}, {"returnBalance", "1"}};
  // A module that is asked answers this, which the operation log shows.
  auto answerAskedAgain = [&] {
    Sql("UPDATE services SET config=? WHERE id=?", {R"({"removeReply":"-1|asked again"})", first});
  };

  answerAskedAgain();
  killer.Arm("hold");
  EXPECT_EQ(Remove(removal), unavailable);
  killer.Disarm();
  EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE id=?", {first}), "1");
  EXPECT_EQ(Holds(), "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM logs"), "0");

  // Back to the normal answer, so that the module's part succeeds here and only the booking fails.
  Sql("UPDATE services SET config='{}' WHERE id=?", {first});
  killer.Arm("finish");
  EXPECT_EQ(Remove(removal), unavailable);
  EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE id=?", {first}), "1");
  // The held record is now what shows that a refund is owed: the service row is still there and
  // the balance is still 0, although the module has done its part.
  EXPECT_EQ(Holds(), "1");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=176"), "0.00");
  answerAskedAgain();
  // The killer is still armed, so this pass fails as well and has to keep the record; the pass
  // after Disarm settles it. Swapping these steps would leave the repeated failure untested.
  EXPECT_NE(SettleHeld().find("failed again"), std::string::npos);
  killer.Disarm();
  EXPECT_NE(SettleHeld().find("settled"), std::string::npos);
  EXPECT_EQ(Holds(), "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE id=?", {first}), "0");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=176"), "19.00");
  EXPECT_EQ(One("SELECT COUNT(*) FROM pays WHERE userid=176 AND type=1"), "1");
  EXPECT_EQ(One("SELECT COUNT(*) FROM logs WHERE remark LIKE '%asked again%'"), "0");
  // An empty text means that the pass found nothing to do, so a settled removal is not picked up a
  // second time.
  EXPECT_EQ(SettleHeld(), "");
  ExpectBooksHold(books);

  killer.Arm("finish");
  std::vector<std::string> replies(20);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < replies.size(); ++i) {
    threads.emplace_back([&, i] {
      replies[i] = Remove({{"serviceid", std::to_string(second)}, {"returnBalance", "1"}, {"forceDelete", "1"}});
    });
  }
  for (auto& t : threads) t.join();
  killer.Disarm();
  // While the booking is being cut off, no caller may be told of a refund. The money comes only
  // from the SettleHeld passes below.
  for (const auto& reply : replies) {
    EXPECT_TRUE(reply == unavailable || reply == "-1|Service not found") << reply;
  }
  // The joined threads have to be dropped first; joining them again in the second loop would throw
  // std::system_error.
  threads.clear();
  for (int i = 0; i < 5; ++i) threads.emplace_back([] { SettleHeld(); });
  for (auto& t : threads) t.join();
  SettleHeld();
  EXPECT_EQ(Holds(), "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE id=?", {second}), "0");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=176"), "38.00");
  EXPECT_EQ(One("SELECT COUNT(*) FROM pays WHERE userid=176 AND type=1"), "2");
  EXPECT_EQ(One("SELECT COUNT(*) FROM dellogs WHERE serviceid=?", {second}), "1");
  // Both removals gave their unit back once: stock goes from 3 to 5 and sales from 2 to 0.
  EXPECT_EQ(One("SELECT CONCAT(stock, '/', sales) FROM products WHERE id=351"), "5/0");
  ExpectMoneyInvariants();
  ExpectBooksHold(books);
}

// A module whose answer to a removal is lost (it hangs past the call's time
// limit, ends in the middle of the call or its answer, or answers bytes that
// are no answer) fails as any module failure
// does: the removal is booked at once and refunded once, and the failure is
// in the operation log, where the operator sees that the instance may still
// run; nothing is left for the status task. A reply that is neither "0" nor
// a failure refuses a removal that is not forced. Twenty removals at once
// with the module hanging refund once.
TEST_F(ServiceRemoveTest, AModuleWhoseAnswerIsLostFailsLikeAnyModuleFailure) {
  // A limit of one second lets the hanging module fail quickly; it is written before the first
  // call to the module.
  WriteConf("ModuleCallSeconds = 1");
  moduletest::InstallModule("product", "Hangs", "slow");
  Record(9591, 3, "/modules/product/Hangs/mapi.go", "1");
  Sql("INSERT INTO products (id, pgid, name, stock, price, config, module, sconfig) "
      "VALUES (352, ?, 'Hangs', 3, ?, '{}', 9591, '{}')",
      {kGroup, R"({"cycle":"1","price":"30"})"});
  User(177, "180", 5, "total=180");
  std::vector<int> ids;
  // Six services at 30 use up the balance of 180: one for each of the five cases and the last,
  // ids[5], for the concurrent removals.
  for (int i = 0; i < 6; ++i) ids.push_back(PaidService(177, 352));
  const moneycheck::Baseline books = BooksBaseline();
  auto removal = [](int id) { return StringMap{{"serviceid", std::to_string(id)}, {"returnBalance", "1"}}; };

  // The first four modes give no usable answer and end in a booked removal with a refund of 19.
  // The last gives a readable text that is neither success nor failure, so the unforced removal is
  // refused and the service stays.
  struct Case {
    const char* mode;
    std::string reply;
    bool removed;
  } cases[] = {
      {"slow", "0|19", true},
      {"die-in-action", "0|19", true},
      {"half-reply", "0|19", true},
      {"garbage-reply", "0|19", true},
      {"reply:<html>502</html>", "-1|<html>502</html>", false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.mode);
    Sql("DELETE FROM logs");
    moduletest::SetMode("Hangs", c.mode);
    const std::string id = std::to_string(ids[i]);
    EXPECT_EQ(Remove(removal(ids[i])), c.reply);
    EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE id=?", {id}), c.removed ? "0" : "1");
    EXPECT_EQ(One("SELECT COUNT(*) FROM dellogs WHERE serviceid=?", {id}), c.removed ? "1" : "0");
    EXPECT_EQ(One("SELECT COUNT(*) FROM logs WHERE status=-1 AND remark LIKE ?",
                  {"Remove service[#" + id + "],VPS[#7],error:Module read error%"}),
              c.removed ? "1" : "0");
    // Both outcomes leave no held record: a lost answer is booked within the same call, and a
    // refusal has nothing to book.
    EXPECT_EQ(Holds(), "0");
    EXPECT_EQ(SettleHeld(), "");
  }
  // Four of the five removals were booked, 4 x 19 = 76; the refused one added nothing.
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=177"), "76.00");

  // The last case left the module in another mode, so it is set to hang again before the threads
  // start.
  moduletest::SetMode("Hangs", "slow");
  std::vector<std::string> replies(20);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < replies.size(); ++i) {
    threads.emplace_back([&, i] { replies[i] = Remove(removal(ids[5])); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(replies.begin(), replies.end(), "0|19"), 1);
  for (const auto& reply : replies) EXPECT_TRUE(reply == "0|19" || reply == "-1|Service not found") << reply;
  threads.clear();
  for (int i = 0; i < 20; ++i) threads.emplace_back([] { SettleHeld(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Holds(), "0");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=177"), "95.00");
  // Five money rows for six services: four from the cases and one from the twenty concurrent
  // removals. The refused service has none.
  EXPECT_EQ(One("SELECT COUNT(*) FROM pays WHERE userid=177 AND type=1"), "5");
  EXPECT_EQ(One("SELECT COUNT(*) FROM dellogs WHERE serviceid=?", {ids[5]}), "1");
  ExpectMoneyInvariants();
  ExpectBooksHold(books);
}

// Through the reseller API the agent removes only its own services, and
// under this panel's policy: a prorated refund and the removal limit,
// whatever its form asks for; the module is not called.
TEST_F(ServiceRemoveTest, ResellerApiRemovesUnderThePanelsPolicy) {
  WriteConf("");
  Group(9, "Agents", R"({"delservice":"0"})", 1);
  User(180, "0", 9, "apikey='agent-key-180'");
  User(181, "0", 9, "apikey='agent-key-181'");
  Product(360, R"({"cycle":"1","price":"30"})");
  // The planted answer would refuse an unforced removal and be logged on a forced one. A reply of
  // "0|19" together with an empty log therefore shows that the module was not asked.
  int id = Service(180, 360, now_ - 10 * kDay, now_ + 20 * kDay, "0", R"({"removeReply":"never asked"})");
  Period(id, 180, "30", now_ - 10 * kDay, now_ + 20 * kDay);
  auto post = [this](const std::string& body) {
    return zdtest::SendHttp(server_->port(),
                            zdtest::Call("POST", "/apis/remove_service",
                                         {{"Content-Type", "application/x-www-form-urlencoded"}}, body,
                                         moduletest::kMainHost))
        .body;
  };
  const std::string sid = std::to_string(id);
  // The key is valid for agent 181, but the service belongs to 180. The reply is the same as for
  // an id that does not exist, and the force flag does not get past the ownership check.
  EXPECT_EQ(post("agent_domain=d&agent_userid=181&agent_apikey=agent-key-181&serviceid=" + sid +
                 "&returnBalance=2&forceDelete=1"),
            "-1|Service not found");
  EXPECT_EQ(post("agent_domain=d&agent_userid=180&agent_apikey=wrong&serviceid=" + sid), "-1|Invalid agent_apikey");
  EXPECT_EQ(One("SELECT COUNT(*) FROM services WHERE id=?", {id}), "1");
  // The form asks for type 2, which would refund the whole 30. The reply of 19 shows that the
  // panel's prorated refund was used instead.
  EXPECT_EQ(post("agent_domain=d&agent_userid=180&agent_apikey=agent-key-180&serviceid=" + sid +
                 "&returnBalance=2&forceDelete=1"),
            "0|19");
  EXPECT_EQ(One("SELECT balance FROM users WHERE id=180"), "19.00");
  EXPECT_EQ(One("SELECT COUNT(*) FROM logs"), "0");
  ExpectMoneyInvariants();
}

}  // namespace
}  // namespace zdbilling::servicetest
