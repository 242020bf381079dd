/*
 * Keeps callbacks in a map ordered by deadline and runs the due ones inside Advance. A timer
 * handle holds an id and a weak pointer to the clock, so stopping it after its callback ran, or
 * after the clock is gone, does nothing.
 */
#include "baselib/cachetable/manual_clock.h"

namespace baselib::cachetable {

class ManualTimer : public Timer {
 public:
  ManualTimer(std::weak_ptr<ManualClock> clock, uint64_t id) : clock_(std::move(clock)), id_(id) {}
  void Stop() override {
    if (auto c = clock_.lock()) c->Cancel(id_);
  }

 private:
  std::weak_ptr<ManualClock> clock_;
  uint64_t id_;
};

ManualClock::ManualClock() : now_(std::chrono::steady_clock::now()) {}

TimePoint ManualClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

std::unique_ptr<Timer> ManualClock::AfterFunc(Duration delay, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  uint64_t id = nextId_++;
  timers_.emplace(std::make_pair(now_ + delay, id), std::move(fn));
  return std::make_unique<ManualTimer>(weak_from_this(), id);
}

void ManualClock::Cancel(uint64_t id) {
  std::lock_guard lock(mu_);
  // The map is ordered by deadline first, so finding an id takes a scan.
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

void ManualClock::Advance(Duration step) {
  std::unique_lock lock(mu_);
  const TimePoint target = now_ + step;
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    auto first = timers_.begin();
    // The callback sees its own deadline as the time. From 0 s, Advance of 10 s runs a 6 s timer
    // at 6 s; if that arms one for 3 s, it runs at 9 s in the same call.
    if (first->first.first > now_) now_ = first->first.first;
    std::function<void()> fn = std::move(first->second);
    timers_.erase(first);
    // The callback may arm or stop timers of this clock.
    lock.unlock();
    fn();
    lock.lock();
  }
  // A callback may itself have advanced the clock past target.
  if (target > now_) now_ = target;
}

size_t ManualClock::PendingTimers() {
  std::lock_guard lock(mu_);
  return timers_.size();
}

TimePoint ManualClock::NextDeadline() {
  std::lock_guard lock(mu_);
  return timers_.empty() ? TimePoint::max() : timers_.begin()->first.first;
}

}  // namespace baselib::cachetable
