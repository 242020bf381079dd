// The marks of an "IN (...)" list follow the values already bound.
#include <gtest/gtest.h>

#include "baselib/mysql/placeholders.h"

namespace baselib::mysql {
namespace {

TEST(Placeholders, OneMarkPerValueAfterTheBoundOnes) {
  Params params{"status"};
  EXPECT_EQ(Placeholders({}, params), "");
  EXPECT_EQ(params.size(), 1u);
  EXPECT_EQ(Placeholders({"7", "8", "9"}, params), "?, ?, ?");
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(params[0].text(), "status");
  EXPECT_EQ(params[3].text(), "9");
}

}  // namespace
}  // namespace baselib::mysql
