/*
 * Keeps one fixed window per address, all under one mutex. The first failure opens the window and
 * later ones only raise its count, so it is never extended. A window that has run out is dropped
 * by the next Blocked or restarted by the next RecordFailure.
 */
#include "web/ZD/failure_throttle.h"

#include <ctime>
#include <utility>

namespace ZD {
namespace {

// Past this many addresses the expired ones are dropped, so that a flood of
// addresses cannot grow the table without end.
constexpr size_t kPruneAbove = 4096;

}  // namespace

FailureThrottle::FailureThrottle(int maxFailures, long long windowSeconds)
    : maxFailures_(maxFailures), windowSeconds_(windowSeconds) {}

long long FailureThrottle::Now() const { return now_ ? now_() : static_cast<long long>(time(nullptr)); }

void FailureThrottle::DropExpired(long long now) {
  for (auto it = counts_.begin(); it != counts_.end();) {
    if (now - it->second.windowStart >= windowSeconds_) {
      it = counts_.erase(it);
    } else {
      ++it;
    }
  }
}

bool FailureThrottle::Blocked(const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = counts_.find(address);
  if (it == counts_.end()) return false;
  if (Now() - it->second.windowStart >= windowSeconds_) {
    counts_.erase(it);
    return false;
  }
  return it->second.failures >= maxFailures_;
}

void FailureThrottle::RecordFailure(const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  long long now = Now();
  // Pruning comes before the lookup, so that c is not taken while entries are being erased.
  if (counts_.size() > kPruneAbove) DropExpired(now);
  Count& c = counts_[address];
  // With a 60-second window opened at 100, a failure at 159 adds to it, while one at 160 opens a
  // new window with count 1.
  if (c.failures == 0 || now - c.windowStart >= windowSeconds_) {
    c.windowStart = now;
    c.failures = 0;
  }
  ++c.failures;
}

void FailureThrottle::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  counts_.clear();
}

void FailureThrottle::SetClock(std::function<long long()> now) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ = std::move(now);
}

}  // namespace ZD
