#pragma once
// One entry of a cache table: its value, lifespan and when it was last read.
#include <atomic>
#include <cstdint>
#include <string>

#include "baselib/cachetable/clock.h"

namespace baselib::cachetable {

class CacheItem {
 public:
  // lifeSpan 0 never expires; otherwise the item goes once it has been
  // unread for lifeSpan.
  CacheItem(std::string key, Duration lifeSpan, std::string data, TimePoint now);

  const std::string& Key() const { return key_; }
  // The value; items are replaced, never changed, so it needs no lock.
  const std::string& Data() const { return data_; }
  Duration LifeSpan() const { return lifeSpan_; }
  TimePoint CreatedOn() const { return createdOn_; }
  TimePoint AccessedOn() const;
  uint64_t AccessCount() const;

  // Marks a read at now: moves the expiry later.
  void KeepAlive(TimePoint now);

 private:
  const std::string key_;
  const std::string data_;
  const Duration lifeSpan_;
  const TimePoint createdOn_;
  // Atomics rather than a lock: a popular item is read by every thread at
  // once, and each read marks it.
  std::atomic<Duration::rep> accessedOn_;  // since the clock's epoch
  std::atomic<uint64_t> accessCount_{0};
};

}  // namespace baselib::cachetable
