#include "baselib/mysql/rerun.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "baselib/common/log.h"
#include "baselib/common/random.h"
#include "baselib/mysql/mysql.h"

namespace baselib::mysql {
namespace {

using baselib::common::Log;
using std::chrono::milliseconds;

// The pause after the n-th conflicting run: between half and all of a
// ceiling that doubles from 10 ms up to half a second. The random part
// keeps writers that collided from colliding again in step; the growth
// lets a burst of writes from another cluster node pass before giving up.
milliseconds Pause(int run) {
  const uint64_t ceiling = std::min<uint64_t>(10ull << std::min(run - 1, 10), 500);
  return milliseconds(ceiling / 2 + baselib::common::RandomBelow(ceiling / 2 + 1));
}

}  // namespace

std::string RunWithinBudget(const Pool& pool, std::string_view what, const std::function<Attempt()>& attempt) {
  const auto start = std::chrono::steady_clock::now();
  const milliseconds budget = pool.retryBudget();
  for (int run = 1;; ++run) {
    Attempt a = attempt();
    if (!a.conflict) return a.error;
    const milliseconds pause = Pause(run);
    const auto spent = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    if (spent + pause > budget) {
      Log(what, " given up after ", run, " runs in ", spent.count(), " ms of conflicts: ", a.error);
      return kDatabaseBusy;
    }
    Log(what, " run again after a conflict (run ", run + 1, ", ", spent.count(), " ms so far)");
    std::this_thread::sleep_for(pause);
  }
}

std::string Unavailable(std::string_view what, const std::string& serverText) {
  Log(what, ": database unavailable: ", serverText);
  return kDatabaseUnavailable;
}

}  // namespace baselib::mysql
