#include "web/ZD/value_cache.h"

#include <chrono>
#include <mutex>

#include "baselib/cachetable/cache_table.h"
#include "baselib/common/patterns.h"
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

long long RaiseCache0Count(const std::string& key) {
  std::lock_guard lock(Registry().Mutex());
  auto found = ValueCacheTable()->Value(key);
  const std::string old = found.error.empty() ? found.item->Data() : "";
  const long long count = (baselib::common::IsNumber(old) && old.size() < 18 ? std::stoll(old) : 0) + 1;
  ValueCacheTable()->Add(key, Duration::zero(), std::to_string(count));
  Registry().EnterLocked(key);
  return count;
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

}  // namespace ZD
