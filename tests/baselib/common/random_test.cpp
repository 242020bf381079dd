#include "baselib/common/random.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace baselib::common
