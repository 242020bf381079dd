#pragma once
// Claims on an operation that moves money or provisions a service (a
// renewal or activation under way, "is_renew_service_<id>" and the like).
//
// They live in a table of their own, apart from the value cache: no cache
// clear, group clear or expiry sweep of the cache ever releases one, since
// a second caller that found the key free would run the same renewal or
// activation again while the first still works on it. A claim ends only
// when its holder releases it (the flag's destructor at the latest) or
// when the holder's time limit passes, so that a holder that never comes
// back (a hung thread) does not block the service for good.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace baselib::cachetable {
class Clock;
}  // namespace baselib::cachetable

namespace ZD {

// The time limit of a claim when its holder names none: far longer than a
// module call may take (see GetModuleCallSeconds), so a live holder is
// never overtaken.
inline constexpr std::chrono::seconds kDefaultClaimLimit{600};

// A claim held for the life of this object. Made by ClaimCacheFlag; the
// destructor releases it, so no return path can leave it behind.
class CacheFlag {
 public:
  CacheFlag() = default;
  CacheFlag(CacheFlag&& other) noexcept;
  CacheFlag& operator=(CacheFlag&& other) noexcept;
  CacheFlag(const CacheFlag&) = delete;
  CacheFlag& operator=(const CacheFlag&) = delete;
  ~CacheFlag();

  // True when this caller holds the claim (and so may run the operation).
  bool Claimed() const { return token_ != 0; }
  explicit operator bool() const { return Claimed(); }
  // Ends the claim now. Only this holder's own claim is removed: once its
  // time limit has passed, the key may belong to a new holder.
  void Release();

 private:
  friend CacheFlag ClaimCacheFlag(const std::string& key, std::chrono::seconds limit);
  CacheFlag(std::string key, uint64_t token) : key_(std::move(key)), token_(token) {}
  std::string key_;
  uint64_t token_ = 0;
};

// Claims key for at most limit. Of any number of callers racing on one key
// exactly one gets a claimed flag; the others get an unclaimed one, until
// the holder releases it or its limit has passed.
[[nodiscard]] CacheFlag ClaimCacheFlag(const std::string& key, std::chrono::seconds limit = kDefaultClaimLimit);

// True while a claim on key is held and within its limit.
bool ClaimHeld(const std::string& key);

// The clock of the claims' time limits (tests put it on a ManualClock).
void SetClaimClock(std::shared_ptr<baselib::cachetable::Clock> clock);

}  // namespace ZD
