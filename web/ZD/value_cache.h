#pragma once
// The process-wide value cache: computed texts (settings, template sections,
// pages, menus, module replies, marks) kept in the cache table "myCache".
// Keys stored through Add_Cache0 are entered in the key registry so that a
// whole group ("is_<group>_...") can be dropped at once.
#include <memory>
#include <string>
#include <vector>

namespace baselib::cachetable {
class CacheTable;
class CacheItem;
}  // namespace baselib::cachetable

namespace ZD {

// The table behind the value cache (tests move its clock).
std::shared_ptr<baselib::cachetable::CacheTable> ValueCacheTable();

// The text under key; empty when absent or empty. A hit refreshes the
// entry's last-read time.
std::string Cache0(const std::string& key);
// Stores text under key without expiry and enters key in the registry.
void Add_Cache0(const std::string& key, const std::string& text);
// Stores text under key until it has gone unread for seconds; not registered.
void AddCacheTimeout(const std::string& key, const std::string& text, long long seconds);
// Removes the entry and its registry listing; an absent key is no error.
void Delete_Cache(const std::string& key);
// Removes every registered key that begins with "is_" + group; an empty
// group removes every registered key (prefix "is").
void ClearIsCacheValue(const std::string& group);
// The registered keys in the order they were first stored.
std::vector<std::string> RegisteredCacheKeys();

// A mark that an operation is under way (a service being renewed or
// activated), held for the life of this object. Made by ClaimCacheFlag;
// the destructor releases it, so no return path can leave the mark behind.
class CacheFlag {
 public:
  CacheFlag() = default;
  CacheFlag(CacheFlag&& other) noexcept;
  CacheFlag& operator=(CacheFlag&& other) noexcept;
  CacheFlag(const CacheFlag&) = delete;
  CacheFlag& operator=(const CacheFlag&) = delete;
  ~CacheFlag();

  // True when this caller set the mark (and so may run the operation).
  bool Claimed() const { return item_ != nullptr; }
  explicit operator bool() const { return Claimed(); }
  // Removes the mark now. Only this claim's own entry is removed: a mark
  // stored anew after a cache clear belongs to its new owner.
  void Release();

 private:
  friend CacheFlag ClaimCacheFlag(const std::string& key, const std::string& text);
  explicit CacheFlag(std::shared_ptr<baselib::cachetable::CacheItem> item);
  std::shared_ptr<baselib::cachetable::CacheItem> item_;
};

// Stores text (not empty) under key and registers it, in one step with the
// test that the key holds no entry yet. Of any number of callers racing on
// one key exactly one gets a claimed flag; the others get an unclaimed one.
[[nodiscard]] CacheFlag ClaimCacheFlag(const std::string& key, const std::string& text = "1");

}  // namespace ZD
