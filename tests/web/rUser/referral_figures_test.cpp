// The referral programme's pure helpers: where the landing link may send a
// visitor, and how commission figures are read and written as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/rUser/referral_account.h"
#include "web/rUser/referral_landing.h"

namespace {

using rUser::referral::IsOwnTarget;

// Relative targets belong to this site because the browser resolves them against it. The colon in
// "/a:b" comes after a slash and so starts no scheme. Browsers read a backslash as a slash and
// drop tabs, so those spellings could turn into "//" and name another host.
TEST(ReferralLanding, OnlyThisSitesPages) {
  // A port counts as part of the host: 8080 is listed and accepted, 9999 is not.
  const std::vector<std::string> own = {"shop.test", "shop.test:8080"};
  struct Case {
    const char* target;
    bool own;
  };
  const Case cases[] = {
      {"/", true},
      {"/client?c=reg", true},
      {"?c=reg", true},
      {"#top", true},
      {"news/1.html", true},
      {"/a:b", true},
      {"%2F%2Fevil.test", true},  // a path of this site once resolved
      {"http://shop.test", true},
      {"https://SHOP.test/x?y#z", true},
      {"http://shop.test:8080/", true},
      {"", false},
      {"//evil.test", false},
      {"///evil.test", false},
      {"/\\evil.test", false},
      {"\\\\evil.test", false},
      {"/\t/evil.test", false},
      {" /x", false},
      {"/x\r\nSet-Cookie: a=1", false},
      {"http://evil.test", false},
      {"https:evil.test", false},
      {"http:/evil.test", false},
      {"http://shop.test@evil.test", false},
      {"http://shop.test.evil.test", false},
      {"http://shop.test:9999/", false},
      {"ftp://shop.test/", false},
      {"javascript:alert(1)", false},
      {"JaVaScRiPt:alert(1)", false},
      {"data:text/html,x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOwnTarget(c.target, own), c.own) << c.target;
  // The length 9 keeps the zero byte and what follows it. Without it the text would be just "/a",
  // an acceptable path.
  EXPECT_FALSE(IsOwnTarget(std::string("/a\0//evil", 9), own));
  // With no own hosts an absolute address cannot match.
  EXPECT_FALSE(IsOwnTarget("http://shop.test/", {}));
  EXPECT_EQ(rUser::referral::AddressHost("http://LocalHost/"), "localhost");
  // A bare name without a scheme has no host part, so the result is empty.
  EXPECT_EQ(rUser::referral::AddressHost("localhost"), "");
}

TEST(ReferralFigures, ReadAndWrittenInTheShortestForm) {
  // The whole text must be a number; a leading blank, an unfinished exponent or a value too large
  // for a double, such as 1e400, reads as 0. Exponents must be understood because MoneyText writes
  // them: 1e6 becomes "1e+06", which reads back as 1e6.
  const std::pair<const char*, double> reads[] = {
      {"12.5", 12.5}, {"1e+06", 1e6}, {"1.5e+06", 1.5e6}, {"5e-05", 5e-5}, {"+3", 3},   {"-2", -2},
      {"100.00", 100}, {"", 0},       {"abc", 0},         {"1e", 0},      {"inf", 0}, {"nan", 0},
      {" 5", 0},      {"0x10", 0},    {"1e400", 0},
  };
  for (const auto& [text, value] : reads) EXPECT_EQ(rUser::referral::ReadFigure(text), value) << text;
  const std::pair<double, const char*> writes[] = {
      {0, "0"},          {12.5, "12.5"},   {999999, "999999"}, {1e6, "1e+06"},  {1234567, "1.234567e+06"},
      {0.0001, "0.0001"}, {5e-5, "5e-05"}, {6.9993, "6.9993"}, {-3, "-3"},      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& [value, text] : writes) EXPECT_EQ(rUser::referral::MoneyText(value), text) << text;
}

// The freeze time is given in days and may be a fraction: 0.5 takes 43200 seconds off now. A
// missing or unreadable value freezes nothing, so the cutoff is now itself.
TEST(ReferralFigures, FreezeCutoff) {
  const long long now = 1800000000;
  EXPECT_EQ(rUser::referral::FreezeCutoff(R"({"freeze":"30"})", now), now - 30 * 86400);
  EXPECT_EQ(rUser::referral::FreezeCutoff(R"({"freeze":"0.5"})", now), now - 43200);
  EXPECT_EQ(rUser::referral::FreezeCutoff(R"({"freeze":"abc"})", now), now);
  EXPECT_EQ(rUser::referral::FreezeCutoff("", now), now);
  // Thirty nines times 86400 would not fit a 64-bit integer. The span is limited to
  // 1000000000000000 seconds, which keeps the subtraction in range.
  const std::string huge = R"({"freeze":")" + std::string(30, '9') + R"("})";
  EXPECT_EQ(rUser::referral::FreezeCutoff(huge, now), now - 1000000000000000LL);
}

}  // namespace
