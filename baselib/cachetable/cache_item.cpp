/*
 * Reads update the last-read time and the count separately, with relaxed atomics. Creation sets
 * the first mark, so an item nobody reads ages from then.
 */
#include "baselib/cachetable/cache_item.h"

namespace baselib::cachetable {

CacheItem::CacheItem(std::string key, Duration lifeSpan, std::string data, TimePoint now)
    : key_(std::move(key)),
      data_(std::move(data)),
      lifeSpan_(lifeSpan),
      createdOn_(now),
      accessedOn_(now.time_since_epoch().count()) {}

TimePoint CacheItem::AccessedOn() const {
  return TimePoint(Duration(accessedOn_.load(std::memory_order_relaxed)));
}

uint64_t CacheItem::AccessCount() const { return accessCount_.load(std::memory_order_relaxed); }

void CacheItem::KeepAlive(TimePoint now) {
  // Never moves the mark back: two readers may arrive in either order.
  Duration::rep at = now.time_since_epoch().count();
  Duration::rep seen = accessedOn_.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once at is stored or a mark at least as late
  // is found.
  while (seen < at && !accessedOn_.compare_exchange_weak(seen, at, std::memory_order_relaxed)) {
  }
  accessCount_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace baselib::cachetable
