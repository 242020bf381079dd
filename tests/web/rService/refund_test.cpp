// The refund of a removal, case by case: the prorated share of the running
// period less its grace, whole prepaid periods, and what the reseller and
// the referrer give back.
#include "web/rService/refund.h"

#include <gtest/gtest.h>

namespace rService {
namespace {

constexpr int64_t kDay = 86400;
// A fixed moment, so the shares do not depend on when the test runs.
constexpr int64_t kNow = 1700000000;

// With monthly billing one day of grace comes off the rest: 20 days left count as 19, and 19/30 of
// 3000 cents is 1900. A prepaid period adds its full 3000. For the reseller, 16 days left count as
// 15 of 30, so half of the 600 goes back.
TEST(Refund, TheRemovalExamples) {
  const Period running{30, kNow - 10 * kDay, kNow + 20 * kDay, "", "111"};
  const Period prepaid{30, kNow + 20 * kDay, kNow + 50 * kDay, "", "222"};
  const Period resold{12, kNow - 14 * kDay, kNow + 16 * kDay, R"({"reseller_revenue":"6"})", "3"};
  const Period referred{30, kNow - 10 * kDay, kNow + 20 * kDay, R"({"referral_revenue":"3"})", "4"};
  const Period dailyAlmostOver{5, kNow - kDay + 1800, kNow + 1800, "", "5"};
  const Period hourly{2, kNow - 1800, kNow + 1800, "", "6"};
  // Settlement is the kept price less the kept revenue share. In the referral case 1100 cents are
  // kept and 110 of the 300 stay with the referrer, which leaves 990.
  struct Case {
    const char* what;
    std::vector<Period> periods;
    std::string type, cycle;
    int64_t refund, reseller, referral, settlement;
    std::string settlementTime;
  } cases[] = {
      {"monthly, 10 of 30 days used, prorated", {running}, "1", "0", 1900, 0, 0, 1100, "111"},
      {"the same, whole period", {running}, "2", "0", 3000, 0, 0, 0, "111"},
      {"with a prepaid later period", {running, prepaid}, "1", "0", 4900, 0, 0, 1100, "111"},
      {"no refund", {running, prepaid}, "0", "0", 0, 0, 0, 0, ""},
      {"refund type out of range", {running}, "3", "0", 0, 0, 0, 0, ""},
      {"reseller revenue 6 at half the period", {resold}, "1", "0", 600, 300, 0, 300, "3"},
      {"referral revenue 3", {referred}, "1", "0", 1900, 0, 190, 990, "4"},
      {"daily, less than the hour of grace left", {dailyAlmostOver}, "1", "1", 0, 0, 0, 510, "5"},
      {"hourly, a minute of grace", {hourly}, "1", "2", 97, 0, 0, 103, "6"},
      {"no periods", {}, "1", "0", 0, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    // The cycle sets the grace: "0" a day, "1" an hour, "2" a minute. Hourly, 1740 of 3600 seconds
    // of 200 cents round to 97, and the other 1860 round to 103.
    RefundFigures f = WorkOutRefund(c.periods, c.type, c.cycle, kNow);
    EXPECT_EQ(f.refundCents, c.refund) << c.what;
    EXPECT_EQ(f.resellerCents, c.reseller) << c.what;
    EXPECT_EQ(f.referralCents, c.referral) << c.what;
    EXPECT_EQ(f.settlementCents, c.settlement) << c.what;
    EXPECT_EQ(f.settlementTime, c.settlementTime) << c.what;
  }
}

// Half a cent rounds up and a negative amount counts as 0. The text drops trailing zeros, so 1250
// cents read "12.5".
TEST(Refund, CentsAndTheirText) {
  EXPECT_EQ(Cents(19.004), 1900);
  EXPECT_EQ(Cents(19.005), 1901);
  EXPECT_EQ(Cents(-3), 0);
  EXPECT_EQ(Cents(0), 0);
  EXPECT_EQ(CentsText(1900), "19");
  EXPECT_EQ(CentsText(1250), "12.5");
  EXPECT_EQ(CentsText(1), "0.01");
  EXPECT_EQ(CentsText(0), "0");
}

}  // namespace
}  // namespace rService
