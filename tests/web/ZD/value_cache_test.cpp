/*
 * Tests the process-wide cache of text values and the ordered registry of its keys, which have to
 * agree. Add_Cache0 and RaiseCache0Count store a value and list its key; deletes and group clears
 * act on both. Timed entries live outside the registry, so group clears pass them by. A manual
 * clock and an initial clear give each test an empty registry, and two tests use many threads to
 * look for lost counts and stray entries.
 */
#include "web/ZD/value_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "baselib/cachetable/cache_table.h"
#include "baselib/cachetable/manual_clock.h"

namespace ZD {
namespace {

using Keys = std::vector<std::string>;

class ValueCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ValueCacheTable()->SetClock(clock);
    ClearIsCacheValue("");
  }
  // The table is shared by the process, so the real clock goes back in after each test.
  void TearDown() override { ValueCacheTable()->SetClock(baselib::cachetable::SystemClock()); }

  std::shared_ptr<baselib::cachetable::ManualClock> clock =
      std::make_shared<baselib::cachetable::ManualClock>();
};

TEST_F(ValueCacheTest, EmptyValueReadsAsAbsentButIsRegistered) {
  EXPECT_EQ(Cache0("is_x_never"), "");
  Add_Cache0("is_x_empty", "");
  EXPECT_EQ(Cache0("is_x_empty"), "");
  Add_Cache0("is_x_full", "v");
  EXPECT_EQ(Cache0("is_x_full"), "v");
  Add_Cache0("is_x_full", "w");  // replaces, registered once
  EXPECT_EQ(Cache0("is_x_full"), "w");
  // The key that was never stored reads the same as the empty one; only the registry tells them
  // apart.
  EXPECT_EQ(RegisteredCacheKeys(), (Keys{"is_x_empty", "is_x_full"}));
}

TEST_F(ValueCacheTest, RegistryOrderSurvivesDeletesAndReAdds) {
  for (const char* k : {"is_a", "is_b", "is_c", "is_d"}) Add_Cache0(k, "1");
  Delete_Cache("is_b");
  Delete_Cache("is_never_stored");  // no error, no change
  Add_Cache0("is_a", "2");          // already listed: stays first
  Add_Cache0("is_b", "3");          // listed anew: goes last
  EXPECT_EQ(RegisteredCacheKeys(), (Keys{"is_a", "is_c", "is_d", "is_b"}));
  EXPECT_EQ(Cache0("is_a"), "2");
}

TEST_F(ValueCacheTest, DeletingOneUsersKeyLeavesAnotherWithTheSamePrefix) {
  Add_Cache0("is_msg_1", "3");
  Add_Cache0("is_msg_12", "5");
  // is_msg_1 is also the beginning of is_msg_12, so a delete has to match the whole key, unlike a
  // group clear.
  Delete_Cache("is_msg_1");
  EXPECT_EQ(Cache0("is_msg_1"), "");
  EXPECT_EQ(Cache0("is_msg_12"), "5");
  EXPECT_EQ(RegisteredCacheKeys(), (Keys{"is_msg_12"}));
}

TEST_F(ValueCacheTest, ClearingAGroupLeavesTheOthers) {
  Add_Cache0("is_config_site_name", "Shop");
  Add_Cache0("is_enKey", "k");
  Add_Cache0("is_config_taskip_string", "127.0.0.1");
  Add_Cache0("is_menu_zd_left_1", "<ul>");
  Add_Cache0("is_configuration", "not of group config");
  AddCacheTimeout("is_config_timed", "t", 60);

  ClearIsCacheValue("nomatch");
  // Six entries were stored, but the timed one is not registered, which leaves five.
  EXPECT_EQ(RegisteredCacheKeys().size(), 5u);

  ClearIsCacheValue("config");
  EXPECT_EQ(Cache0("is_config_site_name"), "");
  EXPECT_EQ(Cache0("is_config_taskip_string"), "");
  EXPECT_EQ(Cache0("is_enKey"), "k");
  EXPECT_EQ(Cache0("is_menu_zd_left_1"), "<ul>");
  EXPECT_EQ(Cache0("is_config_timed"), "t");  // never registered, never cleared
  // "is_config" + "uration" begins with "is_config" as the prefix rule says.
  EXPECT_EQ(RegisteredCacheKeys(), (Keys{"is_enKey", "is_menu_zd_left_1"}));

  ClearIsCacheValue("");
  EXPECT_EQ(Cache0("is_enKey"), "");
  EXPECT_EQ(Cache0("is_menu_zd_left_1"), "");
  EXPECT_TRUE(RegisteredCacheKeys().empty());
  EXPECT_EQ(Cache0("is_config_timed"), "t");
}

