/*
 * Checks the fixed alphabet, the lengths and characters of random texts, and the layout of order
 * numbers, whose embedded time is compared with the clock.
 */
#include "baselib/common/random_texts.h"

#include <gtest/gtest.h>

#include <set>

#include "baselib/common/time_forms.h"

namespace baselib::common {
namespace {

TEST(RandomTexts, AlphabetIsTheFixedOne) {
  EXPECT_EQ(kRandomStringAlphabet, "029abcCD7EF3defghijkH6IJKQRlmno5pqrLM8NOPstuvwUVW1XYZx4yzABGST");
  const std::set<char> distinct(kRandomStringAlphabet.begin(), kRandomStringAlphabet.end());
  // 26 small letters, 26 capitals and 10 digits make 62; the set drops repeats, so a doubled
  // character would lower the count.
  EXPECT_EQ(distinct.size(), 62u);
}

TEST(RandomTexts, LengthsAndCharacters) {
  for (int64_t n : {-1, 0}) {
    EXPECT_EQ(GetRandomInt(n), "");
    EXPECT_EQ(GetRandomString(n), "");
  }
  for (int64_t n : {1, 3, 6, 32}) {
    const std::string digits = GetRandomInt(n);
    EXPECT_EQ(digits.size(), static_cast<size_t>(n));
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
    const std::string text = GetRandomString(n);
    EXPECT_EQ(text.size(), static_cast<size_t>(n));
    EXPECT_EQ(text.find_first_not_of(kRandomStringAlphabet), std::string::npos) << text;
  }
}

TEST(RandomTexts, OrderNumberShape) {
  // Reading the clock on both sides brackets the call, so a second ticking over does no harm.
  const int64_t before = Get_timestamp();
  const std::string id = Get_Order_ID_Rand();
  const int64_t after = Get_timestamp();
  ASSERT_EQ(id.size(), 19u) << id;
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
  // The 19 digits are 6 for the day, 10 for the Unix seconds and 3 more. The day is checked
  // against these seconds, not against a new clock reading, so midnight cannot break the test.
  const int64_t seconds = std::stoll(id.substr(6, 10));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  EXPECT_EQ(id.substr(0, 6), FormatLocalTime(seconds, TimeForm::kShortDayKey));
}

}  // namespace
}  // namespace baselib::common
