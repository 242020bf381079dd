/*
 * Checks when cached items expire and how the table's single cleanup timer is armed, by moving a
 * hand-driven clock and then reading the item count, the cleanup interval and the number of
 * pending timers. Time stands still between Advance calls, so deadlines can be tested to the
 * millisecond. The registry tests at the end use Cache(name) instead, whose tables are shared by
 * name, so each test takes names of its own.
 */
#include "baselib/cachetable/cache_table.h"

#include <gtest/gtest.h>

#include <thread>

#include "baselib/cachetable/manual_clock.h"

namespace baselib::cachetable {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class CacheTableTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<CacheTable> table = CacheTable::Create("t", clock);
};

TEST_F(CacheTableTest, UnreadItemGoesAtTheFirstCheckAfterItsLifespan) {
  table->Add("a", seconds(10), "A");
  EXPECT_EQ(clock->PendingTimers(), 1u);
  EXPECT_EQ(table->CleanupInterval(), seconds(10));
  clock->Advance(seconds(10) - milliseconds(1));
  EXPECT_EQ(table->Count(), 1u);
  // The bound is inclusive: an item idle for exactly 10 s is already expired. With no item left,
  // the timer is not armed again and the interval falls back to zero.
  clock->Advance(milliseconds(1));
  EXPECT_EQ(table->Count(), 0u);
  EXPECT_EQ(clock->PendingTimers(), 0u);
  EXPECT_EQ(table->CleanupInterval(), Duration::zero());
}

TEST_F(CacheTableTest, ReadsKeepAnItemAliveAndTheTimerFollowsThem) {
  table->Add("read", seconds(10), "R");
  table->Add("unread", seconds(10), "U");
  // Reads fall at 6, 12, 18, 24 and 30 s. The checks fall at 10, 16, 22, 28 and 34 s, each finding
  // "read" 4 s idle with 6 s to go; the one at 10 s removes "unread".
  for (int i = 0; i < 5; ++i) {
    clock->Advance(seconds(6));
    auto got = table->Value("read");
    ASSERT_EQ(got.error, "") << "round " << i;
    EXPECT_EQ(got.item->Data(), "R");
  }
  EXPECT_EQ(table->Value("unread").error, kKeyNotFound);
  // This lookup counts itself: five in the loop plus one.
  EXPECT_EQ(table->Value("read").item->AccessCount(), 6u);
  // Last read at 30 s; the check at 34 s finds it 4 s idle and re-arms for
  // the remaining 6 s, so it goes at 40 s.
  clock->Advance(seconds(9));
  EXPECT_EQ(table->Count(), 1u);
  EXPECT_EQ(table->CleanupInterval(), seconds(6));
  clock->Advance(seconds(1));
  EXPECT_EQ(table->Count(), 0u);
  EXPECT_EQ(clock->PendingTimers(), 0u);
}

TEST_F(CacheTableTest, ReplacingAnItemStartsItAfresh) {
  TimePoint first = table->Add("k", seconds(5), "old")->CreatedOn();
  table->Value("k");
  table->Value("k");
  // Without this step both items would carry the same creation time, and the comparison below
  // would fail.
  clock->Advance(seconds(3));
  auto replaced = table->Add("k", Duration::zero(), "new");
  EXPECT_EQ(replaced->AccessCount(), 0u);
  EXPECT_GT(replaced->CreatedOn(), first);
  clock->Advance(seconds(60));  // the old 5 s lifespan no longer applies
  auto got = table->Value("k");
  ASSERT_EQ(got.error, "");
  EXPECT_EQ(got.item->Data(), "new");
}

TEST_F(CacheTableTest, ItemsWithoutLifespanNeverExpireNorArmTheTimer) {
  table->Add("forever", Duration::zero(), "x");
  EXPECT_EQ(clock->PendingTimers(), 0u);
  table->Add("brief", seconds(1), "y");
  // The check that removes "brief" finds no other item with a lifespan, so no timer is left
  // pending.
  clock->Advance(std::chrono::hours(24 * 365));
  EXPECT_EQ(table->Count(), 1u);
  EXPECT_EQ(table->Value("forever").item->Data(), "x");
  EXPECT_EQ(clock->PendingTimers(), 0u);
}

