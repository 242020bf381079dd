#pragma once
// Counts failed credential checks per client address and blocks an address
// that failed too often within a time window, so that keys cannot be guessed
// at network speed. In memory only: a restart forgets the counts.
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace ZD {

class FailureThrottle {
 public:
  // maxFailures failures within windowSeconds of the first one block the
  // address until that window ends.
  FailureThrottle(int maxFailures, long long windowSeconds);

  // True when the address is blocked now.
  bool Blocked(const std::string& address);
  // Counts one failure of the address.
  void RecordFailure(const std::string& address);
  // Forgets every count (tests).
  void Reset();
  // Unix seconds; tests move it.
  void SetClock(std::function<long long()> now);

 private:
  struct Count {
    long long windowStart = 0;
    int failures = 0;
  };
  long long Now() const;
  void DropExpired(long long now);

  const int maxFailures_;
  const long long windowSeconds_;
  std::mutex mu_;
  std::map<std::string, Count> counts_;
  std::function<long long()> now_;
};

}  // namespace ZD
