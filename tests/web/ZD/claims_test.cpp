/*
 * Checks named claims that one caller at a time can hold, through a movable flag that gives the
 * claim up on Release or at the end of its scope. The fixture puts one manual clock under both the
 * claims and the value cache, so time limits pass without waiting. Claims are set against cache
 * clears, an expired holder and 32 racing threads.
 */
#include "web/ZD/claims.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "baselib/cachetable/cache_table.h"
#include "baselib/cachetable/manual_clock.h"
#include "web/ZD/value_cache.h"

namespace ZD {
namespace {

using namespace std::chrono_literals;

class ClaimsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both take the same clock object, so one Advance ages claims and cache entries together.
    // TearDown must put the system clock back, as these clocks outlive the fixture.
    SetClaimClock(clock);
    ValueCacheTable()->SetClock(clock);
  }
  void TearDown() override {
    SetClaimClock(baselib::cachetable::SystemClock());
    ValueCacheTable()->SetClock(baselib::cachetable::SystemClock());
  }
  std::shared_ptr<baselib::cachetable::ManualClock> clock = std::make_shared<baselib::cachetable::ManualClock>();
};

TEST_F(ClaimsTest, HeldForItsScopeAndReleasedAfter) {
  {
    CacheFlag flag = ClaimCacheFlag("is_renew_service_9");
    ASSERT_TRUE(flag.Claimed());
    EXPECT_TRUE(ClaimHeld("is_renew_service_9"));
    // The losing flag is destroyed at the end of this statement and must not release the holder's
    // claim; the later ClaimHeld check would show it.
    EXPECT_FALSE(ClaimCacheFlag("is_renew_service_9").Claimed());
    EXPECT_TRUE(RegisteredCacheKeys().empty()) << "a claim is no cache entry";
    // The claim moves with the flag. The emptied source is destroyed at the end of the scope too,
    // and has nothing to release.
    CacheFlag moved = std::move(flag);
    EXPECT_FALSE(flag.Claimed());
    EXPECT_TRUE(moved.Claimed());
    EXPECT_TRUE(ClaimHeld("is_renew_service_9"));
  }
  EXPECT_FALSE(ClaimHeld("is_renew_service_9"));
  EXPECT_TRUE(ClaimCacheFlag("is_renew_service_9").Claimed());
}

// The console's cache clear, every group clear, a stored or deleted cache
// entry of the same name and the cache's expiry sweep leave a claim held.
TEST_F(ClaimsTest, NoCacheClearOrSweepReleasesAClaim) {
  const std::vector<std::pair<const char*, std::function<void()>>> clears = {
      {"clear all", [] { ClearIsCacheValue(""); }},
      {"clear group", [] { ClearIsCacheValue("renew_service"); }},
      {"delete key", [] { Delete_Cache("is_renew_service_7"); }},
      {"store and clear key", [] {
         Add_Cache0("is_renew_service_7", "");
         ClearIsCacheValue("");
       }},
      {"cache sweep", [this] {
         // The entry lives 2 seconds and the clock moves 3, so the sweep has something expired to
         // remove while the claim stays.
         AddCacheTimeout("renew_temp_7", "ok", 2);
         clock->Advance(3s);
         ValueCacheTable()->ExpirationCheck();
       }},
  };
  for (const auto& [name, clear] : clears) {
    SCOPED_TRACE(name);
    CacheFlag first = ClaimCacheFlag("is_renew_service_7");
    ASSERT_TRUE(first.Claimed());
    clear();
    EXPECT_TRUE(ClaimHeld("is_renew_service_7"));
    EXPECT_FALSE(ClaimCacheFlag("is_renew_service_7").Claimed()) << "a second caller must not renew it too";
    first.Release();
    EXPECT_FALSE(ClaimHeld("is_renew_service_7"));
  }
}

TEST_F(ClaimsTest, EndsWhenTheHoldersLimitPassesAndOnlyItsOwnIsReleased) {
  CacheFlag first = ClaimCacheFlag("is_activate_service_3", 30s);
  ASSERT_TRUE(first.Claimed());
  // At 29 of 30 seconds the claim still holds; one second more, exactly at the limit, it is over.
  clock->Advance(29s);
  EXPECT_FALSE(ClaimCacheFlag("is_activate_service_3").Claimed());
  clock->Advance(1s);
  EXPECT_FALSE(ClaimHeld("is_activate_service_3"));
  CacheFlag second = ClaimCacheFlag("is_activate_service_3", 30s);
  ASSERT_TRUE(second.Claimed());
  first.Release();  // its time is up: must not drop the second holder's claim
  EXPECT_TRUE(ClaimHeld("is_activate_service_3"));
  EXPECT_FALSE(ClaimCacheFlag("is_activate_service_3").Claimed());
  // Other keys are claims of their own.
  EXPECT_TRUE(ClaimCacheFlag("is_activate_service_33").Claimed());
}

TEST_F(ClaimsTest, ExactlyOneOf32RacersClaims) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    // The flags live outside the threads so that the winner keeps its claim until all have tried.
    // A flag local to a thread would be released when it ended, and a later thread could win too.
    std::vector<CacheFlag> held(32);
    std::vector<std::thread> threads;
    for (int i = 0; i < 32; ++i) {
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        held[i] = ClaimCacheFlag("is_renew_service_42");
        if (held[i]) ++winners;
        // Eight of the 32 threads also clear the cache during the race, which must not let a
        // second winner in.
        if (i % 4 == 0) ClearIsCacheValue("");
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1) << "round " << round;
    // Destroys the flags and so frees the key for the next round.
    held.clear();
    EXPECT_FALSE(ClaimHeld("is_renew_service_42")) << "round " << round;
  }
}

}  // namespace
}  // namespace ZD