TEST_F(CacheTableTest, OnlyAShorterLifespanReArmsThePendingTimer) {
  TimePoint start = clock->Now();
  table->Add("ten", seconds(10), "");
  table->Add("three", seconds(3), "");  // sooner: a check runs at once
  EXPECT_EQ(table->CleanupInterval(), seconds(3));
  EXPECT_EQ(clock->NextDeadline(), start + seconds(3));
  table->Add("twenty", seconds(20), "");  // later: the timer is left alone
  EXPECT_EQ(table->CleanupInterval(), seconds(3));
  EXPECT_EQ(clock->PendingTimers(), 1u);
  // At 3 s "three" goes; "ten" has 7 s left and "twenty" 17 s, so the timer takes the smaller.
  clock->Advance(seconds(3));
  EXPECT_EQ(table->Count(), 2u);
  EXPECT_EQ(table->CleanupInterval(), seconds(7));
  EXPECT_EQ(clock->PendingTimers(), 1u);
}

TEST_F(CacheTableTest, NegativeLifespanStartsNoCheckButGoesAtTheNext) {
  table->Add("neg", seconds(-1), "");
  EXPECT_EQ(clock->PendingTimers(), 0u);
  EXPECT_EQ(table->Count(), 1u);
  // No timer is pending at this point, so adding an item with a lifespan runs a check, and that
  // check drops "neg".
  table->Add("pos", seconds(5), "");  // runs a check
  EXPECT_EQ(table->Value("neg").error, kKeyNotFound);
  EXPECT_EQ(table->Count(), 1u);
}

TEST_F(CacheTableTest, AbsentKeysAreReportedAndChangeNothing) {
  table->Add("here", Duration::zero(), "h");
  EXPECT_EQ(table->Value("gone").error, "Key not found in cache");
  EXPECT_EQ(table->Delete("gone").error, "Key not found in cache");
  EXPECT_EQ(table->Count(), 1u);
  auto removed = table->Delete("here");
  ASSERT_EQ(removed.error, "");
  EXPECT_EQ(removed.item->Data(), "h");
  EXPECT_EQ(table->Count(), 0u);
}

TEST_F(CacheTableTest, AddIfAbsentTakesAFreeOrExpiredKeyOnly) {
  EXPECT_NE(table->AddIfAbsent("k", seconds(2), "first"), nullptr);
  // The clock has not moved, so "first" is still live and its value must survive the refused call.
  EXPECT_EQ(table->AddIfAbsent("k", seconds(2), "second"), nullptr);
  EXPECT_EQ(table->Value("k").item->Data(), "first");
  // A negative lifespan is past at once but waits for the next check: the
  // key is free all the same.
  table->Add("stale", seconds(-1), "old");
  EXPECT_NE(table->AddIfAbsent("stale", Duration::zero(), "new"), nullptr);
  EXPECT_EQ(table->Value("stale").item->Data(), "new");
}

TEST_F(CacheTableTest, DeleteItemLeavesALaterItemOfTheSameKey) {
  auto mine = table->Add("k", Duration::zero(), "mine");
  auto theirs = table->Add("k", Duration::zero(), "theirs");
  // Removal goes by the item handed in, not by its key, so a holder whose entry was replaced
  // cannot remove its successor.
  EXPECT_FALSE(table->DeleteItem(mine));
  EXPECT_EQ(table->Value("k").item->Data(), "theirs");
  EXPECT_TRUE(table->DeleteItem(theirs));
  EXPECT_EQ(table->Count(), 0u);
}

TEST_F(CacheTableTest, MovingToAnotherClockReArmsThere) {
  table->Add("a", seconds(10), "");
  auto other = std::make_shared<ManualClock>();
  table->SetClock(other);
  EXPECT_EQ(clock->PendingTimers(), 0u);
  EXPECT_EQ(other->PendingTimers(), 1u);
  other->Advance(seconds(60));
  EXPECT_EQ(table->Count(), 0u);
}

TEST(CacheRegistry, OneTablePerName) {
  auto a = Cache("registry-a");
  EXPECT_EQ(a, Cache("registry-a"));
  EXPECT_NE(a, Cache("registry-b"));
  EXPECT_EQ(a->Name(), "registry-a");
}

TEST(CacheRegistry, SystemClockTimerExpiresItems) {
  // The real timer: wait (generously) for the event, assert nothing about speed.
  auto table = Cache("system-clock");
  table->Add("short", milliseconds(20), "");
  table->Add("kept", Duration::zero(), "");
  // At most 1000 waits of 10 ms, about 10 s, for a 20 ms lifespan. "kept" shows that only the
  // timed item goes, so the count settles at 1.
  for (int i = 0; i < 1000 && table->Count() > 1; ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(table->Count(), 1u);
  EXPECT_EQ(table->Value("short").error, kKeyNotFound);
}

}  // namespace
}  // namespace baselib::cachetable
