#include "web/ZD/settings.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "baselib/common/log.h"
#include "baselib/mysql/mysql.h"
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

std::string CachedSetting(const std::string& key) {
  std::shared_lock<std::shared_mutex> lock;
  if (g_reloadsWaiting.load(std::memory_order_acquire) == 0) {
    lock = std::shared_lock(g_view);
  } else {
    std::lock_guard pass(g_turnstile);
    lock = std::shared_lock(g_view);
  }
  return Cache0(key);
}

}  // namespace

std::string ReadConfig(const std::string& ename) {
  // The name only ever forms a cache key; it never reaches a statement.
  const std::string key = "is_config_" + ename;
  std::string value = CachedSetting(key);
  if (!value.empty()) return value;

  std::lock_guard reload(g_reload);
  value = CachedSetting(key);  // filled by the reload we waited for
  if (!value.empty()) return value;

  auto rs = baselib::mysql::ExecuteSqlRs("SELECT ename, value FROM sysconfig WHERE type=0");
  if (!rs.error.empty()) {
    // The error text names the statement's problem, never a setting's value.
    baselib::common::Log("ReadConfig: the settings could not be read: ", rs.error);
    return "";
  }
  g_reloadsWaiting.fetch_add(1, std::memory_order_acq_rel);
  {
    std::lock_guard pass(g_turnstile);
    std::unique_lock lock(g_view);
    for (const auto& row : rs.rows) Add_Cache0("is_config_" + row.at("ename"), row.at("value"));
  }
  g_reloadsWaiting.fetch_sub(1, std::memory_order_acq_rel);
  return CachedSetting(key);
}

std::string ReadConfigCached(const std::string& ename) { return CachedSetting("is_config_" + ename); }

}  // namespace ZD
