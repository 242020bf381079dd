#pragma once
// The time source of the expiring cache: the current time and one-shot
// timers. Tables take it as a parameter so that tests can move time
// (ManualClock) instead of sleeping.
#include <chrono>
#include <functional>
#include <memory>

namespace baselib::cachetable {

// A monotonic clock: wall-clock changes must not expire or revive items.
using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// A pending one-shot timer.
class Timer {
 public:
  virtual ~Timer() = default;
  // Keeps the callback from running if it has not started yet. A callback
  // already under way is not waited for.
  virtual void Stop() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Runs fn once after delay, outside the caller's task.
  virtual std::unique_ptr<Timer> AfterFunc(Duration delay, std::function<void()> fn) = 0;
};

// The real clock; its timers run on one background thread of the process.
std::shared_ptr<Clock> SystemClock();

}  // namespace baselib::cachetable
