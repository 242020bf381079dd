#pragma once
// Named in-memory tables of items with a sliding lifespan. Each table keeps
// one one-shot timer, armed for the nearest expiry; when it fires the table
// drops every item that has gone unread for its lifespan and re-arms.
//
// Locks: the registry of tables, then a table, then an item; a table's lock
// is released before an item's lock is taken for a read's KeepAlive.
#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "baselib/cachetable/cache_item.h"
#include "baselib/cachetable/clock.h"

namespace baselib::cachetable {

// The error of Value and Delete for an absent key.
inline constexpr const char* kKeyNotFound = "Key not found in cache";

struct ItemResult {
  std::shared_ptr<CacheItem> item;  // null when error is set
  std::string error;
};

class CacheTable : public std::enable_shared_from_this<CacheTable> {
  struct Private {};

 public:
  // A table on its own, outside the registry (tests; Cache() for the program).
  static std::shared_ptr<CacheTable> Create(std::string name, std::shared_ptr<Clock> clock);
  CacheTable(Private, std::string name, std::shared_ptr<Clock> clock);
  ~CacheTable();
  CacheTable(const CacheTable&) = delete;
  CacheTable& operator=(const CacheTable&) = delete;

  const std::string& Name() const { return name_; }

  // Stores a new item under key, replacing any item of that key. When the
  // item would expire before the pending check (or none is pending) the
  // expiry check runs at once, re-arming the timer.
  std::shared_ptr<CacheItem> Add(const std::string& key, Duration lifeSpan, std::string data);
  // As Add, but only when no live item has that key: the test and the store
  // are one step. Returns the new item, or null when the key was taken.
  std::shared_ptr<CacheItem> AddIfAbsent(const std::string& key, Duration lifeSpan, std::string data);
  // The item of key, refreshed (its sliding expiry starts again).
  ItemResult Value(const std::string& key);
  // Removes and returns the item of key.
  ItemResult Delete(const std::string& key);
  // Removes item's key only while it still holds that very item (a later
  // Add of the same key is left alone). True when it removed it.
  bool DeleteItem(const std::shared_ptr<CacheItem>& item);

  size_t Count() const;
  // The interval the pending timer was armed with; 0 when none is pending.
  Duration CleanupInterval() const;

  // Moves the table to another clock (tests put the process-wide table on a
  // ManualClock); the pending timer is re-armed on the new one.
  void SetClock(std::shared_ptr<Clock> clock);

  // Drops expired items and arms the timer for the nearest expiry.
  void ExpirationCheck();

 private:
  void ExpirationCheckLocked();
  // Runs the check when an item of lifeSpan would expire before the pending one.
  void CheckIfSooner(Duration lifeSpan, Duration pending);

  const std::string name_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<Clock> clock_;
  std::unordered_map<std::string, std::shared_ptr<CacheItem>> items_;
  std::unique_ptr<Timer> cleanupTimer_;
  Duration cleanupInterval_{0};
};

// The process-wide table of that name, made on first use; tables live as
// long as the process and run on the system clock.
std::shared_ptr<CacheTable> Cache(const std::string& name);

}  // namespace baselib::cachetable
