#include "baselib/common/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace baselib::common {
namespace {

TEST(Random, StaysInRangeAndAlphabet) {
  for (uint64_t n : {1ull, 2ull, 3ull, 10ull, 1000ull}) {
    for (int i = 0; i < 200; ++i) EXPECT_LT(RandomBelow(n), n);
  }
  std::string s = RandomFromAlphabet("ab", 64);
  EXPECT_EQ(s.size(), 64u);
  EXPECT_EQ(s.find_first_not_of("ab"), std::string::npos);
  EXPECT_EQ(RandomFromAlphabet("", 5), "");
}

TEST(Random, EveryValueTurnsUp) {
  std::set<uint64_t> seen;
  for (int i = 0; i < 2000; ++i) seen.insert(RandomBelow(7));
  EXPECT_EQ(seen.size(), 7u);
}

// A long text drawn in one read: every character turns up about as often
// as the others (256 expected each; under half that is 8 standard
// deviations off), and two tokens differ.
TEST(Random, ATextsDrawsAreIndependentAndEven) {
  const std::string alphabet = "0123456789abcdef";
  const std::string s = RandomFromAlphabet(alphabet, 4096);
  ASSERT_EQ(s.size(), 4096u);
  for (char c : alphabet) EXPECT_GT(std::count(s.begin(), s.end(), c), 128) << c;
  EXPECT_NE(RandomFromAlphabet(alphabet, 32), RandomFromAlphabet(alphabet, 32));
  EXPECT_EQ(RandomFromAlphabet("x", 3), "xxx");
}

}  // namespace
}  // namespace baselib::common
