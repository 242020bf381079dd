#include "zdbilling/front_page_cache.h"

#include <list>
#include <mutex>
#include <unordered_map>

#include "web/ZD/value_cache.h"

namespace zdbilling {
namespace {

struct Lru {
  std::mutex mu;
  size_t capacity = kFrontPageCacheCapacity;
  std::list<std::string> order;  // most recent first
  std::unordered_map<std::string, std::list<std::string>::iterator> where;

  // Called with mu held, so that a page is never in the value cache
  // without being counted here (the value cache's lock is taken inside).
  void Trim() {
    while (order.size() > capacity) {
      ZD::Delete_Cache(order.back());
      where.erase(order.back());
      order.pop_back();
    }
  }
};

Lru& Pages() {
  static Lru lru;
  return lru;
}

}  // namespace

std::string FrontPageCacheGet(const std::string& key) {
  std::string page = ZD::Cache0(key);
  if (page.empty()) return page;
  // Marking the page recent is skipped when another thread holds the list:
  // a page read that often is marked by the next read anyway, and every
  // thread waiting here for the one lock would cost more than the cache saves.
  Lru& lru = Pages();
  std::unique_lock<std::mutex> lock(lru.mu, std::try_to_lock);
  if (!lock.owns_lock()) return page;
  auto it = lru.where.find(key);
  if (it != lru.where.end()) lru.order.splice(lru.order.begin(), lru.order, it->second);
  return page;
}

void FrontPageCachePut(const std::string& key, const std::string& page) {
  Lru& lru = Pages();
  std::lock_guard<std::mutex> lock(lru.mu);
  auto it = lru.where.find(key);
  if (it != lru.where.end()) {
    lru.order.splice(lru.order.begin(), lru.order, it->second);
  } else {
    lru.order.push_front(key);
    lru.where[key] = lru.order.begin();
  }
  lru.Trim();
  ZD::Add_Cache0(key, page);
}

void SetFrontPageCacheCapacity(size_t capacity) {
  Lru& lru = Pages();
  std::lock_guard<std::mutex> lock(lru.mu);
  lru.capacity = capacity;
  lru.Trim();
}

}  // namespace zdbilling
