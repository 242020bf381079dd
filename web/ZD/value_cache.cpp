#include "web/ZD/value_cache.h"

#include <chrono>
#include <mutex>

#include "baselib/cachetable/cache_table.h"
#include "web/ZD/key_registry.h"

namespace ZD {
namespace {

using baselib::cachetable::CacheTable;
using baselib::cachetable::Duration;

KeyRegistry& Registry() {
  static auto* registry = new KeyRegistry;  // lives as long as the process
  return *registry;
}

}  // namespace

std::shared_ptr<CacheTable> ValueCacheTable() {
  static std::shared_ptr<CacheTable> table = baselib::cachetable::Cache("myCache");
  return table;
}

std::string Cache0(const std::string& key) {
  auto result = ValueCacheTable()->Value(key);
  if (!result.error.empty()) return "";
  return result.item->Data();
}

void Add_Cache0(const std::string& key, const std::string& text) {
  // The entry and its listing change under the registry's lock, so that a
  // racing Delete_Cache cannot leave a live entry that no group clear finds.
  std::lock_guard lock(Registry().Mutex());
  ValueCacheTable()->Add(key, Duration::zero(), text);
  Registry().EnterLocked(key);
}

void AddCacheTimeout(const std::string& key, const std::string& text, long long seconds) {
  ValueCacheTable()->Add(key, std::chrono::seconds(seconds), text);
}

void Delete_Cache(const std::string& key) {
  std::lock_guard lock(Registry().Mutex());
  ValueCacheTable()->Delete(key);  // an absent key is no error here
  Registry().RemoveLocked(key);
}

void ClearIsCacheValue(const std::string& group) {
  const std::string prefix = group.empty() ? "is" : "is_" + group;
  for (const auto& key : Registry().WithPrefix(prefix)) Delete_Cache(key);
}

std::vector<std::string> RegisteredCacheKeys() { return Registry().WithPrefix(""); }

CacheFlag ClaimCacheFlag(const std::string& key, const std::string& text) {
  // An empty value reads as no mark, so a mark must have a text.
  const std::string& mark = text.empty() ? std::string("1") : text;
  std::lock_guard lock(Registry().Mutex());
  auto item = ValueCacheTable()->AddIfAbsent(key, Duration::zero(), mark);
  if (!item) {
    // An entry with an empty value counts as absent for every reader.
    if (!Cache0(key).empty()) return CacheFlag();
    ValueCacheTable()->Delete(key);
    item = ValueCacheTable()->AddIfAbsent(key, Duration::zero(), mark);
    if (!item) return CacheFlag();
  }
  Registry().EnterLocked(key);
  return CacheFlag(item);
}

CacheFlag::CacheFlag(std::shared_ptr<baselib::cachetable::CacheItem> item) : item_(std::move(item)) {}

CacheFlag::CacheFlag(CacheFlag&& other) noexcept : item_(std::move(other.item_)) {}

CacheFlag& CacheFlag::operator=(CacheFlag&& other) noexcept {
  if (this != &other) {
    Release();
    item_ = std::move(other.item_);
  }
  return *this;
}

CacheFlag::~CacheFlag() { Release(); }

void CacheFlag::Release() {
  if (!item_) return;
  std::lock_guard lock(Registry().Mutex());
  if (ValueCacheTable()->DeleteItem(item_)) Registry().RemoveLocked(item_->Key());
  item_.reset();
}

}  // namespace ZD
