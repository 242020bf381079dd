#pragma once
// The process-wide value cache: computed texts (settings, template sections,
// pages, menus, module replies, marks) kept in the cache table "myCache".
// Keys stored through Add_Cache0 are entered in the key registry so that a
// whole group ("is_<group>_...") can be dropped at once.
#include <memory>
#include <string>
#include <vector>

// Claims on money and provisioning operations live apart from this cache.
#include "web/ZD/claims.h"

namespace baselib::cachetable {
class CacheTable;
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
// Adds 1 to the decimal count under key (stored as Add_Cache0 stores), a
// missing or non-numeric entry counting as 0; returns the new count. Raises
// and deletions of the same key run one at a time, so that parallel raises
// are all counted.
long long RaiseCache0Count(const std::string& key);
// Removes every registered key that begins with "is_" + group; an empty
// group removes every registered key (prefix "is").
void ClearIsCacheValue(const std::string& group);
// The registered keys in the order they were first stored.
std::vector<std::string> RegisteredCacheKeys();

}  // namespace ZD
