// The pure steps of the price rule: money texts, the list price and end of
// the first period, and the group factor.
#include "web/rService/price_rule.h"

#include <gtest/gtest.h>

#include <cmath>

#include "baselib/common/time_forms.h"

namespace rService {
namespace {

// The text has the fewest digits that read back as the same double. Plain notation holds for
// 0.0001 and 123456, while 0.00001 and 1000000 take an exponent of at least two digits. Negative
// zero keeps its sign, which is why it is written as -0.0: the integer -0 would be plain zero.
TEST(MoneyText, ShortestRoundTripWithTheExponentRule) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {12.5, "12.5"},          {19, "19"},           {0.1 + 0.2, "0.30000000000000004"},
      {1000000, "1e+06"},      {1234567, "1.234567e+06"}, {0.00001, "1e-05"},
      {0.0001, "0.0001"},      {123456, "123456"},   {100000, "100000"},
      {-0.0, "-0"},            {0, "0"},             {-80, "-80"},
      {19.99, "19.99"},        {1e21, "1e+21"},      {-1234567.5, "-1.2345675e+06"},
  };
  for (const auto& c : cases) EXPECT_EQ(MoneyText(c.v), c.want) << c.v;
}

// The long text pins the exact floating-point steps. Dividing 1999 whole cents by 100 would give
// the double nearest to 19.99, which MoneyText writes as "19.99", so reordering the arithmetic can
// change what is shown.
TEST(MoneyText, DisplayPriceRoundsCentsHalfUp) {
  EXPECT_EQ(DisplayPrice(19.99), "19.990000000000002");
  EXPECT_EQ(DisplayPrice(80), "80");
  EXPECT_EQ(DisplayPrice(0), "0");
}

// Expected times go through the same local-time conversion as now, so no time zone offset is fixed
// in the tests.
int64_t At(const char* local) { return baselib::common::ConvertStandardTimeToInt64(local).value; }

TEST(ListPrice, CyclesAreComparedAsTextAndZeroPricesSkipped) {
  const int64_t now = At("2024-01-31 10:00:00");
  // Cycles and prices are paired by position: 1 costs 10, 3 costs 0 and 12 costs 100.
  PriceRecord months = ReadPriceRecord(R"({"cycle":"1,3,12","price":"10,0,100","time_cycle":"0","mothod":"1"})");
  struct Case {
    const char* cycle;
    bool found;
    double price;
    const char* end;
  } cases[] = {
      {"1", true, 10, "2024-03-02 10:00:00"},  // 31 January + 1 month runs over (leap year)
      {"3", false, 0, ""},                     // price 0: no price
      {"12", true, 100, "2025-01-31 10:00:00"},
      {"01", false, 0, ""},
      {"2", false, 0, ""},
  };
  for (const auto& c : cases) {
    ListPrice p = LookupListPrice(months, c.cycle, now);
    EXPECT_FALSE(p.cycleError);
    EXPECT_EQ(p.found, c.found) << c.cycle;
    // Cases without a price have an empty end text, which must not reach At.
    if (!c.found) continue;
    EXPECT_EQ(p.price, c.price);
    EXPECT_EQ(p.endTime, At(c.end)) << c.cycle;
  }
}

TEST(ListPrice, UnitsMethodsAndDefaults) {
  const int64_t now = At("2023-01-31 10:00:00");
  // Two cycles with one price make the record unusable as a whole, even for cycle 1, which does
  // have a price.
  EXPECT_TRUE(LookupListPrice(ReadPriceRecord(R"({"cycle":"1,3","price":"10"})"), "1", now).cycleError);

  // time_cycle selects the unit: "1" counts days, "2" hours, and without the member the count is
  // in months.
  ListPrice days = LookupListPrice(ReadPriceRecord(R"({"cycle":"7","price":"5","time_cycle":"1"})"), "7", now);
  EXPECT_EQ(days.endTime, At("2023-02-07 10:00:00"));
  ListPrice hours = LookupListPrice(ReadPriceRecord(R"({"cycle":"5","price":"5","time_cycle":"2"})"), "5", now);
  EXPECT_EQ(hours.endTime, now + 5 * 3600);
  ListPrice month = LookupListPrice(ReadPriceRecord(R"({"cycle":"1","price":"5"})"), "1", now);
  EXPECT_EQ(month.endTime, At("2023-03-03 10:00:00"));  // common year: 3 March

  // Method 2 is a single payment: the requested cycle does not matter, a missing onetime is a
  // valid price of 0, and the end lies 60 years ahead.
  ListPrice once = LookupListPrice(ReadPriceRecord(R"({"mothod":"2"})"), "0", now);
  EXPECT_TRUE(once.found);
  EXPECT_EQ(once.price, 0);
  EXPECT_EQ(once.endTime, At("2083-01-31 10:00:00"));
  EXPECT_EQ(LookupListPrice(ReadPriceRecord(R"({"mothod":"2","onetime":"49.5"})"), "9", now).price, 49.5);

  // The cycle matches and has a price, yet method 3 yields no list price.
  EXPECT_FALSE(LookupListPrice(ReadPriceRecord(R"({"cycle":"1","price":"5","mothod":"3"})"), "1", now).found);
  PriceRecord defaults = ReadPriceRecord(R"({"time_cycle":"x","mothod":"y"})");
  EXPECT_EQ(defaults.timeCycle, "0");
  EXPECT_EQ(defaults.method, "1");
}

// A product group factor from 0 to 1 wins. Outside that range, empty or absent, it gives way to
// the type factor, which is taken without the upper bound. A product group text that is no number
// ends the search at 1, so the 0.5 beside "abc" is not used.
TEST(GroupFactor, ProductGroupFactorFallsBackToTheTypeFactor) {
  struct Case {
    const char* config;
    double want;
  } cases[] = {
      {R"({"pgprice_4":"0.8","utprice_2":"0.5"})", 0.8},
      {R"({"pgprice_4":"1.2","utprice_2":"0.5"})", 0.5},  // above 1: not used
      {R"({"pgprice_4":"-1","utprice_2":"0.5"})", 0.5},
      {R"({"pgprice_4":"","utprice_2":"1.2"})", 1.2},     // the type factor stands, also above 1
      {R"({"pgprice_4":"-2","utprice_2":"0.7"})", 0.7},
      {R"({"utprice_2":"0.6"})", 0.6},
      {R"({"pgprice_4":"abc","utprice_2":"0.5"})", 1},    // not a number: list price
      {R"({"pgprice_4":"0","utprice_2":"0.5"})", 0},
      {R"({"pgprice_4":"-1","utprice_2":"x"})", 1},
      {"", 1},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(GroupFactor(c.config, "4", "2"), c.want) << c.config;
}

}  // namespace
}  // namespace rService
