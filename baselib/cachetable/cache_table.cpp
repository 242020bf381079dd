/*
 * Stores items in a hash map under one reader-writer lock and sweeps out the idle ones from a
 * timer callback. Add and AddIfAbsent store under the write lock, release it, then run the sweep
 * if the new lifespan is shorter than the armed interval. The sweep itself re-arms the timer for
 * the smallest time left. Value needs just the shared lock, since marking a read changes the item
 * and not the map.
 */
#include "baselib/cachetable/cache_table.h"

#include <map>
#include <mutex>

namespace baselib::cachetable {
namespace {

bool Expired(const CacheItem& item, TimePoint now) {
  if (item.LifeSpan() == Duration::zero()) return false;
  // The bound is inclusive, as in the sweep: with a lifespan of 10 s and a last read at 5 s, the
  // item is live at 14 s and expired at 15 s.
  return now - item.AccessedOn() >= item.LifeSpan();
}

}  // namespace

std::shared_ptr<CacheTable> CacheTable::Create(std::string name, std::shared_ptr<Clock> clock) {
  // The sweep calls weak_from_this, which needs the table to be owned by a shared_ptr.
  return std::make_shared<CacheTable>(Private{}, std::move(name), std::move(clock));
}

CacheTable::CacheTable(Private, std::string name, std::shared_ptr<Clock> clock)
    : name_(std::move(name)), clock_(std::move(clock)) {}

CacheTable::~CacheTable() {
  if (cleanupTimer_) cleanupTimer_->Stop();
}

void CacheTable::CheckIfSooner(Duration lifeSpan, Duration pending) {
  // The armed timer fires within pending from now, so an item with a lifespan of at least pending
  // cannot expire before it. The mutex is not recursive, so callers must have released it.
  if (lifeSpan > Duration::zero() && (pending == Duration::zero() || lifeSpan < pending)) {
    ExpirationCheck();
  }
}

std::shared_ptr<CacheItem> CacheTable::Add(const std::string& key, Duration lifeSpan, std::string data) {
  std::shared_ptr<CacheItem> item;
  Duration pending;
  {
    std::unique_lock lock(mu_);
    item = std::make_shared<CacheItem>(key, lifeSpan, std::move(data), clock_->Now());
    items_[key] = item;
    pending = cleanupInterval_;
  }
  CheckIfSooner(lifeSpan, pending);
  return item;
}

std::shared_ptr<CacheItem> CacheTable::AddIfAbsent(const std::string& key, Duration lifeSpan, std::string data) {
  std::shared_ptr<CacheItem> item;
  Duration pending;
  {
    std::unique_lock lock(mu_);
    TimePoint now = clock_->Now();
    auto it = items_.find(key);
    // An item past its lifespan that the timer has not collected yet no
    // longer holds the key.
    if (it != items_.end() && !Expired(*it->second, now)) return nullptr;
    item = std::make_shared<CacheItem>(key, lifeSpan, std::move(data), now);
    items_[key] = item;
    pending = cleanupInterval_;
  }
  CheckIfSooner(lifeSpan, pending);
  return item;
}

ItemResult CacheTable::Value(const std::string& key) {
  std::shared_ptr<CacheItem> item;
  TimePoint now;
  {
    std::shared_lock lock(mu_);
    auto it = items_.find(key);
    if (it == items_.end()) return {nullptr, kKeyNotFound};
    item = it->second;
    // Read under the lock because SetClock may replace clock_.
    now = clock_->Now();
  }
  item->KeepAlive(now);
  return {item, ""};
}

ItemResult CacheTable::Delete(const std::string& key) {
  std::unique_lock lock(mu_);
  auto it = items_.find(key);
  if (it == items_.end()) return {nullptr, kKeyNotFound};
  std::shared_ptr<CacheItem> item = std::move(it->second);
  items_.erase(it);
  return {item, ""};
}

bool CacheTable::DeleteItem(const std::shared_ptr<CacheItem>& item) {
  if (!item) return false;
  std::unique_lock lock(mu_);
  auto it = items_.find(item->Key());
  if (it == items_.end() || it->second != item) return false;
  items_.erase(it);
  return true;
}

size_t CacheTable::Count() const {
  std::shared_lock lock(mu_);
  return items_.size();
}

Duration CacheTable::CleanupInterval() const {
  std::shared_lock lock(mu_);
  return cleanupInterval_;
}

void CacheTable::SetClock(std::shared_ptr<Clock> clock) {
  std::unique_lock lock(mu_);
  // The old timer belongs to the old clock, so it is stopped before the swap.
  if (cleanupTimer_) cleanupTimer_->Stop();
  cleanupTimer_.reset();
  cleanupInterval_ = Duration::zero();
  clock_ = std::move(clock);
  ExpirationCheckLocked();
}

void CacheTable::ExpirationCheck() {
  // Holding the write lock throughout keeps checks of one table from overlapping.
  std::unique_lock lock(mu_);
  ExpirationCheckLocked();
}

void CacheTable::ExpirationCheckLocked() {
  // A callback that has already started is not recalled: it waits for mu_, then sweeps once more
  // and replaces the timer armed here.
  if (cleanupTimer_) cleanupTimer_->Stop();
  cleanupTimer_.reset();

  const TimePoint now = clock_->Now();
  Duration smallest = Duration::zero();
  for (auto it = items_.begin(); it != items_.end();) {
    const CacheItem& item = *it->second;
    const Duration lifeSpan = item.LifeSpan();
    if (lifeSpan == Duration::zero()) {
      ++it;
      continue;
    }
    Duration idle = now - item.AccessedOn();
    // A mark later than now, left by another clock or a racing reader, counts as a read just made,
    // so the time left never exceeds the lifespan.
    if (idle < Duration::zero()) idle = Duration::zero();
    if (idle >= lifeSpan) {
      it = items_.erase(it);
      continue;
    }
    const Duration remaining = lifeSpan - idle;
    // With 6 s left on one item and 7 s on another, the timer is armed for 6 s. What is left is
    // above zero here, so zero can mean that nothing expires.
    if (smallest == Duration::zero() || remaining < smallest) smallest = remaining;
    ++it;
  }

  cleanupInterval_ = smallest;
  if (smallest > Duration::zero()) {
    // A strong pointer in the callback would keep the table alive while the timer is pending.
    std::weak_ptr<CacheTable> self = weak_from_this();
    cleanupTimer_ = clock_->AfterFunc(smallest, [self] {
      if (auto table = self.lock()) table->ExpirationCheck();
    });
  }
}

std::shared_ptr<CacheTable> Cache(const std::string& name) {
  static std::shared_mutex mu;
  // Tables are never removed; the map lives as long as the process so that
  // timers firing during exit still find their table.
  static auto* tables = new std::map<std::string, std::shared_ptr<CacheTable>>;
  {
    std::shared_lock lock(mu);
    auto it = tables->find(name);
    if (it != tables->end()) return it->second;
  }
  std::unique_lock lock(mu);
  // Another thread may have made the table between the two locks.
  auto it = tables->find(name);
  if (it != tables->end()) return it->second;
  auto table = CacheTable::Create(name, SystemClock());
  tables->emplace(name, table);
  return table;
}

}  // namespace baselib::cachetable
