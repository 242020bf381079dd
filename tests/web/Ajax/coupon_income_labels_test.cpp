/*
 * Tests the answers to a coupon code, the income figures of the count action and the inline saving
 * of service labels. The suite adds ten coupons to the shared seed, one that is open to all uses
 * and nine that each carry a restriction. Coupon checks call Ajax::GetAjax directly with a user
 * id, while the other two tests send signed-in requests through Ajax::Action and Ajax::InlineSave.
 * The steps of the label test build on each other's rows, so their order counts.
 */
#include <gtest/gtest.h>

#include "baselib/common/time_forms.h"
#include "tests/web/Ajax/ajax_fixture.h"
#include "web/Ajax/ajax.h"

namespace ajaxtest {
namespace {

class CouponIncomeLabelsTest : public AjaxTest {
 public:
  // Hides the base version, which gtest would then not run by itself, so the base seed is called
  // for here. The coupon insert needs the schema it creates.
  static void SetUpTestSuite() {
    AjaxTest::SetUpTestSuite();
    // One day ahead, so that no coupon runs out during the tests. C-EXP gets "0" instead and is
    // the expired one.
    const std::string later = std::to_string(baselib::common::Get_timestamp() + 86400);
    // These flags let a coupon be used for orders, renewals and upgrades. C-KINDS is built without
    // them and is refused for all three.
    const std::string open = "\"limit_order\":\"1\",\"limit_renew\":\"1\",\"limit_upgrade\":\"1\"";
    // Builds one VALUES tuple. The config argument is the inside of a JSON object, whose braces
    // are added here, and nothing is escaped, so the arguments must not hold single quotes. The
    // fixed discount 10 and remark 'ok' come back in the accepted replies as "10.00" and "ok".
    auto coupon = [&](int id, const std::string& code, int type, int climit, const std::string& etime,
                      const std::string& config) {
      return "(" + std::to_string(id) + ", '" + code + "', " + std::to_string(type) + ", " + std::to_string(climit) +
             ", 10, " + etime + ", 'ok', '{" + config + "}')";
    };
    // A "-1" in pids or utypes means no restriction. C-PU has to keep id 7, because the fixture
    // stores the coupon uses under sid 7.
    std::string sql = "INSERT INTO coupons (id, code, type, climit, discount, etime, remark, config) VALUES " +
                      coupon(1, "C-OK", 1, 5, later, "\"pids\":\"-1\",\"utypes\":\"-1\"," + open) + "," +
                      coupon(2, "C-MONTH", 2, 5, later, "\"pids\":\"-1\",\"utypes\":\"-1\"," + open) + "," +
                      coupon(3, "C-ZERO", 1, 0, later, "\"pids\":\"-1\",\"utypes\":\"-1\"," + open) + "," +
                      coupon(4, "C-EXP", 1, 5, "0", "\"pids\":\"-1\",\"utypes\":\"-1\"," + open) + "," +
                      coupon(5, "C-PIDS", 1, 5, later, "\"pids\":\"6,7\",\"utypes\":\"-1\"," + open) + "," +
                      coupon(6, "C-UT", 1, 5, later, "\"pids\":\"-1\",\"utypes\":\"1\"," + open) + "," +
                      coupon(7, "C-PU", 1, 5, later, "\"pids\":\"-1\",\"utypes\":\"-1\",\"limit_per_user\":\"2\"," + open) +
                      "," +
                      coupon(8, "C-CYC", 1, 5, later, "\"pids\":\"-1\",\"utypes\":\"-1\",\"limit_cycle\":\"3\"," + open) +
                      "," +
                      coupon(9, "C-AMT", 1, 5, later, "\"pids\":\"-1\",\"utypes\":\"-1\",\"limit_amount\":\"100\"," + open) +
                      "," + coupon(10, "C-KINDS", 1, 5, later, "\"pids\":\"-1\",\"utypes\":\"-1\"");
    ASSERT_EQ(baselib::mysql::ExecuteSql(sql), "");
  }

