/*
 * Tests two guards on callers: a table of address cases fixes who an allow list admits, and a
 * limiter of repeated failures is driven by a fake clock. The first test hands each list, address
 * and forwarded flag straight to the check. The second keeps one limiter through a whole window,
 * so its steps depend on the ones before.
 */
#include "web/ZD/task_access.h"

#include <gtest/gtest.h>

#include "web/ZD/failure_throttle.h"

namespace ZD {
namespace {

TEST(TaskAccess, AllowList) {
  struct Case {
    std::string list;
    std::string address;
    bool forwarded;
    bool allowed;
  };
  const Case cases[] = {
      {"", "127.0.0.1", false, true},
      {"", "::1", false, true},
      {"  ", "127.0.0.5", false, true},
      {"", "10.0.0.1", false, false},
      {"", "0.0.0.0", false, false},
      {"10.0.0.1", "10.0.0.1", false, true},
      {"10.0.0.1", "127.0.0.1", false, false},
      {"10.0.0.2, 10.0.0.1 ", "10.0.0.1", false, true},
      {"10.0.0.0/24", "10.0.0.77", false, true},
      {"10.0.0.1", "10.0.0.10", false, false},
      {"0.0.0.0", "0.0.0.0", false, true},
      // Forwarded: only a listed address, and never loopback.
      {"", "127.0.0.1", true, false},
      {"", "10.0.0.1", true, false},
      {"10.0.0.1", "10.0.0.1", true, true},
      {"10.0.0.0/24", "10.0.0.77", true, true},
      {"127.0.0.1", "127.0.0.1", true, false},
      {"127.0.0.0/8", "127.0.0.1", true, false},
      {"127.0.0.1", "127.0.0.1", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TaskCallerAllowedIn(c.list, {c.address, c.forwarded}), c.allowed)
        << c.list << " " << c.address << (c.forwarded ? " forwarded" : "");
  }
  EXPECT_EQ(TaskCallerRefusal("10.0.0.9"), "HTTP 403.6 - Forbidden:[10.0.0.9] IP address rejected");
}

TEST(FailureThrottle, BlocksAfterTheLimitUntilTheWindowEnds) {
  long long now = 1000;
  FailureThrottle t(3, 60);
  t.SetClock([&now] { return now; });
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(t.Blocked("a"));
    t.RecordFailure("a");
  }
  EXPECT_TRUE(t.Blocked("a"));
  EXPECT_FALSE(t.Blocked("b"));
  // At 1059 the window begun at 1000 still holds; at 1060 its 60 seconds are over.
  now += 59;
  EXPECT_TRUE(t.Blocked("a"));
  now += 1;
  EXPECT_FALSE(t.Blocked("a"));
  t.RecordFailure("a");  // a new window
  // One failure of three: the old count did not carry over.
  EXPECT_FALSE(t.Blocked("a"));
}

}  // namespace
}  // namespace ZD
