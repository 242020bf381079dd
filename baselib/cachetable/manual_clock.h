#pragma once
// A clock that moves only when told to: Advance() runs the timers that fall
// due, in time order, on the calling thread. For tests of code that expires
// things.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "baselib/cachetable/clock.h"

namespace baselib::cachetable {

class ManualClock : public Clock, public std::enable_shared_from_this<ManualClock> {
 public:
  // Starts at the real time so that items stamped by another clock compare sensibly.
  ManualClock();

  TimePoint Now() override;
  std::unique_ptr<Timer> AfterFunc(Duration delay, std::function<void()> fn) override;

  // Moves time forward by step, stopping at each timer's deadline to run it.
  void Advance(Duration step);
  // Timers armed and not yet run or stopped.
  size_t PendingTimers();
  // Deadline of the earliest pending timer; TimePoint::max() when none.
  TimePoint NextDeadline();

 private:
  friend class ManualTimer;
  void Cancel(uint64_t id);

  std::mutex mu_;
  TimePoint now_;
  uint64_t nextId_ = 1;
  // (deadline, id) -> callback; the id keeps equal deadlines in arming order.
  std::map<std::pair<TimePoint, uint64_t>, std::function<void()>> timers_;
};

}  // namespace baselib::cachetable
