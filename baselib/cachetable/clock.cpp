#include "baselib/cachetable/clock.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace baselib::cachetable {
namespace {

struct TimerState {
  std::atomic<bool> stopped{false};
  std::function<void()> fn;
};

class SystemTimer : public Timer {
 public:
  explicit SystemTimer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
  void Stop() override { state_->stopped = true; }

 private:
  std::shared_ptr<TimerState> state_;
};

// One thread serves every timer of the process. Callbacks (expiry checks)
// are short, so they run on this thread one after the other; a callback
// waiting on a table lock only delays the timers behind it.
class Scheduler {
 public:
  void Add(TimePoint when, std::shared_ptr<TimerState> state) {
    std::lock_guard lock(mu_);
    if (!started_) {
      std::thread([this] { Run(); }).detach();
      started_ = true;
    }
    queue_.emplace(when, std::move(state));
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      if (std::chrono::steady_clock::now() < first->first) {
        wake_.wait_until(lock, first->first);
        continue;
      }
      std::shared_ptr<TimerState> state = std::move(first->second);
      queue_.erase(first);
      if (state->stopped) continue;
      lock.unlock();
      state->fn();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::multimap<TimePoint, std::shared_ptr<TimerState>> queue_;
  bool started_ = false;
};

class RealClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }

  std::unique_ptr<Timer> AfterFunc(Duration delay, std::function<void()> fn) override {
    auto state = std::make_shared<TimerState>();
    state->fn = std::move(fn);
    // The scheduler lives as long as the process (its thread never ends).
    static auto* scheduler = new Scheduler;
    scheduler->Add(Now() + delay, state);
    return std::make_unique<SystemTimer>(state);
  }
};

}  // namespace

std::shared_ptr<Clock> SystemClock() {
  static auto clock = std::make_shared<RealClock>();
  return clock;
}

}  // namespace baselib::cachetable
