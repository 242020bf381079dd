#include "web/ZD/settings.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "baselib/common/log.h"
#include "web/ZD/value_cache.h"

namespace ZD {
namespace {

// Readers share the view; a reload's stores take it whole, so a reader sees
// every setting from before or every one from after it. A waiting reload
// raises g_reloadsWaiting and holds the turnstile, so that new readers queue
// behind it: the shared mutex alone prefers readers and would starve the
// reload under steady traffic. Without a reload waiting, readers pass the
// turnstile by (it would make every read of every thread take one lock).
std::shared_mutex g_view;
std::mutex g_turnstile;
std::atomic<int> g_reloadsWaiting{0};
// One reload at a time: two interleaved reloads could leave a mix of an
// older and a newer table behind.
std::mutex g_reload;

// The value cache answers "" both for an absent entry and an empty one; an
// absent or empty setting is stored as this mark, so that it is a hit and
// asking for it again does not reload the table. No setting holds a control
// character.
constexpr char kNoValue[] = "\x1f";

std::string Key(const std::string& ename) { return "is_config_" + ename; }

// The cached value; nullopt when the setting is not cached.
std::optional<std::string> CachedSetting(const std::string& key) {
  std::shared_lock<std::shared_mutex> lock;
  if (g_reloadsWaiting.load(std::memory_order_acquire) == 0) {
    lock = std::shared_lock(g_view);
  } else {
    std::lock_guard pass(g_turnstile);
    lock = std::shared_lock(g_view);
  }
  std::string value = Cache0(key);
  if (value.empty()) return std::nullopt;
  if (value == kNoValue) return std::string();
  return value;
}

// Stores every system setting, and the mark under ename when the table has
// no such setting. Called holding g_reload.
std::string Reload(const std::string* ename) {
  auto rs = baselib::mysql::ExecuteSqlRs("SELECT ename, value FROM sysconfig WHERE type=0");
  if (!rs.error.empty()) {
    // The error text names the statement's problem, never a setting's value.
    baselib::common::Log("ReadConfig: the settings could not be read: ", rs.error);
    return rs.error;
  }
  g_reloadsWaiting.fetch_add(1, std::memory_order_acq_rel);
  {
    std::lock_guard pass(g_turnstile);
    std::unique_lock lock(g_view);
    bool found = false;
    for (const auto& row : rs.rows) {
      const std::string& value = row.at("value");
      Add_Cache0(Key(row.at("ename")), value.empty() ? kNoValue : value);
      if (ename != nullptr && row.at("ename") == *ename) found = true;
    }
    if (ename != nullptr && !found) Add_Cache0(Key(*ename), kNoValue);
  }
  g_reloadsWaiting.fetch_sub(1, std::memory_order_acq_rel);
  return "";
}

}  // namespace

baselib::mysql::TextResult ReadConfigChecked(const std::string& ename) {
  if (ename == "update") return {"", ReloadSettings()};
  // The name only ever forms a cache key; it never reaches a statement.
  const std::string key = Key(ename);
  if (auto value = CachedSetting(key)) return {*value, ""};

  std::lock_guard reload(g_reload);
  if (auto value = CachedSetting(key)) return {*value, ""};  // filled by the reload we waited for
  if (std::string error = Reload(&ename); !error.empty()) return {"", error};
  return {CachedSetting(key).value_or(""), ""};
}

std::string ReadConfig(const std::string& ename) { return ReadConfigChecked(ename).value; }

std::string ReloadSettings() {
  std::lock_guard reload(g_reload);
  return Reload(nullptr);
}

std::string ReadConfigCached(const std::string& ename) { return CachedSetting(Key(ename)).value_or(""); }

std::string ReadNotificationSwitches(const std::string& occasion) {
  const baselib::mysql::TextResult read = ReadConfigChecked("notification");
  if (!read.error.empty()) {
    baselib::common::Log("notices of ", occasion, " not queued: the notification settings cannot be read: ", read.error);
  }
  return read.value;
}

}  // namespace ZD