TEST_F(ValueCacheTest, RaisedCountsStartFromNothingAndCountEveryParallelRaise) {
  EXPECT_EQ(RaiseCache0Count("is_msg_7"), 1);
  EXPECT_EQ(Cache0("is_msg_7"), "1");
  EXPECT_EQ(RegisteredCacheKeys(), (Keys{"is_msg_7"}));
  Add_Cache0("is_msg_8", "not a number");
  // Text that is no number counts as nothing, so the raise gives 1 rather than failing.
  EXPECT_EQ(RaiseCache0Count("is_msg_8"), 1);
  Add_Cache0("is_msg_9", "99999999999999999999");  // too long to be a count
  EXPECT_EQ(RaiseCache0Count("is_msg_9"), 1);

  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([] {
      for (int j = 0; j < 50; ++j) RaiseCache0Count("is_msg_7");
    });
  }
  for (auto& t : threads) t.join();
  // 1 from the first raise plus 20 threads times 50 is 1001; a lost update would leave less.
  EXPECT_EQ(Cache0("is_msg_7"), "1001");
  Delete_Cache("is_msg_7");
  EXPECT_EQ(RaiseCache0Count("is_msg_7"), 1);
}

TEST_F(ValueCacheTest, TimedEntryLivesWhileReadAndGoesWhenLeft) {
  AddCacheTimeout("renew_temp_7", "ok", 2);
  for (int i = 0; i < 5; ++i) {
    // Five steps of 1.5 s make 7.5 s, far past the 2 s limit, so the entry lives only because each
    // read renews it.
    clock->Advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(Cache0("renew_temp_7"), "ok") << "read " << i;
  }
  clock->Advance(std::chrono::seconds(2));
  EXPECT_EQ(Cache0("renew_temp_7"), "");
  EXPECT_TRUE(RegisteredCacheKeys().empty());
}

// Threads wait for go, so that their bodies overlap instead of running one by one as they are
// created. i is captured by value because the loop changes it.
void RunThreads(int n, const std::function<void(int)>& body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      body(i);
    });
  }
  go = true;
  for (auto& t : threads) t.join();
}

TEST_F(ValueCacheTest, ConcurrentStoresAndClearsKeepEntriesAndRegistryInStep) {
  RunThreads(16, [](int t) {
    for (int i = 0; i < 200; ++i) {
      Add_Cache0("is_tp_frontend_" + std::to_string(i), "page");
      // Thread t clears when i and t leave the same remainder by 7: thread 3 at 3, 10, 17 and so
      // on, which spreads the clears among the stores.
      if (i % 7 == t % 7) ClearIsCacheValue("menu");
      Add_Cache0("is_menu_" + std::to_string(t), "m");
      Cache0("is_tp_frontend_" + std::to_string(i));
    }
  });
  Keys keys = RegisteredCacheKeys();
  std::set<std::string> listed(keys.begin(), keys.end());
  EXPECT_EQ(listed.size(), keys.size());
  // The pages are outside the menu group, so no clear may drop them, though 16 threads stored each
  // key.
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(listed.count("is_tp_frontend_" + std::to_string(i))) << i;
  // A menu key may have been cleared by another thread, but a live entry is
  // always listed (else a group clear would miss it) and a listed one is live.
  for (int t = 0; t < 16; ++t) {
    std::string key = "is_menu_" + std::to_string(t);
    EXPECT_EQ(Cache0(key) == "m", listed.count(key) == 1) << key;
  }
}

}  // namespace
}  // namespace ZD
