#include "web/ZD/claims.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "baselib/cachetable/clock.h"

namespace ZD {
namespace {

using baselib::cachetable::TimePoint;

struct Held {
  uint64_t token;
  TimePoint deadline;
};

struct ClaimTable {
  std::mutex mu;
  std::shared_ptr<baselib::cachetable::Clock> clock = baselib::cachetable::SystemClock();
  std::unordered_map<std::string, Held> held;
  uint64_t lastToken = 0;

  // The live claim on key, after dropping one whose limit has passed.
  const Held* LiveLocked(const std::string& key) {
    auto it = held.find(key);
    if (it == held.end()) return nullptr;
    if (clock->Now() < it->second.deadline) return &it->second;
    held.erase(it);
    return nullptr;
  }
};

ClaimTable& Claims() {
  static auto* table = new ClaimTable;  // lives as long as the process
  return *table;
}

}  // namespace

CacheFlag ClaimCacheFlag(const std::string& key, std::chrono::seconds limit) {
  ClaimTable& t = Claims();
  std::lock_guard lock(t.mu);
  if (t.LiveLocked(key)) return CacheFlag();
  uint64_t token = ++t.lastToken;
  t.held[key] = Held{token, t.clock->Now() + limit};
  return CacheFlag(key, token);
}

bool ClaimHeld(const std::string& key) {
  ClaimTable& t = Claims();
  std::lock_guard lock(t.mu);
  return t.LiveLocked(key) != nullptr;
}

void SetClaimClock(std::shared_ptr<baselib::cachetable::Clock> clock) {
  ClaimTable& t = Claims();
  std::lock_guard lock(t.mu);
  t.clock = std::move(clock);
}

CacheFlag::CacheFlag(CacheFlag&& other) noexcept
    : key_(std::move(other.key_)), token_(std::exchange(other.token_, 0)) {}

CacheFlag& CacheFlag::operator=(CacheFlag&& other) noexcept {
  if (this != &other) {
    Release();
    key_ = std::move(other.key_);
    token_ = std::exchange(other.token_, 0);
  }
  return *this;
}

CacheFlag::~CacheFlag() { Release(); }

void CacheFlag::Release() {
  if (!token_) return;
  ClaimTable& t = Claims();
  std::lock_guard lock(t.mu);
  auto it = t.held.find(key_);
  if (it != t.held.end() && it->second.token == token_) t.held.erase(it);
  token_ = 0;
}

}  // namespace ZD
