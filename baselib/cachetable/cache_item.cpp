#include "baselib/cachetable/cache_item.h"

#include <mutex>

namespace baselib::cachetable {

CacheItem::CacheItem(std::string key, Duration lifeSpan, std::string data, TimePoint now)
    : key_(std::move(key)), data_(std::move(data)), lifeSpan_(lifeSpan), createdOn_(now), accessedOn_(now) {}

TimePoint CacheItem::AccessedOn() const {
  std::shared_lock lock(mu_);
  return accessedOn_;
}

uint64_t CacheItem::AccessCount() const {
  std::shared_lock lock(mu_);
  return accessCount_;
}

void CacheItem::KeepAlive(TimePoint now) {
  std::unique_lock lock(mu_);
  accessedOn_ = now;
  ++accessCount_;
}

}  // namespace baselib::cachetable
