// Many threads on one table at once. Meant to be run under ASan (the test
// build) and TSan: the assertions are about outcomes, the sanitizers about races.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "baselib/cachetable/cache_table.h"
#include "baselib/cachetable/manual_clock.h"

namespace baselib::cachetable {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Joins every thread before returning, so a body may capture the caller's locals by reference.
void RunThreads(int n, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back(body, i);
  for (auto& t : threads) t.join();
}

TEST(CacheTableConcurrency, AddIfAbsentAdmitsExactlyOneOf32) {
  auto table = CacheTable::Create("race", std::make_shared<ManualClock>());
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> winners{0};
    // Holds the threads back until all 32 exist, so that their AddIfAbsent calls overlap instead
    // of running one after another.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 32; ++i) {
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        if (table->AddIfAbsent("flag", Duration::zero(), std::to_string(i))) ++winners;
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1) << "round " << round;
    // Frees the key for the next round; having no lifespan, it would otherwise stay and no thread
    // could win again.
    ASSERT_EQ(table->Delete("flag").error, "");
  }
}

TEST(CacheTableConcurrency, ReadsWritesAndExpiryTogether) {
  auto clock = std::make_shared<ManualClock>();
  auto table = CacheTable::Create("mixed", clock);
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop) {
      clock->Advance(milliseconds(7));
      std::this_thread::yield();
    }
  });
  RunThreads(16, [&](int t) {
    for (int i = 0; i < 2000; ++i) {
      // 50 is a multiple of 5, so the operation a thread applies to a key depends only on (key -
      // t) mod 5: k0 is added with a lifespan by thread 0 and deleted by thread 2. The 16 threads
      // thus mix all five operations on each key.
      std::string key = "k" + std::to_string((t * 31 + i) % 50);
      switch (i % 5) {
        case 0: table->Add(key, milliseconds(5 + i % 40), "v"); break;
        case 1: table->Add(key, Duration::zero(), "w"); break;
        case 2: {
          auto got = table->Value(key);
          if (got.error.empty()) {
            EXPECT_FALSE(got.item->Data().empty());
          }
          break;
        }
        case 3: table->Delete(key); break;
        case 4: table->AddIfAbsent(key, milliseconds(3), "x"); break;
      }
    }
  });
  // The ticker is stopped and joined first, so that the final Advance is the only thing moving the
  // clock.
  stop = true;
  ticker.join();
  // Whatever is left with a lifespan goes once time moves on far enough.
  clock->Advance(seconds(1));
  for (int k = 0; k < 50; ++k) {
    auto got = table->Value("k" + std::to_string(k));
    if (got.error.empty()) {
      EXPECT_EQ(got.item->LifeSpan(), Duration::zero());
    }
  }
  EXPECT_LE(clock->PendingTimers(), 1u);
}

TEST(CacheTableConcurrency, FirstUseOfANameMakesOneTable) {
  std::vector<std::shared_ptr<CacheTable>> seen(32);
  // Each thread writes its own element, so the vector needs no lock. The name appears in no other
  // test here, which makes this its first use.
  RunThreads(32, [&](int i) { seen[i] = Cache("first-use"); });
  EXPECT_EQ(std::set<std::shared_ptr<CacheTable>>(seen.begin(), seen.end()).size(), 1u);
}

}  // namespace
}  // namespace baselib::cachetable