  // The user id is passed in directly, so the request stays empty and needs no cookie. In p2,
  // split at the underscores, the first part is the kind of use, the second the product, the
  // fourth the months and the sixth the amount: "renew_5_1_3_0_50" renews product 5 for 3 months
  // at 50.
  static std::string Check(const std::string& code, const std::string& p2, const std::string& user = "20") {
    baselib::http::Request r;
    baselib::http::ResponseWriter w;
    return Ajax::GetAjax("couponcode", user, false, false, false, "0", code, p2, w, r);
  }

  // Returns only the reply to the save, without any scripts written ahead of it. The method is
  // replaced after Make, which builds a GET, and the form values stay in the query.
  static std::string Save(const char* who, const std::map<std::string, std::string>& form,
                          const std::string& method = "POST") {
    // The label given as who has to be one from Callers(), because the request is made from the
    // entry found here.
    const Caller* caller = nullptr;
    for (const auto& c : Callers()) {
      if (std::string(c.what) == who) caller = &c;
    }
    baselib::http::Request r = Make(*caller, form);
    r.method = method;
    baselib::http::ResponseWriter w;
    Ajax::InlineSave(w, r);
    std::string body = w.body();
    // The closing tag and its newline are 10 characters, so end + 10 is where the reply starts.
    // The search runs from the back to pass over several scripts at once, and a body without one
    // is returned whole.
    size_t end = body.rfind("</script>\n");
    return end == std::string::npos ? body : body.substr(end + 10);
  }
};

TEST_F(CouponIncomeLabelsTest, CouponCheckAnswersInItsOrder) {
  struct Case {
    const char* code;
    const char* p2;
    std::string reply;
  };
  // Each refused row breaks one condition, so its reply points to one check. Alice has type 0 and
  // product 5 is not in "6,7", which gives the C-UT and C-PIDS replies. Her 2 uses of C-PU already
  // reach the limit of 2. An amount of 50 is under C-AMT's 100, but exactly 100 passes. "order_5"
  // names no months and so does not count as monthly. The row whose "order" starts with a
  // full-width letter is accepted like the plain one.
  const std::vector<Case> cases = {
      {"C-OK", "buy_5_1_1_0_50", "-1|Invalid coupon code2"},
      {"NOPE", "order_5_1_1_0_50", "-1|Invalid coupon code"},
      {"C-MONTH", "order_5", "-1|The coupon code is only use for monthly payment"},
      {"C-MONTH", "order_5_1_3_0_50", "-1|The coupon code is only use for monthly payment"},
      {"C-ZERO", "order_5_1_1_0_50", "-1|Exceeds the limit"},
      {"C-EXP", "order_5_1_1_0_50", "-1|The coupon code is expired"},
      {"C-PIDS", "order_5_1_1_0_50", "-1|Current product is not allowed to use the coupon code"},
      {"C-UT", "order_5_1_1_0_50", "-1|Your user group is not allowed to use the coupon code"},
      {"C-CYC", "order_5_1_1_0_50", "-1|The coupon code is only use for 3 months payment|3"},
      {"C-AMT", "order_5_1_1_0_50", "-1|The coupon code is only use for amount more than|100"},
      {"C-KINDS", "order_5_1_1_0_50", "-1|The coupon code can not be used to order new services"},
      {"C-KINDS", "renew_5_1_1_0_50", "-1|The coupon code can not be used to renew services"},
      {"C-KINDS", "upgrade_5_1_1_0_50", "-1|The coupon code can not be used to upgrade services"},
      {"C-PU", "order_5_1_1_0_50", "-1|Exceeds the per user limit|2"},
      {"C-OK", "order_5_1_1_0_50", "0|{\"climit\":\"5\",\"discount\":\"10.00\",\"id\":\"1\",\"remark\":\"ok\",\"type\":\"1\"}"},
      {"C-OK", "ｏrder_5_1_1_0_50", "0|{\"climit\":\"5\",\"discount\":\"10.00\",\"id\":\"1\",\"remark\":\"ok\",\"type\":\"1\"}"},
      {"C-CYC", "renew_5_1_3_0_50", "0|{\"climit\":\"5\",\"discount\":\"10.00\",\"id\":\"8\",\"remark\":\"ok\",\"type\":\"1\"}"},
      {"C-AMT", "order_5_1_1_0_100", "0|{\"climit\":\"5\",\"discount\":\"10.00\",\"id\":\"9\",\"remark\":\"ok\",\"type\":\"1\"}"},
      // A product marked nodiscount gets the coupon with no discount.
      {"C-OK", "order_6_1_1_0_50", "0|{\"climit\":\"5\",\"discount\":\"0\",\"id\":\"1\",\"remark\":\"ok\",\"type\":\"1\"}"},
  };
  // The accepted C-OK rows report climit 5 each time, so asking about a coupon does not use it up.
  for (const auto& c : cases) EXPECT_EQ(Check(c.code, c.p2), c.reply) << c.code << " " << c.p2;
  // The per-user limit counts the caller's own uses: bob's use count is no number.
  EXPECT_EQ(Check("C-PU", "order_5_1_1_0_50", "22").rfind("0|", 0), 0u);
}

// The five figures are the gross sum, the sum after referral and reseller shares, and that second
// sum split into periods not yet started, running and ended.
TEST_F(CouponIncomeLabelsTest, IncomeFiguresAndTheirNumberLayout) {
  const int64_t now = baselib::common::Get_timestamp();
  // The margin of 1000 seconds on both sides keeps each row in its period even when the test runs
  // slowly.
  const std::string past = std::to_string(now - 1000), future = std::to_string(now + 1000);
  // Service 900 and 901, product 9 and type 4 appear in no seeded consumer row, so the sums hold
  // these three rows alone. Their times 10, 20 and 30 are split by the bounds 15 and 25 used
  // below.
  ASSERT_EQ(baselib::mysql::ExecuteSql(
                "INSERT INTO consumers (serviceid, pid, ptid, amount, stime, etime, time, config) VALUES "
                "(900, 9, 4, 999999.99, " + past + ", " + future + ", 10, "
                "'{\"referral_revenue\":\"x\",\"reseller_revenue\":\"0.99\"}'),"
                "(900, 9, 4, 0.1, " + future + ", " + future + ", 20, ''),"
                "(901, 9, 4, 0.2, " + past + ", " + past + ", 30, '{\"referral_revenue\":\"0.05\"}')"),
            "");
  auto income = [](const std::string& id, const std::string& p2) {
    baselib::http::Request r = AjaxTest::Make(Callers()[0], {{"dt", "count"}, {"a", "true"}, {"p1", "income"},
                                                             {"p2", p2}, {"id", id}});
    baselib::http::ResponseWriter w;
    Ajax::Action(w, r);
    return w.body();
  };
  // Gross is 999999.99 + 0.1 + 0.2 = 1000000.29, and from there on the layout changes to exponent
  // form. Taking off 0.99 and 0.05 leaves 999999.25, which is 0.1 not started, 999999 running and
  // 0.15 ended. The referral share "x" is no number and counts as zero.
  EXPECT_EQ(income("9", "product"), "1.00000029e+06|999999.25|0.1|999999|0.15");
  // A negative id selects by product type: -4 means ptid 4, which all three rows have.
  EXPECT_EQ(income("-4", "product"), "1.00000029e+06|999999.25|0.1|999999|0.15");
  // One bound is the earliest time, so the row at 10 drops out and 0.1 + 0.2 remain.
  EXPECT_EQ(income("9", "product_15"), "0.3|0.25|0.1|0|0.15");
  EXPECT_EQ(income("9", "product_15_25"), "0.1|0.1|0.1|0|0");
  // A lower bound that is no number sets no limit, while the upper bound 25 still leaves out the
  // row at 30.
  EXPECT_EQ(income("9", "product_x_25"), "1.00000009e+06|999999.1|0.1|999999|0");
  EXPECT_EQ(income("900", "service"), "1.00000009e+06|999999.1|0.1|999999|0");
  // A service without rows answers five zeros, not an empty reply.
  EXPECT_EQ(income("77", "service"), "0|0|0|0|0");
}

// The steps work on services 100 (alice) and 101 (bob) in turn, and the last check reads what the
// earlier administrator saves left on 101.
TEST_F(CouponIncomeLabelsTest, InlineLabels) {
  const std::string sixty(60, 'x');
  // The label column takes 50 characters of the 60 sent, and the reply still reports success.
  EXPECT_EQ(Save("admin", {{"id", "101"}, {"name", "label"}, {"value", sixty}}), "0");
  EXPECT_EQ(baselib::mysql::SingleValue("SELECT label FROM services WHERE id = 101"), std::string(50, 'x'));
  // Saving the same label again is no failure.
  EXPECT_EQ(Save("admin", {{"id", "101"}, {"name", "label"}, {"value", sixty}}), "0");
  // The label belongs to the console: staff without the right and customers are told so. The
  // ulabel belongs to the service's owner, and refusals there answer a bare "-1|".
  EXPECT_EQ(Save("ticket staff", {{"id", "101"}, {"name", "label"}, {"value", "x"}}), "-1|No administrative privileges");
  EXPECT_EQ(Save("customer", {{"id", "101"}, {"name", "label"}, {"value", "x"}}), "-1|No administrative privileges");
  EXPECT_EQ(Save("customer", {{"id", "100"}, {"name", "ulabel"}, {"value", "mine"}}), "0");
  EXPECT_EQ(baselib::mysql::SingleValue("SELECT ulabel FROM services WHERE id = 100"), "mine");
  // A followed link (a GET) changes no label.
  EXPECT_EQ(Save("customer", {{"id", "100"}, {"name", "ulabel"}, {"value", "linked"}}, "GET"), "-1|");
  EXPECT_EQ(baselib::mysql::SingleValue("SELECT ulabel FROM services WHERE id = 100"), "mine");
  // Someone else's service: nothing changes, and the reply says so.
  EXPECT_EQ(Save("customer", {{"id", "101"}, {"name", "ulabel"}, {"value", "theirs"}}), "-1|");
  EXPECT_EQ(Save("ticket staff", {{"id", "101"}, {"name", "ulabel"}, {"value", "theirs"}}), "-1|");
  EXPECT_EQ(baselib::mysql::SingleValue("SELECT ulabel FROM services WHERE id = 101"), "");
  // The administrator may set ulabel on a service that is not his own, unlike the ticket staff
  // above.
  EXPECT_EQ(Save("admin", {{"id", "101"}, {"name", "ulabel"}, {"value", "staff"}}), "0");
  // Id zero, a column other than the two labels, a visitor and a service that does not exist are
  // all refused alike.
  EXPECT_EQ(Save("customer", {{"id", "0"}, {"name", "ulabel"}, {"value", "x"}}), "-1|");
  EXPECT_EQ(Save("customer", {{"id", "100"}, {"name", "other"}, {"value", "x"}}), "-1|");
  EXPECT_EQ(Save("visitor", {{"id", "100"}, {"name", "ulabel"}, {"value", "x"}}), "-1|");
  EXPECT_EQ(Save("customer", {{"id", "999"}, {"name", "ulabel"}, {"value", "x"}}), "-1|");
  // Rights that cannot be read refuse with the database's error: neither
  // "no privileges" nor the staff's label narrowed to services of his own.
  for (const char* name : {"label", "ulabel"}) {
    // The table is put back before the reply is judged, so a failed expectation does not leave the
    // rest of the suite without usertype. Error 1146 is MySQL's code for a missing table.
    ASSERT_EQ(zdtest::AdminExec("RENAME TABLE usertype TO usertype_away"), "");
    const std::string unread = Save("admin", {{"id", "101"}, {"name", name}, {"value", "unread"}});
    ASSERT_EQ(zdtest::AdminExec("RENAME TABLE usertype_away TO usertype"), "");
    EXPECT_TRUE(unread.starts_with("-1|Error 1146")) << name << ": " << unread;
  }
  // Reads both columns at once to show that neither "unread" save was written.
  EXPECT_EQ(baselib::mysql::SingleValue("SELECT CONCAT(label, '/', ulabel) FROM services WHERE id = 101"),
            std::string(50, 'x') + "/staff");
}

}  // namespace
}  // namespace ajaxtest
